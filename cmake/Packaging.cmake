# cmake --install puts the program, connect-unit, connect-watch, the man
# page, the systemd units, the link-up hooks and the settings file in place;
# debian/rules makes the Debian package of the same files under /usr.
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
# The watch's checks of its settings, which it sources: from lib/connect,
# not beside it, as what is in libexec is run (and debhelper makes it so).
install(FILES ${PROJECT_SOURCE_DIR}/linux/router/connect.sh DESTINATION lib/connect)

# Installed compressed, as man pages and changelogs on Debian are.
function(add_gzipped name source)
  set(output ${PROJECT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  add_custom_target(gzip-${name} ALL DEPENDS ${output})
endfunction()
add_gzipped(connect.1 ${PROJECT_SOURCE_DIR}/linux/connect/connect.1)
add_gzipped(changelog ${PROJECT_SOURCE_DIR}/debian/changelog)
install(FILES ${PROJECT_BINARY_DIR}/connect.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The units name the paths of the prefix installed to, which cmake --install
# --prefix chooses only then.
install(CODE "
  set(connect_source \"${PROJECT_SOURCE_DIR}\")
  set(connect_work \"${PROJECT_BINARY_DIR}/units\")
  set(connect_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(connect_libexecdir \"${CMAKE_INSTALL_LIBEXECDIR}\")
  set(connect_system_unitdir \"${system_unitdir}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallUnits.cmake\")")
