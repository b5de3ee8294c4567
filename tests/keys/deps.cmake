set(ZLM_TEST_DEPS OpenSSL::Crypto)
