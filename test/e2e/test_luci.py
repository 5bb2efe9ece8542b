"""The router's web page. Its backend, the rpcd plugin luci.connect, run as
rpcd runs it ("list", "call METHOD" with the arguments on standard input) by
BusyBox in the OpenWrt root of test_openwrt.py, which also holds the page's
files, unpacked from its package (scripts/package/ipk --luci): its replies, each action against the test
gateway and the probe host, two actions at once, and input it must refuse.
The form's checks (validate.js, run by Node.js as the page's loader runs a
module) against the router scripts' library's, which the watch and the init
script check by, value for value; the ipk and apk packages'
files and fields; and the wiring: each call
the views make is a method of the plugin, which the page's ACL grants, and
each menu entry's view is installed. What a browser draws is not tested here.
"""

import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

from apk_package import read_package
from captive import captive_gateway
from gateway import json_response
from gateway_case import assert_not_shown
from harness import PATIENCE
from test_openwrt import (CHROOT, CONNECTED, DEVICE, EMULATOR, PASSWORD, PATH, PROBE_HOST,
                          SIGNED_IN, UNBOUND, UNCONFIGURED_TEXT, CaptiveRoot, Overlaps,
                          interface_down, interface_up, on, section, why_not_runnable)

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")
PAGE = os.path.join(TOP, "linux", "luci")
PLUGIN = "/usr/libexec/rpcd/luci.connect"
# The time of a log entry as logread prints it.
TIME = re.compile(r"^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}$")
# Each method's one argument, as rpcd reads its type from the value.
METHODS = {method: {"account": "main"} for method in ("status", "log", "sign_in", "sign_out")}
WATCH = os.path.join(HERE, "..", "..", "linux", "watch", "connect-watch")
LIBRARY = os.path.join(TOP, "linux", "router", "connect.sh")
NODE = shutil.which("node") or shutil.which("nodejs")
# Runs the methods named on standard input (a JSON list of [name, argument...])
# of the module whose file is argv[1], as the page's loader runs a module:
# its body a function of the modules it requires, with LuCI's _() (no
# translation) and String.format (of %s and %d).
RUN_MODULE = """
const fs = require('fs');
globalThis._ = (text) => text;
String.prototype.format = function(...args) {
  return this.replace(/%[sd]/g, () => String(args.shift()));
};
const body = fs.readFileSync(process.argv[1], 'utf8');
const module = new Function('baseclass', body)({ extend: (members) => members });
const calls = JSON.parse(fs.readFileSync(0, 'utf8'));
console.log(JSON.stringify(calls.map(([name, ...args]) => module[name](...args))));
"""
# The system's shells that run the watch: BusyBox's ash, as a router does, and /bin/sh.
SHELLS = [shell for shell in ([shutil.which("busybox"), "sh"], ["/bin/sh"]) if shell[0]]
# What uhttpd's /ubus adds to every call's arguments, as rpcd writes them to
# the plugin: the caller's session, for rpcd's access check.
SESSION = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
THROUGH_THE_WEB_SERVER = '{ "ubus_rpc_session": "%s" }' % SESSION


# The library's reason for an account without a user or password, as the
# log says it of no account.
UNCONFIGURED = "connect: " + UNCONFIGURED_TEXT
# The one argument of a call about account main.
MAIN_ONLY = '{"account": "main"}'
# What status says of account main as the tests configure it, besides its
# state: its interface, up on the tests' device, and its hours, always open.
MAIN = {"account": "main", "interface": "wan", "device": DEVICE, "hours": {"open": True}}


def page_files():
    """(source, path on the router, mode) of each of the page's files."""
    with open(os.path.join(PAGE, "layout")) as f:
        rows = [line.split() for line in f if line.strip() and not line.startswith("#")]
    return [(os.path.join(PAGE, source), path, int(mode, 8)) for source, path, mode in rows]


def built(kind, directory):
    """The page's package of kind "ipk" or "apk", made by scripts/package/."""
    script = {"ipk": "ipk", "apk": "apk.py"}[kind]
    ran = subprocess.run([os.path.join(TOP, "scripts", "package", script), "--luci", directory],
                         capture_output=True, text=True, check=True)
    return ran.stdout.strip()


