set(ZLM_BENCH_DEPS remote api account http masks zlm_dep_httplib nlohmann_json::nlohmann_json)
