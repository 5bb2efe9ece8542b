# The fully static build's libraries, once built, are kept in
# CONNECT_DEPS_CACHE (when set) for later build trees: under a key of
# everything that goes into them (the modules that configure them, the
# patches to OpenSSL, the toolchain, the compiler and its version, the flags
# and each source's version), so that any change of those builds them anew.
# Sources whose version is not recorded (scripts/static/fetch-source writes
# .version) are never taken from or put in the cache. Sets CONNECT_DEPS, where the libraries
# are installed, and defines connect_external(), ExternalProject_Add unless
# the cache has them. Included by StaticLibraries.cmake, which sets flags.
set(CONNECT_DEPS_CACHE "" CACHE PATH "Where the static build's libraries are kept for reuse")

set(connect_deps_key "${CMAKE_C_COMPILER} ${CMAKE_C_COMPILER_VERSION} ${connect_deps_host} ${flags}")
foreach(file StaticLibraries StaticOpenSSL StaticCurl StaticCache Time64)
  file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/${file}.cmake hash)
  string(APPEND connect_deps_key " ${hash}")
endforeach()
file(GLOB connect_openssl_patches ${CMAKE_CURRENT_LIST_DIR}/patches/openssl/*.patch)
list(SORT connect_openssl_patches)
foreach(file ${connect_openssl_patches})
  file(SHA256 ${file} hash)
  string(APPEND connect_deps_key " ${hash}")
endforeach()
if(CMAKE_TOOLCHAIN_FILE)
  file(SHA256 ${CMAKE_TOOLCHAIN_FILE} hash)
  string(APPEND connect_deps_key " ${hash}")
endif()
set(connect_deps_cacheable ${CONNECT_DEPS_CACHE})
foreach(package openssl zlib nghttp2 c-ares curl)
  if(EXISTS ${CONNECT_SOURCES}/${package}/.version)
    file(READ ${CONNECT_SOURCES}/${package}/.version version)
    string(APPEND connect_deps_key " ${version}")
  else()
    set(connect_deps_cacheable "")
  endif()
endforeach()
string(SHA256 connect_deps_key "${connect_deps_key}")
string(SUBSTRING ${connect_deps_key} 0 16 connect_deps_key)

set(connect_deps_cached OFF)
set(CONNECT_DEPS ${CMAKE_BINARY_DIR}/deps)
if(connect_deps_cacheable)
  set(connect_deps_kept ${CONNECT_DEPS_CACHE}/${CMAKE_SYSTEM_PROCESSOR}-${connect_deps_key})
  if(EXISTS ${connect_deps_kept}/.complete)
    set(connect_deps_cached ON)
    set(CONNECT_DEPS ${connect_deps_kept})
    message(STATUS "Static libraries: kept ones, ${connect_deps_kept}")
  endif()
endif()

function(connect_external name)
  if(connect_deps_cached)
    add_custom_target(${name})
  else()
    ExternalProject_Add(${name} ${ARGN})
  endif()
endfunction()

# Once built, scripts/static/build copies the libraries to the path that
# deps-keep-as names (under a name of its own and then renamed, so that a
# build stopped halfway, or two at once, never leave a partial entry).
if(connect_deps_cacheable AND NOT connect_deps_cached)
  file(WRITE ${CMAKE_BINARY_DIR}/deps-keep-as ${connect_deps_kept})
else()
  file(REMOVE ${CMAKE_BINARY_DIR}/deps-keep-as)
endif()
