set(ZLM_TEST_DEPS sqlite store vault companies zlm_dep_httplib nlohmann_json::nlohmann_json)
# The tests start the real program, so it is built first.
cmake_language(DEFER CALL add_dependencies test_e2e zelmora)
