# Every library the fully static connector links, built for the target from
# Debian's sources in CONNECT_SOURCES (scripts/static/fetch-source puts them there)
# and installed under the build tree, once per build tree: zlib, nghttp2,
# c-ares (StaticCurl.cmake), OpenSSL (StaticOpenSSL.cmake) and libcurl over
# them. Name lookup then needs nothing from the C library's NSS modules,
# which a static program could not load.
include(ExternalProject)
enable_language(C)

set(CONNECT_SOURCES "" CACHE PATH
    "Debian's sources of openssl, zlib, nghttp2, c-ares and curl, a directory each")
foreach(package openssl zlib nghttp2 c-ares curl)
  if(NOT IS_DIRECTORY "${CONNECT_SOURCES}/${package}")
    message(FATAL_ERROR "CONNECT_STATIC needs ${package}'s source in CONNECT_SOURCES; "
                        "scripts/static/fetch-source 13 DIR openssl zlib nghttp2 c-ares curl puts it there")
  endif()
endforeach()

# Small code, each function and datum in a section of its own for the
# linker to drop those the connector never reaches, and no unwind tables,
# which C code needs only for a debugger (OpenSSL's hot paths are assembly).
set(connect_deps_flags -Os -ffunction-sections -fdata-sections
    -fno-asynchronous-unwind-tables -fno-unwind-tables ${connect_time64_flags})
# ARMv5TE's Thumb code takes a third less room; OpenSSL's assembly, where
# the time goes, stays ARM code.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  list(APPEND connect_deps_flags -mthumb)
# The MIPS toolchain's own choice, said again for OpenSSL, which would
# otherwise ask for the older MIPS II for its assembly.
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "mips")
  list(APPEND connect_deps_flags -march=mips32)
# For size, GCC clears and copies memory on x86-64 with rep stosb and rep
# movsb, a byte an iteration; the C library's own memset and memcpy are
# quicker at the few hundred bytes the libraries mostly clear and copy (it
# takes rep only for some kilobytes and more), at a call's few bytes each.
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  list(APPEND connect_deps_flags -mstringop-strategy=libcall)
endif()
list(JOIN connect_deps_flags " " flags)
# nghttp2 keeps its assertions, which name their source files: under a
# fixed name, so that the binary is the same wherever the sources are.
# OpenSSL is configured without it (StaticOpenSSL.cmake), since it keeps
# its flags in the library.
string(APPEND flags " -ffile-prefix-map=${CONNECT_SOURCES}=/usr/src/debian13")
# Each library is configured with these flags by its own build system: stop
# here when they would still give it a 32-bit clock (Time64.cmake).
include(CheckCSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "${flags}")
check_c_source_compiles("#include <time.h>
  _Static_assert(sizeof(time_t) >= 8, \"64-bit time_t\");
  int main(void) { return 0; }" connect_deps_time64)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT connect_deps_time64)
  message(FATAL_ERROR "time_t is narrower than 64 bits with the libraries' flags: ${flags}")
endif()
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
                OUTPUT_VARIABLE connect_deps_host OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
include(StaticCache)


connect_external(zlib_static
  SOURCE_DIR ${CONNECT_SOURCES}/zlib
  INSTALL_DIR ${CONNECT_DEPS}
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} AR=${CMAKE_AR}
                    RANLIB=${CMAKE_RANLIB} "CFLAGS=${flags}"
                    <SOURCE_DIR>/configure --static --prefix=<INSTALL_DIR>
  BUILD_COMMAND $(MAKE) libz.a
  INSTALL_COMMAND $(MAKE) install
  BUILD_BYPRODUCTS <INSTALL_DIR>/lib/libz.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# nghttp2 and c-ares build with CMake, for the same target.
set(connect_deps_cmake_args
  -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_AR=${CMAKE_AR} -DCMAKE_RANLIB=${CMAKE_RANLIB}
  "-DCMAKE_C_FLAGS=${flags}")
if(CMAKE_TOOLCHAIN_FILE)
  list(APPEND connect_deps_cmake_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()
if(CONNECT_TOOLCHAIN)
  list(APPEND connect_deps_cmake_args -DCONNECT_TOOLCHAIN=${CONNECT_TOOLCHAIN})
endif()

connect_external(nghttp2_static
  SOURCE_DIR ${CONNECT_SOURCES}/nghttp2
  INSTALL_DIR ${CONNECT_DEPS}
  CMAKE_ARGS ${connect_deps_cmake_args} -DENABLE_LIB_ONLY=ON -DBUILD_STATIC_LIBS=ON
             -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DENABLE_DOC=OFF
             -DENABLE_FAILMALLOC=OFF
  BUILD_BYPRODUCTS <INSTALL_DIR>/lib/libnghttp2.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

connect_external(cares_static
  SOURCE_DIR ${CONNECT_SOURCES}/c-ares
  INSTALL_DIR ${CONNECT_DEPS}
  CMAKE_ARGS ${connect_deps_cmake_args} -DCARES_STATIC=ON -DCARES_SHARED=OFF
             -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF
  BUILD_BYPRODUCTS <INSTALL_DIR>/lib/libcares.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

include(StaticOpenSSL)
include(StaticCurl)
