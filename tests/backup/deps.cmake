set(ZLM_TEST_DEPS store sqlite)
