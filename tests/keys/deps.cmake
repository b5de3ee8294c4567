set(ZLM_TEST_DEPS zlm_dep_boost OpenSSL::Crypto)
