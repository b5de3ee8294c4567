set(ZLM_TEST_DEPS sqlite store company companies accounts sales stock billing nlohmann_json::nlohmann_json)
