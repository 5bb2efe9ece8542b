# shellcheck shell=sh
# What the router's shell scripts share: an account's settings read and
# checked, the sign-in lock, the connector run under it, its one log entry.
#
# Sourced (it defines constants and functions and does nothing else) by the
# init script, the hotplug hook and the LuCI plugin from
# /lib/functions/connect.sh, and by connect-watch from there or, on Debian,
# /usr/lib/connect/connect.sh, for its checks of its settings. An account
# is a section of /etc/config/connect, today always main; its password is
# the same section's in /etc/config/connect_secret. A check that refuses
# prints its reason and fails; each reason is worded as the log and the
# watch say it, and the LuCI form (validate.js) refuses with the same words.
#
# The names of the functions and of the variables they set begin with
# connect_ (CONNECT_ for the constants), which neither OpenWrt's own
# functions nor the scripts that source this use.

# Root's alone: the lock that keeps an ifup's start, the watch's sign-in and
# the sign-out from reaching the gateway at the same time, and a run's
# output. A lock another user could open would let that user hold every
# sign-in back.
CONNECT_RUN_DIR=/var/run/connect
CONNECT_LOCK=$CONNECT_RUN_DIR/lock
CONNECT_OUTPUT=$CONNECT_RUN_DIR/output
# The longest wait for the lock, in seconds: a run under way ends within 15.
CONNECT_LOCK_WAIT=30
# The longest text of a run that one log entry shows, in bytes: the system
# log's buffer takes about a kilobyte a message.
CONNECT_SHOWN=900
# The bounds of the watch's settings of seconds: at most a day between
# probes or tries, a minute for one probe. Beyond what the shell can count a
# time wraps around to a fraction of a second.
# shellcheck disable=SC2034 # read by connect-watch
CONNECT_MOST_SECONDS=86400
# shellcheck disable=SC2034
CONNECT_MOST_PROBE_SECONDS=60

connect_log() {
	logger -t connect "$*"
}

# Option $2 of account $1.
connect_setting() {
	uci -q get "connect.$1.$2"
}

# Account $1's password: kept where LuCI's read access to the settings does
# not reach, or else where older and hand-made settings have it.
connect_password() {
	connect_secret=$(uci -q get "connect_secret.$1.password")
	[ -n "$connect_secret" ] || connect_secret=$(connect_setting "$1" password)
	printf '%s\n' "$connect_secret"
}

# Whether account $1 is switched on.
connect_enabled() {
	connect_check_enabled "$(connect_setting "$1" enabled)" >/dev/null
}

# The interface whose coming up signs account $1 in: wan unless set.
connect_interface() {
	connect_setting "$1" interface || echo wan
}

# Runs "$@" with the NAME=VALUE words of the environment that connect-watch
# takes account $1's settings from after its own arguments; a setting not
# set is left out, for the watch's default.
connect_with_watch_settings() {
	connect_interval=$(connect_setting "$1" interval)
	connect_url=$(connect_setting "$1" probe_url)
	shift
	[ -z "$connect_interval" ] || set -- "$@" "CONNECT_WATCH_INTERVAL=$connect_interval"
	[ -z "$connect_url" ] || set -- "$@" "CONNECT_WATCH_URL=$connect_url"
	"$@"
}

# The checks. One that refuses prints its reason and fails; one that takes
# the value prints nothing, or what the watch needs of it. A value is
# printed by printf, as some shells' echo (dash's) turns a backslash in it
# into a control character.

# enabled=$1 lets an account sign in.
connect_check_enabled() {
	[ "$1" = 1 ] && return 0
	echo "not enabled in /etc/config/connect: not signing in"
	return 1
}

# A user $1 and a password $2 make an account to sign in with.
connect_check_account() {
	[ -n "$1" ] && [ -n "$2" ] && return 0
	echo "no user or password in /etc/config/connect: not signing in"
	return 1
}

