# A libcurl to link into a self-contained connector. Debian's libcurl.a needs
# libraries that have no static form (GSSAPI, LDAP, RTMP), so this builds one
# from Debian's curl source (scripts/fetch-curl-source) with only what the
# connector uses: HTTP and HTTPS over OpenSSL, HTTP/2, gzip, proxies and the
# threaded resolver, over Debian's static OpenSSL, nghttp2 and zlib. It takes
# the place of the system's libcurl as CURL::libcurl.
include(ExternalProject)
enable_language(C)

set(CONNECT_CURL_SOURCE "" CACHE PATH
    "Debian's curl source tree (scripts/fetch-curl-source prints where it put it)")
if(NOT EXISTS "${CONNECT_CURL_SOURCE}/configure")
  message(FATAL_ERROR "CONNECT_STATIC needs CONNECT_CURL_SOURCE, a curl source tree; "
                      "scripts/fetch-curl-source DIR fetches one into DIR")
endif()

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
find_library(NGHTTP2_STATIC_LIBRARY NAMES libnghttp2.a REQUIRED)
find_library(ZLIB_STATIC_LIBRARY NAMES libz.a REQUIRED)

# The connector names its trust store itself at run time, so no CA paths are
# compiled in. Debian's patches to the sources all apply; those to the build
# system (other TLS backends' library names, GSSAPI and LDAP flags) would
# need autoreconf and concern nothing built here, so the pregenerated
# configure is used as it is (maintainer mode is off).
set(features
  --disable-shared --enable-static --with-openssl --with-nghttp2 --with-zlib
  --enable-http --enable-proxy --enable-threaded-resolver
  --without-ca-bundle --without-ca-path --without-ca-fallback
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp
  --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap
  --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-websockets
  --disable-unix-sockets --disable-crypto-auth --disable-ntlm-wb --disable-tls-srp
  --disable-cookies --disable-doh --disable-mime --disable-netrc --disable-alt-svc
  --disable-hsts --disable-manual
  --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-librtmp
  --without-libssh2 --without-libssh --without-wolfssh --without-gssapi --without-libgsasl
  --without-hyper --without-nghttp3 --without-ngtcp2 --without-quiche --without-msh3
  --without-zsh-functions-dir --without-fish-functions-dir)
if(CMAKE_CROSSCOMPILING)
  list(APPEND features --host=${CMAKE_LIBRARY_ARCHITECTURE})
endif()
# Nothing else builds until the library is there, so it takes every core.
find_program(MAKE_PROGRAM NAMES gmake make REQUIRED)
include(ProcessorCount)
ProcessorCount(cores)
if(cores EQUAL 0)  # unknown
  set(cores 1)
endif()
set(make ${MAKE_PROGRAM} -j${cores})

# Only the library and its headers are built and installed, not the tool.
ExternalProject_Add(curl_static
  SOURCE_DIR ${CONNECT_CURL_SOURCE}
  INSTALL_DIR ${CMAKE_BINARY_DIR}/curl-static
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} CFLAGS=-O2
                    <SOURCE_DIR>/configure --prefix=<INSTALL_DIR> ${features}
  BUILD_COMMAND ${make} -C lib
  INSTALL_COMMAND ${make} -C lib install COMMAND ${make} -C include install
  BUILD_BYPRODUCTS <INSTALL_DIR>/lib/libcurl.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

ExternalProject_Get_Property(curl_static INSTALL_DIR)
file(MAKE_DIRECTORY ${INSTALL_DIR}/include)  # an imported target's include dir must exist
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${INSTALL_DIR}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${INSTALL_DIR}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES
    "${NGHTTP2_STATIC_LIBRARY};OpenSSL::SSL;OpenSSL::Crypto;${ZLIB_STATIC_LIBRARY};Threads::Threads")
add_dependencies(CURL::libcurl curl_static)
