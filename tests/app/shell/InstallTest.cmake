# Installs the build into a prefix of its own, stripped, and checks what
# lands there. The prefix is a fresh folder made in SCRATCH, and it is the
# one thing removed afterwards, only while it is still that folder.
if(NOT IS_ABSOLUTE "${SCRATCH}" OR NOT IS_DIRECTORY "${SCRATCH}" OR "${SCRATCH}" STREQUAL "/")
  message(FATAL_ERROR "no scratch folder to install into: '${SCRATCH}'")
endif()
# The folder's name is long, as a deep checkout's would be, so the manual
# pages' paths run wider than their lines.
execute_process(COMMAND mktemp -d "${SCRATCH}/install-in-a-folder-as-deep-as-a-long-checkout-XXXXXX" RESULT_VARIABLE rc
                OUTPUT_VARIABLE PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
string(LENGTH "${SCRATCH}/install-" stem)
string(SUBSTRING "${PREFIX}/" 0 ${stem} made_in)
if(NOT rc EQUAL 0 OR NOT made_in STREQUAL "${SCRATCH}/install-" OR IS_SYMLINK "${PREFIX}" OR NOT IS_DIRECTORY "${PREFIX}")
  message(FATAL_ERROR "cannot make a prefix in ${SCRATCH}")
endif()

function(remove_prefix)
  if(IS_SYMLINK "${PREFIX}" OR NOT IS_DIRECTORY "${PREFIX}")
    message(FATAL_ERROR "${PREFIX} is no longer the folder made for the install; left alone")
  endif()
  file(REMOVE_RECURSE "${PREFIX}")
endfunction()

# A failed check removes the prefix too.
function(fail text)
  remove_prefix()
  message(FATAL_ERROR "${text}")
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --strip
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  fail("cmake --install failed: ${rc}")
endif()
foreach(f bin/derodedo bin/derodedo-cli share/applications/derodedo.desktop
          share/icons/hicolor/scalable/apps/derodedo.svg share/derodedo/resources/ThirdPartyNotices.txt
          share/derodedo/resources/models/DustDetector.pt
          share/man/man1/derodedo.1 share/man/man1/derodedo-cli.1)
  if(NOT EXISTS ${PREFIX}/${f})
    fail("not installed: ${f}")
  endif()
endforeach()
# The icon at each fixed size a desktop looks for, a PNG of that many pixels
# a side.
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/derodedo.png)
  if(NOT EXISTS ${png})
    fail("not installed: the ${size} px icon")
  endif()
  # The signature, then the header chunk's width and height at bytes 16-23.
  file(READ ${png} head LIMIT 24 HEX)
  string(SUBSTRING "${head}" 0 16 magic)
  string(SUBSTRING "${head}" 32 8 w)
  string(SUBSTRING "${head}" 40 8 h)
  math(EXPR w "0x${w}")
  math(EXPR h "0x${h}")
  if(NOT magic STREQUAL "89504e470d0a1a0a" OR NOT w EQUAL size OR NOT h EQUAL size)
    fail("the ${size} px icon is not a ${size} x ${size} PNG (${magic}, ${w} x ${h})")
  endif()
