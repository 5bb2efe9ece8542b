# shellcheck shell=sh
# What the router's shell scripts share: the accounts and their settings
# read and checked, each account's sign-in lock, the connector run under it,
# its one log entry.
#
# Sourced (it defines constants and functions and does nothing else) by the
# init script, the hotplug hook and the LuCI plugin from
# /lib/functions/connect.sh, and by connect-watch from there or, on Debian,
# /usr/lib/connect/connect.sh, for its checks of its settings. An account
# is a "config account 'NAME'" section of /etc/config/connect; its password
# is the same section's in /etc/config/connect_secret. A check that refuses
# prints its reason and fails; each reason is worded as the log and the
# watch say it, and the LuCI form (validate.js) refuses with the same words.
# Every log entry starts with the account it is about: "account NAME: ".
#
# The names of the functions and of the variables they set begin with
# connect_ (CONNECT_ for the constants), which neither OpenWrt's own
# functions nor the scripts that source this use.

# Root's alone: each account's lock (NAME.lock), which keeps an ifup's
# start, the watch's sign-in and the sign-out of that account from reaching
# the gateway at the same time, and its run's output (NAME.output). A lock
# another user could open would let that user hold every sign-in back.
# Accounts have locks of their own, so that one account's run never holds
# another's back.
CONNECT_RUN_DIR=/var/run/connect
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

# Logs $2 as an entry about account $1.
connect_log() {
	logger -t connect "account $1: $2"
}

# Whether $1 can name an account: a UCI section name, letters, digits and
# _, which also keeps it a plain file name for its lock.
connect_account_name() {
	case $1 in
	'' | *[!A-Za-z0-9_]*) return 1 ;;
	esac
}

# The names of the accounts, one a line: the enabled ones, or with "all"
# every one. uci show prints a section as CONFIG.NAME=TYPE; a value holding
# a line end could print such a line too, so each name is asked for its
# section's type again.
connect_accounts() {
	uci -q show connect 2>/dev/null | sed -n 's/^connect\.\([A-Za-z0-9_]*\)=account$/\1/p' |
		while read -r connect_name; do
			[ "$(uci -q get "connect.$connect_name")" = account ] || continue
			[ "${1:-}" = all ] || connect_enabled "$connect_name" || continue
			printf '%s\n' "$connect_name"
		done
}

# The accounts whose interface is $1, enabled or not, one a line.
connect_accounts_of() {
	connect_accounts all | while read -r connect_name; do
		[ "$(connect_interface "$connect_name")" != "$1" ] || printf '%s\n' "$connect_name"
	done
}

# The account a command given no name means: the only one there is, or main.
connect_only_account() {
	connect_all=$(connect_accounts all)
	case $connect_all in
	*"
"*) return 1 ;;
	'') echo main ;;
	*) printf '%s\n' "$connect_all" ;;
	esac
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

# The interface (a logical one of /etc/config/network, such as wan or wan2)
# whose coming up signs account $1 in, and which its runs go out through:
# wan unless set.
connect_interface() {
	connect_setting "$1" interface || echo wan
}

# The network device of account $1's interface (its layer 3 device, as
# netifd reports it: eth1, wan, pppoe-wan), or nothing and a failure while
# the interface is not up.
connect_device() (
	# shellcheck disable=SC1091 # OpenWrt's own
	. /lib/functions/network.sh
	network_get_device connect_dev "$(connect_interface "$1")" &&
		[ -n "$connect_dev" ] && printf '%s\n' "$connect_dev"
)

# Runs "$@" with the NAME=VALUE words of the environment that connect-watch
# takes account $1's settings from after its own arguments; a setting not
# set is left out, for the watch's default.
connect_with_watch_settings() {
	connect_interval=$(connect_setting "$1" interval)
	connect_url=$(connect_setting "$1" probe_url)
	connect_hours=$(connect_setting "$1" hours)
	connect_at_end=$(connect_setting "$1" sign_out_at_end)
	shift
	[ -z "$connect_interval" ] || set -- "$@" "CONNECT_WATCH_INTERVAL=$connect_interval"
	[ -z "$connect_url" ] || set -- "$@" "CONNECT_WATCH_URL=$connect_url"
	[ -z "$connect_hours" ] || set -- "$@" "CONNECT_WATCH_HOURS=$connect_hours"
	[ "$connect_at_end" != 1 ] || set -- "$@" CONNECT_WATCH_SIGN_OUT_AT_END=1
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

# Takes account $1's lock on descriptor 9 within CONNECT_LOCK_WAIT s;
# BusyBox's flock has no time limit of its own, so it is tried once a
# second. Without flock the run goes on unlocked, as procd's own lock does.
connect_take_lock() {
	connect_tried=0
	while :; do
		flock -n 9
		case $? in
		0) return 0 ;;
		1) ;;
		*)
			connect_log "$1" "no lock on $CONNECT_RUN_DIR/$1.lock: going on without it"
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
	print about entry | to_log
	close(to_log)
	print kind()
}'

