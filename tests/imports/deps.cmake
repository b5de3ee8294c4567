set(ZLM_TEST_DEPS core sqlite schema store company items accounts masks companies nlohmann_json::nlohmann_json)
