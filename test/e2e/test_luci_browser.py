"""The router web page's Status, Settings and Log views in a real browser,
Debian's Chromium, headless, driven by its WebDriver: the views as
installed from the package in the OpenWrt root of test_openwrt.py, their
calls answered by the real plugin there, run as rpcd runs it for uhttpd's
/ubus (the caller's session added to the arguments), and refused as
uhttpd refuses a call the session's grant lacks: a read-only login's
session holds only the read part of the page's ACL. The Settings view's
uci calls are answered as rpcd answers them, its changes committed by the
root's uci, and read back by the router scripts' library. LuCI's own
client runtime is in no Debian package, so the small part of it these
views use, its form and uci among them, stands in for it
(luci/stand-in.js); test_luci.py checks the form's checks."""

import http.server
import json
import os
import re
import shlex
import shutil
import subprocess
import threading
import unittest
import urllib.parse

import test_luci
from gateway import json_response
from harness import PATIENCE
from test_openwrt import (CHROOT, EMULATOR, PASSWORD, PATH, PROBE_HOST, USER, CaptiveRoot, on,
                          section, shipped_secret, why_not_runnable, write)

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service as ChromeService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    webdriver = None

HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN = os.path.join(HERE, "luci", "stand-in.js")
CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")
SESSION = "0" * 32
# The session of a login with only the read part of the page's ACL.
READ_ONLY_SESSION = "1" * 32
# The log's time as a page shows it, its run of spaces before a day of one
# digit as one.
SHOWN_TIME = re.compile(r"^[A-Z][a-z]{2} [A-Z][a-z]{2} [1-9]?\d \d\d:\d\d:\d\d \d{4}$")
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/stand-in.js"></script></head>
<body><div id="notifications"></div><div id="view"></div>
<script>show('/luci-static/resources/view/%s.js');</script></body></html>
"""
# What the init script's exit status means to the page after a sign-in or a
# sign-out.
LOCK_NOT_ROOTS = "The lock's directory is not root's own: nothing was sent."
LOCK_BUSY = ("Another sign-in or sign-out was under way and did not end within 30 s:"
             " nothing was sent.")
# An init script that logs a line and ends with the status in a file.
INIT_STAND_IN = """#!/bin/sh
logger -t connect "account $2: stand-in $1"
exit "$(cat /tmp/init-status)"
"""


def why_no_browser():
    if not (webdriver and CHROMIUM and CHROMEDRIVER):
        return "no chromium, chromium-driver or python3-selenium (scripts/setup/install-deps)"
    return why_not_runnable()


def router_server(root, calls, uci):
    """A web server for the page as the router's serves it: its files from
    the root's /www, the stand-in for LuCI's runtime, and /ubus, each call
    run by the plugin as rpcd runs it, or by uci (Uci), and recorded in
    calls."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def send(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path.startswith("/?"):
                view = urllib.parse.parse_qs(self.path[2:])["view"][0]
                self.send((PAGE % view).encode(), "text/html")
            elif self.path == "/stand-in.js":
                with open(STAND_IN, "rb") as f:
                    self.send(f.read(), "application/javascript")
            else:
                path = os.path.normpath(root + "/www" + self.path)
                if not path.startswith(root + "/www/") or not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    self.send(f.read(), "application/javascript")

        def do_POST(self):
            request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            sid, obj, method, args = request["params"]
            calls.append((sid, obj, method, args))
            answer = {"jsonrpc": "2.0", "id": request["id"]}
            if (sid == READ_ONLY_SESSION and obj == "luci.connect" and
                    method not in read_grant(root)):
                answer["error"] = {"code": -32002, "message": "Access denied"}
            else:
                answer["result"] = ubus_call(root, sid, obj, method, args, uci)
            self.send(json.dumps(answer).encode(), "application/json")

    return http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)


def grant(root, part="read", kind="ubus"):
    """What a part of the page's ACL grants: the plugin's methods (ubus) or
    the configurations (uci)."""
    with open(root + "/usr/share/rpcd/acl.d/luci-app-connect.json") as f:
        granted = json.load(f)["luci-app-connect"][part][kind]
    return granted["luci.connect"] if kind == "ubus" else granted


def read_grant(root):
    """The plugin's methods that the read part of the page's ACL grants."""
    return grant(root)


def uci_quoted(value):
    return "'%s'" % value.replace("'", "'\\''")