def install_page(root):
    """The page's files in root, unpacked from its ipk as opkg does."""
    packages = tempfile.mkdtemp(prefix="connect-luci-")
    try:
        with tarfile.open(built("ipk", packages), "r:gz") as ipk:
            with tarfile.open(fileobj=ipk.extractfile("./data.tar.gz"), mode="r:gz") as data:
                data.extractall(root)
    finally:
        shutil.rmtree(packages)


def ipk_files(path):
    """{path: (mode, content)} of the regular files in an ipk's data, and its
    control members {name: content}."""
    with tarfile.open(path, "r:gz") as ipk:
        with tarfile.open(fileobj=ipk.extractfile("./data.tar.gz"), mode="r:gz") as data:
            files = {m.name[1:]: (m.mode, data.extractfile(m).read())
                     for m in data.getmembers() if m.isfile()}
        with tarfile.open(fileobj=ipk.extractfile("./control.tar.gz"), mode="r:gz") as control:
            members = {m.name[2:]: control.extractfile(m).read()
                       for m in control.getmembers() if m.isfile()}
    return files, members


@unittest.skipIf(why_not_runnable(), why_not_runnable())
@unittest.skipIf(EMULATOR, "the plugin is the same script in every package; it is run with "
                 "the native connector, which an emulator only slows")
