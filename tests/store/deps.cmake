set(ZLM_TEST_DEPS sqlite schema nlohmann_json::nlohmann_json)
