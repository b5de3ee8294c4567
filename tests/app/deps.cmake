set(ZLM_TEST_DEPS platform http store backup companies masks update vault whatsapp)
