set(ZLM_BENCH_DEPS company nlohmann_json::nlohmann_json)
