# cmake -DREADELF=... -DBINARY=... -P CheckNeeded.cmake
# Fails unless BINARY needs no shared library beyond the C library's own:
# libc, libm and the dynamic loader, which every glibc system has.
execute_process(COMMAND ${READELF} -d ${BINARY}
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} -d ${BINARY} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" entries "${dynamic}")
set(libraries "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
  list(APPEND libraries ${library})
endforeach()
message(STATUS "${BINARY} needs ${libraries}")
set(others ${libraries})
list(FILTER others EXCLUDE REGEX "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
if(others OR NOT libraries)
  message(FATAL_ERROR "${BINARY} should need the C library and nothing else")
endif()
