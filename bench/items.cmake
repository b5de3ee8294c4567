set(ZLM_BENCH_DEPS items sqlite store company)
