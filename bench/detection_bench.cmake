# The detection bench can also time the small test detector model.
target_compile_definitions(detection_bench PRIVATE DERODEDO_TEST_MODELS="${PROJECT_SOURCE_DIR}/tests/fixtures/models")
