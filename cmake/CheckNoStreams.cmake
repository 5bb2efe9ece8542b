# cmake -DNM=... -DBINARY=... -P CheckNoStreams.cmake
# Fails when BINARY links C++'s streams: with them come its locales and
# their facets, half a megabyte of a static binary that a router's flash
# has no room for, to read a few lines the C library reads as well.
execute_process(COMMAND ${NM} ${BINARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed OR NOT symbols MATCHES "[ \t][Tt][ \t]")
  message(FATAL_ERROR "${NM} ${BINARY} listed no code symbol")
endif()
string(REGEX MATCHALL "[ \t](_ZNSt6locale[A-Za-z0-9_]*|_ZNSt8ios_base[A-Za-z0-9_]*)" found
       "${symbols}")
list(LENGTH found count)
if(count GREATER 0)
  list(GET found 0 first)
  string(STRIP "${first}" first)
  message(FATAL_ERROR "${BINARY} links C++'s streams: ${count} symbols of locales and "
                      "streams, the first ${first}")
endif()
message(STATUS "${BINARY} links no C++ stream")
