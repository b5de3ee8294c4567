set(ZLM_TEST_DEPS sqlite nlohmann_json::nlohmann_json)
