set(ZLM_TEST_DEPS sqlite store nlohmann_json::nlohmann_json)
