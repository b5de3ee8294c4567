set(ZLM_TEST_DEPS core sqlite schema store company companies nlohmann_json::nlohmann_json)
