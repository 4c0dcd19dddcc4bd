# Generates generated/BuildInfo.cpp with the revision and build date of this
# build. Only that one file recompiles when they change.
set(QUELTO_BUILDINFO_CPP ${CMAKE_BINARY_DIR}/generated/BuildInfo.cpp)
add_custom_target(quelto_buildinfo
  COMMAND ${CMAKE_COMMAND} -DOUT=${QUELTO_BUILDINFO_CPP} -DSRC=${CMAKE_SOURCE_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  BYPRODUCTS ${QUELTO_BUILDINFO_CPP}
  COMMENT "Build identity")
target_sources(quelto_core PRIVATE ${QUELTO_BUILDINFO_CPP})
set_source_files_properties(${QUELTO_BUILDINFO_CPP} PROPERTIES GENERATED TRUE SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
add_dependencies(quelto_core quelto_buildinfo)
