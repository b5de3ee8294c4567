set(ZLM_BENCH_DEPS sales stock company sqlite store)
