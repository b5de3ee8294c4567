set(ZLM_TEST_DEPS crypto schema store SQLite::SQLite3 nlohmann_json::nlohmann_json)