# Logs the output of account $1's run as one entry about it; prints its
# kind (see CONNECT_QUOTE). $2 is the program's exit status.
connect_log_output() {
	hexdump -v -e '/1 "%02x\n"' "$CONNECT_RUN_DIR/$1.output" |
		awk -v ran="$2" -v shown="$CONNECT_SHOWN" -v to_log="logger -t connect" \
			-v about="account $1: " "$CONNECT_QUOTE"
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

# Runs the program "$3"... for account $1 once its lock is ours, its output
# logged; returns how it went (connect_run_status), or 73 when the lock was
# not had within CONNECT_LOCK_WAIT s. $2 says what the run is doing, for
# the log.
connect_locked_run() {
	if ! connect_take_lock "$1"; then
		connect_log "$1" "another sign-in or sign-out held the lock for $CONNECT_LOCK_WAIT s: not $2"
		return 73
	fi
	connect_name=$1
	shift 2
	"$@" >"$CONNECT_RUN_DIR/$connect_name.output" 2>&1
	connect_ran=$?
	connect_kind=$(connect_log_output "$connect_name" "$connect_ran")
	rm -f "$CONNECT_RUN_DIR/$connect_name.output"
	connect_run_status "$connect_ran" "$connect_kind"
}

# connect_locked_run in a shell of its own, under umask 077, through the
# device $CONNECT_INTERFACE names; 72 when the lock's directory is not
# root's own. The program keeps descriptor 9, and with it the lock, for as
# long as it runs. Standard input is the program's: with
# CONNECT_PASSWORD_FD=0 it holds the password.
connect_run() (
	umask 077
	if ! connect_own_run_dir; then
		connect_log "$1" "$CONNECT_RUN_DIR is not a directory of root's alone: not $2"
		exit 72
	fi
	export CONNECT_INTERFACE
	connect_locked_run "$@" 9>>"$CONNECT_RUN_DIR/$1.lock"
)

# The device account $1 goes out through, in $connect_dev; when its
# interface is not up, logs why not $2 and fails.
connect_through() {
	connect_dev=$(connect_device "$1") && return 0
	connect_log "$1" "the interface $(connect_interface "$1") is not up: not $2"
	return 1
}

# One sign-in with account $1 through its interface, its line in the log.
# The exit status says how it went: 0 signed in, 77 refused by the gateway,
# 78 not enabled or no account (nothing sent), 75 the gateway or the
# interface out of reach or no usable answer, 73 the lock held too long and
# 72 the lock's directory not root's (nothing sent).
connect_sign_in() {
	connect_section=$1
	connect_reason=$(connect_check_enabled "$(connect_setting "$connect_section" enabled)") ||
		{ connect_log "$connect_section" "$connect_reason"; return 78; }
	connect_user=$(connect_setting "$connect_section" user)
	connect_secret=$(connect_password "$connect_section")
	connect_reason=$(connect_check_account "$connect_user" "$connect_secret") ||
		{ connect_log "$connect_section" "$connect_reason"; return 78; }
	connect_through "$connect_section" "signing in" || return 75
	set -- -u="$connect_user"
	[ "$(connect_setting "$connect_section" global)" != 1 ] || set -- "$@" -g
	# printf is the shell's own: the password is in no process's arguments
	# or environment, only in the pipe the program reads.
	printf '%s\n' "$connect_secret" |
		CONNECT_PASSWORD_FD=0 CONNECT_INTERFACE=$connect_dev \
			connect_run "$connect_section" "signing in" /usr/bin/connect "$@"
}

# Signs account $1 out through its interface, with the lock its sign-ins
# take; the exit status as connect_run's, or 75 when the interface is not
# up.
connect_sign_out() {
	connect_through "$1" "signing out" || return 75
	CONNECT_INTERFACE=$connect_dev connect_run "$1" "signing out" /usr/bin/connect -c
}

# Hours

# When an account may sign in: daily windows of local time, each on some
# days of the week or on every day, such as "Mon-Fri 07:00-23:00, Sat,Sun
# 09:00-01:00". A window whose end is not later than its start crosses
# midnight (00:00-00:00 is a whole day); its days are the days it opens.
# Local time is what date says it is (TZ, /etc/TZ, /etc/localtime), read
# only as BusyBox's date gives it: -d @EPOCH with +%u, %H, %M, %S, %z. Times
# of the wall clock are counted here as seconds since 1970 as if the zone
# were UTC, where every day has 86400 of them; only the step back to epoch
# seconds meets a change to or from summer time.

# Sets $connect_day to the number of day $1 as date's %u counts them: Mon
# 1 to Sun 7.
connect_day_number() {
	case $1 in
	Mon) connect_day=1 ;;
	Tue) connect_day=2 ;;
	Wed) connect_day=3 ;;
	Thu) connect_day=4 ;;
	Fri) connect_day=5 ;;
	Sat) connect_day=6 ;;
	Sun) connect_day=7 ;;
	*) return 1 ;;
	esac
}

