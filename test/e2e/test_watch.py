"""connect-watch as connect-watch.service runs it: the real script, its
sign-ins made by connect-unit and the real connector, against the test
gateway and a probe host that answers 204 only while the session the
gateway opened is on. The probe is made with curl, as on a Debian host, and
with BusyBox's nc and no curl, as on a router (test_watch_busybox.py).

Checks what the gateway and the probe host receive and when: a cut session
is healed within one interval, a session that is on costs the gateway
nothing, a refused password is sent once, a gateway out of reach and a fault
beyond the gateway are tried at growing waits, a probe host that hangs or
answers without end is cut short, SIGUSR1 signs in without a probe, and a
thousand cycles leave the watch's memory and open files as they were.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from captive import PROBE_SECONDS, SIGN_IN_SECONDS, ProbeHost, assert_waits, captive_gateway
from gateway import Response, simulated_gateway
from gateway_case import GatewayCase, assert_not_shown
from harness import PATIENCE, allowed, connect_bin, slower
from test_unit import unit_command

HERE = os.path.dirname(os.path.abspath(__file__))
WATCH = os.path.join(HERE, "..", "..", "linux", "watch", "connect-watch")
# The router scripts' library, whose rules the watch checks its settings by.
LIBRARY = os.path.join(HERE, "..", "..", "linux", "router", "connect.sh")
BUSYBOX = shutil.which("busybox")
PASSWORD = "pw 's3cr3t"
CONNECTED = ("Connected! Type: international; IP: 10.0.0.7; Connections: 2;"
             " Balance: 12.50 RMB")


class Watch:
    """A connect-watch process, its output lines as they come with the time
    each came."""

    def __init__(self, argv, env):
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.changed.notify_all()

    def wait_for(self, text, count=1, timeout=PATIENCE):
        """The time the count-th line holding text came, or None."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = [at for at, line in self.lines if text in line]
                if len(found) >= count:
                    return found[count - 1]
                if not self.changed.wait(deadline - time.monotonic()):
                    return None

    def text(self):
        with self.changed:
            return [line for _, line in self.lines]

    def times(self, text):
        """The times the lines holding text came."""
        with self.changed:
            return [at for at, line in self.lines if text in line]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class WatchHarness(GatewayCase):
    """Runs the watch with the probe made by `tool`: curl, or BusyBox's nc
    with nothing else on the PATH; `first_on_path`, a directory of commands
    put before the others (test_hours.py's clock)."""
    tool = "curl"
    first_on_path = None

    @classmethod
    def setUpClass(cls):
        if cls.tool == "nc" and not BUSYBOX:
            raise unittest.SkipTest("no busybox")
        super().setUpClass()
        cls.tmp = tempfile.mkdtemp(prefix="connect-watch-test.")
        cls.applets = os.path.join(cls.tmp, "busybox")
        if cls.tool == "nc":
            os.mkdir(cls.applets)
            for applet in subprocess.run([BUSYBOX, "--list"], capture_output=True,
                                         text=True).stdout.split():
                os.symlink(BUSYBOX, os.path.join(cls.applets, applet))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.probe = ProbeHost().start()
        self.addCleanup(self.probe.stop)
        self.gateway.handler = captive_gateway(self.probe)
        self.credentials = tempfile.mkdtemp(dir=self.tmp)
        self.set_password(PASSWORD)
        self.connector = connector_path(self.credentials)

    def set_password(self, text):
        with open(os.path.join(self.credentials, "password"), "w") as f:
            f.write(text + "\n")

    def shell(self, env):
        """The shell the watch runs in, env's PATH made the tool's."""
        shell = ["/bin/sh"]
        if self.tool == "nc":
            env["PATH"] = self.applets
            shell = [os.path.join(self.applets, "sh")]
        if self.first_on_path:
            env["PATH"] = self.first_on_path + ":" + env["PATH"]
        return shell

    def watch(self, *options, interval="0.5", longest="1800", probe_seconds="5", url=None,
              settings=()):
        env = dict(self.env(), CREDENTIALS_DIRECTORY=self.credentials, CONNECT_USER="123456",
                   CONNECT_WATCH_URL=url or self.probe.url(),
                   CONNECT_WATCH_INTERVAL=interval, CONNECT_WATCH_LONGEST=longest,
                   CONNECT_WATCH_PROBE_SECONDS=probe_seconds, **dict(settings))
        argv = (self.shell(env) + [WATCH] + list(options) + unit_command() +
                ["sign-in", self.connector])
        watch = Watch(argv, env)
        self.addCleanup(watch.stop)
        return watch

    def watch_running(self, command, interval="0.5", longest="1800", settings=()):
        """connect-watch with the sign-in command given."""
        env = dict(self.env(), CONNECT_WATCH_URL=self.probe.url(),
                   CONNECT_WATCH_INTERVAL=interval, CONNECT_WATCH_LONGEST=longest,
                   **dict(settings))
        watch = Watch(self.shell(env) + [WATCH] + command, env)
        self.addCleanup(watch.stop)
        return watch

    def probe_once(self, url, watch=WATCH, option="--probe", **settings):
        """connect-watch (at watch) --probe, or the option given, with the
        settings given: (status, its output)."""
        env = dict(self.env(), CONNECT_WATCH_URL=url, **settings)
        ran = subprocess.run(self.shell(env) + [watch, option], env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=PATIENCE)
        return ran.returncode, ran.stdout + ran.stderr

    def sign_ins(self):
        return [r for r in self.gateway.requests if r.form_value("cmd") == "open"]

    def wait_until(self, condition, watch):
        deadline = time.monotonic() + PATIENCE
        while not condition():
            self.assertLess(time.monotonic(), deadline, watch.text())
            time.sleep(0.02)

    def assertShowsNoPassword(self, watch):
        assert_not_shown([PASSWORD, "s3cr3t"], "\n".join(watch.text()))


