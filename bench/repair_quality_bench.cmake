# repair_quality_bench compares our repair with OpenCV's Telea and
# Navier-Stokes inpainting when OpenCV's photo module is installed (a
# bench-only dependency); without it the bench measures our repair alone.
# The film-like scene comes from the matching tests' fixtures.
target_include_directories(repair_quality_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/repair/matching)
find_package(OpenCV QUIET COMPONENTS core imgproc photo)
if(OpenCV_FOUND)
  target_include_directories(repair_quality_bench SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(repair_quality_bench PRIVATE ${OpenCV_LIBS})
  target_compile_definitions(repair_quality_bench PRIVATE DERODEDO_BENCH_OPENCV=1)
else()
  # Debian's per-module packages carry no CMake package file: look for the
  # header and the libraries themselves.
  find_path(BENCH_OPENCV_INCLUDE opencv2/photo.hpp PATH_SUFFIXES opencv4)
  find_library(BENCH_OPENCV_PHOTO opencv_photo)
  find_library(BENCH_OPENCV_IMGPROC opencv_imgproc)
  find_library(BENCH_OPENCV_CORE opencv_core)
  if(BENCH_OPENCV_INCLUDE AND BENCH_OPENCV_PHOTO AND BENCH_OPENCV_IMGPROC AND BENCH_OPENCV_CORE)
    target_include_directories(repair_quality_bench SYSTEM PRIVATE ${BENCH_OPENCV_INCLUDE})
    target_link_libraries(repair_quality_bench PRIVATE ${BENCH_OPENCV_PHOTO} ${BENCH_OPENCV_IMGPROC} ${BENCH_OPENCV_CORE})
    target_compile_definitions(repair_quality_bench PRIVATE DERODEDO_BENCH_OPENCV=1)
  else()
    message(STATUS "repair_quality_bench: OpenCV photo module not found, comparing against our repair only")
  endif()
endif()