# Adds the days $1 names (Mon, or a range such as Mon-Fri, or Fri-Mon
# across the weekend) to $connect_days, a digit a day; fails for anything
# else.
connect_add_days() {
	case $1 in
	???-???) connect_day_number "${1%-*}" && connect_first=$connect_day &&
		connect_day_number "${1#*-}" || return 1 ;;
	???) connect_day_number "$1" && connect_first=$connect_day || return 1 ;;
	*) return 1 ;;
	esac
	connect_last=$connect_day connect_day=$connect_first
	connect_days=$connect_days$connect_day
	while [ "$connect_day" != "$connect_last" ]; do
		connect_day=$((connect_day % 7 + 1))
		connect_days=$connect_days$connect_day
	done
}

# Sets $connect_minutes to the minute of the day of $1, HH:MM, or fails.
connect_minute_of_day() {
	case $1 in [01][0-9]:[0-5][0-9] | 2[0-3]:[0-5][0-9]) ;; *) return 1 ;; esac
	# 1 before the digits, so that 08 is no octal number.
	connect_minutes=$(((1${1%:*} - 100) * 60 + 1${1#*:} - 100))
}

# Sets $connect_start and $connect_end to the minutes of the day window $1
# (HH:MM-HH:MM) opens and closes at, or fails.
connect_window_minutes() {
	case $1 in ?????-?????) ;; *) return 1 ;; esac
	connect_minute_of_day "${1%-*}" || return 1
	connect_start=$connect_minutes
	connect_minute_of_day "${1#*-}" || return 1
	connect_end=$connect_minutes
}

