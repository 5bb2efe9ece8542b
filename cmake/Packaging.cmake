# cmake --install puts the program, its man page and the example systemd
# unit in place; cpack -G DEB makes a Debian package of the same files.
include(GNUInstallDirs)

install(TARGETS connect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Installed compressed, as man pages on Debian are.
set(manpage ${PROJECT_BINARY_DIR}/connect.1.gz)
add_custom_command(OUTPUT ${manpage}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/linux/connect/connect.1 > ${manpage}
  DEPENDS ${PROJECT_SOURCE_DIR}/linux/connect/connect.1 VERBATIM)
add_custom_target(manpage ALL DEPENDS ${manpage})
install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/connect.service
              ${PROJECT_SOURCE_DIR}/packaging/connect.env
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME connect)
set(CPACK_PACKAGE_CONTACT "Gateway support <${SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "campus network gateway connector")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
Signs this host into or out of the campus network's IP gateway with one
HTTPS request per run: connect a user in the free or the fee-charged global
IP range, close this host's connection, or close all of a user's connections.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Depends comes from the libraries the binary links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
# CPack names the build machine's architecture; a cross build's package is
# for the target's, which dpkg-architecture finds from its GNU triplet.
if(CMAKE_CROSSCOMPILING)
  execute_process(
    COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL "armhf")  # refuses a CPU before ARMv7
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/armhf/preinst)
endif()
include(CPack)
