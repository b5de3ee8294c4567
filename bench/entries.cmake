set(ZLM_BENCH_DEPS accounts company sqlite store core zlm_bench_five_year)
