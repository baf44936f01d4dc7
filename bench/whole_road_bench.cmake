# whole_road_bench builds its scan from the film-like scene of the matching
# tests' fixtures and writes it with plain libtiff.
target_include_directories(whole_road_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/repair/matching)
find_package(TIFF REQUIRED)
target_link_libraries(whole_road_bench PRIVATE TIFF::TIFF)
