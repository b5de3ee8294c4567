set(ZLM_BENCH_DEPS api http items masks zlm_bench_five_year zlm_dep_httplib nlohmann_json::nlohmann_json)
