"""The hours an account signs in within (CONNECT_WATCH_HOURS; the UCI
option hours): the router scripts' library's functions (connect_check_hours,
connect_hours_state, connect_hours_text) run by BusyBox's ash with
BusyBox's date and by dash with coreutils' date, against a table of windows
and times whose answers Python's own time zones give: windows, midnight
crossed, days of the week, windows that meet, the changes to and from
summer time in a zone file and in OpenWrt's TZ string, zones west of UTC and
off the hour; malformed hours with their reasons.

Then connect-watch, as test_watch.py runs it (curl, and BusyBox's nc and ash
with nothing else), against the test gateway and the captive probe host and
a clock the test sets: a stand-in for `date` first on the PATH, which gives
"now" from a file and leaves every other use to the real date (BusyBox's
with BusyBox, coreutils' with curl), checked here against it. Outside its
hours the watch sends the probe host and the gateway nothing, SIGUSR1
included, and sleeps until the window opens, an interval at most; a window
opening signs in; a clock that jumps forward is seen within one interval;
a window crossing midnight; its end signs out once with
CONNECT_WATCH_SIGN_OUT_AT_END=1 and not at all without; --hours; the
watch's refusals; and CONNECT_WATCH_INTERFACE: the commands it runs get it
as CONNECT_INTERFACE, curl's probe is bound to that device (a veth link in
the test's namespace), BusyBox's nc says it can't bind it.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from datetime import datetime
from zoneinfo import ZoneInfo

from captive import PROBE_SECONDS, ProbeHost, captive_gateway
from harness import PATIENCE, allowed, netns_available
from test_watch import BUSYBOX, CONNECTED, LIBRARY, WATCH, WatchHarness
from test_unit import unit_command

BERLIN = "Europe/Berlin"
# OpenWrt's /etc/TZ for the zone (LuCI writes the rule, not the name).
BERLIN_RULE = "CET-1CEST,M3.5.0,M10.5.0/3"
ST_JOHNS = "America/St_Johns"  # -03:30, -02:30 in summer
SHANGHAI = "Asia/Shanghai"     # no summer time


def june(day, hour, minute, second=0):
    """A local time in June 2024, whose 3rd is a Monday."""
    return (2024, 6, day, hour, minute, second)


ALWAYS = None
# (what, hours, the local time asked at, the state: "open" or "closed" and
# the local time it ends at, ALWAYS for never)
WINDOWS = [
    ("no hours: always", "", june(3, 12, 0), ("open", ALWAYS)),
    ("within a window", "06:00-23:30", june(3, 12, 0), ("open", june(3, 23, 30))),
    ("before it", "06:00-23:30", june(3, 5, 59, 59), ("closed", june(3, 6, 0))),
    ("its first second", "06:00-23:30", june(3, 6, 0), ("open", june(3, 23, 30))),
    ("its end is outside", "06:00-23:30", june(3, 23, 30), ("closed", june(4, 6, 0))),
    ("across midnight, before it", "22:00-02:00", june(3, 23, 0), ("open", june(4, 2, 0))),
    ("across midnight, after it", "22:00-02:00", june(4, 1, 0), ("open", june(4, 2, 0))),
    ("across midnight, by day", "22:00-02:00", june(4, 12, 0), ("closed", june(4, 22, 0))),
    ("weekdays, on a Saturday", "Mon-Fri 07:00-23:00", june(8, 12, 0),
     ("closed", june(10, 7, 0))),
    ("weekdays, on a Friday", "Mon-Fri 07:00-23:00", june(7, 22, 59), ("open", june(7, 23, 0))),
    ("a night is of the day it opens", "Fri 22:00-02:00", june(8, 1, 0), ("open", june(8, 2, 0))),
    ("and of no other", "Fri 22:00-02:00", june(8, 23, 0), ("closed", june(14, 22, 0))),
    ("days across the weekend", "Fri-Mon 10:00-11:00", june(4, 12, 0),
     ("closed", june(7, 10, 0))),
    ("a week on", "Mon 07:00-08:00", june(3, 8, 0), ("closed", june(10, 7, 0))),
    ("two kinds of day, Saturday's first hour", "Mon-Fri 07:00-23:00, Sat,Sun 09:00-01:00",
     june(8, 0, 30), ("closed", june(8, 9, 0))),
    ("two kinds of day, Sunday's first hour", "Mon-Fri 07:00-23:00, Sat,Sun 09:00-01:00",
     june(9, 0, 30), ("open", june(9, 1, 0))),
    ("windows that meet are one", "06:00-12:00 12:00-18:00", june(3, 11, 0),
     ("open", june(3, 18, 0))),
    ("windows that overlap are one", "10:00-14:00,06:00-12:00", june(3, 7, 0),
     ("open", june(3, 14, 0))),
    ("a whole day, every day", "00:00-00:00", june(5, 3, 0), ("open", ALWAYS)),
    ("whole weekdays", "Mon-Fri 00:00-00:00", june(3, 12, 0), ("open", june(8, 0, 0))),
    # Summer time begins on 31 March 2024 at 02:00 (03:00 then), ends on 27
    # October at 03:00 (02:00 then).
    ("the night the clock goes forward", "22:00-06:00", (2024, 3, 30, 23, 0, 0),
     ("open", (2024, 3, 31, 6, 0, 0))),
    ("the day before it, the next window", "Sun 07:00-08:00", (2024, 3, 30, 12, 0, 0),
     ("closed", (2024, 3, 31, 7, 0, 0))),
    ("the day after it", "07:00-08:00", (2024, 4, 1, 7, 30, 0), ("open", (2024, 4, 1, 8, 0, 0))),
    ("a time the clock skips is the one after it", "02:30-04:00", (2024, 3, 31, 1, 0, 0),
     ("closed", (2024, 3, 31, 3, 30, 0))),
    ("the night the clock goes back", "Sat 22:00-06:00", (2024, 10, 26, 23, 0, 0),
     ("open", (2024, 10, 27, 6, 0, 0))),
    ("a time shown twice, before it", "Sun 01:00-02:30", (2024, 10, 27, 1, 30, 0),
     ("open", (2024, 10, 27, 2, 30, 0))),
    ("a time shown twice, between: the second", "Sun 02:30-04:00",
     (2024, 10, 27, 2, 15, 0, 1), ("closed", (2024, 10, 27, 2, 30, 0, 1))),
    ("the day after it", "07:00-08:00", (2024, 10, 28, 6, 0, 0),
     ("closed", (2024, 10, 28, 7, 0, 0))),
]
# The same in other zones: (zone, what, hours, at, state).
ELSEWHERE = [
    (ST_JOHNS, "half an hour off, the night the clock goes forward", "22:00-06:00",
     (2024, 3, 9, 23, 0, 0), ("open", (2024, 3, 10, 6, 0, 0))),
    (ST_JOHNS, "west of UTC", "Mon 07:00-08:00", june(3, 7, 15), ("open", june(3, 8, 0))),
    (SHANGHAI, "no summer time", "Mon-Fri 06:00-23:30", june(7, 23, 45),
     ("closed", june(10, 6, 0))),
    ("UTC", "UTC", "Sun 23:00-01:00", june(9, 23, 30), ("open", june(10, 1, 0))),
]
SUCH_AS = "the hours must be windows such as Mon-Fri 07:00-23:00, not %s: %s"
END_WITH = "the hours must end with a window such as 07:00-23:00: %s"
# (hours, the reason they are refused with)
MALFORMED = [
    ("Mon", END_WITH % "Mon"),
    ("Mon-Fri", END_WITH % "Mon-Fri"),
    (" , ", END_WITH % " , "),
    ("07:00-23:00 Sat", END_WITH % "07:00-23:00 Sat"),
    ("7:00-23:00", SUCH_AS % ("7:00-23:00", "7:00-23:00")),
    ("07:00-24:00", SUCH_AS % ("07:00-24:00", "07:00-24:00")),
    ("07:60-08:00", SUCH_AS % ("07:60-08:00", "07:60-08:00")),
    ("07:00", SUCH_AS % ("07:00", "07:00")),
    ("07:00 - 08:00", SUCH_AS % ("07:00", "07:00 - 08:00")),
    ("Monday 07:00-08:00", SUCH_AS % ("Monday", "Monday 07:00-08:00")),
    ("mon 07:00-08:00", SUCH_AS % ("mon", "mon 07:00-08:00")),
    ("Mon-Xyz 07:00-08:00", SUCH_AS % ("Mon-Xyz", "Mon-Xyz 07:00-08:00")),
    ("06:00-07:00;08:00-09:00", SUCH_AS % (("06:00-07:00;08:00-09:00",) * 2)),
    ("06:00-07:00\t", SUCH_AS % ("06:00-07:00\t", "06:00-07:00\t")),
    ("* 06:00-07:00", SUCH_AS % ("*", "* 06:00-07:00")),
]
WELL_FORMED = ["06:00-23:30", " 06:00-07:00 ", "06:00-07:00,,08:00-09:00", "Mon-Mon 01:00-02:00",
               "Fri-Mon 10:00-11:00", "Mon,07:00-08:00", "Sat,Sun 00:00-00:00"]


def epoch(zone, local):
    """The epoch second of local time (Y, M, D, h, m, s[, fold]) in zone."""
    fold = local[6] if len(local) > 6 else 0
    return int(datetime(*local[:6], fold=fold, tzinfo=ZoneInfo(zone)).timestamp())


class LibraryShell:
    """A shell that runs the library: BusyBox's ash with BusyBox's date
    alone on its PATH, or dash with the system's."""

    def __init__(self, name, argv, path):
        self.name, self.argv, self.path = name, argv, path

    def run(self, script, *values, tz="UTC", stdin=""):
        ran = subprocess.run(self.argv + ["-c", '. "$0" && ' + script, LIBRARY] + list(values),
                             input=stdin, env=dict(PATH=self.path, TZ=tz), capture_output=True,
                             text=True, timeout=PATIENCE)
        if ran.stderr:
            raise AssertionError(ran.stderr)
        return ran.returncode, ran.stdout

    def states(self, tz, asked):
        """connect_hours_state's (status, line) for each (hours, epoch)."""
        script = ('while IFS="|" read -r now hours; do'
                  ' said=$(connect_hours_state "$hours" "$now"); echo "$? $said"; done')
        _, out = self.run(script, tz=tz, stdin="".join("%d|%s\n" % (at, hours)
                                                       for hours, at in asked))
        return [(int(line.split(" ", 1)[0]), line.split(" ", 1)[1])
                for line in out.splitlines()]