class Uci:
    """rpcd's ubus object uci for the page: get, add, set and delete as
    rpcd makes them, each change kept for the session, seen by get and
    committed by apply (here through the root's uci, batch and commit);
    a config outside the grant's uci part is refused (access denied, 6) as
    rpcd refuses it, reading it too, which a login gets only where the read
    part names it."""

    def __init__(self, root):
        self.root = root
        self.staged = []  # uci batch commands

    def uci(self, *argv, given=None):
        return subprocess.run([CHROOT, self.root, "/sbin/uci"] + list(argv), input=given,
                              env=dict(PATH=PATH), capture_output=True, text=True,
                              timeout=PATIENCE, check=True).stdout

    def values(self, config):
        """config's sections as uci get gives them, with the changes kept."""
        sections = {}
        shown = self.uci("-q", "show", config) + "".join(self.staged_shown(config))
        for line in shown.splitlines():
            name, _, value = line.partition("=")
            parts = name.split(".")
            if len(parts) == 2:
                sections.setdefault(parts[1], {".name": parts[1], ".anonymous": False})
                sections[parts[1]][".type"] = value
            elif value == "":
                sections.get(parts[1], {}).pop(parts[2], None)
            elif parts[1] in sections:
                sections[parts[1]][parts[2]] = shlex.split(value)[0]
        deleted = {c.split(".")[1] for c in self.staged
                   if c.startswith("delete %s." % config) and c.count(".") == 1}
        return {name: options for name, options in sections.items() if name not in deleted}

    def staged_shown(self, config):
        """The changes kept, of config, as uci show lines."""
        for command in self.staged:
            verb, _, change = command.partition(" ")
            if not change.startswith(config + "."):
                continue
            if verb == "set":
                name, _, value = change.partition("=")
                yield "%s=%s\n" % (name, value)
            elif change.count(".") == 2:
                yield "%s=\n" % change

    def call(self, sid, method, args):
        config = args.get("config")
        if method == "get":
            if config not in grant(self.root, "read", "uci"):
                return [6]
            return [0, {"values": self.values(config)}]
        if method == "apply":
            self.uci("-q", "batch", given="\n".join(self.staged + ["commit", ""]))
            del self.staged[:]
            return [0]
        if sid == READ_ONLY_SESSION or config not in grant(self.root, "write", "uci"):
            return [6]
        section = args.get("section") or args.get("name")
        if method == "add":
            self.staged.append("set %s.%s=%s" % (config, section, args["type"]))
        if method == "delete" and args.get("options") is None:
            self.staged.append("delete %s.%s" % (config, section))
        for option in args.get("options") or []:
            self.staged.append("delete %s.%s.%s" % (config, section, option))
        for option, value in (args.get("values") or {}).items():
            self.staged.append("set %s.%s.%s=%s" % (config, section, option, uci_quoted(value)))
        return [0]


def ubus_call(root, sid, obj, method, args, uci=None):
    """rpcd's answer to a call of its plugin: [0, reply], or 2 (invalid
    argument) when the plugin printed no JSON object; of uci, uci's."""
    if obj == "uci" and uci:
        return uci.call(sid, method, args)
    if obj != "luci.connect":
        return [4]  # not found
    ran = subprocess.run([CHROOT, root, test_luci.PLUGIN, "call", method],
                         input=json.dumps(dict(args, ubus_rpc_session=sid)), env=dict(PATH=PATH),
                         capture_output=True, text=True, timeout=PATIENCE)
    try:
        reply = json.loads(ran.stdout)
    except ValueError:
        return [2]
    return [0, reply] if isinstance(reply, dict) else [2]


@unittest.skipIf(why_no_browser(), why_no_browser())
@unittest.skipIf(EMULATOR, "the views are the same files in every package; they are run with "
                 "the native connector, which an emulator only slows")
