set(ZLM_BENCH_DEPS store)
