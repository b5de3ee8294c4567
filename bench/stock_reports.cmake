set(ZLM_BENCH_DEPS stock items accounts store sqlite zlm_bench_five_year nlohmann_json::nlohmann_json)
