set(ZLM_BENCH_DEPS sales sqlite store zlm_bench_five_year)
