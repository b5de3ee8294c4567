set(ZLM_TEST_DEPS SQLite::SQLite3)
# The longest-running tests: run in 2 parts side by side.
set(ZLM_TEST_SHARDS 2)
