set(ZLM_TEST_DEPS nlohmann_json::nlohmann_json zlm_dep_httplib)
