# fill_quality_bench measures our fills beside OpenCV's Telea and
# Navier-Stokes inpainting on the same masks.
include(${CMAKE_CURRENT_SOURCE_DIR}/opencv_reference.cmake)
derodedo_bench_opencv(fill_quality_bench)
