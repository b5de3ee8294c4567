set(ZLM_BENCH_DEPS api http zlm_dep_httplib nlohmann_json::nlohmann_json)