# Prints the windows of hours $1, a line each: its days (digits of %u), the
# minute of the day it opens and the one it closes. Or prints the reason
# they are refused, and fails. Windows are apart by commas or spaces, as
# are the days before one.
connect_hours_windows() {
	connect_days='' connect_windows='' connect_rest="$1,"
	while [ -n "$connect_rest" ]; do
		connect_word=${connect_rest%%[, ]*}
		connect_rest=${connect_rest#"$connect_word"?}
		if [ -z "$connect_word" ] || connect_add_days "$connect_word"; then
			continue
		fi
		if ! connect_window_minutes "$connect_word"; then
			printf '%s\n' "the hours must be windows such as Mon-Fri 07:00-23:00, not $connect_word: $1"
			return 1
		fi
		connect_windows="$connect_windows${connect_days:-1234567} $connect_start $connect_end
"
		connect_days=''
	done
	if [ -n "$connect_days" ] || [ -z "$connect_windows" ]; then
		printf '%s\n' "the hours must end with a window such as 07:00-23:00: $1"
		return 1
	fi
	printf '%s' "$connect_windows"
}

# Hours $1 are empty (always) or windows as connect_hours_windows takes
# them; else prints the reason and fails.
connect_check_hours() {
	[ -z "$1" ] || connect_windows=$(connect_hours_windows "$1") || {
		printf '%s\n' "$connect_windows"
		return 1
	}
}

# Sets $connect_offset to the seconds local time is ahead of UTC by in
# zone $1, as date's %z says it (+0800, -0330).
connect_zone_offset() {
	connect_hhmm=${1#?}
	connect_offset=$(((1${connect_hhmm%??} - 100) * 3600 + (1${connect_hhmm#??} - 100) * 60))
	case $1 in -*) connect_offset=$((-connect_offset)) ;; esac
}

# Sets $connect_offset to local time's offset at epoch second $1.
connect_offset_at() {
	connect_zone_offset "$(LC_ALL=C date -d "@$1" +%z)"
}

# Sets, for epoch second $1: $connect_weekday (%u), $connect_minute (of
# the day), $connect_midnight (the day's start on the wall clock) and
# $connect_offset (local time's then).
connect_local_time() {
	# shellcheck disable=SC2046 # the five words date prints
	set -- "$1" $(LC_ALL=C date -d "@$1" '+%u %H %M %S %z')
	connect_weekday=$2
	connect_zone_offset "$6"
	connect_minute=$(((1$3 - 100) * 60 + 1$4 - 100))
	connect_midnight=$(($1 + connect_offset - connect_minute * 60 - (1$5 - 100)))
}

# Sets $connect_epoch to the epoch second the wall clock shows $1 at,
# trying the offset $2 first. A time the clock skips (the change to summer
# time) is taken as the same time after the skip; one it shows twice (the
# change back), as the offset tried first has it.
connect_epoch_of() {
	connect_epoch=$(($1 - $2))
	connect_offset_at "$connect_epoch"
	[ "$connect_offset" -ne "$2" ] || return 0
	connect_other=$(($1 - connect_offset)) connect_tried=$connect_offset
	connect_offset_at "$connect_other"
	if [ "$connect_offset" -eq "$connect_tried" ] || [ "$connect_other" -gt "$connect_epoch" ]; then
		connect_epoch=$connect_other
	fi
}

# Whether day $1 (%u) is one of $connect_days.
connect_on_day() {
	case $connect_days in *"$1"*) ;; *) return 1 ;; esac
}

# Whether one of windows $2 (connect_hours_windows') is open at epoch
# second $1. Sets $connect_epoch: when open, the second the last of the
# open ones closes; else the second the next one opens.
connect_hours_at() {
	connect_local_time "$1"
	connect_yesterday=$(((connect_weekday + 5) % 7 + 1))
	connect_closes='' connect_opens=''
	while read -r connect_days connect_start connect_end; do
		# When it closes, if it is open: the minute counted from today's
		# midnight.
		connect_at=''
		if [ "$connect_start" -lt "$connect_end" ]; then
			connect_on_day "$connect_weekday" && [ "$connect_minute" -ge "$connect_start" ] &&
				[ "$connect_minute" -lt "$connect_end" ] && connect_at=$connect_end
		elif connect_on_day "$connect_weekday" && [ "$connect_minute" -ge "$connect_start" ]; then
			connect_at=$((1440 + connect_end))
		elif connect_on_day "$connect_yesterday" && [ "$connect_minute" -lt "$connect_end" ]; then
			connect_at=$connect_end
		fi
		[ -z "$connect_at" ] || [ "${connect_closes:-0}" -ge "$connect_at" ] ||
			connect_closes=$connect_at
		# When it opens next, likewise: today if still to come, else on
		# the next of its days, a week on at the latest.
		connect_in=0
		while [ "$connect_in" -le 7 ]; do
			if connect_on_day $(((connect_weekday + connect_in - 1) % 7 + 1)) &&
				{ [ "$connect_in" -gt 0 ] || [ "$connect_start" -gt "$connect_minute" ]; }; then
				connect_at=$((connect_in * 1440 + connect_start))
				[ "${connect_opens:-99999}" -le "$connect_at" ] || connect_opens=$connect_at
				break
			fi
			connect_in=$((connect_in + 1))
		done
	done <<EOF
$2
EOF
	connect_epoch_of $((connect_midnight + ${connect_closes:-$connect_opens} * 60)) "$connect_offset"
	[ -n "$connect_closes" ]
}

# The state of hours $1 at epoch second $2 (now, if not given), a line:
# "open UNTIL", UNTIL the epoch second the window closes, or - for hours
# always open; or "closed FROM", FROM the epoch second the next window
# opens. Windows that meet or overlap are one. Malformed hours: their
# reason, and status 1.
connect_hours_state() {
	[ -n "$1" ] || { echo 'open -' && return 0; }
	connect_windows=$(connect_hours_windows "$1") || {
		printf '%s\n' "$connect_windows"
		return 1
	}
	connect_now=${2:-$(date +%s)}
	if ! connect_hours_at "$connect_now" "$connect_windows"; then
		echo "closed $connect_epoch"
		return 0
	fi
	connect_until=$connect_epoch
	while connect_hours_at "$connect_until" "$connect_windows" &&
		[ "$connect_epoch" -gt "$connect_until" ]; do
		connect_until=$connect_epoch
		# Open for more than a week: always.
		[ $((connect_until - connect_now)) -le 691200 ] || { echo 'open -' && return 0; }
	done
	echo "open $connect_until"
}

# Epoch second $1 as the log says it: Mon 07:00, local time.
connect_hours_text() {
	LC_ALL=C date -d "@$1" '+%a %H:%M'
}
