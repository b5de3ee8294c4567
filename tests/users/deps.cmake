set(ZLM_TEST_DEPS sqlite store nlohmann_json::nlohmann_json)
set(ZLM_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/quick_pins.cpp)
