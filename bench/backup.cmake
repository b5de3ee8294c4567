set(ZLM_BENCH_DEPS zlm_bench_five_year backup store sqlite vault keys)
