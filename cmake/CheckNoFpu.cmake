# cmake -DOBJDUMP=... -DREADELF=... -DBINARY=... -P CheckNoFpu.cmake
# Fails unless BINARY (a MIPS program or object) holds no floating-point
# instruction: the routers' cores have no FPU and their kernels no emulator
# of one, so a program that executes a single one is killed by SIGILL. Every
# instruction the disassembler finds is looked at, reached or not: the FPU's
# loads and stores (lwc1, sdc1, ...), its moves (mtc1, cfc1, ...), its
# branches (bc1t, ...), the integer moves on its conditions (movf, movt) and
# every operation on a floating-point format (add.d, cvt.s.w, c.lt.s, ...).
# Fails as well unless the ELF header says the code is soft float.
foreach(tool OBJDUMP READELF)
  if(NOT ${tool})
    message(FATAL_ERROR "-D${tool}=... names the tool")
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${BINARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -d ${BINARY} failed")
endif()
# MIPS16e code has data among it (GCC's constant pools), which the listing
# gives as bytes and text: brackets and semicolons there would join or
# split CMake's list items, and so hide lines from the check.
string(REGEX REPLACE "[][;]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(count 0)
set(instructions 0)
set(first "")
set(pool "")
foreach(line ${lines})
  # The data runs from a pool's label (__pool_FUNCTION_N), or the end of
  # one's (__pend_FUNCTION_N, a jump table), to the next label.
  if(line MATCHES "^[0-9a-f]+ <([^>]*)>:$")
    string(REGEX MATCH "^__p(ool|end)_" pool "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(pool)
    continue()
  endif()
  # "  4001a0:    lwc1    $f0, 8($sp)": an address, the mnemonic, its operands.
  if(NOT line MATCHES "^ *[0-9a-f]+:[ \t]+([a-z0-9._]+)")
    continue()
  endif()
  math(EXPR instructions "${instructions} + 1")
  set(mnemonic ${CMAKE_MATCH_1})
  if(mnemonic MATCHES "^([ls][wd]x?c1|[ls]uxc1|m[ft]h?c1|[cm][ft]c1|ctc1|cfc1|bc1.*|mov[ft]|cop1.*)$"
     OR mnemonic MATCHES "\\.(s|d|ps|w|l)$")
    math(EXPR count "${count} + 1")
    if(NOT first)
      string(STRIP "${line}" first)
    endif()
  endif()
endforeach()
if(instructions EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} found no instruction in ${BINARY}")
endif()
if(count GREATER 0)
  message(FATAL_ERROR "${BINARY} holds ${count} floating-point instructions, the first: ${first}")
endif()
execute_process(COMMAND ${READELF} -A ${BINARY} OUTPUT_VARIABLE abi RESULT_VARIABLE failed)
if(failed OR NOT abi MATCHES "FP ABI: +Soft float")
  message(FATAL_ERROR "${BINARY} is not marked soft float: ${abi}")
endif()
message(STATUS "${BINARY}: ${instructions} instructions, none of them floating-point")
