# shellcheck shell=sh
# Stand-in for OpenWrt's /lib/functions/procd.sh in the tests' empty root.
#
# The real functions gather a service, its instances and its triggers into
# a message for procd over ubus: procd_close_service sends "service set",
# after which procd starts each instance's command with its environment,
# ends an instance that is gone and restarts one whose settings changed
# (a file named by "file" is part of them, by its checksum), runs an
# instance again when it exits if it has "respawn", writes its stdout and
# stderr to the system log, and on an event a trigger matches runs the
# trigger's action (procd_add_reload_trigger: "/etc/init.d/NAME reload" when
# /etc/config/CONFIG changes). procd_kill sends "service delete", and procd
# ends the instances with SIGTERM.
#
# Here the test is procd. Each instance becomes a file,
# /var/run/procd-stand-in/SERVICE.INSTANCE, one line per parameter, its
# name and its values quoted as the shell and Python's shlex read them; the
# triggers go to SERVICE.triggers. The test runs each instance and writes
# its process id to SERVICE.INSTANCE.pid; ending an instance, as procd
# does at once when told, is a SIGTERM to that process from here.
# procd_lock, which takes a lock for the init script, does nothing.
# procd_running, which asks procd whether an instance runs, reads the
# process id the test wrote.

PROCD_STAND_IN=/var/run/procd-stand-in

procd_lock() { :; }

# The words given, each single-quoted.
_procd_quoted() {
	for _procd_word; do
		printf " '%s'" "$(printf '%s' "$_procd_word" | sed "s/'/'\\\\''/g")"
	done
}

# Ends the instance recorded in file $1 (SIGTERM to its process) and drops
# the record.
_procd_end() {
	[ -f "$1.pid" ] && kill -TERM "$(cat "$1.pid")" 2>/dev/null
	rm -f "$1" "$1.pid"
}

procd_open_service() {
	_procd_service=$1
	_procd_seq=0
	_procd_new=$PROCD_STAND_IN/.new.$1
	rm -rf "$_procd_new"
	mkdir -p "$_procd_new"
}

procd_open_instance() {
	_procd_seq=$((_procd_seq + 1))
	_procd_instance=$_procd_new/$_procd_service.${1:-instance$_procd_seq}
	: >"$_procd_instance"
}

# procd_set_param TYPE [VALUE...]: a later one of the same type replaces the
# earlier. respawn without values takes procd.sh's defaults (threshold 3600
# s, timeout 5 s, 5 retries); file adds each file's checksum.
procd_set_param() {
	_procd_type=$1
	shift
	case $_procd_type in
	respawn) [ $# -gt 0 ] || set -- 3600 5 5 ;;
	file)
		for _procd_file; do
			set -- "$@" "$(md5sum "$_procd_file" 2>/dev/null | cut -d' ' -f1)"
		done
		;;
	esac
	grep -v "^$_procd_type " "$_procd_instance" >"$_procd_instance.tmp"
	printf '%s%s\n' "$_procd_type" "$(_procd_quoted "$@")" >>"$_procd_instance.tmp"
	mv "$_procd_instance.tmp" "$_procd_instance"
}

procd_close_instance() {
	_procd_instance=
}

procd_add_reload_trigger() {
	for _procd_config; do
		printf 'config.change%s\n' \
			"$(_procd_quoted "$_procd_config" "/etc/init.d/$_procd_service" reload)" \
			>>"$_procd_new/$_procd_service.triggers"
	done
}

# "service set": the triggers and instances given replace the service's;
# an instance that is gone or changed is ended, for procd to start anew.
procd_close_service() {
	service_triggers
	for _procd_old in "$PROCD_STAND_IN/$_procd_service".*; do
		case $_procd_old in *.pid | *.triggers) continue ;; esac
		[ -f "$_procd_old" ] || continue
		cmp -s "$_procd_old" "$_procd_new/${_procd_old##*/}" || _procd_end "$_procd_old"
	done
	rm -f "$PROCD_STAND_IN/$_procd_service.triggers"
	for _procd_file in "$_procd_new"/*; do
		[ -f "$_procd_file" ] && mv "$_procd_file" "$PROCD_STAND_IN/"
	done
	rm -rf "$_procd_new"
}

# "service delete": the service, or only its instance $2, ends; an instance
# procd does not have is an error, as from ubus.
# procd_running SERVICE [INSTANCE]: whether an instance of the service (the
# one named) runs: here, whether the test started it and it is still alive.
procd_running() {
	for _procd_pid in "$PROCD_STAND_IN/$1".${2:-*}.pid; do
		[ -f "$_procd_pid" ] && kill -0 "$(cat "$_procd_pid")" 2>/dev/null && return 0
	done
	return 1
}

procd_kill() {
	if [ -n "${2:-}" ] && [ ! -f "$PROCD_STAND_IN/$1.$2" ]; then
		echo "Command failed: Not found" >&2
		return 4
	fi
	for _procd_old in "$PROCD_STAND_IN/$1".${2:-*}; do
		case $_procd_old in *.pid) continue ;; *.triggers) rm -f "$_procd_old" && continue ;; esac
		[ -f "$_procd_old" ] && _procd_end "$_procd_old"
	done
	return 0
}