endforeach()
# Every resource goes with the program but the models' developer notes (their
# contracts and training), which stay in the source tree; nothing else lands
# beside them.
set(installed ${PREFIX}/share/derodedo/resources)
file(GLOB_RECURSE sources RELATIVE ${SOURCE}/resources ${SOURCE}/resources/*)
file(GLOB_RECURSE landed RELATIVE ${installed} ${installed}/*)
set(wanted)
foreach(f ${sources})
  if(f MATCHES "^models/[^/]*\\.md$")
    if(EXISTS ${installed}/${f})
      fail("a developer note was installed: ${f}")
    endif()
  else()
    list(APPEND wanted ${f})
  endif()
endforeach()
list(SORT wanted)
list(SORT landed)
if(NOT wanted STREQUAL landed)
  fail("installed resources ${landed}\nwanted ${wanted}")
endif()
file(READ ${PREFIX}/share/applications/derodedo.desktop entry)
foreach(line "Exec=derodedo %F" "MimeType=image/tiff;image/jpeg;image/png;image/x-adobe-dng;" "Icon=derodedo")
  string(FIND "${entry}" "${line}" at)
  if(at EQUAL -1)
    fail("the desktop entry lacks ${line}")
  endif()
endforeach()
find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/applications/derodedo.desktop
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  fail("desktop-file-validate: ${out}")
endif()
# The programs run with a home of their own inside the prefix, never the
# home of whoever runs the tests; answering --help or --version writes
# nothing there.
set(home ${PREFIX}/home)
file(MAKE_DIRECTORY ${home})
set(own_home ${CMAKE_COMMAND} -E env HOME=${home} XDG_CONFIG_HOME=${home}/config XDG_DATA_HOME=${home}/data
             XDG_STATE_HOME=${home}/state XDG_CACHE_HOME=${home}/cache XDG_RUNTIME_DIR=${home}/run)
# The installed application finds its resources beside it and answers --help.
execute_process(COMMAND ${own_home} ${PREFIX}/bin/derodedo --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "derodedo-cli")
  fail("the installed derodedo --help failed: ${rc} ${out}")
endif()
foreach(program derodedo derodedo-cli)
  execute_process(COMMAND ${own_home} ${PREFIX}/bin/${program} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^${program} [0-9]+\\.[0-9]+\\.[0-9]+ \\(build [^ ]+\\)\n$")
    fail("the installed ${program} --version: ${rc} ${out}")
  endif()
endforeach()
file(GLOB_RECURSE written LIST_DIRECTORIES true ${home}/*)
if(written)
  fail("answering --help and --version wrote into the home: ${written}")
endif()
# Stripped of their debugging sections and static symbols; the dynamic
# symbols the stall watch names functions by stay.
find_program(READELF readelf)
if(READELF)
  foreach(program derodedo derodedo-cli)
    execute_process(COMMAND ${READELF} -S -W ${PREFIX}/bin/${program} OUTPUT_VARIABLE sections)
    if(sections MATCHES "\\.debug_info|\\.symtab")
      fail("the installed ${program} is not stripped")
    endif()
  endforeach()
  execute_process(COMMAND ${READELF} --dyn-syms -W ${PREFIX}/bin/derodedo OUTPUT_VARIABLE symbols)
  if(NOT symbols MATCHES "derodedo")
    fail("the installed derodedo lost its dynamic symbols")
  endif()
endif()
# The manual pages name the resources where this install put them.
foreach(page derodedo.1 derodedo-cli.1)
  file(READ ${PREFIX}/share/man/man1/${page} text)
  # The path carries break points (\\:) after its slashes.
  string(REPLACE "\\:" "" text "${text}")
  string(FIND "${text}" "${PREFIX}/share/derodedo/resources" at)
  if(at EQUAL -1)
    fail("${page} does not name ${PREFIX}/share/derodedo/resources")
  endif()
endforeach()
# The manual pages format without a warning, at this prefix and at any
# other of a usual length: whether groff can set a broken path's line
# depends on where the breaks fall, so one length proves little. The other
# prefixes' pages are written inside this install's prefix.
function(check_page page file)
  execute_process(COMMAND ${GROFF} -man -ww -z -Tutf8 ${file}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    fail("groff on ${page}: ${out}")
  endif()
endfunction()
find_program(GROFF groff)
if(GROFF)
  set(resources "${PREFIX}/share/derodedo/resources")
  string(REPLACE "/" "/\\:" marked "${resources}")
  foreach(page derodedo.1 derodedo-cli.1)
    check_page(${page} ${PREFIX}/share/man/man1/${page})
    file(READ ${PREFIX}/share/man/man1/${page} text)
    foreach(length RANGE 1 60)
      string(REPEAT "d" ${length} name)
      string(REPLACE "/" "/\\:" other "/opt/${name}/share/derodedo/resources")
      string(REPLACE "${marked}" "${other}" moved "${text}")
      if(moved STREQUAL text)
        fail("${page}: the resources' path was not found to move")
      endif()
      file(WRITE ${PREFIX}/moved-${page} "${moved}")
      check_page("${page} at /opt/${name}" ${PREFIX}/moved-${page})
    endforeach()
  endforeach()
endif()
remove_prefix()
