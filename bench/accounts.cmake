set(ZLM_BENCH_DEPS accounts store sqlite)
