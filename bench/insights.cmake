set(ZLM_BENCH_DEPS profit store sqlite core zlm_bench_five_year nlohmann_json::nlohmann_json)