class Plugin(CaptiveRoot):
    """The page's files in the root as opkg unpacks them from the package."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        install_page(cls.root)

    def configured(self, **changes):
        """The test account, enabled, probing the probe host by its name."""
        text = on(**dict(dict(probe_url=self.probe.url(PROBE_HOST)), **changes))
        self.configure(text)
        return text

    def plugin(self, *argv, given="{}"):
        """Runs the plugin as rpcd does: (exit status, its reply)."""
        ran = subprocess.run([CHROOT, self.root, PLUGIN] + list(argv), env=dict(PATH=PATH),
                             input=given, capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(ran.stderr, "")
        assert_not_shown([PASSWORD, "s'e&c"], ran.stdout)
        return ran.returncode, json.loads(ran.stdout)

    def call(self, method, given="{}"):
        status, reply = self.plugin("call", method, given=given)
        self.assertEqual(status, 0, reply)
        return reply

    def assertLast(self, reply, line):
        """reply's last line is line (the log's own text after the tag), its
        time as the log has it."""
        self.assertEqual(set(reply["last"]), {"time", "line"})
        self.assertRegex(reply["last"]["time"], TIME)
        self.assertEqual(reply["last"]["line"], line)

    def test_list_names_the_methods_each_with_the_account(self):
        self.assertEqual(self.plugin("list"), (0, METHODS))

    def test_status_follows_the_sign_in_the_watch_and_the_sign_out(self):
        url = self.probe.url(PROBE_HOST)
        self.configured(enabled="0")
        self.assertEqual(self.call("status", MAIN_ONLY), dict(MAIN, enabled=False, online=False,
                                                   probe="offline: HTTP 302 from " + url,
                                                   watch=False))
        text = self.configured(watch="1", interval="30")
        self.assertEqual(self.event("ifup", "wan"), [CONNECTED])
        self.procd.sync()
        status = self.call("status", MAIN_ONLY)
        self.assertEqual({k: v for k, v in status.items() if k != "last"},
                         dict(MAIN, enabled=True, online=True,
                              probe="online: HTTP 204 from " + url, watch=True))
        self.assertLast(status, SIGNED_IN)
        self.assertEqual(self.call("status"), {"accounts": [status]})  # of every account

        signed_out = self.call("sign_out")
        self.assertEqual(signed_out["status"], 0)
        self.assertLast(signed_out, "Disconnected!")
        status = self.call("status", MAIN_ONLY)
        self.assertEqual((status["online"], status["watch"]), (False, False))
        self.assertLast(status, "Disconnected!")
        self.assertSentOnly(["open", "close"])
        with open(self.root + "/etc/config/connect") as f:
            self.assertEqual(f.read(), text)

    def test_sign_in_answers_the_init_scripts_status_and_line(self):
        for what, changes, handler, status, line, sent in (
                ("accepted", {}, None, 0, SIGNED_IN, ["open"]),
                ("refused", {}, lambda request: json_response({"error": 'say "no" \\ now'}),
                 77, 'say "no" \\ now', ["open"]),
                ("no password", {"password": ""}, None, 78, UNCONFIGURED_TEXT, [])):
            with self.subTest(what):
                self.gateway.reset()
                self.probe.cut()
                self.gateway.handler = handler or captive_gateway(self.probe)
                self.configured(**changes)
                reply = self.call("sign_in")
                self.assertEqual(reply["status"], status)
                self.assertLast(reply, line)
                self.assertSentOnly(sent)
                self.assertEqual(self.call("status", MAIN_ONLY)["online"], status == 0)

    def test_calls_through_the_web_server_carry_a_session_and_are_answered(self):
        self.configured()
        self.assertEqual(self.call("sign_in", THROUGH_THE_WEB_SERVER)["status"], 0)
        for method in ("status", "log"):
            with self.subTest(method):
                self.assertEqual(self.call(method, THROUGH_THE_WEB_SERVER), self.call(method))
        self.assertEqual(self.call("sign_out", THROUGH_THE_WEB_SERVER)["status"], 0)
        self.assertSentOnly(["open", "close"])

    def test_sign_out_when_not_enabled_sends_nothing_and_says_so(self):
        self.configured(enabled="0")
        self.assertEqual(self.call("sign_out"), {"status": 78})
        self.assertSentOnly([])

    def test_the_last_lines_time_is_the_logs_own_text(self):
        """On days 1 to 9 the log pads the day with a space, which the time keeps."""
        self.configured(enabled="0")
        with open(self.root + "/var/log/messages", "a") as log:
            log.write("Sat Jan  2 04:23:41 2027 user.notice connect: account main: Disconnected!\n")
        self.assertEqual(self.call("status", MAIN_ONLY)["last"],
                         {"time": "Sat Jan  2 04:23:41 2027", "line": "Disconnected!"})
        self.assertNotIn("last", self.call("status", '{"account": "other"}'))

    def test_the_log_holds_the_connectors_and_the_watchs_lines(self):
        self.configured(watch="1", interval="30")
        self.event("ifup", "wan")
        watch = self.procd.sync()["connect.main"]
        checking = "%s: connect-watch: account main: checking %s every 30 s" % (
            watch.ident, self.probe.url(PROBE_HOST))
        deadline = time.monotonic() + PATIENCE
        while checking not in self.log():
            self.assertLess(time.monotonic(), deadline, self.log())
            time.sleep(0.05)
        with open(self.root + "/var/log/messages", "a") as log:
            log.write("Thu Dec 17 10:00:00 2026 daemon.info dnsmasq[12]: connect: not ours\n"
                      'Thu Dec 17 10:00:01 2026 user.notice connect: a "quoted"\tback\\slash\n')
        lines = self.call("log")["lines"]
        unbound = "%s: connect-watch: account main: %s" % (watch.ident, UNBOUND)
        self.assertEqual([re.sub(r"^.{24} [a-z]+\.[a-z]+ ", "", line) for line in lines],
                         [CONNECTED, unbound, checking, 'connect: a "quoted" back\\slash'])
        for line in lines:
            self.assertRegex(line[:24], TIME)
        # The watch's lines are its account's too, after the watch's own name.
        self.assertEqual(self.call("log", MAIN_ONLY)["lines"], lines[:3])
        self.assertEqual(self.call("log", '{"account": "other"}'), {"lines": []})

    def test_every_text_in_a_reply_is_one_json_string_of_it(self):
        """uci keeps a value with a newline, a tab, an escape or quotes as
        it is: the probe says it back, and the reply holds it exactly."""
        odd = 'a\nb\tc\x1bd"e\\f\rg\x01h\x7fi'
        for what, changes, said in (
                ("a probe URL", {"probe_url": "http://h/" + odd},
                 "the probe URL's path must be URL-encoded: http://h/" + odd),
                ("an interval", {"interval": odd},
                 "CONNECT_WATCH_INTERVAL must be a number of seconds: " + odd),
                ("a host", {"probe_url": "http://\n/"},
                 "the probe URL must name a host and no user or password: http://\n/")):
            with self.subTest(what):
                self.configured(watch="1", **changes)
                self.assertEqual(self.call("status", MAIN_ONLY)["probe"], said)
        self.configured()
        with open(self.root + "/var/log/messages", "a") as log:
            log.write('Sat Jan  2 04:23:41 2027 user.notice connect: account main: "a\\b" \\"\n')
        self.assertEqual(self.call("status", MAIN_ONLY)["last"],
                         {"time": "Sat Jan  2 04:23:41 2027", "line": '"a\\b" \\"'})

    def test_two_actions_at_once_reach_the_gateway_one_after_the_other(self):
        for what, methods in (("two sign-ins", ["sign_in", "sign_in"]),
                              ("a sign-in and a sign-out", ["sign_in", "sign_out"])):
            with self.subTest(what):
                self.gateway.reset()
                self.gateway.handler = overlaps = Overlaps(1)
                self.configured()
                replies = [None, None]

                def act(i):
                    replies[i] = self.plugin("call", methods[i])
                threads = [threading.Thread(target=act, args=(i,)) for i in range(2)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(PATIENCE)
                self.assertEqual([reply[0] for reply in replies], [0, 0])
                self.assertEqual([reply[1]["status"] for reply in replies], [0, 0])
                self.assertEqual(len(self.gateway.requests), 2)
                self.assertEqual(overlaps.most, 1)

    def test_each_method_is_about_the_account_named(self):
        url = self.probe.url(PROBE_HOST)
        second = section("account", "second", enabled="1", user="20235678", password="pw2",
                         interface="wwan", probe_url=url, hours="Mon 00:00-00:01")
        self.configure(self.configured() + "\n" + second)
        self.assertEqual(self.call("sign_in", '{"account": "second"}')["status"], 0)
        self.assertEqual([r.form_value("username") for r in self.gateway.requests], ["20235678"])
        status = self.call("status", '{"account": "second"}')
        self.assertLast(status, SIGNED_IN)
        hours = status.pop("hours")
        self.assertEqual(status, {"account": "second", "interface": "wwan", "device": DEVICE,
                                  "enabled": True, "online": True, "watch": False,
                                  "probe": "online: HTTP 204 from " + url,
                                  "last": status["last"]})
        # Open only a minute a week: closed now but in that minute.
        self.assertIn(hours, [{"open": False, "from": "Mon 00:00"},
                              {"open": True, "until": "Mon 00:01"}])
        self.assertNotIn("last", self.call("status", '{"account": "main"}'))
        self.assertEqual(self.plugin("call", "sign_in", given="{}"),
                         (1, {"error": "sign_in needs the account: there are several"}))
        self.assertEqual(self.call("sign_out", '{"account": "second"}')["status"], 0)
        self.assertSentOnly(["open", "close"])
        lines = self.call("log", '{"account": "second"}')["lines"]
        self.assertEqual([re.sub(r"^.{24} [a-z]+\.[a-z]+ ", "", line) for line in lines],
                         ["connect: account second: " + SIGNED_IN,
                          "connect: account second: Disconnected!"])
        self.assertEqual(self.call("log", '{"account": "main"}'), {"lines": []})
        self.assertEqual(len(self.call("log")["lines"]), 2)
        interface_down(self.root, "wwan")
        self.addCleanup(interface_up, self.root, "wwan")
        status = self.call("status", '{"account": "second"}')
        self.assertEqual((status["device"], status["online"], status["probe"]),
                         (None, False, "the interface wwan is not up"))
        self.configure(self.configured() + "\n" + second.replace("Mon 00:00-00:01", "Mon"))
        self.assertEqual(self.call("status", '{"account": "second"}')["hours"],
                         {"error": "the hours must end with a window such as 07:00-23:00: Mon"})

    def test_arguments_bad_input_and_unknown_methods_are_refused_and_change_nothing(self):
        text = self.configured()
        for what, argv, given, error in (
                ("another argument", ["call", "sign_in"], '{"user": "x"}',
                 "sign_in takes only an account"),
                ("another argument to status", ["call", "status"], '{"a":1}',
                 "status takes only an account"),
                ("the account and another", ["call", "status"], '{"account": "main", "a": 1}',
                 "status takes only an account"),
                ("an account that is no string", ["call", "sign_in"], '{"account": 1}',
                 "sign_in takes only an account"),
                ("a name like a path", ["call", "sign_in"], '{"account": "../../x"}',
                 "no account can be named so"),
                ("a name with a blank", ["call", "sign_out"], '{"account": "ma in"}',
                 "no account can be named so"),
                ("a name like a command", ["call", "sign_in"], '{"account": "$(reboot)"}',
                 "no account can be named so"),
                ("not JSON", ["call", "sign_out"], "sign_out; reboot",
                 "sign_out takes only an account"),
                ("an array", ["call", "log"], "[]", "log takes only an account"),
                ("a session and an argument", ["call", "status"],
                 '{"ubus_rpc_session": "%s", "a": 1}' % SESSION, "status takes only an account"),
                ("a session that is no session", ["call", "sign_in"],
                 '{"ubus_rpc_session": "$(reboot)"}', "sign_in takes only an account"),
                ("an unknown method", ["call", "restart"], "{}", "no such method"),
                ("a method like a path", ["call", "../../sbin/reboot"], "{}", "no such method"),
                ("no method", ["call"], "{}", "no such method")):
            with self.subTest(what):
                self.clear_log()
                self.assertEqual(self.plugin(*argv, given=given), (1, {"error": error}))
                self.assertSentOnly([])
                self.assertEqual(self.log(), [])
                with open(self.root + "/etc/config/connect") as f:
                    self.assertEqual(f.read(), text)



def module_answers(module, calls):
    """What the page's module's methods answer to calls ([name, argument...])."""
    ran = subprocess.run([NODE, "-e", RUN_MODULE, os.path.join(PAGE, module)],
                         input=json.dumps(calls), capture_output=True, text=True, check=True)
    return json.loads(ran.stdout)


def form_checks(calls):
    """What validate.js's methods answer to calls ([name, argument...])."""
    return module_answers("validate.js", calls)


