"""What other processes can learn of a password while a run holds it: the
command line no longer shows -p values, no core file is written, and
processes of the same user can't trace the run."""

import fcntl
import os
import pty
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

from gateway import simulated_gateway
from gateway_case import GatewayCase
from harness import PATIENCE, connect_command

SECRET = "Zq7 sec&ret"
EMULATED = bool(os.environ.get("CONNECT_EMULATOR"))
# Tries to trace the process named by argv[1]; exits 0 when allowed.
TRACE = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
pid = int(sys.argv[1])
if libc.ptrace(16, pid, 0, 0) != 0:  # PTRACE_ATTACH
    sys.exit(ctypes.get_errno())
os.waitpid(pid, 0)
libc.ptrace(17, pid, 0, 0)  # PTRACE_DETACH
"""


class HeldRun(GatewayCase):
    """The gateway holds its answer back until the test lets it go, so the
    test looks at a run that has sent the password and still holds it."""

    def setUp(self):
        super().setUp()
        self.hold()

    def hold(self):
        """A fresh gateway whose answers wait for self.release."""
        self.gateway.reset()
        release = self.release = threading.Event()
        self.addCleanup(release.set)

        def held(request):
            release.wait(PATIENCE)
            return simulated_gateway(request)

        self.gateway.handler = held

    def start(self, args, env=None, **popen):
        """Starts the connector; a run as another user gets an emulator it
        may execute, as a toolchain's own lives in its owner's cache."""
        argv, executable = connect_command(args)
        if EMULATED and "user" in popen:
            argv[0] = readable_copy(shutil.which(argv[0]), 0o755)
            self.addCleanup(shutil.rmtree, os.path.dirname(argv[0]))
        popen.setdefault("stdin", subprocess.DEVNULL)
        popen.setdefault("stdout", subprocess.PIPE)
        proc = subprocess.Popen(argv, executable=executable, env=env or self.env(), **popen)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def wait_for_request(self, proc):
        deadline = time.monotonic() + PATIENCE
        while len(self.gateway.requests) == 0:
            if time.monotonic() > deadline or proc.poll() is not None:
                self.fail("the request never arrived; status %r" % proc.poll())
            time.sleep(0.02)

    def sent_password(self):
        return self.only_request().form_value("password")


@unittest.skipIf(EMULATED, "the emulator's own command line holds the arguments as given")
class CommandLine(HeldRun):
    def test_password_values_are_blank_while_the_run_goes_on(self):
        for args, wiped in (
                (["-u", "123456", "-p", SECRET, "-c"], {3}),
                (["-u", "123456", "-p=" + SECRET], {2}),
                (["--p", "first-try", "-u", "123456", "--p=" + SECRET, "-g"], {1, 4}),
                (["-u", "-p", "-p", SECRET], {3})):
            with self.subTest(args=args):
                self.hold()
                proc = self.start(args)
                self.wait_for_request(proc)
                with open("/proc/%d/cmdline" % proc.pid, "rb") as f:
                    shown = f.read()
                self.release.set()
                out, _ = proc.communicate(timeout=PATIENCE)
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(self.sent_password(), SECRET)
                self.assertEqual(shown, expected_cmdline(proc.args, args, wiped))
                self.assertNotIn(SECRET.encode(), shown)


def expected_cmdline(argv, args, wiped):
    """argv as /proc shows it, with the value parts of args[i] for i in
    wiped turned to zero bytes."""
    shown = [a.encode() for a in argv[:len(argv) - len(args)]]
    for i, arg in enumerate(args):
        name, equals, value = arg.partition("=")
        if i not in wiped:
            shown.append(arg.encode())
        elif equals:
            shown.append((name + "=").encode() + b"\0" * len(value.encode()))
        else:
            shown.append(b"\0" * len(arg.encode()))
    return b"\0".join(shown) + b"\0"


@unittest.skipIf(EMULATED, "qemu-user writes the guest's core itself, whatever the guest asks")
class CoreDump(HeldRun):
    def test_quit_key_during_the_exchange_leaves_no_core(self):
        ran = []
        for name, args in (("a dumpable process, to show cores are written", None),
                           ("given password", ["-u", "123456", "-p", SECRET]),
                           ("typed password", ["-u", "123456"])):
            with self.subTest(name):
                self.hold()
                ran.append(self.quit_during_exchange(args))
        (control_dumped, control_files), *runs = ran
        if not control_dumped:
            self.skipTest("this machine writes no core files (core_pattern %r)" % core_pattern())
        if not core_pattern().startswith("|"):
            self.assertTrue(control_files, "a core was written, but elsewhere")
        self.assertEqual(runs, [(False, [])] * 2)

    def quit_during_exchange(self, args):
        """Ends a run (args None: a sleep) with the quit key while it waits
        for the gateway; returns (a core was dumped, files left in its
        working directory that hold the password, or any files for the
        sleep)."""
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        popen = dict(stdin=slave, stdout=slave, stderr=slave, cwd=directory.name,
                     start_new_session=True, preexec_fn=dumping_on_terminal)
        if args is None:
            proc = subprocess.Popen(["sleep", "60"], **popen)  # returns once sleep runs
        else:
            proc = self.start(args, **popen)
            if "-p" not in args:
                wait_for_hidden_input(slave)
                os.write(master, SECRET.encode() + b"\n")
            self.wait_for_request(proc)
            self.assertEqual(self.sent_password(), SECRET)
        os.close(slave)
        os.write(master, b"\x1c")
        _, status = os.waitpid(proc.pid, 0)
        proc.returncode = -os.WTERMSIG(status)  # reaped here, for the core flag
        self.assertEqual(proc.returncode, -signal.SIGQUIT)
        files = [os.path.join(directory.name, f) for f in os.listdir(directory.name)]
        if args is not None:
            files = [f for f in files if SECRET.encode() in open(f, "rb").read()]
        return os.WCOREDUMP(status), files


def dumping_on_terminal():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY,) * 2)


def wait_for_hidden_input(fd, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while termios.tcgetattr(fd)[3] & termios.ECHO:
        if time.monotonic() > deadline:
            raise AssertionError("echo never went off")
        time.sleep(0.01)


def core_pattern():
    with open("/proc/sys/kernel/core_pattern") as f:
        return f.read().strip()


class Tracing(HeldRun):
    """A run as an unprivileged user, and another process of that user: the
    run.s /proc files belong to root and it can't be traced, where a sleep of
    the same user is owned by the user and can be."""

    def env_for_anyone(self):
        """The test CA lives where only its owner can read it."""
        bundle = readable_copy(self.pki.bundle)
        self.addCleanup(shutil.rmtree, os.path.dirname(bundle))
        return self.env(SSL_CERT_FILE=bundle, SSL_CERT_DIR="/nonexistent")

    def test_the_same_user_can_not_trace_a_run(self):
        uid = 65534 if os.getuid() == 0 else os.getuid()
        sleeper = subprocess.Popen(["sleep", "60"], user=uid)
        self.addCleanup(sleeper.kill)
        run = self.start(["-u", "123456", "-p", SECRET, "-c"], self.env_for_anyone(), user=uid)
        self.wait_for_request(run)
        seen = {name: (os.stat("/proc/%d/status" % proc.pid).st_uid, traced(proc.pid, uid))
                for name, proc in (("sleep", sleeper), ("run", run))}
        self.release.set()
        run.communicate(timeout=PATIENCE)
        self.assertEqual(run.returncode, 0)
        if seen["sleep"][1] != 0:
            self.skipTest("this machine lets no process trace another (errno %d)" % seen["sleep"][1])
        self.assertEqual(seen, {"sleep": (uid, 0), "run": (0, 1)})  # 1: EPERM


def readable_copy(path, mode=0o644):
    """A copy of `path` that every user may read, with `mode`."""
    directory = tempfile.mkdtemp()
    os.chmod(directory, 0o755)
    copy = shutil.copy(path, directory)
    os.chmod(copy, mode)
    return copy


def traced(pid, uid):
    """0 when a process of `uid` may trace `pid`, else its errno."""
    return subprocess.run([sys.executable, "-c", TRACE, str(pid)], user=uid).returncode


if __name__ == "__main__":
    unittest.main()
