set(ZLM_TEST_DEPS sqlite store platform PNG::PNG nlohmann_json::nlohmann_json)
