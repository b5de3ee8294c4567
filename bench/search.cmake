set(ZLM_BENCH_DEPS api http items masks zlm_dep_httplib nlohmann_json::nlohmann_json)
