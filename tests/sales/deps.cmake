set(ZLM_TEST_DEPS sqlite store company companies accounts stock billing nlohmann_json::nlohmann_json)
