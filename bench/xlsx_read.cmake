set(ZLM_BENCH_DEPS sheet)
