"""The password prompt on a real pseudo-terminal: hidden input, settings put
back afterwards and after a signal, and what a typed answer turns into."""

import fcntl
import os
import pty
import re
import resource
import select
import shlex
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from gateway_case import GatewayCase, assert_not_shown, given_passwords
from harness import PATIENCE, connect_bin, connect_command, start_gateway
from pki import make_pki
from usage_text import usage

BIN = connect_bin()
LFLAG, IFLAG, OFLAG = 3, 0, 1
# qemu-user (a cross build's CONNECT_EMULATOR) reports on its stderr, here the
# terminal, a guest that a core-dumping signal ended.
QEMU_QUIT_REPORT = b"qemu: uncaught target signal 3 (Quit) - core dumped\n"


class Terminal:
    """The connector running on a fresh pseudo-terminal as its controlling
    terminal. Output post-processing and CR mapping start off, so that the
    bytes read are the bytes written and the prompt's own setting shows.
    finish() fails if anything typed, or a password given in `args`, shows."""

    def __init__(self, args, env, prepare=lambda: None, pass_fds=()):
        self.master, self.slave = pty.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[OFLAG] &= ~termios.OPOST
        attrs[IFLAG] &= ~termios.ICRNL
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.before = termios.tcgetattr(self.slave)
        self.secrets = [password.encode() for password in given_passwords(args)]
        argv, executable = connect_command(args)
        self.proc = subprocess.Popen(
            argv, executable=executable, stdin=self.slave, stdout=self.slave, stderr=self.slave,
            env=env, start_new_session=True, pass_fds=pass_fds,
            preexec_fn=lambda: (self.become_controlled(), prepare()))
        self.output = b""

    @staticmethod
    def become_controlled():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # the quit key dumps core

    def settings(self):
        return termios.tcgetattr(self.slave)

    def wait_for_hidden_input(self, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while self.settings()[LFLAG] & termios.ECHO:
            if time.monotonic() > deadline:
                raise AssertionError("echo never went off; output %r" % self.read())
            time.sleep(0.01)
        return self.settings()

    def type(self, data):
        # What lies between control keys and white space is typed text.
        self.secrets += re.split(rb"[\x00-\x20\x7f]+", data)
        os.write(self.master, data)

    def read(self, wait=0.0):
        while select.select([self.master], [], [], wait)[0]:
            self.output += os.read(self.master, 65536)
        return self.output

    def finish(self, timeout=PATIENCE):
        code = self.proc.wait(timeout=timeout)
        self.read(0.2)
        # The session leader's exit hung up the slave side; the master still
        # sees the terminal's settings.
        after = termios.tcgetattr(self.master)
        os.close(self.master)
        os.close(self.slave)
        assert_not_shown(self.secrets, self.output)
        return code, self.output, after


# Signals whose default action ends the program, beyond the four above. qemu
# reports those its guest would dump core for.
ENDING = [signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE, signal.SIGVTALRM,
          signal.SIGPROF, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGIO, signal.SIGPWR,
          signal.SIGSYS, signal.SIGSTKFLT, signal.SIGTRAP, signal.SIGABRT, signal.SIGBUS,
          signal.SIGFPE, signal.SIGILL, signal.SIGSEGV]
QEMU_CORE_SIGNALS = {signal.SIGQUIT, signal.SIGTRAP, signal.SIGABRT, signal.SIGBUS,
                     signal.SIGFPE, signal.SIGILL, signal.SIGSEGV}
# qemu-user maps the guest's real-time signals onto other host numbers.
REAL_TIME = [] if os.environ.get("CONNECT_EMULATOR") else [signal.SIGRTMIN, signal.SIGRTMAX]
SHELL_PROMPT = b"shell$ "


# qemu gives the guest's number of a signal, which on MIPS Linux is not
# always the host's.
MIPS_NUMBERS = {signal.SIGBUS: 10}


def qemu_report(sig):
    emulator = os.path.basename(os.environ.get("CONNECT_EMULATOR", "").split(" ")[0])
    if not (emulator and sig in QEMU_CORE_SIGNALS):
        return b""
    number = MIPS_NUMBERS.get(sig, sig) if emulator.startswith("qemu-mips") else sig
    return b"qemu: uncaught target signal %d (%s) - core dumped\n" % (
        number, signal.strsignal(sig).encode())


def qemu_keeps_sigabrt():
    """Whether the emulator takes a SIGABRT sent to it for its own abort, as
    qemu does from 8.1 on, so that the guest never gets it."""
    emulator = os.environ.get("CONNECT_EMULATOR", "").split(" ")[0]
    if not emulator:
        return False
    said = subprocess.run([emulator, "--version"], capture_output=True, text=True).stdout
    found = re.search(r"version (\d+)\.(\d+)", said)
    return bool(found) and (int(found.group(1)), int(found.group(2))) >= (8, 1)


class Shell:
    """An interactive shell with job control on a fresh pseudo-terminal, as
    a user has it: commands are typed, the screen is what the master reads."""

    def __init__(self, argv, env):
        self.master, self.slave = pty.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[OFLAG] &= ~termios.OPOST
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        env = dict(env, PS1=SHELL_PROMPT.decode(), ENV="")
        self.proc = subprocess.Popen(argv, stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, env=env, start_new_session=True,
                                     preexec_fn=Terminal.become_controlled)
        self.screen = b""
        self.wait_for(SHELL_PROMPT)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def wait_for(self, text, count=1, timeout=PATIENCE):
        """Reads the screen until `text` has appeared `count` times."""
        deadline = time.monotonic() + timeout
        while self.screen.count(text) < count:
            if time.monotonic() > deadline:
                raise AssertionError("%r never showed; screen %r" % (text, self.screen))
            if select.select([self.master], [], [], 0.05)[0]:
                self.screen += os.read(self.master, 65536)

    def wait_for_echo(self, on, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while bool(self.settings()[LFLAG] & termios.ECHO) != on:
            if time.monotonic() > deadline:
                raise AssertionError("echo never went %s; screen %r" %
                                     ("on" if on else "off", self.screen))
            time.sleep(0.01)

    def type(self, data):
        os.write(self.master, data)

    def close(self):
        self.type(b"exit\n")
        self.proc.wait(timeout=PATIENCE)
        os.close(self.master)
        os.close(self.slave)


def child_of(pid):
    """The one process that `pid` started."""
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        (child,) = f.read().split()
    return int(child)


class Prompt(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.setup = start_gateway(make_pki(cls.tmp.name))

    @classmethod
    def tearDownClass(cls):
        cls.setup.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.setup.gateway.reset()

    def test_hidden_answer_is_trimmed_and_sent(self):
        term = Terminal(["-u", "123456"], self.setup.env())
        hidden = term.wait_for_hidden_input()
        self.assertTrue(hidden[LFLAG] & termios.ICANON)
        self.assertTrue(hidden[LFLAG] & termios.ISIG)
        self.assertTrue(hidden[IFLAG] & termios.ICRNL)
        term.type(b"  p&w =d\t\r")
        code, out, after = term.finish()
        self.assertEqual(code, 0)
        self.assertEqual(out, b"Enter Password: Connected! Type: international; IP: 10.0.0.7;"
                              b" Connections: 2; Balance: 12.50 RMB\n")
        self.assertEqual(after, term.before)
        (request,) = self.setup.gateway.requests
        self.assertEqual(request.form_value("password"), "p&w =d")

    def test_terminal_line_editing_applies(self):
        term = Terminal(["-u", "123456", "-c"], self.setup.env())
        term.wait_for_hidden_input()
        term.type(b"wrongX\x7f\x7f\x7f\x7f\x7f\x7fsecret\n")
        code, out, _ = term.finish()
        self.assertEqual((code, out), (0, b"Enter Password: All connections disconnected!\n"))
        self.assertEqual(self.setup.gateway.requests[0].form_value("password"), "secret")

    def test_pasted_password_and_the_terminal_line_limit(self):
        # A terminal line holds 4095 bytes and its newline; the terminal drops
        # what is pasted past that before the connector reads the line, so
        # the password sent is cut where the terminal cut it.
        pasted = bytes(0x21 + i * 7 % 94 for i in range(6000))
        for size in (4095, 4096, 6000):
            with self.subTest(size=size):
                self.setup.gateway.reset()
                term = Terminal(["-u", "123456", "-c"], self.setup.env())
                term.wait_for_hidden_input()
                term.type(pasted[:size] + b"\n")
                code, out, after = term.finish()
                self.assertEqual((code, out), (0, b"Enter Password: All connections disconnected!\n"))
                self.assertEqual(after, term.before)
                (request,) = self.setup.gateway.requests
                self.assertEqual(request.form_value("password"), pasted[:4095].decode())

    def test_empty_answers_lead_to_usage(self):
        for typed in (b"   \t \n", b"\x04", b"\n"):
            with self.subTest(typed=typed):
                term = Terminal(["-u", "123456"], self.setup.env())
                term.wait_for_hidden_input()
                term.type(typed)
                code, out, after = term.finish()
                self.assertEqual((code, out), (0, b"Enter Password: " + usage(BIN)))
                self.assertEqual(after, term.before)
        self.assertEqual(len(self.setup.gateway.requests), 0)

    def test_signals_restore_the_terminal_and_end_the_program(self):
        for name, send in (("interrupt key", lambda t: t.type(b"\x03")),
                           ("quit key", lambda t: t.type(b"\x1c")),
                           ("SIGTERM", lambda t: t.proc.send_signal(signal.SIGTERM)),
                           ("SIGHUP", lambda t: t.proc.send_signal(signal.SIGHUP))):
            with self.subTest(signal=name):
                term = Terminal(["-u", "123456"], self.setup.env())
                term.wait_for_hidden_input()
                term.type(b"half")
                send(term)
                code, out, after = term.finish()
                expected = {"interrupt key": signal.SIGINT, "quit key": signal.SIGQUIT,
                            "SIGTERM": signal.SIGTERM, "SIGHUP": signal.SIGHUP}[name]
                self.assertEqual(code, -expected)
                report = QEMU_QUIT_REPORT if (expected == signal.SIGQUIT and
                                              os.environ.get("CONNECT_EMULATOR")) else b""
                self.assertEqual(out, b"Enter Password: " + report)
                self.assertEqual(after, term.before)
        self.assertEqual(len(self.setup.gateway.requests), 0)

    def test_every_ending_signal_restores_the_terminal(self):
        for sig in ENDING + REAL_TIME:
            with self.subTest(signal=sig):
                if sig == signal.SIGABRT and qemu_keeps_sigabrt():
                    self.skipTest("qemu keeps a SIGABRT sent to it for itself")
                term = Terminal(["-u", "123456"], self.setup.env())
                term.wait_for_hidden_input()
                term.type(b"half")
                term.proc.send_signal(sig)
                code, out, after = term.finish()
                self.assertEqual(code, -sig)
                self.assertEqual(out, b"Enter Password: " + qemu_report(sig))
                self.assertEqual(after, term.before)
        self.assertEqual(len(self.setup.gateway.requests), 0)

    def test_ignored_signals_stay_ignored(self):
        for sig in (signal.SIGTSTP, signal.SIGHUP, signal.SIGUSR1, signal.SIGALRM):
            with self.subTest(signal=sig):
                self.setup.gateway.reset()
                ignoring = lambda sig=sig: signal.signal(sig, signal.SIG_IGN)
                term = Terminal(["-u", "123456", "-c"], self.setup.env(), ignoring)
                term.wait_for_hidden_input()
                term.type(b"qx7")
                term.proc.send_signal(sig)
                time.sleep(0.2)
                self.assertFalse(term.settings()[LFLAG] & termios.ECHO)
                term.type(b"zk9\n")
                code, out, after = term.finish()
                self.assertEqual((code, out), (0, b"Enter Password: All connections disconnected!\n"))
                self.assertEqual(after, term.before)
                self.assertEqual(self.setup.gateway.requests[0].form_value("password"), "qx7zk9")

    def test_a_password_half_typed_when_a_signal_ends_the_program_is_dropped(self):
        # Left in the terminal's input, it would be the shell's next command
        # line, shown as it is read.
        sh = Shell(["dash", "-i"], self.setup.env())
        argv, _ = connect_command(["-u", "123456"])
        sh.type(shlex.join(argv).encode() + b"\n")
        sh.wait_for(b"Enter Password: ")
        sh.wait_for_echo(False)
        sh.type(b"half")
        os.kill(child_of(sh.proc.pid), signal.SIGTERM)
        sh.wait_for(SHELL_PROMPT, 2)
        sh.type(b"echo after\n")
        sh.wait_for(SHELL_PROMPT, 3)
        sh.close()
        assert_not_shown([b"half"], sh.screen)
        self.assertIn(b"shell$ echo after\nafter\n", sh.screen)
        self.assertEqual(len(self.setup.gateway.requests), 0)

    def test_stopped_at_the_prompt_and_brought_back(self):
        # dash leaves the terminal as a stopped job left it; bash puts its own
        # settings back, and a job brought back has to hide the input again.
        for shell in (["dash", "-i"], ["bash", "--norc", "--noprofile", "--noediting", "-i"]):
            with self.subTest(shell=shell[0]):
                self.setup.gateway.reset()
                sh = Shell(shell, self.setup.env())
                before = sh.settings()
                argv, _ = connect_command(["-u", "123456", "-c"])
                sh.type(shlex.join(argv).encode() + b"\n")
                sh.wait_for(b"Enter Password: ")
                sh.wait_for_echo(False)
                sh.type(b"half")
                sh.type(b"\x1a")  # Ctrl-Z
                sh.wait_for(SHELL_PROMPT, 2)
                self.assertEqual(sh.settings(), before)
                sh.type(b"fg\n")
                sh.wait_for(SHELL_PROMPT + b"fg\n")  # the shell's input shows again
                sh.wait_for_echo(False)
                sh.wait_for(b"Enter Password: ", 2)
                sh.type(b"s3cr3t\n")
                sh.wait_for(b"All connections disconnected!\n")
                sh.wait_for(SHELL_PROMPT, 3)
                self.assertEqual(sh.settings(), before)
                sh.close()
                assert_not_shown([b"half", b"s3cr3t"], sh.screen)
                (request,) = self.setup.gateway.requests
                self.assertEqual(request.form_value("password"), "s3cr3t")

    def test_given_password_is_not_prompted_for(self):
        term = Terminal(["-u", "123456", "-p", "pw"], self.setup.env())
        code, out, _ = term.finish()
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith(b"Connected! "), out)


CONNECTED = b"Connected! Type: international; IP: 10.0.0.7; Connections: 2; Balance: 12.50 RMB\n"
NO_SUCH_FD = 1000  # above any descriptor a test run holds open


class HandedPassword(GatewayCase):
    """The password on the descriptor CONNECT_PASSWORD_FD names, as a script
    hands it over: read as the prompt reads an answer, with no prompt."""

    def handed(self, args, data, name=None, stdin=False):
        """Runs the connector with `data` in a file on a descriptor, named by
        CONNECT_PASSWORD_FD (its own number, or `name`), or its standard
        input with `stdin`; returns (exit status, stdout, stderr, how far
        the run read the file) and the descriptor's number."""
        with tempfile.TemporaryFile() as handed:
            handed.write(data)
            handed.seek(0)
            fd = 0 if stdin else handed.fileno()
            env = self.env(CONNECT_PASSWORD_FD=str(fd) if name is None else name)
            argv, executable = connect_command(args)
            result = subprocess.run(argv, executable=executable, env=env,
                                    stdin=handed if stdin else subprocess.DEVNULL,
                                    pass_fds=() if stdin else (fd,), capture_output=True,
                                    timeout=PATIENCE)
            return (result.returncode, result.stdout, result.stderr, handed.tell()), fd

    def sent(self):
        return [(r.form_value("cmd"), r.form_value("password"))
                for r in self.gateway.requests]

    def test_the_line_on_the_descriptor_is_sent(self):
        for what, args, data, stdin, out, sent, read in (
                ("trimmed as an answer", ["-u", "123456"], b"  p&w =d\t\r\n", False, CONNECTED,
                 [("open", "p&w =d")], 11),
                ("the end of input ends the line", ["-u", "123456"], b"pw", False, CONNECTED,
                 [("open", "pw")], 2),
                ("what follows stays unread", ["-u", "123456"], b"first\nsecond\n", False,
                 CONNECTED, [("open", "first")], 6),
                ("on standard input", ["-u", "123456", "-g"], b"s3cr3t\n", True, CONNECTED,
                 [("open", "s3cr3t")], 7),
                ("all of a user's connections", ["-u", "123456", "-c"], b"s3cr3t\n", False,
                 b"All connections disconnected!\n", [("closeall", "s3cr3t")], 7),
                ("-p wins, the descriptor unread", ["-u", "123456", "-p", "given"], b"s3cr3t\n",
                 False, CONNECTED, [("open", "given")], 0),
                ("no user, no password needed", ["-c"], b"s3cr3t\n", False, b"Disconnected!\n",
                 [("close", None)], 0),
                ("an empty line: the usage text", ["-u", "123456"], b"  \n", False, usage(BIN),
                 [], 3),
                ("nothing: the usage text", ["-u", "123456"], b"", False, usage(BIN), [], 0)):
            with self.subTest(what):
                self.gateway.reset()
                self.assertEqual(self.handed(args, data, stdin=stdin)[0], (0, out, b"", read))
                self.assertEqual(self.sent(), sent)

    def test_a_descriptor_that_gives_no_password_ends_the_run_with_a_line(self):
        fd = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, fd)
        not_a_number = " for CONNECT_PASSWORD_FD: not a file descriptor number"
        # {} stands for the variable and the number it names.
        for what, data, name, line, read in (
                ("not a number", b"pw\n", "three", 'invalid value "three"' + not_a_number, 0),
                ("a sign", b"pw\n", "+3", 'invalid value "+3"' + not_a_number, 0),
                ("standard output", b"pw\n", "1", 'invalid value "1" for CONNECT_PASSWORD_FD:'
                 " standard output and error carry the run's line", 0),
                ("not open", b"pw\n", str(NO_SUCH_FD),
                 "cannot read the password from {}: Bad file descriptor", 0),
                ("a line longer than a terminal's", b"x" * (1 << 20), None,
                 "the password on {} is longer than 4095 bytes", 4096)):
            with self.subTest(what):
                result, number = self.handed(["-u", "123456"], data, name)
                named = "CONNECT_PASSWORD_FD=%d" % (NO_SUCH_FD if name else number)
                self.assertEqual(result, (2, b"", (line.format(named) + "\n").encode(), read))
        with self.subTest("a directory"):
            argv, executable = connect_command(["-u", "123456"])
            result = subprocess.run(argv, executable=executable, pass_fds=(fd,),
                                    env=self.env(CONNECT_PASSWORD_FD=str(fd)),
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=PATIENCE)
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (2, b"", b"cannot read the password from CONNECT_PASSWORD_FD=%d:"
                                      b" Is a directory\n" % fd))
        self.assertEqual(self.sent(), [])

    def test_unset_or_empty_the_prompt_asks_as_before(self):
        argv, executable = connect_command(["-u", "123456"])
        for env in (self.env(), self.env(CONNECT_PASSWORD_FD="")):
            with self.subTest(env.get("CONNECT_PASSWORD_FD")):
                result = subprocess.run(argv, executable=executable, env=env,
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=PATIENCE)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"Enter Password: " + usage(BIN), b""))
        self.assertEqual(self.sent(), [])

    def test_on_a_terminal_no_prompt_and_the_settings_untouched(self):
        read, write = os.pipe()
        self.addCleanup(os.close, read)
        os.write(write, b"s3cr3t\n")
        os.close(write)
        term = Terminal(["-u", "123456", "-c"], self.env(CONNECT_PASSWORD_FD=str(read)),
                        pass_fds=(read,))
        term.secrets.append(b"s3cr3t")
        code, out, after = term.finish()
        self.assertEqual((code, out), (0, b"All connections disconnected!\n"))
        self.assertEqual(after, term.before)
        self.assertEqual(self.sent(), [("closeall", "s3cr3t")])


if __name__ == "__main__":
    unittest.main()
