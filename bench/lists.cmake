set(ZLM_BENCH_DEPS api sales store masks print platform users zlm_bench_five_year)
