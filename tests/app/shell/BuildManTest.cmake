# The manual pages in the build tree go with its programs: they name the
# source tree's resources, which those programs read, and not the folder an
# install would fill.
foreach(page derodedo.1 derodedo-cli.1)
  file(READ ${BUILD}/man/${page} text)
  # The path carries break points (\\:) after its slashes.
  string(REPLACE "\\:" "" text "${text}")
  string(FIND "${text}" "${SOURCE}/resources" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "build/man/${page} does not name ${SOURCE}/resources")
  endif()
  string(FIND "${text}" "${INSTALLED}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "build/man/${page} names ${INSTALLED}, which the build tree's programs do not read")
  endif()
endforeach()
