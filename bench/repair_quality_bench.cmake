# repair_quality_bench compares our repair with OpenCV's Telea and
# Navier-Stokes inpainting. The film-like scene comes from the matching
# tests' fixtures.
target_include_directories(repair_quality_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/repair/matching)
include(${CMAKE_CURRENT_SOURCE_DIR}/opencv_reference.cmake)
derodedo_bench_opencv(repair_quality_bench)
