set(ZLM_BENCH_DEPS api sales store masks print platform)
