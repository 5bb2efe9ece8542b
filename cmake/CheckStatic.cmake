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
if(NOT headers MATCHES "[ \t]LOAD[ \t]")
  message(FATAL_ERROR "${READELF} listed no loadable segment of ${BINARY}")
endif()
# GNU's readelf says there is none; LLVM's (the MIPS builds') says nothing.
if(headers MATCHES "[ \t]DYNAMIC[ \t]" OR headers MATCHES "Dynamic section at offset")
  message(FATAL_ERROR "${BINARY} has a dynamic section")
endif()
message(STATUS "${BINARY} is fully static")
