set(ZLM_TEST_DEPS sqlite store companies company regions nlohmann_json::nlohmann_json)
