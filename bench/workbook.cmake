set(ZLM_BENCH_DEPS api sales store masks print platform)
list(APPEND ZLM_BENCH_DEPS sheet)
