# OpenSSL for the fully static connector, built from Debian's source in
# CONNECT_SOURCES/openssl as a TLS client and nothing more: TLS 1.0 to 1.3
# with the cipher suites gateways old and new offer (AES-GCM, AES-CBC,
# ChaCha20-Poly1305 over ECDHE, DHE and RSA key exchange) and X.509
# verification. There is nothing to load at run time (no DSO, modules,
# engines, legacy or base provider, nor a configuration file: patches/
# openssl/no-base-provider.patch, no-config-file.patch), no server-only or
# niche algorithm, no RSA key generation (no-rsa-keygen.patch) and no TLS
# server (no-tls-server.patch).
# The post-quantum hybrid key exchange (ML-KEM) that OpenSSL 3.5 offers
# first is left out: campus gateways don't take it, and offering it anyway
# costs each run 15% more instructions (its key share), a ClientHello of
# 1,556 bytes instead of 517 (two TCP segments, which old gateways and their
# firewalls may not put together) and 37 KB of the 32-bit ARM binary.
# Debian's security level 2 stays the default, which refuses RSA-1024 keys
# and SHA-1 signed certificates (upstream's default is 1).
# Defines OpenSSL::SSL and OpenSSL::Crypto; needs CONNECT_DEPS and
# connect_deps_flags (StaticLibraries.cmake).
set(features
  no-shared no-dso no-module no-engine no-legacy no-autoload-config no-tests no-multiblock
  no-sock no-ssl3 no-dtls no-srp no-psk no-srtp no-sctp no-nextprotoneg no-comp no-ct no-ocsp
  no-cms no-cmp no-ts no-rfc3779 no-ui-console no-async no-filenames no-quic no-http
  no-dgram no-thread-pool no-integrity-only-ciphers no-tls-deprecated-ec
  no-aria no-bf no-blake2 no-camellia no-cast no-cmac no-des no-dsa no-ec2m no-gost no-idea
  no-md4 no-mdc2 no-ocb no-rc2 no-rc4 no-rmd160 no-scrypt no-seed no-siphash no-siv
  no-sm2 no-sm3 no-sm4 no-whirlpool no-argon2 no-ml-kem no-ml-dsa no-slh-dsa
  -DOPENSSL_TLS_SECURITY_LEVEL=2 -DOPENSSL_NO_TLS_SERVER -DOPENSSL_NO_CONFIG_FILE
  -DOPENSSL_NO_RSA_KEYGEN)
set(speed_sources "")  # compiled for speed (below)
# On 64-bit targets, P-384 and P-521, which some gateways pick, take
# OpenSSL's 64-bit code with 128-bit products, as Debian's own OpenSSL does
# on amd64 and arm64, instead of its generic bignum code: a P-384 handshake
# costs 40% less (P-256 keeps its assembly).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  set(target linux-armv4)  # ARMv4 code, faster paths chosen at run time
  # On 32-bit ARM, where the binary must stay small, P-256 takes OpenSSL's
  # generic code instead of its assembly, whose table of the curve's base
  # point multiples alone is 158 KB. X25519, which TLS 1.3 gateways choose
  # first, is unchanged; an ECDHE or ECDSA operation on P-256 costs a few
  # milliseconds more on a 1 GHz board.
  list(APPEND features -UECP_NISTZ256_ASM)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "mips")
  # OpenSSL's MIPS assembly (AES, SHA-1, SHA-256, bignum multiplication)
  # is MIPS32 code, in the MIPS16e builds too (the toolchain's mips16/
  # compiler assembles it so); without position independence, as all of
  # the toolchain's code, it takes its tables by their absolute addresses.
  set(target linux-mips32)
  list(APPEND features no-pic)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(target linux-aarch64)
  list(APPEND features enable-ec_nistp_64_gcc_128)
  set(speed_sources ecp_nistp384)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(target linux-x86_64)
  list(APPEND features enable-ec_nistp_64_gcc_128)
  set(speed_sources curve25519 ecp_nistp384)
else()
  message(FATAL_ERROR "No OpenSSL target for ${CMAKE_SYSTEM_PROCESSOR}")
endif()

