set(ZLM_TEST_DEPS http nlohmann_json::nlohmann_json)
