# cmake -DREADELF=... -DBINARY=... -P CheckStatic.cmake
# Fails unless BINARY is fully static: no program interpreter (the dynamic
# loader) to start it and no dynamic section, so nothing is loaded or
# relocated at run time and no shared library is needed.
execute_process(COMMAND ${READELF} -lW -d ${BINARY}
                OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} -l -d ${BINARY} failed")
endif()
if(headers MATCHES "[ \t]INTERP[ \t]")
  message(FATAL_ERROR "${BINARY} names a program interpreter")
endif()
if(headers MATCHES "[ \t]DYNAMIC[ \t]" OR NOT headers MATCHES "There is no dynamic section")
  message(FATAL_ERROR "${BINARY} has a dynamic section")
endif()
message(STATUS "${BINARY} is fully static")
