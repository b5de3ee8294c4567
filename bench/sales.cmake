set(ZLM_BENCH_DEPS api http sales company masks sqlite store zlm_bench_five_year zlm_dep_httplib nlohmann_json::nlohmann_json)
