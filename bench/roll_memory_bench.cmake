# roll_memory_bench detects with the small speck detector of the tests' models.
target_compile_definitions(roll_memory_bench PRIVATE DERODEDO_TEST_MODELS="${PROJECT_SOURCE_DIR}/tests/fixtures/models")
