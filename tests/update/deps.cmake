set(ZLM_TEST_DEPS keys http OpenSSL::Crypto nlohmann_json::nlohmann_json)
