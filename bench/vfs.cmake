set(ZLM_BENCH_DEPS store SQLite::SQLite3)
