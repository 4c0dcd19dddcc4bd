# With globbed sources, a file added later is not seen by the toolkit's
# automatic moc step until its timestamp goes. Whenever the source list of a
# target changes, drop that timestamp so the step scans again.
function(quelto_refresh_autogen target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(bindir ${target} BINARY_DIR)
  string(MD5 hash "${srcs}")
  set(record ${bindir}/${target}_autogen_sources.md5)
  set(old "")
  if(EXISTS ${record})
    file(READ ${record} old)
  endif()
  if(NOT old STREQUAL hash)
    file(REMOVE ${bindir}/${target}_autogen/timestamp)
    file(WRITE ${record} "${hash}")
  endif()
endfunction()
