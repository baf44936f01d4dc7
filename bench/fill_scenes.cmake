# The crack networks are the crack repair test's own.
target_include_directories(fill_scenes PRIVATE ${PROJECT_SOURCE_DIR}/tests)
