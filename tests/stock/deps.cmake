set(ZLM_TEST_DEPS sqlite store companies company stock sales accounts nlohmann_json::nlohmann_json)