# Sets $connect_ms from $1, or fails for what is no number of seconds
# greater than 0 with up to three decimals. Times are counted in
# milliseconds, as the shell counts in whole numbers.
connect_milliseconds() {
	case $1 in
	'' | *[!0-9.]* | *.*.* | .* | *. | *.????*) return 1 ;;
	*.*) connect_whole=${1%.*} connect_fraction=${1#*.}000 ;;
	*) connect_whole=$1 connect_fraction=000 ;;
	esac
	connect_fraction=${connect_fraction%"${connect_fraction#???}"}
	# No leading 0, which would be octal.
	connect_whole=${connect_whole#"${connect_whole%%[!0]*}"}
	# Six digits or more are more than any bound, and may be more than the
	# shell can count (or a 32-bit one): counted as 99999 s.
	[ "${#connect_whole}" -le 5 ] || connect_whole=99999
	connect_ms=$((${connect_whole:-0} * 1000 + 1$connect_fraction - 1000))
	[ "$connect_ms" -gt 0 ]
}

# $2, the setting named $1, is a number of seconds greater than 0, with up
# to three decimals, and at most $3: prints it in milliseconds.
connect_check_seconds() {
	if ! connect_milliseconds "$2"; then
		printf '%s\n' "$1 must be a number of seconds: $2"
		return 1
	fi
	if [ "$connect_ms" -gt $(($3 * 1000)) ]; then
		printf '%s\n' "$1 must be at most $3 seconds: $2"
		return 1
	fi
	printf '%s\n' "$connect_ms"
}

# Whether the brackets of authority $1, if any, are one pair around an IPv6
# address at its start ("[::1]", "[::1]:8080"): anything else in brackets
# would be a pattern to a fetcher that globs, one probe made many.
connect_brackets_only_around_ipv6() {
	case $1 in
	*[\[\]]*) ;;
	*) return 0 ;;
	esac
	case $1 in \[*\]*) ;; *) return 1 ;; esac
	connect_address=${1#\[} connect_address=${connect_address%%]*}
	connect_after=${1#\["$connect_address"]}
	case $connect_address in *:*) ;; *) return 1 ;; esac
	case $connect_address in *[!0-9A-Fa-f:.]*) return 1 ;; esac
	case $connect_after in '' | :*) ;; *) return 1 ;; esac
	case $connect_after in *[\[\]]*) return 1 ;; esac
}

