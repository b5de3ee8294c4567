set(ZLM_TEST_DEPS sqlite store companies company regions sales accounts stock billing nlohmann_json::nlohmann_json)
