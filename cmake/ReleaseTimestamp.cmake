# The release's own time (Unix seconds), compiled in as the lowest signed timestamp the program
# accepts for its version list and updater descriptor: an install never takes a list older than
# itself, even when its stored floor is missing or damaged. It is fixed once per build folder; a
# maker sets it to the release's time (SOURCE_DATE_EPOCH is honoured):
#   cmake -DVENTRA_RELEASE_TIMESTAMP=$(date +%s) ...
if(NOT DEFINED VENTRA_RELEASE_TIMESTAMP)
  string(TIMESTAMP ventra_now "%s" UTC)
  set(VENTRA_RELEASE_TIMESTAMP "${ventra_now}" CACHE STRING "release time, the floor of the signed list timestamps")
endif()
if(NOT VENTRA_RELEASE_TIMESTAMP MATCHES "^[0-9]+$")
  message(FATAL_ERROR "VENTRA_RELEASE_TIMESTAMP is not a number of seconds: ${VENTRA_RELEASE_TIMESTAMP}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/base/ReleaseTimestamp.h.in ${CMAKE_BINARY_DIR}/generated/ReleaseTimestamp.h
               @ONLY)