def watch_verdict(shell, **settings):
    """True when connect-watch --probe takes the settings, else its reason."""
    env = dict(dict(PATH=os.environ["PATH"], CONNECT_WATCH_PROBE_SECONDS="1",
                    CONNECT_WATCH_URL="http://127.0.0.1:9/generate_204"), **settings)
    ran = subprocess.run(shell + [WATCH, "--probe"], env=env, capture_output=True, text=True,
                         timeout=PATIENCE)
    if ran.returncode != 78:
        return True
    return ran.stdout.rstrip("\n")


def library_verdict(shell, check, *values):
    """True when the library's check, shell text with the values as $1...,
    takes them, else its reason."""
    ran = subprocess.run(shell + ["-c", '. "$0" && ' + check, LIBRARY] + list(values),
                         env=dict(PATH=os.environ["PATH"]), capture_output=True, text=True,
                         timeout=PATIENCE)
    if ran.stderr:
        raise AssertionError(ran.stderr)
    return True if ran.returncode == 0 else ran.stdout.rstrip("\n")


# Each of the form's checks of a watch setting: the library's check of it,
# the start of the library's reason that the form's has not (the watch's
# name for the setting), and that name.
SETTING_CHECKS = {
    "interval": ('connect_check_seconds CONNECT_WATCH_INTERVAL "$1" "$CONNECT_MOST_SECONDS"',
                 "CONNECT_WATCH_INTERVAL ", "CONNECT_WATCH_INTERVAL"),
    "probeURL": ('connect_check_probe_url "$1"', "", "CONNECT_WATCH_URL"),
    "hours": ('connect_check_hours "$1"', "", "CONNECT_WATCH_HOURS")}


