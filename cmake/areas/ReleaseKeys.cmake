# The public keys whose signatures the updaters accept (minisign format, the
# base64 line of a ".pub" file; several separated by ";"). The default is the
# repository's placeholder key, whose secret half was never kept: a maker sets
# the release key here when building a release.
file(STRINGS ${CMAKE_SOURCE_DIR}/keys/quelto-release.pub QUELTO_PLACEHOLDER_KEY REGEX "^RW")
set(QUELTO_RELEASE_PUBLIC_KEYS "${QUELTO_PLACEHOLDER_KEY}"
    CACHE STRING "Public keys (minisign base64 lines, ;-separated) that sign releases and firmware images")
set(quelto_release_keys_inc "")
foreach(key ${QUELTO_RELEASE_PUBLIC_KEYS})
  string(STRIP "${key}" key)
  if(NOT key MATCHES "^RW[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "QUELTO_RELEASE_PUBLIC_KEYS: not a minisign public key: ${key}")
  endif()
  string(APPEND quelto_release_keys_inc "    \"${key}\",\n")
endforeach()
if(quelto_release_keys_inc STREQUAL "")
  message(FATAL_ERROR "QUELTO_RELEASE_PUBLIC_KEYS is empty: no update could ever be accepted")
endif()
# Rewritten only when the keys change, so nothing else is rebuilt.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/ReleaseKeys.inc CONTENT "${quelto_release_keys_inc}" @ONLY)
message(STATUS "Release keys: ${QUELTO_RELEASE_PUBLIC_KEYS}")
