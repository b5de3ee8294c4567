set(ZLM_TEST_DEPS PkgConfig::LIBZIP nlohmann_json::nlohmann_json)