@unittest.skipUnless(NODE, "no Node.js (scripts/setup/install-deps installs it)")
class FormChecks(unittest.TestCase):
    INTERVALS = ["60", "0.5", "1.234", "007", "0.001", "", "0", "0.000", "1.2345", "abc",
                 "1.", ".5", "1..2", "-1", "1e3", " 5", "5 ", "1,5", "86400", "86400.000",
                 "0086400", "86400.001", "86401", "100000", "18446744073709552",
                 "99999999999999999999999", "\\t5", "5\\c"]
    URLS = ["http://probe.test/generate_204", "http://[::1]:8080/x", "http://[::1]/",
            "http://h:80", "http://h", "http://h/~u?q=1&r=%20x;y", "", "https://x/",
            "HTTP://x/", "ftp://x", "http://u@h/", "http://u:p@h/", "http:///path",
            "http://h:/", "http://h:8a/", "http://h/a b", "http://h/\u00fc", "http://a:b:c/",
            "http://[::1]x/", "http://h_1/", "http://h/\"q\"", "http://[::ffff:10.0.0.1]:81/",
            "http://10.0.0.[1-3]/", "http://h:[80-81]/", "http://[::1]:[80]/", "http://[]/",
            "http://[::1]]/", "http://[[::1]/", "http://[h]/", "http://[v1.x]/", "http://h[1]/",
            "http://{a,b}/", "http://h/{a,b}", "http://h/[1-2]", "http://[::1]:/",
            "http://h/a\\tb", "http://h\\n/", "http://h/\\c"]
    HOURS = ["06:00-23:30", "22:00-02:00", "Mon-Fri 07:00-23:00", "Sat,Sun 09:00-01:00",
             "Mon-Fri 07:00-23:00, Sat,Sun 09:00-01:00", "Fri-Mon 10:00-11:00", "00:00-00:00",
             " 06:00-07:00 ", "06:00-07:00,,08:00-09:00", "Mon,07:00-08:00", "Mon-Mon 01:00-02:00",
             "", "Mon", "Mon-Fri", " , ", ",", "07:00-23:00 Sat", "7:00-23:00", "07:00-24:00",
             "23:59-00:00", "07:60-08:00", "07:00", "07:00-08:00-09:00", "07:00 - 08:00",
             "Monday 07:00-08:00", "mon 07:00-08:00", "MON 07:00-08:00", "Mon-Xyz 07:00-08:00",
             "Mon--Fri 07:00-08:00", "Mon/Fri 07:00-08:00", "06:00-07:00;08:00-09:00",
             "06:00-07:00\t", "\t06:00-07:00", "06:00-07:00\\t", "* 06:00-07:00",
             "0\u0660:00-07:00", "Mo\u00f1 07:00-08:00", "06:00-07:00 $(reboot)",
             "\"06:00-07:00\"", "06\uff1a00-07:00"]

    def test_the_form_refuses_what_the_library_refuses_with_its_reason(self):
        """And so does the watch, which says the library's reason. An empty
        value is none: the watch takes its default, and the library is not
        asked."""
        calls = ([["interval", v] for v in self.INTERVALS] +
                 [["probeURL", u] for u in self.URLS] +
                 [["hours", h] for h in self.HOURS])
        answers = form_checks(calls)
        for shell in SHELLS:
            for (name, value), answer in zip(calls, answers):
                with self.subTest(shell=shell[0], check=name, value=value):
                    check, named, setting = SETTING_CHECKS[name]
                    said = answer if answer is True else named + answer
                    if value:
                        self.assertEqual(library_verdict(shell, check, value), said)
                    self.assertEqual(watch_verdict(shell, **{setting: value}),
                                     said if said is True else "connect-watch: " + said)
        # Both kinds of answer are in the table.
        self.assertIn(True, answers)
        self.assertGreater(len([a for a in answers if a is not True]), len(answers) // 3)

    def test_an_interval_past_a_day_and_brackets_but_around_an_ipv6_address_are_refused(self):
        """The watch's bounds and rule, which the table above holds both to."""
        day = "must be at most 86400 seconds: "
        brackets = "the probe URL may hold brackets only around an IPv6 address: "
        rows = [(["interval", v], True) for v in ("86400", "86400.000", "0086400")]
        rows += [(["interval", v], day + v)
                 for v in ("86400.001", "86401", "18446744073709552", "99999999999999999999999")]
        rows += [(["probeURL", u], True)
                 for u in ("http://[::1]:8080/x", "http://[::ffff:10.0.0.1]/")]
        rows += [(["probeURL", u], brackets + u)
                 for u in ("http://10.0.0.[1-3]/", "http://h:[80-81]/", "http://[h]/",
                           "http://[]/")]
        self.assertEqual(form_checks([call for call, _ in rows]), [answer for _, answer in rows])

    def test_an_enabled_account_needs_a_user_and_a_password_as_the_library_says(self):
        """The form checks the user and the password each as the library
        checks the two; the init script logs the library's reason."""
        values = ["", None, "x"]
        answers = form_checks([["account", True, v] for v in values] + [["account", False, ""]])
        for shell in SHELLS:
            for value, answer in zip(values, answers):
                for user, password in ((value or "", "pw"), ("20231234", value or "")):
                    with self.subTest(shell=shell[0], user=user, password=password):
                        self.assertEqual(library_verdict(shell, 'connect_check_account "$1" "$2"',
                                                         user, password), answer)
        reason = UNCONFIGURED[len("connect: "):]
        self.assertEqual(answers, [reason, reason, True, True])


@unittest.skipUnless(NODE, "no Node.js (scripts/setup/install-deps installs it)")
class FailureWords(unittest.TestCase):
    """How the views say a failed call (failure.js), for each message LuCI's
    rpc and request reject with (the formats of luci-base's rpc.js and
    luci.js, each with the stack frame L.raise adds)."""
    CALL = "RPC call to luci.connect/sign_in failed with "
    FRAME = "\n  at ClassConstructor.handleCallReply (http://r/luci-static/resources/rpc.js:82:7)"
    ACCESS = "You may not sign in with this login (read-only access)."
    TIMEOUT = ("The router did not answer in time, and may still be at it: the Log tells how"
               " it ends.")
    NO_PLUGIN = ("The router has no luci.connect to sign in with: is luci-app-connect installed,"
                 " and rpcd started again since?")
    ROWS = [
        (CALL + "error -32002: Access denied" + FRAME, ACCESS),
        (CALL + "ubus code 6: Permission denied" + FRAME, ACCESS),
        (CALL + "error -32003: ubus request timed out" + FRAME, TIMEOUT),
        (CALL + "ubus code 7: Request timeout" + FRAME, TIMEOUT),
        ("XHR request timed out", TIMEOUT),
        (CALL + "error -32000: Object not found" + FRAME, NO_PLUGIN),
        (CALL + "ubus code 4: Resource not found" + FRAME, NO_PLUGIN),
        (CALL + "ubus code 2: Invalid argument" + FRAME,
         "The router's luci.connect gave no usable answer."),
        ("XHR request aborted by browser", "The router could not be reached."),
        (CALL + "HTTP error 502: Bad Gateway" + FRAME,
         "The call failed: " + CALL + "HTTP error 502: Bad Gateway"),
    ]

    def test_each_failure_is_said_in_plain_words_without_the_stack(self):
        calls = [["reason", {"message": message}, "sign in"] for message, _ in self.ROWS]
        calls.append(["reason", {"message": "sign_in takes no arguments", "fromPlugin": True},
                      "sign in"])
        self.assertEqual(module_answers("failure.js", calls),
                         [said for _, said in self.ROWS] + ["sign_in takes no arguments"])

    def test_a_reply_with_the_plugins_error_is_a_failure_and_any_other_is_the_reply(self):
        self.assertEqual(module_answers("failure.js", [["answered", {"status": 0}]]),
                         [{"status": 0}])
        ran = subprocess.run([NODE, "-e", RUN_MODULE, os.path.join(PAGE, "failure.js")],
                             input='[["answered", {"error": "no such method"}]]',
                             capture_output=True, text=True)
        self.assertNotEqual(ran.returncode, 0)
        self.assertIn("Error: no such method", ran.stderr)


class Packages(unittest.TestCase):
    """Both kinds of package hold the layout's files with their modes, for
    every router, and ask for the connector and LuCI."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="connect-luci-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.expected = {}
        for source, path, mode in page_files():
            with open(source, "rb") as f:
                self.expected[path] = (mode, f.read())

    def test_the_ipk(self):
        path = built("ipk", self.dir)
        self.assertEqual(os.path.basename(path), "luci-app-connect_1.2-1_all.ipk")
        files, control = ipk_files(path)
        self.assertEqual(files, self.expected)
        fields = dict(line.split(": ", 1) for line in control["control"].decode().splitlines()
                      if ": " in line)
        self.assertEqual((fields["Package"], fields["Architecture"], fields["Depends"]),
                         ("luci-app-connect", "all", "connect, luci-base"))
        with open(os.path.join(PAGE, "postinst"), "rb") as f:
            script = f.read()
        self.assertEqual((control["postinst"], control["postrm"]), (script, script))

    def test_the_apk(self):
        path = built("apk", self.dir)
        self.assertEqual(os.path.basename(path), "luci-app-connect_1.2-r1_noarch.apk")
        package = read_package(path)
        files = {"/" + name: (member.mode, member.content)
                 for name, member in package.data.items() if member.content or member.checksum}
        self.assertEqual(files, self.expected)
        pkginfo = package.control[".PKGINFO"].content.decode().splitlines()
        self.assertIn("arch = noarch", pkginfo)
        self.assertEqual([line for line in pkginfo if line.startswith("depend = ")],
                         ["depend = connect", "depend = luci-base"])
        with open(os.path.join(PAGE, "postinst"), "rb") as f:
            script = f.read()
        self.assertEqual({name: package.control[name].content for name in
                          (".post-install", ".post-upgrade", ".post-deinstall")},
                         dict.fromkeys((".post-install", ".post-upgrade", ".post-deinstall"),
                                       script))


class Wiring(unittest.TestCase):
    def test_the_views_call_only_the_plugins_methods_and_the_acl_grants_those(self):
        """And uci's add and delete, with which the form keeps an account's
        password and drops it with the account: LuCI's own ACL grants those
        methods, the page's the config they write."""
        files = {os.path.basename(source): path for source, path, _ in page_files()}
        self.assertEqual(files["luci.connect"], PLUGIN)
        called = set()
        for name in ("status.js", "log.js", "settings.js"):
            with open(os.path.join(PAGE, name)) as f:
                called |= set(re.findall(
                    r"rpc\.declare\(\{\s*object: '([^']+)',\s*method: '([^']+)'", f.read()))
        with open(os.path.join(PAGE, "acl.json")) as f:
            acl = json.load(f)["luci-app-connect"]
        granted = {(obj, method) for kind in ("read", "write")
                   for obj, methods in acl[kind]["ubus"].items() for method in methods}
        page_uci = {("uci", "add"), ("uci", "delete")}
        self.assertEqual(called, {("luci.connect", m) for m in METHODS} | page_uci)
        self.assertEqual(granted, called - page_uci)
        # The password is in connect_secret, which a read-only login may not read.
        self.assertEqual((acl["read"]["uci"], set(acl["write"]["uci"])),
                         (["connect"], {"connect", "connect_secret"}))

    def test_each_menu_entry_shows_an_installed_view(self):
        installed = {path for _, path, _ in page_files()}
        with open(os.path.join(PAGE, "menu.json")) as f:
            menu = json.load(f)
        views = [entry["action"]["path"] for entry in menu.values()
                 if entry["action"]["type"] == "view"]
        self.assertEqual(sorted(views), ["connect/log", "connect/settings", "connect/status"])
        for view in views:
            self.assertIn("/www/luci-static/resources/view/%s.js" % view, installed)
        self.assertIn("/www/luci-static/resources/connect/validate.js", installed)


if __name__ == "__main__":
    unittest.main()
