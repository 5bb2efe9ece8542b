# cmake -DNM=... -DBINARY=... -DSYMBOLS=REGEX -DWHAT=TEXT -P CheckLeftOut.cmake
# Fails when BINARY defines a symbol that REGEX matches: code the static
# builds leave out, since a router's flash has no room for what a run never
# needs. WHAT names it in the failure.
execute_process(COMMAND ${NM} ${BINARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed OR NOT symbols MATCHES "[ \t][Tt][ \t]")
  message(FATAL_ERROR "${NM} ${BINARY} listed no code symbol")
endif()
string(REGEX MATCHALL "[ \t][A-Za-z][ \t](${SYMBOLS})[\r\n]" found "${symbols}")
list(LENGTH found count)
if(count GREATER 0)
  list(GET found 0 first)
  string(REGEX REPLACE "^[ \t][A-Za-z][ \t]|[\r\n]$" "" first "${first}")
  message(FATAL_ERROR "${BINARY} links ${WHAT}: ${count} symbols, the first ${first}")
endif()
message(STATUS "${BINARY} links none of ${WHAT}")
