set(ZLM_TEST_DEPS sqlite store vault keys companies http nlohmann_json::nlohmann_json)
# The tests start the real program, so it is built first.
cmake_language(DEFER CALL add_dependencies test_e2e zelmora)
# The crowd test measures response times and memory: it runs alone, after
# the others (label "crowd"), not beside them.
cmake_language(DEFER CALL add_test NAME e2e.crowd
  COMMAND test_e2e --gtest_also_run_disabled_tests --gtest_filter=Crowd.*)
# Under the sanitizers the program keeps no freed blocks in quarantine here:
# the test weighs what the crowd's connections hold, and a quarantine of
# freed memory would count in it.
cmake_language(DEFER CALL set_tests_properties e2e.crowd PROPERTIES RUN_SERIAL TRUE TIMEOUT 120 LABELS crowd
  ENVIRONMENT "$<$<BOOL:${ZLM_SANITIZE}>:ASAN_OPTIONS=quarantine_size_mb=0>")
