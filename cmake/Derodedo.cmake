# Shared helpers for the per-folder CMakeLists.

set(DERODEDO_WARNINGS -Wall -Wextra)

# derodedo_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Headers are included as "folder/File.h" relative to src/.
function(derodedo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${DERODEDO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# derodedo_test(<name> SOURCES ... DEPS ...)
# Every test runs with HOME and the XDG folders pointed at a scratch folder
# of its own, so nothing touches the developer's real settings or store, and
# with the test-host switch set, so the debug log stays quiet.
function(derodedo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # The code under test is built optimised in its libraries; the test bodies
  # themselves only need to build quickly (CI may have two cores).
  target_compile_options(${name} PRIVATE ${DERODEDO_WARNINGS} -O1 -g0)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  set(scratch ${CMAKE_BINARY_DIR}/test-home/${name})
  file(MAKE_DIRECTORY ${scratch})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT
      "HOME=${scratch};XDG_CONFIG_HOME=${scratch}/config;XDG_DATA_HOME=${scratch}/data;XDG_STATE_HOME=${scratch}/state;XDG_CACHE_HOME=${scratch}/cache;DERODEDO_TEST_HOST=1;DERODEDO_TEST_SCRATCH=${scratch}")
endfunction()

include(GoogleTest)
