# What the MIPS toolchain files share: 32-bit MIPS without an FPU, built by
# the toolchain scripts/static/toolchain makes (musl, LLVM's C++ runtime, the
# machine's clang and GNU ld), for the fully static build. CONNECT_TOOLCHAIN
# names its directory, as that script prints it; connect_triple, set by the
# including file, the wrappers' names, and connect_c_dir, if it sets it, the
# directory of the C compiler (mips16 for MIPS16e code; bin by default). The
# other tools are found by the compiler's name, in the same directory.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
if(NOT CONNECT_TOOLCHAIN)
  message(FATAL_ERROR "-DCONNECT_TOOLCHAIN=DIR names the toolchain scripts/static/toolchain made")
endif()
# A check's project reads this file again, and needs the directory too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CONNECT_TOOLCHAIN)
# C is compiled by GCC, whose MIPS code is smaller (the libraries are C).
if(NOT connect_c_dir)
  set(connect_c_dir bin)
endif()
set(CMAKE_C_COMPILER ${CONNECT_TOOLCHAIN}/${connect_c_dir}/${connect_triple}-gcc)
set(CMAKE_CXX_COMPILER ${CONNECT_TOOLCHAIN}/bin/${connect_triple}-c++)
# GNU's objdump and strip, which read MIPS16e code as such, as the
# toolchain's names them: CMake would take LLVM's beside clang, whose
# objdump reads MIPS16e code as MIPS32 words and whose strip refuses what
# GNU ld writes.
set(CMAKE_OBJDUMP ${CONNECT_TOOLCHAIN}/bin/${connect_triple}-objdump CACHE FILEPATH "")
set(CMAKE_STRIP ${CONNECT_TOOLCHAIN}/bin/${connect_triple}-strip CACHE FILEPATH "")
