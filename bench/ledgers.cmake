set(ZLM_BENCH_DEPS accounts store sqlite core zlm_bench_five_year)
