# dng_bench compares our raw decoder with LibRaw's on the same file when
# LibRaw is installed, and builds its test file with the tests' DNG builder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_LIBRAW QUIET IMPORTED_TARGET libraw)
target_include_directories(dng_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
if(BENCH_LIBRAW_FOUND)
  target_link_libraries(dng_bench PRIVATE PkgConfig::BENCH_LIBRAW)
  target_compile_definitions(dng_bench PRIVATE DERODEDO_BENCH_LIBRAW=1)
endif()
