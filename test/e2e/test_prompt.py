"""The password prompt on a real pseudo-terminal: hidden input, settings put
back afterwards and after a signal, and what a typed answer turns into."""

import fcntl
import os
import pty
import re
import resource
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from gateway_case import assert_not_shown, given_passwords
from harness import connect_bin, connect_command, start_gateway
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

    def __init__(self, args, env):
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
            env=env, start_new_session=True,
            preexec_fn=self.become_controlled)
        self.output = b""

    @staticmethod
    def become_controlled():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # the quit key dumps core

    def settings(self):
        return termios.tcgetattr(self.slave)

    def wait_for_hidden_input(self, timeout=10):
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

    def finish(self, timeout=30):
        code = self.proc.wait(timeout=timeout)
        self.read(0.2)
        # The session leader's exit hung up the slave side; the master still
        # sees the terminal's settings.
        after = termios.tcgetattr(self.master)
        os.close(self.master)
        os.close(self.slave)
        assert_not_shown(self.secrets, self.output)
        return code, self.output, after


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

    def test_given_password_is_not_prompted_for(self):
        term = Terminal(["-u", "123456", "-p", "pw"], self.setup.env())
        code, out, _ = term.finish()
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith(b"Connected! "), out)


if __name__ == "__main__":
    unittest.main()
