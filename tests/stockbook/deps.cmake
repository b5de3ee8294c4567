set(ZLM_TEST_DEPS sqlite store companies company core)
