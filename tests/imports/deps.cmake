set(ZLM_TEST_DEPS core sqlite schema store company items accounts masks nlohmann_json::nlohmann_json)
