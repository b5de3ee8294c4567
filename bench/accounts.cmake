set(ZLM_BENCH_DEPS accounts stockbook store sqlite core zlm_bench_five_year)
