# derodedo_bench_opencv(target): links a repair bench against OpenCV's photo
# module when it is installed (a bench-only dependency), so that it can
# compare our fills with Telea and Navier-Stokes inpainting; without it the
# bench measures our repair alone.
function(derodedo_bench_opencv target)
  find_package(OpenCV QUIET COMPONENTS core imgproc photo)
  if(OpenCV_FOUND)
    target_include_directories(${target} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(${target} PRIVATE ${OpenCV_LIBS})
    target_compile_definitions(${target} PRIVATE DERODEDO_BENCH_OPENCV=1)
    return()
  endif()
  # Debian's per-module packages carry no CMake package file: look for the
  # header and the libraries themselves.
  find_path(BENCH_OPENCV_INCLUDE opencv2/photo.hpp PATH_SUFFIXES opencv4)
  find_library(BENCH_OPENCV_PHOTO opencv_photo)
  find_library(BENCH_OPENCV_IMGPROC opencv_imgproc)
  find_library(BENCH_OPENCV_CORE opencv_core)
  if(BENCH_OPENCV_INCLUDE AND BENCH_OPENCV_PHOTO AND BENCH_OPENCV_IMGPROC AND BENCH_OPENCV_CORE)
    target_include_directories(${target} SYSTEM PRIVATE ${BENCH_OPENCV_INCLUDE})
    target_link_libraries(${target} PRIVATE ${BENCH_OPENCV_PHOTO} ${BENCH_OPENCV_IMGPROC} ${BENCH_OPENCV_CORE})
    target_compile_definitions(${target} PRIVATE DERODEDO_BENCH_OPENCV=1)
  else()
    message(STATUS "${target}: OpenCV photo module not found, comparing against our repair only")
  endif()
endfunction()