class Views(CaptiveRoot):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        test_luci.install_page(cls.root)
        cls.calls = []
        cls.uci = Uci(cls.root)
        cls.server = router_server(cls.root, cls.calls, cls.uci)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--window-size=1280,1000"):
            options.add_argument(argument)
        try:
            cls.browser = webdriver.Chrome(service=ChromeService(CHROMEDRIVER),
                                           options=options)
        except Exception:
            cls.server.shutdown()
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.shutdown()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        del self.calls[:]

    def open(self, view, page=(), **changes):
        """The view, its page's URL with the parameters page (session,
        readonly) for the stand-in, the configuration with changes."""
        self.configure(on(**dict(dict(probe_url=self.probe.url(PROBE_HOST)), **changes)))
        self.browser.get("http://127.0.0.1:%d/?%s" % (self.server.server_port,
                                                     urllib.parse.urlencode([("view", view)] +
                                                                            list(page))))

    def text(self, element_id, account="main"):
        """The text of an element, or of an account's cell (connect-NAME)."""
        if element_id.startswith("connect-") and element_id != "connect-failure":
            element_id = "connect-%s-%s" % (account, element_id[len("connect-"):])
        return self.browser.find_element(By.ID, element_id).text

    def wait_for(self, what, condition):
        try:
            WebDriverWait(self.browser, PATIENCE, poll_frequency=0.1).until(
                lambda browser: condition())
        except TimeoutException:
            self.fail("%s: not so within %d s; the page shows %r" % (
                what, PATIENCE, self.browser.find_element(By.TAG_NAME, "body").text))

    def cells(self, account="main"):
        return {name: self.text("connect-" + name, account)
                for name in ("online", "probe", "interface", "enabled", "watch", "hours", "last",
                             "last-time")}

    def button(self, label, account="main"):
        return self.browser.find_element(
            By.XPATH, "//button[@data-account='%s'][normalize-space()='%s']" % (account, label))

    def notifications(self):
        return [n.text for n in self.browser.find_elements(By.CSS_SELECTOR, "#notifications div")]

    def assertSaid(self, notification, verdict, line, account="main"):
        """A notification of an action: the account and the verdict, then
        the log's last line, labelled as that, with its time."""
        said = notification.split("\n")
        self.assertEqual(said[0], "%s: %s" % (account, verdict))
        self.assertEqual(len(said), 2, said)
        time, text = re.match(r"^The log's last line, at (.*?): (.*)$", said[1]).groups()
        self.assertRegex(time, SHOWN_TIME)
        self.assertEqual(text, line)

    def test_the_status_view_shows_the_status_and_its_buttons_sign_in_and_out(self):
        self.open("connect/status")
        url = self.probe.url(PROBE_HOST)
        self.wait_for("the status shown", lambda: self.text("connect-online") != "…")
        self.assertEqual(self.cells(), {"online": "Not signed in",
                                        "probe": "offline: HTTP 302 from " + url,
                                        "interface": "wan (lo)", "enabled": "Yes",
                                        "watch": "Not running", "hours": "Always",
                                        "last": "None in the log", "last-time": ""})
        self.assertTrue(self.button("Sign in now").is_enabled())

        self.button("Sign in now").click()
        self.wait_for("signed in", lambda: self.text("connect-online") == "Signed in")
        self.assertEqual(len(self.notifications()), 1)
        self.assertSaid(self.notifications()[0], "Signed in.", test_luci.SIGNED_IN)
        self.assertEqual(self.text("connect-last"), test_luci.SIGNED_IN)
        self.assertRegex(self.text("connect-last-time"), SHOWN_TIME)
        self.assertSentOnly(["open"])

        self.button("Sign out").click()
        self.wait_for("signed out", lambda: self.text("connect-online") == "Not signed in")
        self.assertEqual(len(self.notifications()), 2)
        self.assertSaid(self.notifications()[1], "Signed out; the watch stopped.", "Disconnected!")
        self.assertEqual(self.text("connect-last"), "Disconnected!")
        self.assertSentOnly(["open", "close"])
        self.assertEqual({(sid, obj) for sid, obj, _, _ in self.calls},
                         {(SESSION, "luci.connect")})
        # Each action is followed by a refresh of the status, as the poll's are.
        methods = [method for _, _, method, _ in self.calls]
        self.assertEqual([m for m in methods if m != "status"], ["sign_in", "sign_out"])
        for action in ("sign_in", "sign_out"):
            self.assertEqual(methods[methods.index(action) + 1], "status")

    def test_two_accounts_are_shown_and_signed_in_and_out_each_on_its_own(self):
        url = self.probe.url(PROBE_HOST)
        self.open("connect/status")  # main; then second beside it
        with open(self.root + "/etc/config/connect", "a") as f:
            f.write("\n" + section("account", "second", enabled="1", user="20235678",
                                   password="pw2", interface="wwan", probe_url=url,
                                   hours="Mon 00:00-00:01"))
        self.browser.refresh()
        self.wait_for("both shown", lambda: self.text("connect-online", "second") != "…")
        self.assertEqual(self.cells("second")["interface"], "wwan (lo)")
        self.assertIn(self.cells("second")["hours"],
                      ["Outside them, until Mon 00:00", "Within them, until Mon 00:01"])
        self.button("Sign in now", "second").click()
        self.wait_for("second signed in", lambda: self.notifications())
        self.assertSaid(self.notifications()[0], "Signed in.", test_luci.SIGNED_IN, "second")
        self.wait_for("its last line", lambda: self.text("connect-last", "second") ==
                      test_luci.SIGNED_IN)
        self.assertEqual(self.text("connect-last"), "None in the log")
        self.assertEqual([r.form_value("username") for r in self.gateway.requests], ["20235678"])
        self.button("Sign in now").click()
        self.wait_for("main signed in", lambda: len(self.notifications()) == 2)
        self.assertSaid(self.notifications()[1], "Signed in.", test_luci.SIGNED_IN)
        self.button("Sign out", "second").click()
        self.wait_for("second signed out", lambda: len(self.notifications()) == 3)
        self.assertSaid(self.notifications()[2], "Signed out; the watch stopped.",
                        "Disconnected!", "second")
        self.wait_for("each its own last line",
                      lambda: (self.text("connect-last"), self.text("connect-last", "second")) ==
                      (test_luci.SIGNED_IN, "Disconnected!"))
        self.assertEqual([(r.form_value("cmd"), r.form_value("username"))
                          for r in self.gateway.requests],
                         [("open", "20235678"), ("open", "20231234"), ("close", None)])
        self.assertEqual([args for _, _, method, args in self.calls if method != "status"],
                         [{"account": "second"}, {"account": "main"}, {"account": "second"}])

        self.open("connect/log")
        box = lambda: self.browser.find_element(By.ID, "connect-log")  # noqa: E731
        self.wait_for("the log shown", lambda: box().get_attribute("value") != "")
        self.assertEqual(len(box().get_attribute("value").split("\n")), 3)
        Select(self.browser.find_element(By.ID, "connect-account")).select_by_value("second")
        lines = box().get_attribute("value").split("\n")
        self.assertEqual([line.split(" connect: ", 1)[1] for line in lines],
                         ["account second: " + test_luci.SIGNED_IN,
                          "account second: Disconnected!"])

    def test_not_enabled_the_buttons_are_greyed_out(self):
        self.open("connect/status", enabled="0")
        self.wait_for("the status shown", lambda: self.text("connect-online") != "…")
        self.assertEqual(self.text("connect-enabled"), "No (see Settings)")
        self.assertEqual([self.button(b).is_enabled() for b in ("Sign in now", "Sign out")],
                         [False, False])

    def test_a_read_only_login_sees_the_status_and_the_buttons_greyed_out(self):
        self.open("connect/status", page=[("session", READ_ONLY_SESSION), ("readonly", "1")])
        self.wait_for("the status shown", lambda: self.text("connect-online") != "…")
        self.assertEqual((self.text("connect-online"), self.text("connect-enabled")),
                         ("Not signed in", "Yes"))
        self.assertEqual([self.button(b).is_enabled() for b in ("Sign in now", "Sign out")],
                         [False, False])
        self.assertEqual({method for _, _, method, _ in self.calls}, {"status"})

    def test_a_call_the_router_refuses_is_said_in_plain_words(self):
        """A login whose grant lacks the action (the view is not told so, as
        when the grant changed since the page was drawn): uhttpd refuses it,
        and the page says why, with none of LuCI's codes or stack."""
        self.open("connect/status", page=[("session", READ_ONLY_SESSION)])
        self.wait_for("the status shown", lambda: self.text("connect-online") != "…")
        for label, deed in (("Sign in now", "sign in"), ("Sign out", "sign out")):
            with self.subTest(label):
                made = len(self.notifications())
                self.button(label).click()
                self.wait_for("refused", lambda: len(self.notifications()) > made)
                self.assertEqual(self.notifications()[made:],
                                 ["main: You may not %s with this login (read-only access)." % deed])
        self.assertSentOnly([])

    def test_the_verdict_is_the_init_scripts_and_the_routers_text_is_text(self):
        """A gateway's refusal that reads like a sign-in, with markup: the
        verdict is the refusal, the line only what the log says; that and a
        probe URL with markup are shown as text, never drawn as HTML."""
        forged = "Connected! Type: forged <b id=drawn>bold</b><img src=x onerror=drawn()>"
        self.gateway.handler = lambda request: json_response({"error": "no\n" + forged})
        self.browser.get("about:blank")
        self.open("connect/status", probe_url="http://h/<b id=drawn>")
        self.wait_for("the status shown", lambda: self.text("connect-online") != "…")
        self.assertEqual(self.text("connect-probe"),
                         "the probe URL's path must be URL-encoded: http://h/<b id=drawn>")
        self.button("Sign in now").click()
        self.wait_for("answered", lambda: self.notifications())
        said = self.notifications()[0].split("\n")
        self.assertEqual(said[0], "main: The gateway refused the sign-in.")
        self.assertTrue(said[1].startswith("The log's last line, at "), said)
        self.assertIn(forged, said[1])
        # The refresh that follows the action shows it in the table too.
        self.wait_for("the last line shown", lambda: forged in self.text("connect-last"))
        self.assertEqual(self.browser.find_elements(By.ID, "drawn"), [])
        self.assertEqual(self.browser.find_elements(By.TAG_NAME, "img"), [])

    def test_each_status_of_the_init_script_is_said(self):
        """The init script's exit status, from a stand-in of it that ends
        with each: the lock's and ones the page does not know."""
        init = self.root + "/etc/init.d/connect"
        os.rename(init, init + ".real")
        self.addCleanup(os.rename, init + ".real", init)
        with open(init, "w") as f:
            f.write(INIT_STAND_IN)
        os.chmod(init, 0o755)
        self.open("connect/status")
        self.wait_for("the status shown", lambda: self.text("connect-online") != "…")
        for label, status, verdict in (
                ("Sign in now", 72, LOCK_NOT_ROOTS), ("Sign in now", 73, LOCK_BUSY),
                ("Sign in now", 99, "The sign-in ended with status 99."),
                ("Sign out", 72, LOCK_NOT_ROOTS), ("Sign out", 73, LOCK_BUSY),
                ("Sign out", 42, "The sign-out ended with status 42.")):
            with self.subTest(label=label, status=status):
                with open(self.root + "/tmp/init-status", "w") as f:
                    f.write("%d\n" % status)
                made = len(self.notifications())
                self.wait_for("the button enabled", lambda: self.button(label).is_enabled())
                self.button(label).click()
                self.wait_for("answered", lambda: len(self.notifications()) > made)
                self.assertEqual(len(self.notifications()), made + 1)
                self.assertSaid(self.notifications()[made], verdict,
                                "stand-in " + ("sign_in" if label == "Sign in now" else "stop"))
        self.assertSentOnly([])

    def in_root(self, script, *values):
        """What the root's shell prints running script, the router scripts'
        library sourced, with the values as $1..."""
        return subprocess.run([CHROOT, self.root, "/bin/sh", "-c",
                               ". /lib/functions/connect.sh && " + script, "sh"] + list(values),
                              env=dict(PATH=PATH), capture_output=True, text=True,
                              timeout=PATIENCE).stdout.rstrip("\n")

    def row(self, account):
        """An account's row in the Settings table: its cells' texts, the
        Enabled one its checkbox's state, without the buttons."""
        cells = self.browser.find_elements(By.CSS_SELECTOR, "tr[data-sid='%s'] td" % account)
        return [cell.text or cell.find_element(By.TAG_NAME, "input").is_selected()
                for cell in cells[:-1]]

    def field(self, account, option):
        widget = "widget.cbid.connect.%s.%s" % (account, option)
        return self.browser.find_element(By.CSS_SELECTOR,
                                         ".modal [data-widget-id='%s']" % widget)

    def fill(self, account, **values):
        for option, value in values.items():
            self.field(account, option).clear()
            self.field(account, option).send_keys(value)

    def said(self, option):
        return self.browser.find_element(
            By.CSS_SELECTOR, ".modal [data-option='%s'] .cbi-value-error" % option).text

    def save_and_apply(self, account, committed):
        """Save & Apply; waits until account's section of connect is as
        committed (None: gone)."""
        self.browser.find_element(By.CSS_SELECTOR, ".cbi-page-actions .cbi-button-apply").click()
        self.wait_for("applied", lambda: (self.in_root('uci -q get "connect.$1"', account) or None)
                      == committed)

    def test_the_settings_table_adds_edits_and_removes_accounts(self):
        """As root's login: the password goes to connect_secret alone and is
        never shown; a new account enabled needs one; what the form refuses
        it refuses with the library's reason; the init script's library reads
        the account back as it was typed."""
        secret = self.root + "/etc/config/connect_secret"
        self.addCleanup(write, secret, shipped_secret())
        write(secret, section("account", "main", password=PASSWORD))
        self.open("connect/settings", password=None)
        self.wait_for("the table drawn", lambda: self.row("main"))
        self.assertEqual(self.row("main"), ["main", True, USER, "wan", "No", "none"])

        self.browser.find_element(By.CSS_SELECTOR, ".cbi-section-create-name").send_keys("second")
        self.browser.find_element(By.CSS_SELECTOR, ".cbi-button-add").click()
        self.field("second", "enabled").click()
        self.field("second", "watch").click()
        bad = "Mon-Fri 25:00-07:00"
        self.fill("second", user="20235678", interface="wwan", hours=bad)
        self.browser.find_element(By.CSS_SELECTOR, ".modal .cbi-button-positive").click()
        self.assertEqual((self.said("password"), self.said("hours")),
                         (self.in_root('connect_check_account "$1" ""', "20235678"),
                          self.in_root('connect_check_hours "$1"', bad)))
        self.assertNotEqual(self.said("hours"), "")
        self.assertTrue(self.browser.find_elements(By.CSS_SELECTOR, ".modal"))
        typed = "n'ew \"pw\" =x"
        self.fill("second", password=typed, hours="22:00-02:00", interval="30")
        self.browser.find_element(By.CSS_SELECTOR, ".modal .cbi-button-positive").click()
        self.wait_for("the dialog closed",
                      lambda: not self.browser.find_elements(By.CSS_SELECTOR, ".modal"))
        # The table is drawn again after the dialog closes.
        self.wait_for("the new row drawn", lambda: self.row("second"))
        self.assertEqual(self.row("second"), ["second", True, "20235678", "wwan", "Yes",
                                              "22:00-02:00"])
        self.save_and_apply("second", "account")
        read = ('printf "%s|" "$(connect_accounts)" "$(connect_setting second user)" '
                '"$(connect_interface second)" "$(connect_setting second hours)" '
                '"$(connect_setting second interval)" "$(connect_password second)" '
                '"$(connect_password main)" "$(uci -q get connect.second.password)"')
        self.assertEqual(self.in_root(read).split("|")[:-1],
                         ["main\nsecond", "20235678", "wwan", "22:00-02:00", "30", typed, PASSWORD,
                          ""])

        # The password is never shown back; left empty, it is kept.
        self.browser.refresh()
        self.wait_for("the table drawn", lambda: self.row("second"))
        self.browser.find_element(By.CSS_SELECTOR, "tr[data-sid='main'] .cbi-button-edit").click()
        self.assertEqual((self.field("main", "password").get_attribute("value"),
                          self.field("main", "password").get_attribute("type"),
                          self.field("main", "password").get_attribute("placeholder")),
                         ("", "password", "(not shown)"))
        self.assertEqual(self.said("password"), "")
        self.fill("main", hours="06:00-23:30")
        self.browser.find_element(By.CSS_SELECTOR, ".modal .cbi-button-positive").click()
        self.save_and_apply("main", "account")
        self.wait_for("main's hours", lambda: self.in_root("connect_setting main hours") ==
                      "06:00-23:30")
        self.assertEqual(self.in_root("connect_password main"), PASSWORD)
        self.assertNotIn(PASSWORD, self.browser.page_source)

        # Removed, an account's password goes with it.
        self.browser.find_element(By.CSS_SELECTOR,
                                  "tr[data-sid='second'] .cbi-button-remove").click()
        self.save_and_apply("second", None)
        self.assertEqual(self.in_root('uci -q get connect_secret.second; echo "$?"'), "1")
        self.assertEqual(self.in_root("connect_password main"), PASSWORD)
        self.assertEqual({obj for _, obj, _, _ in self.calls}, {"uci"})

    def test_the_log_view_shows_the_log(self):
        self.configure(on(probe_url=self.probe.url(PROBE_HOST)))
        self.event("ifup", "wan")
        self.open("connect/log")
        box = lambda: self.browser.find_element(By.ID, "connect-log")  # noqa: E731
        self.wait_for("the log shown", lambda: box().get_attribute("value") != "")
        lines = box().get_attribute("value").split("\n")
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].endswith(" user.notice connect: account main: " +
                                          test_luci.SIGNED_IN), lines)


if __name__ == "__main__":
    unittest.main()
