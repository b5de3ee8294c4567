set(ZLM_TEST_DEPS sqlite store companies company items profit nlohmann_json::nlohmann_json)
