set(ZLM_TEST_DEPS store sqlite vault keys platform)
