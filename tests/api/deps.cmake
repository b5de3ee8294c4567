set(ZLM_TEST_DEPS http sqlite store company users keys companies masks print platform PNG::PNG nlohmann_json::nlohmann_json zlm_dep_httplib)
