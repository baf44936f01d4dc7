# engine_hashes builds its own inputs, reads the test inpainting model and the
# shipped detector from the source tree, and builds its DNG files with the
# tests' DNG builder.
target_compile_definitions(engine_hashes PRIVATE DERODEDO_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
target_include_directories(engine_hashes PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The JPEG XL raw case encodes its tiles with libjxl's encoder, as the tests do.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ENGINE_HASHES_JXL REQUIRED IMPORTED_TARGET libjxl)
target_link_libraries(engine_hashes PRIVATE PkgConfig::ENGINE_HASHES_JXL)
