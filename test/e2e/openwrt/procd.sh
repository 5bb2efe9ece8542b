# Stand-in for OpenWrt's /lib/functions/procd.sh in the tests' empty root.
# The real functions register the service and its instances with procd over
# ubus; the connector's init script starts no instance, so nothing is sent.
procd_lock() { :; }
procd_open_service() { :; }
procd_close_service() { :; }
procd_kill() { :; }
