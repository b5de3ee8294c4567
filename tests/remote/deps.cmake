set(ZLM_TEST_DEPS api account backup PkgConfig::LIBZIP update http sqlite store company users keys companies masks sheet print platform items sales accounts stock billing tax profit PNG::PNG nlohmann_json::nlohmann_json)
set(ZLM_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/quick_pins.cpp)