class WatchCase(WatchHarness):

    def test_a_cut_session_is_healed_within_one_interval(self):
        watch = self.watch(interval="1")

        def checked():  # signed in, and a probe found the session on
            probes = self.probe.probes.snapshot()
            return probes and probes[-1].online
        self.wait_until(checked, watch)
        healed = []
        for _ in range(3):
            self.probe.cut()  # a whole interval before the next probe
            cut = time.monotonic()
            self.assertTrue(self.probe.wait_online(PATIENCE), watch.text())
            healed.append(time.monotonic() - cut)
            self.wait_until(checked, watch)
        made = len(self.probe.probes)
        self.wait_until(lambda: len(self.probe.probes) > made, watch)  # the wait after it
        self.assertEqual(len(self.sign_ins()), 4)
        # A probe the session answered is followed by the interval, one it
        # did not by a sign-in at once: each cut healed by the first probe
        # after it, within one interval and a sign-in.
        probes = self.probe.probes.snapshot()
        assert_waits(self, self.sign_ins(), probes,
                     lambda probe: (1.0, 0) if probe.online else (0, 1))
        self.assertIsNotNone(watch.wait_for(CONNECTED, count=4), watch.text())
        # Each sign-in starts as the probe that found the session off ends.
        said = watch.times("not signed in (HTTP 302 ")
        self.assertEqual(len(said), 4)
        for at, probe in zip(said, [probe for probe in probes if not probe.online]):
            self.assertLess(at - probe.at, allowed(PROBE_SECONDS))
        self.assertShowsNoPassword(watch)
        report("healed after a cut in %s s, one sign-in each" %
               ", ".join("%.2f" % s for s in healed))

    def test_each_line_of_its_own_names_the_account_it_is_given(self):
        """Of several watches in one log, each line says whose it is; with
        no account (or an empty one) the lines are the one watch's as ever.
        The connector's line is connect-unit's, not the watch's own."""
        url = self.probe.url()
        for account, about in ((None, ""), ("", ""), ("dorm_b", "account dorm_b: ")):
            with self.subTest(account=account):
                settings = {} if account is None else {"CONNECT_WATCH_ACCOUNT": account}
                self.gateway.reset()
                self.gateway.handler = captive_gateway(self.probe)
                self.probe.cut()
                watch = self.watch(settings=settings)
                self.assertIsNotNone(watch.wait_for(CONNECTED), watch.text())
                self.wait_until(lambda: self.probe.probes[-1].online, watch)
                watch.stop()
                self.assertEqual(watch.text(), [
                    "connect-watch: %schecking %s every 0.500 s" % (about, url),
                    "connect-watch: %snot signed in (HTTP 302 from %s): signing in" % (about, url),
                    CONNECTED])
                self.assertEqual(self.probe_once(url, **settings),
                                 (0, "connect-watch: %sonline: HTTP 204 from %s\n" % (about, url)))
                self.assertEqual(self.probe_once(url, CONNECT_WATCH_INTERVAL="0", **settings),
                                 (78, "connect-watch: %sCONNECT_WATCH_INTERVAL must be a number"
                                      " of seconds: 0\n" % about))

    def test_one_probe_says_what_it_got_and_sends_the_gateway_nothing(self):
        hanging = ProbeHost().start()
        self.addCleanup(hanging.stop)
        hanging.mode = "hang"
        url = self.probe.url()
        for what, probe_url, online, settings, expected in (
                ("signed out", url, False, {}, (1, "offline: HTTP 302 from " + url)),
                ("signed in", url, True, {}, (0, "online: HTTP 204 from " + url)),
                ("no answer", hanging.url(), False, {"CONNECT_WATCH_PROBE_SECONDS": "0.5"},
                 (1, "offline: no answer from " + hanging.url())),
                ("a bad setting", url, True, {"CONNECT_WATCH_INTERVAL": "0"},
                 (78, "CONNECT_WATCH_INTERVAL must be a number of seconds: 0"))):
            with self.subTest(what):
                if online:
                    self.probe.sign_in()
                else:
                    self.probe.cut()
                made = len(self.probe.probes)
                self.assertEqual(self.probe_once(probe_url, **settings),
                                 (expected[0], "connect-watch: %s\n" % expected[1]))
                self.assertEqual(len(self.probe.probes) - made, 0 if settings else 1)
        self.assertEqual(len(hanging.probes), 1)
        self.assertEqual(len(self.gateway.requests), 0)

    def test_a_probe_url_is_one_url_with_brackets_only_around_an_ipv6_address(self):
        """A pattern of hosts that a fetcher would glob is refused before any
        request; an IPv6 address in brackets is probed as one."""
        everywhere = ProbeHost("0.0.0.0").start()  # 127.0.0.1, .2 and .3 alike
        self.addCleanup(everywhere.stop)
        ipv6 = ProbeHost("::1").start()
        self.addCleanup(ipv6.stop)
        refused = "the probe URL may hold brackets only around an IPv6 address: "
        for what, host, url, expected in (
                ("a pattern of hosts", everywhere,
                 "http://127.0.0.[1-3]:%d/generate_204" % everywhere.port, (78, refused)),
                ("a pattern of ports", everywhere,
                 "http://127.0.0.1:[%d-%d]/generate_204" % (everywhere.port, everywhere.port + 1),
                 (78, refused)),
                ("a list of hosts", everywhere,
                 "http://{127.0.0.1,127.0.0.2}:%d/generate_204" % everywhere.port,
                 (78, "the probe URL must name a host and no user or password: ")),
                ("an IPv6 address", ipv6, "http://[::1]:%d/generate_204" % ipv6.port,
                 (0, "online: HTTP 204 from "))):
            with self.subTest(what):
                host.sign_in()
                made = len(host.probes)
                self.assertEqual(self.probe_once(url),
                                 (expected[0], "connect-watch: %s%s\n" % (expected[1], url)))
                self.assertEqual(len(host.probes) - made, 1 if expected[0] == 0 else 0)
        self.assertEqual(len(self.gateway.requests), 0)

    def test_each_setting_of_seconds_is_bounded(self):
        """Past its bound a setting is refused, however long: the shell's
        arithmetic would wrap a time of 2^64 ms around to 0.384 s."""
        for setting, most in (("CONNECT_WATCH_INTERVAL", "86400"),
                              ("CONNECT_WATCH_LONGEST", "86400"),
                              ("CONNECT_WATCH_PROBE_SECONDS", "60")):
            for value, taken in ((most, True), (most + ".000", True), ("00" + most, True),
                                 (most + ".001", False), (str(int(most) + 1), False),
                                 ("18446744073709552", False),
                                 ("99999999999999999999999", False)):
                with self.subTest(setting=setting, value=value):
                    self.probe.cut()
                    made = len(self.probe.probes)
                    status, said = self.probe_once(self.probe.url(), **{setting: value})
                    if taken:
                        self.assertEqual((status, len(self.probe.probes) - made), (1, 1), said)
                    else:
                        self.assertEqual((status, said), (78, "connect-watch: %s must be at most"
                                                          " %s seconds: %s\n" % (setting, most,
                                                                                  value)))
                        self.assertEqual(len(self.probe.probes), made)

    def test_installed_it_checks_by_the_library_installed_with_it(self):
        """As cmake installs the two under a prefix, libexec/connect/ and
        lib/connect/, away from the source tree; with no library to be found
        it ends at once and says so."""
        prefix = tempfile.mkdtemp(dir=self.tmp)
        for directory in ("libexec", "lib"):
            os.makedirs(os.path.join(prefix, directory, "connect"))
        watch = shutil.copy(WATCH, os.path.join(prefix, "libexec", "connect"))
        library = shutil.copy(LIBRARY, os.path.join(prefix, "lib", "connect"))
        url = self.probe.url()
        self.probe.cut()
        rows = [("a setting it takes", {}, (1, "offline: HTTP 302 from " + url)),
                ("one it refuses", {"CONNECT_WATCH_INTERVAL": "0"},
                 (78, "CONNECT_WATCH_INTERVAL must be a number of seconds: 0"))]
        for what, settings, expected in rows:
            with self.subTest(what):
                self.assertEqual(self.probe_once(url, watch, **settings),
                                 (expected[0], "connect-watch: %s\n" % expected[1]))
        os.remove(library)
        # A router's is at /lib/functions/connect.sh, which would be found.
        if not os.path.exists("/lib/functions/connect.sh"):
            made = len(self.probe.probes)
            self.assertEqual(self.probe_once(url, watch),
                             (69, "connect-watch: no connect.sh in ../../lib/connect,"
                                  " /lib/functions or the source tree\n"))
            self.assertEqual(len(self.probe.probes), made)

    def test_while_signed_in_the_gateway_gets_nothing(self):
        self.probe.sign_in()
        watch = self.watch(interval="0.1")
        self.wait_until(lambda: len(self.probe.probes) >= 30, watch)
        assert_waits(self, self.sign_ins(), self.probe.probes.snapshot(), lambda probe: (0.1, 0))
        self.assertEqual(len(self.gateway.requests), 0)
        self.assertEqual(len(watch.text()), 1, watch.text())  # its first line alone
        head = self.probe.probes[0].head.decode()
        self.assertTrue(head.startswith("GET /generate_204 HTTP/1.1\r\n"), head)
        self.assertNotIn("authorization", head.lower())
        self.assertNotIn("cookie", head.lower())

    def test_a_refused_password_is_sent_once(self):
        self.set_password("wrong")
        for options in ([], ["-w"]):
            with self.subTest(options=options):
                self.gateway.reset()
                self.gateway.handler = captive_gateway(self.probe)
                watch = self.watch(*options, interval="0.2")
                refused = watch.wait_for("the gateway refused the sign-in")
                self.assertIsNotNone(refused, watch.text())
                if options:
                    time.sleep(2)  # ten intervals
                    self.assertIsNone(watch.process.poll())
                else:
                    self.assertEqual(watch.process.wait(PATIENCE), 77)
                self.assertEqual(len(self.sign_ins()), 1)
                self.assertEqual(watch.text().count("wrong password"), 1)

    def test_unconfigured_it_sends_nothing_to_the_gateway(self):
        os.remove(os.path.join(self.credentials, "password"))
        watch = self.watch(interval="0.2")
        self.assertEqual(watch.process.wait(PATIENCE), 78)
        self.assertEqual(len(self.gateway.requests), 0)
        self.assertIn("connect-watch: not configured, nothing sent: not trying again until"
                      " restarted or reconfigured", watch.text())

    def test_a_sign_in_that_ends_otherwise_is_said_so_and_tried_again_later(self):
        # Such as the router's sign-in when another one held the lock.
        line = "the sign-in ended with status 73: next try in "
        watch = self.watch_running(["/bin/sh", "-c", "exit 73"], interval="0.2", longest="0.8")
        self.assertIsNotNone(watch.wait_for(line, count=4), watch.text())
        waits = [text.split(line)[1] for text in watch.text() if line in text]
        self.assertEqual(waits[:4], ["0.200 s", "0.400 s", "0.800 s", "0.800 s"])
        self.assertNotIn("the gateway was not reached", "\n".join(watch.text()))

    def test_a_gateway_out_of_reach_or_a_fault_beyond_it_makes_the_waits_grow(self):
        rows = [
            ("out of reach", lambda request: Response(fault="drop"),
             "the gateway was not reached: next try in "),
            ("beyond the gateway", simulated_gateway,  # signed in, the probe still fails
             "the fault is beyond the gateway; next check in "),
        ]
        for what, handler, line in rows:
            with self.subTest(what):
                self.gateway.reset()
                self.gateway.handler = handler
                probes = len(self.probe.probes)
                watch = self.watch(interval="0.2", longest="0.8")
                self.assertIsNotNone(watch.wait_for(line, count=5), watch.text())
                waits = [text.split(line)[1] for text in watch.text() if line in text]
                self.assertEqual(waits[:5], ["0.200 s", "0.400 s", "0.800 s", "0.800 s",
                                             "0.800 s"])
                watch.stop()
                # Each try is a probe, then a sign-in, then the wait it said;
                # a sign-in the gateway took is checked by a probe at once.
                stated = [float(wait.split()[0]) for wait in waits[:4]]
                if what == "out of reach":
                    schedule = [(wait, 1) for wait in stated]
                else:
                    schedule = [step for wait in stated for step in ((0, 1), (wait, 0))]
                made = self.probe.probes[probes:]
                self.assertGreater(len(made), len(schedule), watch.text())
                assert_waits(self, self.sign_ins(), made[:len(schedule) + 1], schedule)
                tries = len([text for text in watch.text() if text.endswith("): signing in")])
                self.assertEqual(len(self.sign_ins()), tries)
                times = [p.at for p in made][::len(schedule) // len(stated)]
                report("%s: tries %s s apart" % (what, ", ".join(
                    "%.2f" % (b - a) for a, b in zip(times, times[1:5]))))

    def test_a_probe_host_that_hangs_or_answers_without_end_is_cut_short(self):
        for mode in ("hang", "endless"):
            with self.subTest(mode):
                self.gateway.reset()
                probe = ProbeHost().start()
                self.addCleanup(probe.stop)
                probe.mode = mode
                self.gateway.handler = captive_gateway(probe)
                start = time.monotonic()
                watch = self.watch(interval="30", probe_seconds="1", url=probe.url())
                # curl reads on until its time is up; nc's reader stops
                # after the status line.
                signing_in = watch.wait_for("): signing in")
                self.assertIsNotNone(signing_in, watch.text())
                self.assertIsNotNone(watch.wait_for(CONNECTED), watch.text())
                if mode == "hang":
                    self.assertIn("no answer from", watch.text()[1])
                    self.assertGreaterEqual(signing_in - start, 1.0)
                # Cut short at the probe's own time, not the default 5 s.
                took = signing_in - probe.probes[0].at
                self.assertLess(took, 1.0 + allowed(PROBE_SECONDS))
                self.assertEqual(len(self.sign_ins()), 1)
                report("a probe host that does %s: cut after %.2f s" % (mode, took))

    def test_sigusr1_signs_in_at_once_without_a_probe(self):
        self.probe.sign_in()
        watch = self.watch(interval="300")
        # The first probe found the session on, and the watch waits.
        self.wait_until(lambda: len(self.probe.probes) and sleeping(watch.process.pid), watch)
        probes = len(self.probe.probes)
        sent = time.monotonic()
        watch.process.send_signal(signal.SIGUSR1)
        signed_in = watch.wait_for(CONNECTED)
        self.assertIsNotNone(signed_in, watch.text())
        # At once, not when the interval is over.
        self.assertLess(signed_in - sent, allowed(PROBE_SECONDS) +
                        allowed(SIGN_IN_SECONDS, client=True))
        self.assertIn("connect-watch: the system's connectivity check found a login page:"
                      " signing in", watch.text())
        self.assertEqual(len(self.sign_ins()), 1)
        self.assertLessEqual(len(self.probe.probes), probes + 1)  # one, to check the sign-in

    @unittest.skipIf(slower(), "the soak measures the watch, which runs as it does in the"
                     " native build's tests; here only the connector is slower")
    def test_a_thousand_cycles_keep_memory_and_open_files_flat(self):
        self.probe.sign_in()
        watch = self.watch(interval="0.01")
        pid = watch.process.pid
        windows = {}  # cycle: [(resident KiB, open files)], sampled at any point of a cycle
        cuts = 0
        # A guard against a watch that stops cycling, not a bound on its
        # speed: a loaded machine takes minutes for the thousand.
        deadline = time.monotonic() + 600
        while len(self.probe.probes) < 1000 and time.monotonic() < deadline:
            count = len(self.probe.probes)
            window = 20 if 20 <= count < 60 else 990 if count >= 990 else None
            if window and len(windows.setdefault(window, [])) < 20:
                windows[window].append((rss_kib(pid), open_files(pid)))
            if count // 50 > cuts:  # every 50th cycle, a cut to heal
                cuts += 1
                self.probe.cut()
            time.sleep(0.002)
        self.assertGreaterEqual(len(self.probe.probes), 1000)
        start, end = windows[20], windows[990]
        # A cycle opens a pipe or two for a moment; what stays open between
        # cycles is the fewest seen.
        self.assertEqual(min(f for _, f in end), min(f for _, f in start), windows)
        self.assertLessEqual(max(f for _, f in end), max(f for _, f in start) + 1, windows)
        self.assertLessEqual(max(m for m, _ in end), max(m for m, _ in start) + 64, windows)
        self.assertGreaterEqual(len(self.sign_ins()), 15)
        self.assertIsNone(watch.process.poll())
        report("%d cycles, %d sign-ins: resident %d -> %d KiB, open files at rest %d -> %d"
               % (len(self.probe.probes), len(self.sign_ins()), max(m for m, _ in start),
                  max(m for m, _ in end), min(f for _, f in start), min(f for _, f in end)))


def connector_path(directory):
    """The connector as connect-unit starts it: a cross build's through a
    script that runs it under qemu-user."""
    emulator = os.environ.get("CONNECT_EMULATOR")
    if not emulator:
        return connect_bin()
    script = os.path.join(directory, "connect")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nexec %s -0 connect %s "$@"\n' % (emulator, connect_bin()))
    os.chmod(script, 0o700)
    return script


def sleeping(pid):
    """Whether a sleep that the process started runs: the watch waits."""
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name, rest = stat[stat.find("(") + 1:stat.rfind(")")], stat[stat.rfind(")") + 2:]
        if name == "sleep" and rest.split()[1] == str(pid):
            return True
    return False


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def open_files(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def report(text):
    print("  figures: " + text, flush=True)


if __name__ == "__main__":
    unittest.main()
