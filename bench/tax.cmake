set(ZLM_BENCH_DEPS tax store sqlite core zlm_bench_five_year)
