set(ZLM_TEST_DEPS core sqlite schema store company nlohmann_json::nlohmann_json)
