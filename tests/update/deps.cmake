set(ZLM_TEST_DEPS keys http zlm_dep_boost OpenSSL::Crypto nlohmann_json::nlohmann_json)
