# Shared helpers for the per-folder CMakeLists.

# GCC 12 warns of every member an aggregate initialiser leaves to its
# default, designated ones included; option structs are built that way.
set(DERODEDO_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Folders are floors: a library may link only libraries on its own floor or
# below, so the folder list read bottom to top is the architecture. Each
# library names its floor; derodedo_check_floors() refuses an upward link.
set(DERODEDO_FLOORS
  platform    # src/platform: dispatch, paths, defaults, files, the logs, DustError
  services    # src/platform/{graphics,ml,faces,...}: codecs and colour, model runtime, faces
  imaging     # src/imaging (+ dng/): scan images, writer, payloads, the raw container
  tone        # src/tone: the tone settings and their pixel engine
  storage     # src/storage: the session store and per-image files
  document    # src/document: the per-image document
  heal        # src/heal: speck finder, mask primitives, line-band measure
  models      # src/models (+ lama/): installed detection models, the inpainting model
  detection   # src/detection (+ extras/): detector, second look, roll analyses
  repair      # src/repair/{core,fills,matching,live}: the repair engine
  rawdng      # src/rawdng: raw DNG repair
  hotfolder   # src/hotfolder: the hot folder engine
  contribute  # src/contribute: training samples, sealed bundles and their uploads
  app         # src/app/state: AppState and its facets; src/app/workflows/{session,view,
              #   detect,repair,retouch,tone,export,opening,contribute,app}: their operations
  uikit       # src/ui/{kit,theme}: helpers and the theme every window shares
  ui          # src/ui: the Qt widgets
  features    # src/{contribute,settings,onboarding}
  shell       # src/app/shell: the executables
)

# derodedo_library(<name> FLOOR <floor> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Headers are included as "folder/File.h" relative to src/.
function(derodedo_library name)
  cmake_parse_arguments(ARG "" "FLOOR" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  list(FIND DERODEDO_FLOORS "${ARG_FLOOR}" level)
  if(level LESS 0)
    message(FATAL_ERROR "derodedo_library(${name}): FLOOR must be one of ${DERODEDO_FLOORS}, not '${ARG_FLOOR}'")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${DERODEDO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES DERODEDO_FLOOR "${ARG_FLOOR}" DERODEDO_LEVEL "${level}")
  set_property(GLOBAL APPEND PROPERTY DERODEDO_LIBRARIES ${name})
endfunction()

# Runs once every library exists: each link, however it was added, must point
# to the library's own floor or below.
function(derodedo_check_floors)
  get_property(libs GLOBAL PROPERTY DERODEDO_LIBRARIES)
  set(refused "")
  foreach(lib IN LISTS libs)
    get_target_property(level ${lib} DERODEDO_LEVEL)
    get_target_property(floor ${lib} DERODEDO_FLOOR)
    get_target_property(links ${lib} LINK_LIBRARIES)
    get_target_property(ilinks ${lib} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS links ilinks)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(NOT TARGET "${dep}")
        continue()
      endif()
      get_target_property(dlevel ${dep} DERODEDO_LEVEL)
      if(dlevel MATCHES "NOTFOUND")
        continue()
      endif()
      if(dlevel GREATER level)
        get_target_property(dfloor ${dep} DERODEDO_FLOOR)
        list(APPEND refused "${lib} (floor ${floor}) links ${dep} (floor ${dfloor})")
      endif()
    endforeach()
  endforeach()
  if(refused)
    list(REMOVE_DUPLICATES refused)
    list(JOIN refused "\n  " text)
    message(FATAL_ERROR "A library links one on a higher floor; move the shared piece down or pass a callback:\n  ${text}")
  endif()
endfunction()

# derodedo_test(<name> [QT] SOURCES ... DEPS ...)
# Every test runs with HOME and the XDG folders pointed at a scratch folder
# of its own, so nothing touches the developer's real settings or store, and
# with the test-host switch set, so the debug log writes no file (a test reads
# its lines through tests/LogCapture.h). QT tests bring their own main (which
# makes the QApplication) and run on the offscreen platform. The folder and
# the switch come from tests/TestHome.cpp, in every test binary: the list
# below reaches a discovered test only up to its first entry.
function(derodedo_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/TestHome.cpp)
  # The code under test is built optimised in its libraries; the test bodies
  # themselves only need to build quickly (CI may have two cores).
  target_compile_options(${name} PRIVATE ${DERODEDO_WARNINGS} -O1 -g0)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  set(scratch ${CMAKE_BINARY_DIR}/test-home/${name})
  file(MAKE_DIRECTORY ${scratch})
  set(environment "HOME=${scratch};XDG_CONFIG_HOME=${scratch}/config;XDG_DATA_HOME=${scratch}/data;XDG_STATE_HOME=${scratch}/state;XDG_CACHE_HOME=${scratch}/cache;DERODEDO_TEST_HOST=1;DERODEDO_TEST_SCRATCH=${scratch}")
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest)
    set(environment "${environment};QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${environment}")
endfunction()

include(GoogleTest)
