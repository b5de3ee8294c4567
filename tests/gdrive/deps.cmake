set(ZLM_TEST_DEPS http OpenSSL::Crypto nlohmann_json::nlohmann_json)
