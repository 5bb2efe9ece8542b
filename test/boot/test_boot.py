"""connect.service booted for real: a Debian 12 root (BOOT_BASE) with the
package (BOOT_DEB) installed and the unit enabled and configured, booted
with systemd-nspawn in this private network namespace, where the test
gateway listens on 127.0.0.1:443. Four accounts of their own are enabled
beside it, connect@NAME.service: two each on a link of its own (a veth
pair of this namespace, the link's own address a CONNECT proxy to the
gateway, so that a request bound to the link reaches it), one whose hours
are closed and one whose hours are malformed. `inside` puts the units through their cases in the
container, an upgrade of the package with the two accounts signed in and
their watches running among them; these tests check what it recorded and
what the gateway and the proxies received."""

import dataclasses
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from captive import PROBE_PATH, PROBE_SECONDS, SIGN_IN_SECONDS, ProbeHost, \
    captive_gateway  # noqa: E402
from proxy import ConnectProxy  # noqa: E402
from endpoint import HOST, URL  # noqa: E402
from gateway import Gateway  # noqa: E402
from harness import PATIENCE, allowed  # noqa: E402
from pki import make_pki  # noqa: E402

CONNECTED = ("Connected! Type: international; IP: 10.0.0.7; Connections: 2;"
             " Balance: 12.50 RMB")
BOOT_SECONDS = 300
PROBE_HOST = "probe.connect.test"
HOLD_SECONDS = 2
# The checks the watch makes with the host signed in before the cut.
CHECKS = 3


@dataclasses.dataclass
class Account:
    name: str
    user: str
    password: str
    link: str
    address: str  # the link's own, where its proxy listens
    mac: str

    def tag(self):
        """The hardware tag the connector makes of the link's address."""
        return self.mac.replace(":", "-")


ACCOUNTS = (Account("alpha", "alpha-user", "alpha-pw", "upa", "10.9.0.1", "02:00:00:00:0a:01"),
            Account("beta", "beta-user", "beta-pw", "upb", "10.9.0.2", "02:00:00:00:0b:01"))
# An account on alpha's link whose hours are three days off, closed now in
# any time zone the root may have.
CLOSED = Account("gamma", "gamma-user", "gamma-pw", "upa", "10.9.0.1", "02:00:00:00:0a:01")
# An account on beta's link whose hours are malformed.
MALFORMED = Account("delta", "delta-user", "delta-pw", "upb", "10.9.0.2", "02:00:00:00:0b:01")
MALFORMED_HOURS = "07:00-25:00"
PROXY_PORT = 3128


def in_private_netns():
    return os.environ.get("CONNECT_E2E_NETNS") == "1"


