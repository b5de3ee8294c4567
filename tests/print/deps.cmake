set(ZLM_TEST_DEPS platform PNG::PNG)
