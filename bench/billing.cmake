set(ZLM_BENCH_DEPS billing)
