set(ZLM_TEST_DEPS http sqlite store company users keys companies masks sheet nlohmann_json::nlohmann_json)