class Boot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not in_private_netns():
            raise unittest.SkipTest("no private network namespace to boot in")
        cls.work = tempfile.mkdtemp(prefix="connect-boot.", dir=os.environ.get("BOOT_WORK"))
        cls.root = os.path.join(cls.work, "root")
        cls.pki = make_pki(os.path.join(cls.work, "pki"))
        cls.gateway = Gateway(cls.pki, "127.0.0.1", 443).start()
        cls.probe = ProbeHost("127.0.0.1", 80).start()
        cls.hold = Hold(captive_gateway(cls.probe), os.path.join(cls.root, "results", "hold"))
        cls.gateway.handler = cls.hold
        cls.cut = Cut(cls.probe, cls.gateway, os.path.join(cls.root, "results", "cut"))
        cls.proxies, cls.link_probes = {}, {}
        try:
            for account in ACCOUNTS:
                add_link(account)
                cls.proxies[account.name] = ConnectProxy(
                    ("127.0.0.1", 443), account.address, PROXY_PORT).start()
                cls.link_probes[account.name] = online_probe(account.address)
            prepare_root(cls.root, cls.pki)
            cls.cut.start()
            cls.console = boot(cls.root, os.path.join(cls.work, "console.log"))
        finally:
            cls.cut.finish()
            for server in list(cls.proxies.values()) + list(cls.link_probes.values()):
                server.stop()
            cls.probe.stop()
            cls.gateway.stop()
            for account in ACCOUNTS:
                subprocess.run(["ip", "link", "del", account.link], stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        if not os.environ.get("BOOT_KEEP"):
            shutil.rmtree(cls.work)

    def case(self, name):
        """((ActiveState, Result, ExecMainStatus, NRestarts), journal lines)
        recorded for a case."""
        path = os.path.join(self.root, "results", name)
        self.assertTrue(os.path.exists(path), "no %s in the results:\n%s" % (name, self.console))
        with open(path + ".state") as f:
            state = dict(line.split("=", 1) for line in f.read().splitlines())
        with open(path) as f:
            journal = f.read().splitlines()
        return (state["ActiveState"], state["Result"], int(state["ExecMainStatus"]),
                int(state["NRestarts"])), journal

    def results(self, name):
        """The lines of a file of the results."""
        path = os.path.join(self.root, "results", name)
        self.assertTrue(os.path.exists(path), "no %s in the results:\n%s" % (name, self.console))
        with open(path) as f:
            return f.read().splitlines()

    def assertLine(self, line, journal):
        self.assertIn(line, journal, "\n".join(journal))

    def assertEndsSignedIn(self, journal, after):
        """The last line of connect-unit's that `after` picks is followed by
        the success line."""
        earlier = [i for i, line in enumerate(journal) if after(line)]
        self.assertTrue(earlier, "\n".join(journal))
        self.assertIn(CONNECTED, journal[earlier[-1]:], "\n".join(journal))

    def test_the_run_got_to_its_end(self):
        self.assertTrue(os.path.exists(os.path.join(self.root, "results", "finished")),
                        self.console)

    def test_signed_in_at_boot(self):
        state, journal = self.case("boot")
        self.assertEqual(state, ("active", "success", 0, 0))
        self.assertLine(CONNECTED, journal)
        # The accounts' units sign in at boot too, in any order.
        first = self.requests_of("123456")[0]
        self.assertEqual([first.form_value(k) for k in ("cmd", "username", "password")],
                         ["open", "123456", "s3cret"])

    def requests_of(self, user):
        return [r for r in self.gateway.requests if r.form_value("username") == user]

    def test_each_account_signs_in_at_boot_with_its_own_settings_through_its_link(self):
        for account in ACCOUNTS:
            with self.subTest(account.name):
                state, journal = self.case("account-" + account.name)
                self.assertEqual(state, ("active", "success", 0, 0))
                self.assertLine(CONNECTED, journal)
                first = self.requests_of(account.user)[0]
                self.assertEqual([first.form_value(k) for k in ("cmd", "password")],
                                 ["open", account.password])
                # Its own proxy, so its own settings file; the tag of its
                # own link, so its interface reached the connector.
                proxied = self.proxies[account.name].connects
                self.assertTrue(proxied and all(c.target == "%s:443" % HOST for c in proxied),
                                proxied)
                self.assertTrue(first.header("User-Agent", "").endswith("_" + account.tag()),
                                first.header("User-Agent"))

    def test_an_account_outside_its_hours_is_not_signed_in(self):
        (active, result, _, restarts), journal = self.case("account-" + CLOSED.name)
        self.assertEqual((active, result, restarts), ("inactive", "exec-condition", 0))
        self.assertTrue([line for line in journal if line.startswith("closed ")],
                        "\n".join(journal))
        self.assertFalse([line for line in journal if line == CONNECTED], "\n".join(journal))
        # Neither at boot nor from the link-up hook of its link.
        self.assertEqual(self.requests_of(CLOSED.user), [])

    def test_an_accounts_watch_outside_its_hours_waits_and_sends_nothing(self):
        state, journal = self.case("account-watch-" + CLOSED.name)
        self.assertEqual(state[:2], ("active", "success"))
        self.assertTrue([line for line in own_lines(journal)
                         if line.startswith("connect-watch: ") and "outside" in line],
                        "\n".join(journal))

    def test_an_account_with_malformed_hours_is_not_started_and_says_why(self):
        (active, result, _, restarts), journal = self.case("account-" + MALFORMED.name)
        self.assertEqual((active, result, restarts), ("inactive", "exec-condition", 0))
        self.assertTrue([line for line in journal if MALFORMED_HOURS in line],
                        "\n".join(journal))
        self.assertEqual(self.requests_of(MALFORMED.user), [])

    def test_link_up_hooks_sign_in_again_only_the_accounts_of_the_link(self):
        with open(os.path.join(self.root, "results", "account-hooks")) as f:
            self.assertEqual(f.read().splitlines(), [
                "alpha kept, beta restarted",    # NetworkManager: upb up
                "alpha restarted, beta kept",    # ifupdown: upa up
                "alpha kept, beta kept",         # networkd: upb, with beta disabled
                "alpha kept, beta kept",         # NetworkManager: eth0 up
            ])
        # Each account signed in at boot, again at its one restart, and by
        # its watch at the login page found through its link (below).
        for account in ACCOUNTS:
            with self.subTest(account.name):
                self.assertEqual([r.form_value("cmd") for r in self.requests_of(account.user)],
                                 ["open", "open", "open"])

    def test_a_login_page_found_through_a_link_has_that_accounts_watch_sign_in(self):
        for account in ACCOUNTS:
            with self.subTest(account.name):
                unit = "connect-watch@%s.service" % account.name
                state, journal = self.case("account-portal-" + account.name)
                self.assertEqual(state[:2], ("active", "success"))
                # Signalled once: by the check through its own link alone.
                sent = unit + ": Sent signal SIGUSR1 to main process"
                self.assertEqual(len([line for line in journal if sent in line]), 1,
                                 "\n".join(journal))
                about = "connect-watch: account %s: " % account.name
                self.assertEqual(own_lines(journal, unit), [
                    about + "checking %s every 1 s" % watch_url(account),
                    about + "the system's connectivity check found a login page: signing in",
                    CONNECTED])

    def test_an_upgrade_keeps_the_accounts_signed_in_and_restarts_their_watches(self):
        self.assertEqual(self.results("account-upgrade"), [
            "connect@alpha.service kept active",
            "connect-watch@alpha.service restarted active",
            "connect@beta.service kept active",
            "connect-watch@beta.service restarted active",
        ], "\n".join(self.results("upgrade-dpkg")))
        # Nothing of the accounts' units ran: no sign-out, no sign-in.
        self.assertEqual(self.results("account-upgrade-accounts"), [])
        # Each watch started again, checking through its own link.
        journal = self.results("account-upgrade-watches")
        for account in ACCOUNTS:
            with self.subTest(account.name):
                checking = "checking %s every 1 s" % watch_url(account)
                self.assertTrue([line for line in journal if line.startswith("connect-watch: ")
                                 and line.endswith(checking)], "\n".join(journal))

    def test_a_wrong_password_fails_and_is_not_tried_again(self):
        state, journal = self.case("wrong-password")
        self.assertEqual(state, ("failed", "exit-code", 77, 0))
        self.assertEqual(journal.count("wrong password"), 1, journal)

    def test_a_gateway_out_of_reach_is_tried_again_until_it_answers(self):
        (active, result, status, restarts), journal = self.case("gateway-down")
        self.assertEqual((active, result, status), ("activating", "exit-code", 75))
        self.assertGreaterEqual(restarts, 1)
        self.assertTrue([line for line in journal if line.startswith(
            "Post %s: Failed to connect to %s port 443" % (URL, HOST))], journal)
        (active, result, status, restarts), journal = self.case("gateway-back")
        self.assertEqual((active, result, status), ("active", "success", 0))
        self.assertGreaterEqual(restarts, 1)
        self.assertEndsSignedIn(journal, lambda line: line.startswith("Post "))

    def test_no_network_fails_to_be_tried_again(self):
        state, journal = self.case("network-down")
        self.assertEqual(state[:3], ("activating", "exit-code", 75))
        self.assertLine("Post %s: Could not resolve host: %s" % (URL, HOST), journal)

    def test_an_unconfigured_unit_fails_at_once(self):
        state, journal = self.case("unconfigured")
        self.assertEqual(state, ("failed", "exit-code", 78, 0))
        self.assertLine("connect-unit: not configured, nothing sent: CONNECT_USER is empty",
                        journal)

    def test_without_a_password_file_the_unit_fails_at_once(self):
        state, journal = self.case("no-password")
        self.assertEqual(state, ("failed", "exit-code", 78, 0))
        self.assertLine("connect-unit: not configured, nothing sent: "
                        "the password credential is empty", journal)

    def test_stop_signs_out(self):
        state, journal = self.case("stop")
        self.assertEqual(state[:2], ("inactive", "success"))
        self.assertLine("Disconnected!", journal)

    def test_shutdown_signs_out(self):
        self.assertEqual(self.gateway.requests[-1].form, [("cmd", "close"), ("lang", "en")])

    def test_link_up_hooks_sign_in_again_only_when_enabled(self):
        with open(os.path.join(self.root, "results", "hooks")) as f:
            self.assertEqual(f.read().split(), ["restarted"] * 3 + ["kept"] * 3)

    def test_the_renewal_timer_is_off_and_its_service_signs_in_again(self):
        with open(os.path.join(self.root, "results", "timer")) as f:
            self.assertEqual(f.read().strip(), "disabled")
        state, journal = self.case("renew")
        self.assertEqual(state[:3], ("active", "success", 0))
        self.assertEndsSignedIn(journal, lambda line: line == "Disconnected!")

    def test_exposure_is_low(self):
        for name in ("security", "watch-security", "account-security"):
            with open(os.path.join(self.root, "results", name)) as f:
                report = f.read()
            sys.stderr.write(report.splitlines()[-1] + "\n" if report else "no report\n")
            overall = [line for line in report.splitlines() if "Overall exposure level" in line]
            self.assertTrue(overall, report)
            self.assertLessEqual(float(overall[0].split(":")[1].split()[0]), 2.5, report)

    def test_the_watch_is_off_until_enabled(self):
        with open(os.path.join(self.root, "results", "watch-enabled")) as f:
            self.assertEqual(f.read().strip(), "disabled")

    def test_an_unconfigured_watch_fails_at_once_and_sends_nothing(self):
        state, journal = self.case("watch-unconfigured")
        self.assertEqual(state, ("failed", "exit-code", 0, 0))  # its check, not the watch
        self.assertEqual(own_lines(journal), [
            "connect-unit: not configured, nothing sent: CONNECT_USER is empty"])
        self.assertFalse([line for line in journal if line.startswith("connect-watch:")],
                         journal)  # so no probe either

    def test_the_watch_heals_a_cut_at_the_gateway_with_its_line_in_the_journal(self):
        state, journal = self.case("watch-cut")
        self.assertEqual(state[:2], ("active", "success"))
        probe_url = "http://%s/generate_204" % PROBE_HOST
        self.assertEqual(own_lines(journal), [
            "connect-watch: checking %s every 1 s" % probe_url,
            "connect-watch: not signed in (HTTP 302 from %s): signing in" % probe_url,
            CONNECTED])
        self.assertEqual(self.cut.sent_while_online, 0)
        self.assertGreaterEqual(self.cut.probes_while_online, CHECKS)
        self.assertIsNotNone(self.cut.healed_after, self.console)
        # The interval, a probe and a sign-in, as a busy machine may take them.
        self.assertLess(self.cut.healed_after, 1.0 + allowed(PROBE_SECONDS) +
                        allowed(SIGN_IN_SECONDS, client=True))
        self.assertEqual(self.cut.sign_ins_to_heal, 1)
        sys.stderr.write("the watch healed a cut in %.2f s with %d sign-in\n"
                         % (self.cut.healed_after, self.cut.sign_ins_to_heal))

    def test_signing_out_stops_the_watch_after_its_sign_in_under_way(self):
        state, journal = self.case("watch-sign-out")
        self.assertEqual(state[:2], ("inactive", "success"))
        self.assertEqual(own_lines(journal), [
            "connect-watch: the system's connectivity check found a login page: signing in",
            CONNECTED])
        held = self.hold.held
        self.assertIsNotNone(held, self.console)
        requests = self.gateway.requests.snapshot()
        after = requests[[r is held for r in requests].index(True) + 1:]
        self.assertEqual([r.form_value("cmd") for r in after][:1], ["close"])
        self.assertGreaterEqual(after[0].received - held.received, HOLD_SECONDS)

    def test_networkmanager_finding_a_login_page_has_the_watch_sign_in(self):
        state, journal = self.case("watch-portal")
        self.assertEqual(state[:2], ("active", "success"))
        # systemd's line and the watch's own reach the journal in either order.
        sent = "connect-watch.service: Sent signal SIGUSR1 to main process"
        self.assertTrue(any(sent in line for line in journal), "\n".join(journal))
        self.assertEqual(own_lines(journal), [
            "connect-watch: the system's connectivity check found a login page: signing in",
            CONNECTED])


def own_lines(journal, unit="connect-watch.service"):
    """The lines a unit's processes wrote, without systemd's own about it."""
    systemd = ("Started ", "Starting ", "Stopping ", "Stopped ", "Failed to start ",
               unit + ": ")
    return [line for line in journal if not line.startswith(systemd)]


class Hold:
    """A gateway handler: as `handler`, but holds the first sign-in that
    comes while `trigger` is there HOLD_SECONDS before answering it, and
    says so with the file `trigger`-held."""

    def __init__(self, handler, trigger):
        self.handler, self.trigger = handler, trigger
        self.held = None

    def __call__(self, request):
        response = self.handler(request)
        if request.form_value("cmd") == "open" and os.path.exists(self.trigger):
            os.remove(self.trigger)
            self.held = request
            open(self.trigger + "-held", "w").close()
            response = dataclasses.replace(response, delay=HOLD_SECONDS)
        return response


class Cut(threading.Thread):
    """Ends the session at the gateway when `trigger` appears and the watch
    has made CHECKS probes, as a gateway does on its own, and measures what
    the watch does: the gateway requests between its first probe and the
    cut, and the time and sign-ins to be signed in again."""

    def __init__(self, probe, gateway, trigger):
        super().__init__(daemon=True)
        self.probe, self.gateway, self.trigger = probe, gateway, trigger
        self.done = threading.Event()
        self.sent_while_online = self.probes_while_online = None
        self.healed_after = self.sign_ins_to_heal = None

    def run(self):
        # The watch's probes are counted from the trigger on: the cases the
        # container runs before it take what time they take.
        while not os.path.exists(self.trigger):
            if self.done.wait(0.05):
                return
        deadline = time.monotonic() + PATIENCE
        while len(self.watch_probes()) < CHECKS and time.monotonic() < deadline:
            if self.done.wait(0.05):
                return
        first = self.watch_probes()
        before = len(self.gateway.requests)
        self.probes_while_online = len(first)
        if first:
            self.sent_while_online = len([r for r in self.gateway.requests
                                          if r.received > first[0].at])
        self.probe.cut()
        cut = time.monotonic()
        if self.probe.wait_online(PATIENCE):
            healed = time.monotonic()
            self.healed_after = healed - cut
            self.sign_ins_to_heal = len([r for r in self.gateway.requests[before:]
                                         if r.form_value("cmd") == "open"
                                         and r.received <= healed])

    def watch_probes(self):
        return [p for p in self.probe.probes if PROBE_HOST.encode() in p.head]

    def finish(self):
        self.done.set()
        if self.is_alive():
            self.join(30)


def add_link(account):
    """The account's link: a veth pair, both ends up, the account's end
    with its own address and link-layer address."""
    link = account.link
    for command in (["link", "add", link, "type", "veth", "peer", "name", link + "-peer"],
                    ["link", "set", link, "address", account.mac],
                    ["addr", "add", account.address + "/32", "dev", link],
                    ["link", "set", link + "-peer", "up"], ["link", "set", link, "up"]):
        subprocess.run(["ip"] + command, check=True)


def watch_url(account):
    """The probe URL of the account's watch: its link's own address, where
    it is always online, so that the watch never signs in."""
    return "http://%s%s" % (account.address, PROBE_PATH)


def online_probe(address):
    """A probe host on address, port 80, that finds everyone signed in."""
    probe = ProbeHost(address, 80).start()
    probe.sign_in()
    return probe


def upgrade_of(deb, path):
    """deb made again at path with a greater version, as an upgrade."""
    unpacked = tempfile.mkdtemp(prefix="connect-upgrade.")
    try:
        subprocess.run(["dpkg-deb", "--raw-extract", deb, unpacked], check=True)
        control = os.path.join(unpacked, "DEBIAN", "control")
        with open(control) as f:
            text = f.read()
        with open(control, "w") as f:
            f.write(re.sub(r"(?m)^Version: .*$", r"\g<0>.1", text))
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", unpacked, path],
                       check=True, stdout=subprocess.DEVNULL)
    finally:
        shutil.rmtree(unpacked)


