# Run by cmake --install (make install), with the prefix being installed to: the
# systemd units, the link-up hooks and the configuration file, each unit and
# hook naming the paths under that prefix. Expects connect_source (the
# source tree), connect_work (a scratch directory), connect_bindir and
# connect_libexecdir (relative to the prefix), connect_system_unitdir (the
# units' directory for the prefix /usr).
set(prefix ${CMAKE_INSTALL_PREFIX})
# As GNUInstallDirs has it: /etc for the system's own prefix.
if(prefix STREQUAL "/usr")
  set(SYSCONFDIR /etc)
  set(unitdir ${connect_system_unitdir})
else()
  set(SYSCONFDIR ${prefix}/etc)
  set(unitdir ${prefix}/lib/systemd/system)
endif()
set(BINDIR ${prefix}/${connect_bindir})
set(LIBEXECDIR ${prefix}/${connect_libexecdir})

set(packaging ${connect_source}/packaging)
set(watch ${connect_source}/linux/watch)
# The host's one account, and the templates of an account each.
configure_file(${packaging}/connect.service.in ${connect_work}/connect.service @ONLY)
configure_file(${watch}/connect-watch.service.in ${connect_work}/connect-watch.service @ONLY)
configure_file(${packaging}/connect@.service.in ${connect_work}/connect@.service @ONLY)
configure_file(${watch}/connect-watch@.service.in ${connect_work}/connect-watch@.service
               @ONLY)
file(INSTALL ${connect_work}/connect.service ${connect_work}/connect-watch.service
             ${connect_work}/connect@.service ${connect_work}/connect-watch@.service
             ${packaging}/connect-renew.service
             ${packaging}/connect-renew.timer
     DESTINATION ${unitdir})

# Each hook where its daemon looks for the packages' own; what they all do,
# link-up, beside connect-unit. They name its path and the settings' under
# the prefix, as the units do.
set(hooks ${packaging}/hooks)
foreach(hook link-up networkmanager networkd-dispatcher ifupdown)
  configure_file(${hooks}/${hook} ${connect_work}/hooks/${hook} @ONLY)
endforeach()
set(hooks ${connect_work}/hooks)
file(INSTALL ${hooks}/link-up DESTINATION ${LIBEXECDIR}/connect USE_SOURCE_PERMISSIONS)
file(INSTALL ${hooks}/networkmanager DESTINATION ${prefix}/lib/NetworkManager/dispatcher.d
     RENAME 90-connect USE_SOURCE_PERMISSIONS)
file(INSTALL ${hooks}/networkd-dispatcher
     DESTINATION ${prefix}/lib/networkd-dispatcher/routable.d
     RENAME 90-connect USE_SOURCE_PERMISSIONS)
file(INSTALL ${hooks}/ifupdown DESTINATION ${SYSCONFDIR}/network/if-up.d
     RENAME connect USE_SOURCE_PERMISSIONS)

# An installed settings file is the administrator's: never overwritten.
if(NOT EXISTS "$ENV{DESTDIR}${SYSCONFDIR}/connect/connect.env")
  file(INSTALL ${packaging}/connect.env DESTINATION ${SYSCONFDIR}/connect)
endif()
