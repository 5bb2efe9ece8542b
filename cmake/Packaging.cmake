# cmake --install puts the program, connect-unit, connect-watch, the man
# page, the systemd units, the link-up hooks and the settings file in place;
# cpack -G DEB makes a Debian package of the same files under /usr.
include(GNUInstallDirs)

# The major number of the Debian release building this, if it is one.
set(debian_release "")
if(EXISTS /etc/debian_version)
  file(STRINGS /etc/debian_version debian_version LIMIT_COUNT 1)
  if(debian_version MATCHES "^([0-9]+)")
    set(debian_release ${CMAKE_MATCH_1})
  endif()
endif()
# The system's units are under /usr/lib, where Debian 13 wants every file of
# a package; Debian 12 and earlier kept them under /lib.
set(system_unitdir /usr/lib/systemd/system)
if(debian_release AND debian_release LESS 13)
  set(system_unitdir /lib/systemd/system)
endif()

install(TARGETS connect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS connect-unit RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/connect)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/linux/watch/connect-watch
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/connect)

# Installed compressed, as man pages and changelogs on Debian are.
function(add_gzipped name source)
  set(output ${PROJECT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  add_custom_target(gzip-${name} ALL DEPENDS ${output})
endfunction()
add_gzipped(connect.1 ${PROJECT_SOURCE_DIR}/linux/connect/connect.1)
add_gzipped(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
install(FILES ${PROJECT_BINARY_DIR}/connect.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The units name the paths of the prefix installed to, which cmake --install
# --prefix and cpack choose only then.
install(CODE "
  set(connect_source \"${PROJECT_SOURCE_DIR}\")
  set(connect_work \"${PROJECT_BINARY_DIR}/units\")
  set(connect_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(connect_libexecdir \"${CMAKE_INSTALL_LIBEXECDIR}\")
  set(connect_system_unitdir \"${system_unitdir}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallUnits.cmake\")")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME connect)
set(CPACK_PACKAGE_CONTACT "Gateway support <${SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "campus network gateway connector")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
Signs this host into or out of the campus network's IP gateway with one
HTTPS request per run: connect a user in the free or the fee-charged global
IP range, close this host's connection, or close all of a user's connections.
A systemd unit, off until configured, keeps the host signed in from boot on;
another, off until enabled, signs it in again when the gateway ends the
session.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A package is for the Debian release it is built on, whose library packages
# its Depends name (Debian 13's 32-bit ARM has only the t64 ones): its
# version and file name say which (connect_1.2+deb13_armhf.deb). A later
# release's version is the greater, so a release upgrade brings its package.
if(debian_release)
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}+deb${debian_release}")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install step then sees /usr as its prefix, which the units name.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Depends comes from the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# connect-watch makes its probe with curl.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, curl")
# connect-proxy's SSH proxy command is /usr/bin/connect as well.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS connect-proxy)
# dpkg keeps an administrator's changes to these on upgrades.
file(WRITE ${PROJECT_BINARY_DIR}/conffiles
  "/etc/connect/connect.env\n/etc/network/if-up.d/connect\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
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
