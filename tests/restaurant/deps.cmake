set(ZLM_TEST_DEPS sqlite store company companies sales accounts stock billing nlohmann_json::nlohmann_json)
