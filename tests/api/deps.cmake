set(ZLM_TEST_DEPS http sqlite store company users keys companies masks sheet print platform items sales accounts stock billing PNG::PNG nlohmann_json::nlohmann_json)
