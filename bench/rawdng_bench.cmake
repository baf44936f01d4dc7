# rawdng_bench opens its scan beside LibRaw's unpack and processing of the
# same file when LibRaw is installed, and builds the scan with the tests' DNG
# builder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RAWDNG_BENCH_LIBRAW QUIET IMPORTED_TARGET libraw)
target_include_directories(rawdng_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
if(RAWDNG_BENCH_LIBRAW_FOUND)
  target_link_libraries(rawdng_bench PRIVATE PkgConfig::RAWDNG_BENCH_LIBRAW)
  target_compile_definitions(rawdng_bench PRIVATE DERODEDO_BENCH_LIBRAW=1)
endif()
