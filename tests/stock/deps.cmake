set(ZLM_TEST_DEPS sqlite store companies company stock nlohmann_json::nlohmann_json)
