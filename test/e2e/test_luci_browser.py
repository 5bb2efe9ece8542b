"""The router web page's Status and Log views in a real browser, Debian's
Chromium, headless, driven by its WebDriver: the views as installed from
the package in the OpenWrt root of test_openwrt.py, their calls answered by
the real plugin there, run as rpcd runs it for uhttpd's /ubus (the caller's
session added to the arguments). LuCI's own client runtime is in no Debian
package, so the small part of it these views use stands in for it
(luci/stand-in.js); the Settings view, which is LuCI's form, is not drawn
here (test_luci.py checks its checks)."""

import http.server
import json
import os
import re
import shutil
import subprocess
import threading
import unittest

import test_luci
from harness import PATIENCE
from test_openwrt import CHROOT, EMULATOR, PATH, PROBE_HOST, CaptiveRoot, on, why_not_runnable

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service as ChromeService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN = os.path.join(HERE, "luci", "stand-in.js")
CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")
SESSION = "0" * 32
# The log's time as a page shows it, its run of spaces before a day of one
# digit as one.
SHOWN_TIME = re.compile(r"^[A-Z][a-z]{2} [A-Z][a-z]{2} [1-9]?\d \d\d:\d\d:\d\d \d{4}$")
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/stand-in.js"></script></head>
<body><div id="notifications"></div><div id="view"></div>
<script>show('/luci-static/resources/view/%s.js');</script></body></html>
"""


def why_no_browser():
    if not (webdriver and CHROMIUM and CHROMEDRIVER):
        return "no chromium, chromium-driver or python3-selenium (scripts/install-deps)"
    return why_not_runnable()


def router_server(root, calls):
    """A web server for the page as the router's serves it: its files from
    the root's /www, the stand-in for LuCI's runtime, and /ubus, each call
    run by the plugin as rpcd runs it and recorded in calls."""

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
            if self.path.startswith("/?view="):
                self.send((PAGE % self.path[len("/?view="):]).encode(), "text/html")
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
            self.send(json.dumps({"jsonrpc": "2.0", "id": request["id"],
                                  "result": ubus_call(root, sid, obj, method, args)}).encode(),
                      "application/json")

    return http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)


def ubus_call(root, sid, obj, method, args):
    """rpcd's answer to a call of its plugin: [0, reply], or 2 (invalid
    argument) when the plugin printed no JSON object."""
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
        cls.server = router_server(cls.root, cls.calls)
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

    def open(self, view, **changes):
        self.configure(on(**dict(dict(probe_url=self.probe.url(PROBE_HOST)), **changes)))
        self.browser.get("http://127.0.0.1:%d/?view=%s" % (self.server.server_port, view))

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def wait_for(self, what, condition):
        try:
            WebDriverWait(self.browser, PATIENCE, poll_frequency=0.1).until(
                lambda browser: condition())
        except TimeoutException:
            self.fail("%s: not so within %d s; the page shows %r" % (
                what, PATIENCE, self.browser.find_element(By.TAG_NAME, "body").text))

    def cells(self):
        return {name: self.text("connect-" + name)
                for name in ("online", "probe", "enabled", "watch", "last", "last-time")}

    def button(self, label):
        return self.browser.find_element(By.XPATH, "//button[normalize-space()='%s']" % label)

    def notifications(self):
        return [n.text for n in self.browser.find_elements(By.CSS_SELECTOR, "#notifications div")]

    def test_the_status_view_shows_the_status_and_its_buttons_sign_in_and_out(self):
        self.open("connect/status")
        url = self.probe.url(PROBE_HOST)
        self.wait_for("the status shown", lambda: self.text("connect-online") != "…")
        self.assertEqual(self.cells(), {"online": "Not signed in",
                                        "probe": "offline: HTTP 302 from " + url,
                                        "enabled": "Yes", "watch": "Not running",
                                        "last": "None in the log", "last-time": ""})
        self.assertTrue(self.button("Sign in now").is_enabled())

        self.button("Sign in now").click()
        self.wait_for("signed in", lambda: self.text("connect-online") == "Signed in")
        self.assertEqual(self.notifications(), ["Signed in. " + test_luci.SIGNED_IN])
        self.assertEqual(self.text("connect-last"), test_luci.SIGNED_IN)
        self.assertRegex(self.text("connect-last-time"), SHOWN_TIME)
        self.assertSentOnly(["open"])

        self.button("Sign out").click()
        self.wait_for("signed out", lambda: self.text("connect-online") == "Not signed in")
        self.assertEqual(self.notifications()[1:], ["Signed out; the watch stopped. Disconnected!"])
        self.assertEqual(self.text("connect-last"), "Disconnected!")
        self.assertSentOnly(["open", "close"])
        self.assertEqual({(sid, obj) for sid, obj, _, _ in self.calls},
                         {(SESSION, "luci.connect")})
        # Each action is followed by a refresh of the status, as the poll's are.
        methods = [method for _, _, method, _ in self.calls]
        self.assertEqual([m for m in methods if m != "status"], ["sign_in", "sign_out"])
        for action in ("sign_in", "sign_out"):
            self.assertEqual(methods[methods.index(action) + 1], "status")

    def test_not_enabled_the_buttons_are_greyed_out(self):
        self.open("connect/status", enabled="0")
        self.wait_for("the status shown", lambda: self.text("connect-online") != "…")
        self.assertEqual(self.text("connect-enabled"), "No (see Settings)")
        self.assertEqual([self.button(b).is_enabled() for b in ("Sign in now", "Sign out")],
                         [False, False])

    def test_the_log_view_shows_the_log(self):
        self.configure(on(probe_url=self.probe.url(PROBE_HOST)))
        self.event("ifup", "wan")
        self.open("connect/log")
        box = lambda: self.browser.find_element(By.ID, "connect-log")  # noqa: E731
        self.wait_for("the log shown", lambda: box().get_attribute("value") != "")
        lines = box().get_attribute("value").split("\n")
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].endswith(" user.notice connect: " + test_luci.SIGNED_IN), lines)


if __name__ == "__main__":
    unittest.main()