def library_shells(directory):
    shells = []
    if BUSYBOX:
        applets = os.path.join(directory, "busybox-date")
        os.makedirs(applets, exist_ok=True)
        if not os.path.exists(os.path.join(applets, "date")):
            os.symlink(BUSYBOX, os.path.join(applets, "date"))
        shells.append(LibraryShell("busybox ash", [BUSYBOX, "sh"], applets))
    if shutil.which("dash"):
        shells.append(LibraryShell("dash", [shutil.which("dash")], os.environ["PATH"]))
    return shells


class Library(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="connect-hours-test.")
        cls.shells = library_shells(cls.tmp)
        if not cls.shells:
            raise unittest.SkipTest("neither busybox nor dash")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def assertStates(self, shell, tz, zone, rows):
        got = shell.states(tz, [(hours, epoch(zone, at)) for _, hours, at, _ in rows])
        for (what, hours, at, (state, until)), answer in zip(rows, got):
            with self.subTest(shell=shell.name, tz=tz, what=what, hours=hours):
                end = "-" if until is ALWAYS else str(epoch(zone, until))
                self.assertEqual(answer, (0, "%s %s" % (state, end)))
        self.assertEqual(len(got), len(rows))

    def test_the_state_at_each_time_is_the_windows_in_local_time(self):
        for shell in self.shells:
            for tz in (BERLIN, BERLIN_RULE):
                self.assertStates(shell, tz, BERLIN, WINDOWS)
            for zone, what, hours, at, state in ELSEWHERE:
                self.assertStates(shell, zone, zone, [(what, hours, at, state)])

    def test_a_time_is_told_as_the_log_says_it(self):
        rows = [(BERLIN, june(3, 7, 0), "Mon 07:00"), (BERLIN, june(9, 23, 59), "Sun 23:59"),
                (BERLIN_RULE, (2024, 3, 31, 3, 30, 0), "Sun 03:30"),
                (ST_JOHNS, june(4, 0, 5), "Tue 00:05")]
        for shell in self.shells:
            for tz, at, text in rows:
                with self.subTest(shell=shell.name, tz=tz, text=text):
                    zone = BERLIN if tz == BERLIN_RULE else tz
                    self.assertEqual(shell.run('connect_hours_text "$1"', str(epoch(zone, at)),
                                               tz=tz), (0, text + "\n"))

    def test_malformed_hours_are_refused_with_their_reason(self):
        """By the check, and by the state, which says nothing else."""
        for shell in self.shells:
            for hours, reason in MALFORMED:
                with self.subTest(shell=shell.name, hours=hours):
                    self.assertEqual(shell.run('connect_check_hours "$1"', hours),
                                     (1, reason + "\n"))
                    self.assertEqual(shell.run('connect_hours_state "$1" 1717390800', hours),
                                     (1, reason + "\n"))
            for hours in WELL_FORMED + [""]:
                with self.subTest(shell=shell.name, hours=hours):
                    self.assertEqual(shell.run('connect_check_hours "$1"', hours), (0, ""))


