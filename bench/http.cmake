set(ZLM_BENCH_DEPS api http masks zlm_dep_httplib nlohmann_json::nlohmann_json)
