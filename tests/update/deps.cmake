set(ZLM_TEST_DEPS keys http zlm_dep_boost OpenSSL::Crypto nlohmann_json::nlohmann_json)
# The stand-in for the program that the update tests copy, start, switch and
# kill: a real program of this system (tests/update/standin).
add_executable(update_standin ${CMAKE_SOURCE_DIR}/tests/update/standin/standin.cpp)
target_link_libraries(update_standin PRIVATE zlm_update zlm_http zlm_embedded)
# Copied many times over by the tests: without its symbols it is a tenth the size.
target_link_options(update_standin PRIVATE -s)
if(WIN32)
  target_link_libraries(update_standin PRIVATE zlm_manifest)
endif()
set(ZLM_TEST_HELPERS update_standin)
