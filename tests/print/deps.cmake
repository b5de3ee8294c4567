set(ZLM_TEST_DEPS sqlite store platform company masks sales PNG::PNG nlohmann_json::nlohmann_json)
