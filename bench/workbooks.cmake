set(ZLM_BENCH_DEPS api store masks print platform sqlite zlm_bench_five_year)
