set(ZLM_BENCH_DEPS restaurant sqlite store nlohmann_json::nlohmann_json)
