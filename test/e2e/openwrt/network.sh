# shellcheck shell=sh
# Stand-in for OpenWrt's /lib/functions/network.sh in the tests' empty root:
# only network_get_device VARIABLE INTERFACE. The real one answers from
# netifd's state (ubus call network.interface dump): the logical
# interface's l3_device, which netifd reports only while the interface is
# up; it sets VARIABLE to it and succeeds, or unsets VARIABLE and fails.
# Here netifd's state is the test's: a file
# /var/run/netifd-stand-in/INTERFACE holding its device for each interface
# that is up.
NETIFD_STAND_IN=/var/run/netifd-stand-in

network_get_device() {
	unset "$1"
	case $2 in '' | */* | .*) return 1 ;; esac
	[ -f "$NETIFD_STAND_IN/$2" ] || return 1
	read -r "$1" <"$NETIFD_STAND_IN/$2"
}
