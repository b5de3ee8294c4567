set(ZLM_TEST_DEPS sqlite store companies accounts nlohmann_json::nlohmann_json)
