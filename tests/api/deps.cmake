set(ZLM_TEST_DEPS PkgConfig::LIBZIP update gdrive OpenSSL::Crypto http sqlite store company users keys companies masks sheet print platform items sales accounts stock billing tax profit PNG::PNG ZLIB::ZLIB nlohmann_json::nlohmann_json)
set(ZLM_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/quick_pins.cpp)
# The longest-running tests: run in 6 parts side by side.
set(ZLM_TEST_SHARDS 6)
