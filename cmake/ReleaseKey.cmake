# The public key that the self-update checks every signed file against (minisign format: the
# second line of a minisign.pub). It is compiled in and read from nowhere else at run time: not
# the environment, not the network. The default is the demo key of tools/demo-data/demo-key/,
# which the demo and the tests sign with; a maker's release build sets its own:
#   cmake -DVENTRA_RELEASE_PUBLIC_KEY="$(tail -n 1 maker.pub)" ...
file(STRINGS ${CMAKE_SOURCE_DIR}/tools/demo-data/demo-key/minisign.pub ventra_demo_pub REGEX "^RW")
set(VENTRA_RELEASE_PUBLIC_KEY "${ventra_demo_pub}" CACHE STRING "minisign public key of the releases")
if(NOT VENTRA_RELEASE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VENTRA_RELEASE_PUBLIC_KEY is not a minisign public key: ${VENTRA_RELEASE_PUBLIC_KEY}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/base/ReleaseKey.h.in ${CMAKE_BINARY_DIR}/generated/ReleaseKey.h @ONLY)
