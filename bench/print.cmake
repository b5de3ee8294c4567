set(ZLM_BENCH_DEPS print platform PNG::PNG ZLIB::ZLIB)
