set(ZLM_BENCH_DEPS sqlite store)
