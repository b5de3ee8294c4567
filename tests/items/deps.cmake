set(ZLM_TEST_DEPS core sqlite schema store company companies stock nlohmann_json::nlohmann_json)
# The longest-running tests: run in 3 parts side by side.
set(ZLM_TEST_SHARDS 3)
