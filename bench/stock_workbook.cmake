set(ZLM_BENCH_DEPS api sales store masks print platform sheet stock items accounts sqlite zlm_bench_five_year)