def closed_hours():
    """A window three days from today's, never open today."""
    day = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=3))
    return "%s 10:00-11:00" % day.strftime("%a")


def write_account(root, account, hours=""):
    write(root, "etc/connect/%s.env" % account.name,
          "CONNECT_USER=%s\nCONNECT_INTERFACE=%s\nHTTPS_PROXY=http://%s:%d\n"
          "CONNECT_WATCH_HOURS='%s'\nCONNECT_WATCH_INTERVAL=1\nCONNECT_WATCH_URL=%s\n"
          % (account.user, account.link, account.address, PROXY_PORT, hours,
             watch_url(account)))
    write(root, "etc/connect/%s.password" % account.name, account.password + "\n", mode=0o600)


def prepare_root(root, pki):
    subprocess.run(["cp", "-a", "--reflink=auto", os.environ["BOOT_BASE"], root], check=True)
    subprocess.run(["dpkg", "--root=" + root, "-i", os.environ["BOOT_DEB"]], check=True,
                   stdout=subprocess.DEVNULL)
    upgrade_of(os.environ["BOOT_DEB"], os.path.join(root, "root", "upgrade.deb"))
    write(root, "etc/connect/connect.env", "CONNECT_USER=123456\nCONNECT_OPTIONS=\n")
    write(root, "etc/connect/password", "s3cret\n", mode=0o600)
    write(root, "etc/hosts", "127.0.0.1 localhost\n127.0.0.1 %s\n" % HOST)
    trust_only_the_test_ca(root, pki)
    shutil.copy(os.path.join(HERE, "inside"), os.path.join(root, "usr/local/sbin/boot-test"))
    write(root, "etc/systemd/system/boot-test.service",
          "[Unit]\nAfter=connect.service multi-user.target\n"
          "[Service]\nType=oneshot\nExecStart=/usr/local/sbin/boot-test %s %s\n"
          "StandardOutput=journal+console\n"
          "[Install]\nWantedBy=multi-user.target\n" % (HOST, PROBE_HOST))
    for account in ACCOUNTS:
        write_account(root, account)
    write_account(root, CLOSED, closed_hours())
    write_account(root, MALFORMED, MALFORMED_HOURS)
    os.makedirs(os.path.join(root, "results"))
    accounts = ["connect@%s.service" % a.name for a in ACCOUNTS + (CLOSED, MALFORMED)]
    subprocess.run(["systemctl", "--root=" + root, "enable", "-q", "connect.service",
                    "boot-test.service"] + accounts, check=True)


def trust_only_the_test_ca(root, pki):
    certs = os.path.join(root, "etc/ssl/certs")
    os.makedirs(certs, exist_ok=True)
    shutil.copy(pki.ca, os.path.join(certs, "ca-certificates.crt"))
    for name in os.listdir(pki.cadir):
        shutil.copy(os.path.join(pki.cadir, name), certs, follow_symlinks=False)


def write(root, path, text, mode=0o644):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)
    os.chmod(full, mode)


def boot(root, log):
    """Boots the root until it powers off; returns its console output."""
    with open(log, "w+") as console:
        subprocess.run(["systemd-nspawn", "-q", "-b", "-D", root, "--register=no",
                        "--keep-unit"], stdin=subprocess.DEVNULL, stdout=console,
                       stderr=subprocess.STDOUT, timeout=BOOT_SECONDS)
        console.seek(0)
        return console.read()


if __name__ == "__main__":
    unittest.main()
