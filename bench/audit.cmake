set(ZLM_BENCH_DEPS stock sqlite store core zlm_bench_five_year)
