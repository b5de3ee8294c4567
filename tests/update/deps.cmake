set(ZLM_TEST_DEPS keys OpenSSL::Crypto)
