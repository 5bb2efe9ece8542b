# libcurl for the fully static connector, from Debian's curl source with only
# what the connector uses: HTTP and HTTPS over OpenSSL, HTTP/2, gzip and
# proxies, with c-ares resolving names. c-ares runs inside libcurl's own
# loop, so the overall time limit cuts a lookup short wherever it is (no
# resolver thread lingers); its own timeouts (5 s, doubling, 4 tries per
# server) or those resolv.conf sets never outlast that limit. Defines
# CURL::libcurl; included by StaticLibraries.cmake.

# The connector names its trust store itself at run time, so no CA paths are
# compiled in. Debian's patches to the sources all apply; those to the build
# system (other TLS backends' library names, GSSAPI and LDAP flags) would
# need autoreconf and concern nothing built here, so the pregenerated
# configure is used as it is (maintainer mode is off). OpenSSL's
# configuration file is never read.
set(features
  --host=${connect_deps_host} --disable-shared --enable-static
  --with-openssl=${CONNECT_DEPS} --with-nghttp2=${CONNECT_DEPS} --with-zlib=${CONNECT_DEPS}
  --enable-ares=${CONNECT_DEPS} --disable-threaded-resolver
  --disable-openssl-auto-load-config --enable-http --enable-proxy
  --without-ca-bundle --without-ca-path --without-ca-fallback
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp
  --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap
  --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-websockets
  --disable-unix-sockets --disable-digest-auth --disable-ntlm --disable-kerberos-auth
  --disable-negotiate-auth --disable-aws --disable-sha512-256 --disable-tls-srp
  --disable-cookies --disable-doh --disable-mime --disable-form-api --disable-netrc
  --disable-alt-svc --disable-hsts --disable-ipfs --disable-httpsrr --disable-ech
  --disable-ssls-export --disable-progress-meter --disable-dateparse --disable-bearer-auth
  --disable-manual --disable-docs
  --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-librtmp
  --without-libssh2 --without-libssh --without-wolfssh --without-gssapi --without-libgsasl
  --without-nghttp3 --without-ngtcp2 --without-openssl-quic --without-quiche --without-msh3
  --without-libuv
  --without-zsh-functions-dir --without-fish-functions-dir)
# configure's link tests need what a static libcrypto needs.
set(libs "")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  set(libs -latomic)
endif()

find_program(make NAMES gmake make REQUIRED)
# Only the library and its headers are built and installed, not the tool,
# nor the copy of the library that curl's own unit tests link (a static-only
# configuration makes one, which would compile every source twice).
connect_external(curl_static
  SOURCE_DIR ${CONNECT_SOURCES}/curl
  INSTALL_DIR ${CONNECT_DEPS}
  DEPENDS zlib_static nghttp2_static cares_static openssl_static
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} AR=${CMAKE_AR}
                    RANLIB=${CMAKE_RANLIB} "CFLAGS=${flags}"
                    LIBS=${libs} <SOURCE_DIR>/configure --prefix=<INSTALL_DIR> ${features}
  BUILD_COMMAND $(MAKE) -C lib libcurl.la
  INSTALL_COMMAND $(MAKE) -C lib install-libLTLIBRARIES COMMAND ${make} -C include install
  BUILD_BYPRODUCTS <INSTALL_DIR>/lib/libcurl.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

file(MAKE_DIRECTORY ${CONNECT_DEPS}/include)  # an imported target's include dir must exist
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${CONNECT_DEPS}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${CONNECT_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES
    "${CONNECT_DEPS}/lib/libnghttp2.a;${CONNECT_DEPS}/lib/libcares.a;OpenSSL::SSL;${CONNECT_DEPS}/lib/libz.a")
add_dependencies(CURL::libcurl curl_static)
