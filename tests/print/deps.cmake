set(ZLM_TEST_DEPS sqlite store platform company masks sales PNG::PNG ZLIB::ZLIB nlohmann_json::nlohmann_json)
# The longest-running tests: run in 3 parts side by side.
set(ZLM_TEST_SHARDS 3)