# $1 is a probe URL the watch can ask as it is: plain HTTP, a host and no
# user or password, brackets only around an IPv6 address, a URL-encoded
# path, a port that is a number. Prints its parts, words without blanks:
# AUTHORITY PATH HOST PORT.
connect_check_probe_url() {
	case $1 in
	http://*) ;;
	*) printf '%s\n' "the probe URL must start with http://: $1" && return 1 ;;
	esac
	connect_rest=${1#http://}
	connect_authority=${connect_rest%%/*}
	connect_path=${connect_rest#"$connect_authority"}
	connect_path=/${connect_path#/}
	case $connect_authority in
	'' | *@* | *[!A-Za-z0-9.:\[\]-]*)
		printf '%s\n' "the probe URL must name a host and no user or password: $1" && return 1 ;;
	esac
	connect_brackets_only_around_ipv6 "$connect_authority" || {
		printf '%s\n' "the probe URL may hold brackets only around an IPv6 address: $1" && return 1
	}
	case $connect_path in *[!A-Za-z0-9._~/?\&=%+:@!\$\'\(\)\*,\;-]*)
		printf '%s\n' "the probe URL's path must be URL-encoded: $1" && return 1 ;;
	esac
	connect_host=${connect_authority%:*} connect_port=${connect_authority##*:}
	case $connect_authority in
	\[*\]) connect_host=$connect_authority connect_port=80 ;;
	\[*\]:*) connect_host=${connect_authority%]:*}] ;;
	*:*) ;;
	*) connect_host=$connect_authority connect_port=80 ;;
	esac
	connect_host=${connect_host#\[} connect_host=${connect_host%]}
	case $connect_port in
	'' | *[!0-9]*) printf '%s\n' "the probe URL's port is not a number: $1" && return 1 ;;
	esac
	printf '%s\n' "$connect_authority $connect_path $connect_host $connect_port"
}

# The lock and the run.

# Whether CONNECT_RUN_DIR is as made here: a directory, not a link, mode
# 700, owned by root. One made by anyone else could let them in.
connect_own_run_dir() {
	mkdir -m 700 "$CONNECT_RUN_DIR" 2>/dev/null
	[ ! -L "$CONNECT_RUN_DIR" ] || return 1
	# shellcheck disable=SC2046 # the words of the one line ls prints
	set -- $(ls -ldn "$CONNECT_RUN_DIR" 2>/dev/null)
	case $1 in drwx------ | drwx------.) ;; *) return 1 ;; esac
	[ "$3" = 0 ]
}

# Takes the lock on descriptor 9 within CONNECT_LOCK_WAIT s; BusyBox's flock
# has no time limit of its own, so it is tried once a second. Without flock
# the run goes on unlocked, as procd's own lock does.
connect_take_lock() {
	connect_tried=0
	while :; do
		flock -n 9
		case $? in
		0) return 0 ;;
		1) ;;
		*)
			connect_log "no lock on $CONNECT_LOCK: going on without it"
			return 0
			;;
		esac
		[ "$connect_tried" -lt "$CONNECT_LOCK_WAIT" ] || return 1
		sleep 1
		connect_tried=$((connect_tried + 1))
	done
}

# The awk program that turns the bytes of a run's output (two hex digits a
# line) into its one log entry and prints the output's kind: connected (one
# line, "Connected! ..."), unreached (a "Post ..." line, "Incorrect server
# response!" or nothing) or refused (anything else, such as the gateway's
# own text). Output that would not print as it is, on one line, is quoted
# as the program quotes outside text: in double quotes, \" and \\, \n \t
# and the other short escapes, \uHHHH for the other C0 controls, DEL, the C1
# controls, the line and paragraph separators and the marks that turn the
# direction of text, \xHH for a byte that is no part of valid UTF-8. The
# output's last newline ends it.
# shellcheck disable=SC2016 # awk's own $1
CONNECT_QUOTE='
function between(v, low, high) { return v >= low && v <= high }
# The bytes of the valid UTF-8 sequence at byte i, or 0.
function rune_size(i,    b, count, low, high, k) {
	b = byte[i]
	if (b < 128) return 1
	count = 2; low = 128; high = 191
	if (between(b, 194, 223)) count = 1
	else if (b == 224) low = 160
	else if (b == 237) high = 159
	else if (b == 240) { count = 3; low = 144 }
	else if (b == 244) { count = 3; high = 143 }
	else if (between(b, 241, 243)) count = 3
	else if (!between(b, 225, 239)) return 0
	if (i + count > n || !between(byte[i + 1], low, high)) return 0
	for (k = 2; k <= count; k++) if (!between(byte[i + k], 128, 191)) return 0
	return count + 1
}
function code(i, size,    c, k) {
	c = size == 1 ? byte[i] : byte[i] % (size == 2 ? 32 : size == 3 ? 16 : 8)
	for (k = 1; k < size; k++) c = c * 64 + byte[i + k] % 64
	return c
}
function printable(c) {
	return c >= 32 && c != 127 && !between(c, 128, 159) && !between(c, 8232, 8238) &&
		c != 8206 && c != 8207 && !between(c, 8294, 8297)
}
function bytes(i, size,    text, k) {
	for (k = 0; k < size; k++) text = text char[byte[i + k]]
	return text
}
# What rune (i, size) shows as in quotes.
function escaped(i, size,    c) {
	if (size == 0) return sprintf("\\x%02x", byte[i])
	c = code(i, size)
	if (c in short) return short[c]
	if (!printable(c)) return sprintf("\\u%04x", c)
	return (c == 34 || c == 92 ? "\\" : "") bytes(i, size)
}
function kind(    start) {
	if (n == 0) return "unreached"
	if (quoted) return "refused"
	start = bytes(1, n < 26 ? n : 26)
	if (start ~ /^Connected! /) return "connected"
	if (start ~ /^Post / || (n == 26 && start == "Incorrect server response!")) return "unreached"
	return "refused"
}
BEGIN {
	for (i = 0; i < 256; i++) {
		value[sprintf("%02x", i)] = i
		char[i] = sprintf("%c", i)
	}
	short[7] = "\\a"; short[8] = "\\b"; short[9] = "\\t"; short[10] = "\\n"
	short[11] = "\\v"; short[12] = "\\f"; short[13] = "\\r"
}
{ byte[++n] = value[$1] }
END {
	if (n > 0 && byte[n] == 10) n--
	for (i = 1; i <= n && !quoted; i += size) {
		size = rune_size(i)
		quoted = size == 0 || !printable(code(i, size))
		if (size == 0) size = 1
	}
	if (n == 0) entry = "the connector printed nothing (exit status " ran ")"
	else {
		entry = quoted ? "\"" : ""
		for (i = 1; i <= n && length(entry) < shown; i += size) {
			size = rune_size(i)
			entry = entry (quoted ? escaped(i, size) : bytes(i, size))
			if (size == 0) size = 1
		}
		entry = entry (quoted ? "\"" : "")
		if (i <= n) entry = entry "... (" n " bytes)"
	}
	print entry | to_log
	close(to_log)
	print kind()
}'

# Logs the run's output as one entry; prints its kind (see CONNECT_QUOTE).
# $1 is the program's exit status.
connect_log_output() {
	hexdump -v -e '/1 "%02x\n"' "$CONNECT_OUTPUT" |
		awk -v ran="$1" -v shown="$CONNECT_SHOWN" -v to_log="logger -t connect" "$CONNECT_QUOTE"
}

# How a run went, as a sign-in's exit status: from the program's exit
# status ($1) and the kind of its output ($2).
connect_run_status() {
	[ "$1" -eq 0 ] || return 75
	case $2 in
	connected) return 0 ;;
	unreached) return 75 ;;
	*) return 77 ;;
	esac
}

# Runs the program "$2"... once the lock is ours, its output logged; returns
# how it went (connect_run_status), or 73 when the lock was not had within
# CONNECT_LOCK_WAIT s. $1 says what the run is doing, for the log.
connect_locked_run() {
	if ! connect_take_lock; then
		connect_log "another sign-in or sign-out held the lock for $CONNECT_LOCK_WAIT s: not $1"
		return 73
	fi
	shift
	"$@" >"$CONNECT_OUTPUT" 2>&1
	connect_ran=$?
	connect_kind=$(connect_log_output "$connect_ran")
	rm -f "$CONNECT_OUTPUT"
	connect_run_status "$connect_ran" "$connect_kind"
}

# connect_locked_run in a shell of its own, under umask 077; 72 when the
# lock's directory is not root's own. The program keeps descriptor 9, and
# with it the lock, for as long as it runs. Standard input is the
# program's: with CONNECT_PASSWORD_FD=0 it holds the password.
connect_run() (
	umask 077
	if ! connect_own_run_dir; then
		connect_log "$CONNECT_RUN_DIR is not a directory of root's alone: not $1"
		exit 72
	fi
	connect_locked_run "$@" 9>>"$CONNECT_LOCK"
)

# One sign-in with account $1, its line in the log. The exit status says how
# it went: 0 signed in, 77 refused by the gateway, 78 not enabled or no
# account (nothing sent), 75 the gateway out of reach or no usable answer,
# 73 the lock held too long and 72 the lock's directory not root's (nothing
# sent).
connect_sign_in() {
	connect_section=$1
	connect_reason=$(connect_check_enabled "$(connect_setting "$connect_section" enabled)") ||
		{ connect_log "$connect_reason"; return 78; }
	connect_user=$(connect_setting "$connect_section" user)
	connect_secret=$(connect_password "$connect_section")
	connect_reason=$(connect_check_account "$connect_user" "$connect_secret") ||
		{ connect_log "$connect_reason"; return 78; }
	set -- -u="$connect_user"
	[ "$(connect_setting "$connect_section" global)" != 1 ] || set -- "$@" -g
	# printf is the shell's own: the password is in no process's arguments
	# or environment, only in the pipe the program reads.
	printf '%s\n' "$connect_secret" |
		CONNECT_PASSWORD_FD=0 connect_run "signing in" /usr/bin/connect "$@"
}

# Signs this router out, with the lock every sign-in takes; the exit status
# as connect_run's.
connect_sign_out() {
	connect_run "signing out" /usr/bin/connect -c
}
