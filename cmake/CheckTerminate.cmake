# cmake -DPROGRAM=... [-DEMULATOR=...] -P CheckTerminate.cmake
# Fails unless PROGRAM, which lets a std::runtime_error("the gateway sent
# nothing") escape main, prints the static build's lines for it on stderr
# and is ended by SIGABRT (the emulator, when there is one, may add its own
# line after them).
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
set(expected "terminate called after throwing an exception\n  what():  the gateway sent nothing\n")
string(LENGTH "${expected}" length)
string(SUBSTRING "${err}" 0 ${length} start)
if(NOT start STREQUAL expected OR NOT out STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} printed \"${out}\" and on stderr \"${err}\"")
endif()
if(NOT result MATCHES "[Aa]bort")
  message(FATAL_ERROR "${PROGRAM} ended with \"${result}\", not SIGABRT")
endif()
message(STATUS "${PROGRAM} ended as it should: ${result}")
