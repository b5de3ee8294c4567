set(ZLM_BENCH_DEPS crypto sqlite store SQLite::SQLite3 OpenSSL::Crypto)