# libcrypto keeps the compiler's command line, the build's date and the
# directories of engines and modules, which it never loads: the compiler by
# its name where PATH finds it there (scripts/static/build puts the MIPS
# toolchain's on PATH), the date the source's (its Debian changelog's), the
# directories under fixed names, so that the library is the same wherever
# and whenever it is built from the same source. make hands its command
# line's variables to the recipes' environment, mkbuildinf.pl's included.
# The OpenSSL directory only names where openssl.cnf would be: none is read.
get_filename_component(openssl_cc ${CMAKE_C_COMPILER} NAME)
find_program(openssl_cc_found ${openssl_cc} NO_CACHE)
if(NOT openssl_cc_found STREQUAL CMAKE_C_COMPILER)
  set(openssl_cc ${CMAKE_C_COMPILER})
endif()
execute_process(COMMAND dpkg-parsechangelog -l ${CONNECT_SOURCES}/openssl/debian/changelog
                        -S Timestamp
                OUTPUT_VARIABLE openssl_date OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(openssl_make_vars SOURCE_DATE_EPOCH=${openssl_date} ENGINESDIR=/usr/lib/ssl/engines-3
    MODULESDIR=/usr/lib/ssl/ossl-modules)
# On 64-bit targets, where the binary has room, the C code of the key
# exchanges a run makes (P-384's field arithmetic; on amd64 X25519's key
# generation too) is compiled for speed: inlined and unrolled, it takes a
# quarter fewer instructions (a P-384 handshake 1.6 M, X25519 0.15 M), for
# 20 KB on amd64. Each object is named by the rule OpenSSL's build gives
# it, libcrypto-lib-SOURCE.o.
foreach(source ${speed_sources})
  list(APPEND openssl_make_vars "--eval=%/libcrypto-lib-${source}.o: CFLAGS += -O3")
endforeach()
# The changes of cmake/patches/openssl (each says why at its top) go into a
# copy of Debian's source, in the order of their names. Each must apply as
# it is, with no fuzz, so that a new source version that moved what one
# changes stops the build instead of building without it. The copy is made
# anew whenever the patches change (their digest is in the command, which
# the step is run again for), so that they always apply to the source as
# Debian has it. So are the sources compiled for speed, which the build
# step's command alone would not rebuild.
find_program(patch_program patch REQUIRED)
set(openssl_patch_commands ${CMAKE_COMMAND} -E true)
set(openssl_patches_digest "")
foreach(file ${connect_openssl_patches})
  list(APPEND openssl_patch_commands COMMAND ${patch_program} -d <SOURCE_DIR> -p1 --batch
       --forward --fuzz=0 --quiet -i ${file})
  file(SHA256 ${file} hash)
  string(APPEND openssl_patches_digest ${hash})
endforeach()
string(SHA256 openssl_patches_digest "${openssl_patches_digest}")
connect_external(openssl_static
  SOURCE_DIR ${CMAKE_BINARY_DIR}/openssl-source
  DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E rm -rf <SOURCE_DIR>
           COMMAND ${CMAKE_COMMAND} -E copy_directory ${CONNECT_SOURCES}/openssl <SOURCE_DIR>
           COMMAND ${CMAKE_COMMAND} -E true patches-${openssl_patches_digest}
                   speed-${speed_sources}
  PATCH_COMMAND ${openssl_patch_commands}
  INSTALL_DIR ${CONNECT_DEPS}
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env CC=${openssl_cc} AR=${CMAKE_AR} RANLIB=${CMAKE_RANLIB}
                    perl <SOURCE_DIR>/Configure ${target} --prefix=<INSTALL_DIR>
                    --libdir=lib --openssldir=/usr/lib/ssl ${features} ${connect_deps_flags}
  BUILD_COMMAND $(MAKE) build_libs ${openssl_make_vars}
  INSTALL_COMMAND $(MAKE) install_dev ${openssl_make_vars}
  BUILD_BYPRODUCTS <INSTALL_DIR>/lib/libssl.a <INSTALL_DIR>/lib/libcrypto.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

find_package(Threads REQUIRED)
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${CONNECT_DEPS}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${CONNECT_DEPS}/include
  INTERFACE_LINK_LIBRARIES Threads::Threads)
# ARMv5 has no atomic instructions; GCC's atomics library stands in.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES atomic)
endif()
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${CONNECT_DEPS}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${CONNECT_DEPS}/include
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
add_dependencies(OpenSSL::Crypto openssl_static)
add_dependencies(OpenSSL::SSL openssl_static)
