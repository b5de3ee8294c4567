set(ZLM_BENCH_DEPS imports sheet items store sqlite core)
