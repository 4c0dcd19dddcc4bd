# Called at build time: writes the revision (seven lower-case hex digits) and
# the build date ("yyyy.MM.dd.hh.mm.ss"), only when they changed.
execute_process(COMMAND git -C "${SRC}" rev-parse --short=7 HEAD
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT rev MATCHES "^[0-9a-f]+$")
  set(rev "0000000")
endif()
string(SUBSTRING "${rev}0000000" 0 7 rev)
string(TIMESTAMP date "%Y.%m.%d.%H.%M.%S")
set(content "// Generated at build time.\nextern const char* const kQueltoRevision = \"${rev}\";\nextern const char* const kQueltoBuildDate = \"${date}\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  # Within one revision the date stays that of its first build, so a rebuild
  # does not relink every executable; a new revision always rewrites it.
  if(old MATCHES "\"${rev}\"")
    return()
  endif()
endif()
file(WRITE "${OUT}" "${content}")
