set(ZLM_TEST_DEPS sqlite nlohmann_json::nlohmann_json)
# The longest-running tests: run in 4 parts side by side.
set(ZLM_TEST_SHARDS 4)
