"""connect-unit, as connect.service runs it: the real connector against the
test gateway, the password typed from a credentials directory, and the exit
status each outcome earns (0, or sysexits.h: 75 try again, 77 refused,
78 not configured)."""

import os
import shlex
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from endpoint import URL
from gateway import Response, json_response
from gateway_case import GatewayCase, assert_not_shown
from harness import PATIENCE, connect_bin

TEMPFAIL, NOPERM, CONFIG = 75, 77, 78
CONNECTED = ("Connected! Type: international; IP: 10.0.0.7; Connections: 2;"
             " Balance: 12.50 RMB\n")


def unit_command():
    """The wrapper's argv prefix, under qemu-user for a cross build."""
    emulator = shlex.split(os.environ.get("CONNECT_EMULATOR", ""))
    return emulator + [os.environ["CONNECT_UNIT_BIN"]]


class UnitRun(GatewayCase):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.credentials = os.path.join(self.tmp.name, "credentials")
        os.mkdir(self.credentials, 0o700)
        self.connector = self.connector_path()

    def connector_path(self):
        """The connector as the wrapper starts it: a cross build's through a
        script that runs it under qemu-user."""
        emulator = os.environ.get("CONNECT_EMULATOR")
        if not emulator:
            return connect_bin()
        script = os.path.join(self.tmp.name, "connect")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nexec %s -0 connect %s "$@"\n' % (emulator, connect_bin()))
        os.chmod(script, stat.S_IRWXU)
        return script

    def password(self, text):
        with open(os.path.join(self.credentials, "password"), "w") as f:
            f.write(text)

    def unit(self, *args, user="123456", env=None, secret=None):
        """Runs connect-unit; returns (exit status, stdout, stderr) as text."""
        env = dict(env or self.env(), CREDENTIALS_DIRECTORY=self.credentials)
        if user is not None:
            env["CONNECT_USER"] = user
        command = unit_command() + [args[0], self.connector] + list(args[1:])
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=PATIENCE, text=True)
        if secret:
            assert_not_shown([secret], result.stdout + result.stderr)
        return result.returncode, result.stdout, result.stderr

    def test_sign_in_types_the_password_at_the_prompt(self):
        rows = [
            ("p&w =d\n", [], "p&w =d", "free"),
            ("  \u00e9\x7f\x03\x04\x15 ~!\r\n", ["-g"], "\u00e9\x7f\x03\x04\x15 ~!", "fee"),
        ]
        for credential, options, sent, iprange in rows:
            with self.subTest(credential=credential, options=options):
                self.gateway.reset()
                self.password(credential)
                self.assertEqual(self.unit("sign-in", *options, secret=sent.strip()),
                                 (0, CONNECTED, ""))
                request = self.only_request()
                self.assertEqual(request.form_value("cmd"), "open")
                self.assertEqual(request.form_value("username"), "123456")
                self.assertEqual(request.form_value("password"), sent)
                self.assertEqual(request.form_value("iprange"), iprange)

    def test_the_password_is_in_no_command_line(self):
        self.password("Ksecret-in-flight")
        seen = []
        sent, looked = threading.Event(), threading.Event()

        def held(request):  # until the test has looked while the password is sent
            sent.set()
            looked.wait(PATIENCE)
            return json_response({"succ": 1})
        self.gateway.handler = held
        run = threading.Thread(target=lambda: seen.append(self.unit("sign-in")))
        run.start()
        command_lines = []
        while run.is_alive():
            was_sent = sent.is_set()
            command_lines += [read_cmdline(pid) for pid in os.listdir("/proc") if pid.isdigit()]
            if was_sent:
                looked.set()
            time.sleep(0.05)
        run.join()
        self.assertEqual(seen[0][0], 0)
        self.assertTrue(any(b"-u=123456" in line for line in command_lines))
        self.assertFalse([line for line in command_lines if b"Ksecret-in-flight" in line])

    def test_refusals_fail_and_keep_the_line(self):
        self.password("wrong\n")
        self.assertEqual(self.unit("sign-in"), (NOPERM, "wrong password\n", ""))
        self.gateway.handler = lambda r: json_response({"error": {"code": 7}})
        self.assertEqual(self.unit("sign-out"), (NOPERM, "map[code:7]\n", ""))

    def test_the_gateways_text_is_one_quoted_line_and_a_refusal(self):
        # The journal makes an entry of each line: a line end of the
        # gateway's must not make one that passes for a success, nor a
        # refusal of more than one line be sent again and again.
        self.password("wrong")
        rows = [
            ("wrong password\nConnected! Type: forged",
             '"wrong password\\nConnected! Type: forged"\n'),
            ("wrong password\n", '"wrong password\\n"\n'),
            ("\x1b[2Jbad \u202e", '"\\u001b[2Jbad \\u202e"\n'),
            ("mot de passe erron\u00e9", "mot de passe erron\u00e9\n"),
        ]
        for text, line in rows:
            with self.subTest(text=text):
                self.gateway.handler = lambda r, text=text: json_response({"error": text})
                self.assertEqual(self.unit("sign-in"), (NOPERM, line, ""))

    def test_an_unreachable_or_broken_gateway_fails_to_be_tried_again(self):
        self.password("pw")
        refused = "http://127.0.0.1:%d" % unused_port()
        rows = [
            ("nothing listens", dict(HTTPS_PROXY=refused),
             "Post %s: Failed to connect to 127.0.0.1 port %s after" % (URL, refused.split(":")[-1])),
            ("no such host", dict(HTTPS_PROXY="http://proxy.invalid:3128"),
             "Post %s: Could not resolve proxy: proxy.invalid" % URL),
        ]
        for what, extra, start in rows:
            with self.subTest(what):
                code, out, err = self.unit("sign-in", env=self.env(**extra))
                self.assertEqual((code, err), (TEMPFAIL, ""))
                self.assertTrue(out.startswith(start) and out.count("\n") == 1, out)
        self.gateway.handler = lambda r: Response(fault="drop")
        code, out, _ = self.unit("sign-out")
        self.assertEqual(code, TEMPFAIL)
        self.assertTrue(out.startswith("Post %s: " % URL), out)
        self.gateway.handler = lambda r: Response(body=b"<html>maintenance</html>")
        self.assertEqual(self.unit("sign-in"), (TEMPFAIL, "Incorrect server response!\n", ""))

    def test_sign_out_closes_this_hosts_connection(self):
        self.assertEqual(self.unit("sign-out", user=None), (0, "Disconnected!\n", ""))
        request = self.only_request()
        self.assertEqual(request.form, [("cmd", "close"), ("lang", "en")])

    def test_an_unconfigured_unit_fails_at_once_and_sends_nothing(self):
        prefix = "connect-unit: not configured, nothing sent: "
        rows = [
            ("no user", None, "pw", prefix + "CONNECT_USER is empty"),
            ("an empty user", "", "pw", prefix + "CONNECT_USER is empty"),
            ("no password file", "123456", None, prefix + "the password credential is empty"),
            ("an empty password", "123456", "\n", prefix + "the password credential is empty"),
            ("two lines", "123456", "pw\nmore\n",
             prefix + "the password must be one line of at most 1024 bytes"),
        ]
        for what, user, credential, line in rows:
            with self.subTest(what):
                path = os.path.join(self.credentials, "password")
                if os.path.exists(path):
                    os.remove(path)
                if credential is not None:
                    self.password(credential)
                self.assertEqual(self.unit("sign-in", user=user), (CONFIG, line + "\n", ""))
                self.assertEqual(self.configured(user), (CONFIG, line + "\n", ""))
        self.assertEqual(len(self.gateway.requests), 0)
        self.password("pw")
        self.assertEqual(self.configured("123456"), (0, "", ""))

    def configured(self, user):
        env = dict(self.env(), CREDENTIALS_DIRECTORY=self.credentials)
        if user is not None:
            env["CONNECT_USER"] = user
        result = subprocess.run(unit_command() + ["configured"], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=PATIENCE,
                                text=True)
        return result.returncode, result.stdout, result.stderr

    def test_exchanges_started_together_take_turns(self):
        self.password("pw")
        lock = threading.Lock()
        at_once = [0, 0]  # now, most

        def slow(request):
            with lock:
                at_once[0] += 1
                at_once[1] = max(at_once)
            time.sleep(0.5)
            with lock:
                at_once[0] -= 1
            return json_response({"succ": "ok", "SCOPE": "international", "IP": "10.0.0.7",
                                  "CONNECTIONS": "2", "BALANCE_EN": "12.50"})
        self.gateway.handler = slow
        results = []
        runs = [threading.Thread(target=lambda command=command: results.append(
            self.unit(command)[0])) for command in ("sign-in", "sign-in", "sign-out")]
        start = time.monotonic()
        for run in runs:
            run.start()
        for run in runs:
            run.join()
        self.assertEqual(sorted(results), [0, 0, 0])
        self.assertEqual(len(self.gateway.requests), 3)
        self.assertEqual(at_once[1], 1)
        self.assertGreaterEqual(time.monotonic() - start, 1.5)

    def test_the_connectors_environment_is_the_units(self):
        # An account's unit names its interface in its settings file, which
        # systemd puts in the environment: the connector, not connect-unit,
        # acts on it, so it must reach the connector as it is, and the
        # connector's failure must earn a try again.
        self.password("pw")
        code, out, err = self.unit("sign-in", env=self.env(CONNECT_INTERFACE="nosuch9"))
        self.assertEqual((code, err), (TEMPFAIL, ""))
        self.assertTrue("nosuch9" in out and out.count("\n") == 1, out)
        self.assertEqual(len(self.gateway.requests), 0)
        rows = [("empty, as unset", ""), ("loopback, the gateway's link here", "lo")]
        for what, interface in rows:
            with self.subTest(what):
                self.gateway.reset()
                self.assertEqual(self.unit("sign-in", env=self.env(CONNECT_INTERFACE=interface)),
                                 (0, CONNECTED, ""))
                self.assertEqual(self.only_request().form_value("username"), "123456")

    def test_options_the_connector_refuses_fail_as_configuration(self):
        self.password("pw")
        code, out, err = self.unit("sign-in", "-x")
        self.assertEqual(code, CONFIG)
        self.assertEqual(err.splitlines()[0], "flag provided but not defined: -x")
        self.assertEqual(len(self.gateway.requests), 0)


def read_cmdline(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:
        return b""


def unused_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


if __name__ == "__main__":
    unittest.main()