class Clock:
    """A stand-in for date whose "now" is the epoch second in a file, which
    counts how often it is asked the time; any other use (-d @EPOCH) is the
    real date's."""

    def __init__(self, directory, real):
        self.directory = directory
        self.now_file = os.path.join(directory, "now")
        self.reads_file = os.path.join(directory, "reads")
        script = os.path.join(directory, "date")
        with open(script, "w") as f:
            f.write('#!/bin/sh\n[ "${1:-}" = -d ] && exec %s "$@"\n'
                    'echo >>%s\nexec %s -d "@$(cat %s)" "$@"\n'
                    % (real, self.reads_file, real, self.now_file))
        os.chmod(script, 0o755)

    def text(self):
        with open(self.now_file) as f:
            return f.read()

    def set(self, at):
        with open(self.now_file + ".new", "w") as f:
            f.write("%d\n" % at)
        os.replace(self.now_file + ".new", self.now_file)

    def reads(self):
        try:
            return os.path.getsize(self.reads_file)
        except FileNotFoundError:
            return 0


class WatchHours(WatchHarness):
    zone = SHANGHAI

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        real = "%s date" % BUSYBOX if cls.tool == "nc" else shutil.which("date")
        cls.clock = Clock(tempfile.mkdtemp(dir=cls.tmp), real)
        cls.first_on_path = cls.clock.directory
        cls.clock.set(86400)  # far from the real time
        env = dict(PATH=os.environ["PATH"])
        asked = subprocess.run(cls.shell(cls, env) + ["-c", "date +%s"], env=env,
                               capture_output=True, text=True)
        cls.clock_set = asked.stdout == cls.clock.text()

    def setUp(self):
        super().setUp()
        self.probe.cut()

    def at(self, local):
        if not self.clock_set:
            self.skipTest("this shell runs its own date whatever the PATH (a BusyBox built"
                          " as a standalone shell, as Debian's busybox-static is): no clock"
                          " to set; the library's table runs BusyBox's date")
        self.clock.set(epoch(self.zone, local))

    def hours(self, hours, **more):
        return dict(TZ=self.zone, CONNECT_WATCH_HOURS=hours, **more)

    def sign_outs(self):
        return [r for r in self.gateway.requests if r.form_value("cmd") == "close"]

    def wait_for_clock(self, watch, reads=3):
        """Until the watch has asked the time `reads` times more."""
        start = self.clock.reads()
        self.wait_until(lambda: self.clock.reads() >= start + reads, watch)

    def napping(self, watch):
        """Waits until the watch sleeps; the seconds it asked to."""
        found = []
        self.wait_until(lambda: found.extend(sleeps_of(watch.process.pid)) or found, watch)
        return found[0]

    def sign_out_option(self):
        return ["--sign-out"] + unit_command() + ["sign-out", self.connector, "--"]

    def test_the_clock_stand_in_answers_as_the_real_date(self):
        real = self.clock_real()
        self.at(june(3, 7, 0))
        now = str(epoch(self.zone, june(3, 7, 0)))
        env = dict(PATH=self.clock.directory + ":" + os.environ["PATH"], TZ=self.zone)
        for fmt in ("+%s", "+%u %H %M %S %z", "+%a %H:%M"):
            with self.subTest(fmt):
                asked = subprocess.run(["date", fmt], env=env, capture_output=True, text=True)
                given = subprocess.run(real + ["-d", "@" + now, fmt], env=env,
                                       capture_output=True, text=True)
                self.assertEqual(asked.stdout, given.stdout)
                self.assertTrue(given.stdout.strip())
                other = subprocess.run(["date", "-d", "@86400", fmt], env=env,
                                       capture_output=True, text=True)
                self.assertEqual(other.stdout, subprocess.run(
                    real + ["-d", "@86400", fmt], env=env, capture_output=True,
                    text=True).stdout)
        self.assertEqual(subprocess.run(real + ["-d", "@" + now, "+%s"], capture_output=True,
                                        text=True).stdout, now + "\n")

    def clock_real(self):
        return [BUSYBOX, "date"] if self.tool == "nc" else [shutil.which("date")]

    def test_outside_nothing_is_sent_and_a_window_opening_signs_in(self):
        self.at(june(3, 6, 59, 58))  # two seconds before
        watch = self.watch(interval="30", settings=self.hours("Mon 07:00-08:00"))
        # It sleeps until the window opens, not the interval.
        self.assertEqual(self.napping(watch), "2")
        watch.process.send_signal(signal.SIGUSR1)  # a login page found
        self.wait_for_clock(watch, reads=2)
        self.assertEqual((len(self.probe.probes), len(self.gateway.requests)), (0, 0))
        self.assertEqual(watch.text(), [
            "connect-watch: checking %s every 30 s" % self.probe.url(),
            "connect-watch: outside its hours until Mon 07:00: not signing in"])
        self.at(june(3, 7, 0))
        self.assertIsNotNone(watch.wait_for(CONNECTED), watch.text())
        self.assertIn("connect-watch: within its hours until Mon 08:00", watch.text())
        self.assertEqual(len(self.sign_ins()), 1)
        self.assertEqual(len(self.gateway.requests), 1)

    def test_a_long_wait_looks_at_the_clock_every_interval_and_sees_it_jump(self):
        """Four hours before its window it sleeps an interval at a time; set
        forward (NTP after boot), the clock is seen within one."""
        self.at(june(3, 3, 0))
        watch = self.watch(interval="0.5", settings=self.hours("07:00-08:00"))
        self.assertEqual(self.napping(watch), "0.500")
        self.wait_for_clock(watch)
        self.assertEqual(len(self.probe.probes), 0)
        jumped = time.monotonic()
        self.at(june(3, 7, 30))
        within = watch.wait_for("connect-watch: within its hours until Mon 08:00")
        self.assertIsNotNone(within, watch.text())
        self.assertLess(within - jumped, 0.5 + allowed(PROBE_SECONDS))
        self.assertIsNotNone(watch.wait_for(CONNECTED), watch.text())
        self.assertEqual(watch.text().count(
            "connect-watch: outside its hours until Mon 07:00: not signing in"), 1)

    def test_a_window_across_midnight_holds_until_its_end(self):
        self.at(june(3, 23, 59, 59))
        watch = self.watch(interval="0.3", settings=self.hours("22:00-02:00"))
        self.assertIsNotNone(watch.wait_for(CONNECTED), watch.text())
        self.assertIn("connect-watch: within its hours until Tue 02:00", watch.text())
        self.at(june(4, 0, 30))
        self.wait_for_clock(watch)
        self.assertNotIn("outside", "\n".join(watch.text()))
        self.at(june(4, 2, 0))
        self.assertIsNotNone(watch.wait_for(
            "connect-watch: outside its hours until Tue 22:00: not signing in"), watch.text())
        probes = len(self.probe.probes)
        self.wait_for_clock(watch)
        self.assertEqual(len(self.probe.probes), probes)
        self.at(june(4, 22, 0))
        self.assertIsNotNone(watch.wait_for("within its hours until Wed 02:00"), watch.text())
        self.wait_until(lambda: len(self.probe.probes) > probes, watch)
        # Still signed in (nothing signed it out): no sign-in again.
        self.assertEqual((len(self.sign_ins()), len(self.sign_outs())), (1, 0))

    def test_the_end_of_a_window_signs_out_once_with_sign_out_at_end(self):
        for what, settings, sign_outs in (("on", {"CONNECT_WATCH_SIGN_OUT_AT_END": "1"}, 1),
                                          ("off", {"CONNECT_WATCH_SIGN_OUT_AT_END": "0"}, 0),
                                          ("unset", {}, 0)):
            with self.subTest(what):
                self.gateway.reset()
                self.gateway.handler = captive_gateway(self.probe)
                self.probe.cut()
                self.at(june(3, 7, 59))
                watch = self.watch(*self.sign_out_option(), interval="0.3",
                                   settings=self.hours("Mon 07:00-08:00", **settings))
                self.assertIsNotNone(watch.wait_for(CONNECTED), watch.text())
                self.at(june(3, 8, 0))
                self.assertIsNotNone(watch.wait_for("outside its hours until Mon 07:00"),
                                     watch.text())
                self.wait_for_clock(watch, reads=5)
                self.assertEqual((len(self.sign_ins()), len(self.sign_outs())), (1, sign_outs))
                self.assertEqual(watch.text().count(
                    "connect-watch: its hours ended at Mon 08:00: signing out"), sign_outs)
                self.assertEqual(self.probe.online, not sign_outs)
                watch.stop()

    def test_hours_says_whether_they_are_open_and_sends_nothing(self):
        rows = [("", june(3, 7, 30), (0, "open always\n")),
                ("Mon 07:00-08:00", june(3, 7, 30), (0, "open until Mon 08:00\n")),
                ("Mon 07:00-08:00", june(3, 8, 0), (1, "closed until Mon 07:00\n")),
                ("22:00-02:00", june(3, 23, 0), (0, "open until Tue 02:00\n")),
                ("bad", june(3, 7, 30), (78, "connect-watch: " + SUCH_AS % ("bad", "bad") + "\n"))]
        for hours, local, expected in rows:
            with self.subTest(hours=hours, at=local):
                self.at(local)
                self.assertEqual(self.probe_once(self.probe.url(), option="--hours",
                                                 **self.hours(hours)), expected)
        self.assertEqual((len(self.probe.probes), len(self.gateway.requests)), (0, 0))

    def test_it_refuses_what_it_cannot_do_and_sends_nothing(self):
        usage = "usage: connect-watch [-w] [--sign-out"
        sign_in = unit_command() + ["sign-in", self.connector]
        rows = [
            ("malformed hours", sign_in, self.hours("Mon 7-8"),
             (78, "connect-watch: " + SUCH_AS % ("7-8", "Mon 7-8"))),
            ("sign-out at end of 2", sign_in, self.hours("", CONNECT_WATCH_SIGN_OUT_AT_END="2"),
             (78, "connect-watch: CONNECT_WATCH_SIGN_OUT_AT_END must be 0 or 1: 2")),
            ("sign-out at end and no command", sign_in,
             self.hours("", CONNECT_WATCH_SIGN_OUT_AT_END="1"),
             (64, "connect-watch: CONNECT_WATCH_SIGN_OUT_AT_END is 1, but no --sign-out command"
                  " was given")),
            ("an empty sign-out", ["--sign-out", "--"] + sign_in, {}, (64, usage)),
            ("a sign-out without its end", ["--sign-out", "/bin/true"] + sign_in, {},
             (64, usage)),
            ("a sign-out and no sign-in", ["--sign-out", "/bin/true", "--"], {}, (64, usage)),
        ]
        for what, argv, settings, (status, said) in rows:
            with self.subTest(what):
                watch = self.watch_running(argv, settings=settings)
                self.assertEqual(watch.process.wait(PATIENCE), status)
                self.assertIsNotNone(watch.wait_for(said, timeout=5), watch.text())
        self.assertEqual((len(self.probe.probes), len(self.gateway.requests)), (0, 0))

    def test_the_commands_it_runs_get_its_interface(self):
        show = ["/bin/sh", "-c", 'echo "through [${CONNECT_INTERFACE-unset}]"; exit 78']
        for settings, said in (({"CONNECT_WATCH_INTERFACE": "lo"}, "through [lo]"),
                               ({}, "through [unset]")):
            with self.subTest(said):
                watch = self.watch_running(show, settings=settings)
                self.assertEqual(watch.process.wait(PATIENCE), 78)
                self.assertIsNotNone(watch.wait_for(said, timeout=5), watch.text())

    def test_the_probe_goes_through_its_interface(self):
        """Through a veth link of the test's namespace, 10.77.0.1: bound to
        it, the probe host's address on loopback is out of reach."""
        if not netns_available():
            self.skipTest("needs the test's network namespace (run-in-netns)")
        link = veth_link(self)
        everywhere = ProbeHost("0.0.0.0").start()
        self.addCleanup(everywhere.stop)
        everywhere.sign_in()
        on_loopback, on_link = everywhere.url("127.0.0.1"), everywhere.url("10.77.0.1")
        cannot = ("connect-watch: BusyBox's nc can't bind the probe to %s: it goes as the"
                  " routes send it (curl would bind it)\n" % link)
        if self.tool == "curl":
            rows = [("", on_loopback, (0, "online: HTTP 204 from " + on_loopback)),
                    ("lo", on_loopback, (0, "online: HTTP 204 from " + on_loopback)),
                    (link, on_link, (0, "online: HTTP 204 from " + on_link)),
                    (link, on_loopback, (1, "offline: no answer from " + on_loopback)),
                    ("connect-none", on_loopback, (1, "offline: no answer from " + on_loopback))]
        else:
            rows = [(link, on_loopback, (0, cannot + "connect-watch: online: HTTP 204 from " +
                                         on_loopback))]
        for interface, url, (status, said) in rows:
            with self.subTest(interface=interface, url=url):
                if not said.startswith("connect-watch: "):
                    said = "connect-watch: " + said
                self.assertEqual(self.probe_once(url, CONNECT_WATCH_INTERFACE=interface,
                                                 CONNECT_WATCH_PROBE_SECONDS="1"),
                                 (status, said + "\n"))


@unittest.skipIf(os.environ.get("CONNECT_EMULATOR"), "the router's probe is the script's own"
                 " and the same here as in the native build's tests")
class WatchHoursWithBusyBox(WatchHours):
    tool = "nc"


def veth_link(case):
    """A veth link of this namespace, up, 10.77.0.1/24 on its end; its name."""
    name = "connect-h%d" % (os.getpid() % 100000)
    subprocess.run(["ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"],
                   check=True)
    case.addCleanup(subprocess.run, ["ip", "link", "del", name])
    subprocess.run(["ip", "addr", "add", "10.77.0.1/24", "dev", name], check=True)
    for end in (name, name + "p"):
        subprocess.run(["ip", "link", "set", end, "up"], check=True)
    return name


def sleeps_of(pid):
    """The arguments of the sleeps the process runs now."""
    asked = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().decode().split("\0")
        except OSError:
            continue
        name, rest = stat[stat.find("(") + 1:stat.rfind(")")], stat[stat.rfind(")") + 2:]
        if name == "sleep" and rest.split()[1] == str(pid) and len(argv) > 1:
            asked.append(argv[1])
    return asked


if __name__ == "__main__":
    unittest.main()
