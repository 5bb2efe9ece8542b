"""Two accounts on two uplinks of one router, end to end: the OpenWrt root of
test_openwrt.py with accounts a and b on the interfaces wan and wan2, which
netifd (its stand-in, openwrt/network.sh) has up on the two veth links of
uplinks.py, upa and upb. Behind the links is the gateway side: the test
gateway, the name server the router's resolv.conf names and a probe host
that keeps a session for each address a request comes from, so that both
tell the links apart. Policy routing sends whatever is not bound to a
device through the other account's link, as mwan3 may.

Each account signs in through its own link, its request and its name
lookup coming from that link's address and its User-Agent carrying that
link's hardware tag; a link cut and mended, and its ifup, signs in that
account alone; the watches (procd's instances, their probes by curl bound
to the account's device) keep each account signed in on its own, and a
refused password stops that account's watch alone, said once.
"""

import os
import shutil
import time
import unittest
from dataclasses import dataclass

import test_openwrt as openwrt
from captive import SessionsBySource, captive_gateway_by_source
from endpoint import HOST
from gateway import Gateway, RefusingUser
from gateway_case import assert_not_shown
from harness import PATIENCE
from test_openwrt import RUN_DIR, SIGNED_IN, about, report, section
from uplinks import LINKS, NAME_SERVER, SERVICE, Link, NameServer, Uplinks

UPA, UPB = LINKS
CURL = shutil.which("curl")
REFUSED_TEXT = "the gateway refused the sign-in: not signing in again until restarted or " \
    "reconfigured"


@dataclass(frozen=True)
class Account:
    name: str       # its section in /etc/config/connect
    user: str
    password: str
    interface: str  # the logical interface of its uplink
    link: Link      # the device netifd has that interface up on


A = Account("a", "20230001", "a's s'e&c pw", "wan", UPA)
B = Account("b", "20230002", "b's s\"e&c pw", "wan2", UPB)
ACCOUNTS = (A, B)
PASSWORDS = [account.password for account in ACCOUNTS] + ["s'e&c", 's"e&c']


def other(account):
    return B if account is A else A


def why_not_runnable():
    return openwrt.why_not_runnable() or (None if CURL else "no curl for the watch's probe")


@unittest.skipIf(why_not_runnable(), why_not_runnable())
class TwoUplinkRouter(openwrt.OpenWrtRoot):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.build_uplinks()
            cls.lay_out_root()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def build_uplinks(cls):
        cls.uplinks = Uplinks().start()
        cls.servers = []
        with cls.uplinks.gateway_side():
            cls.link_gateway = Gateway(cls.pki, SERVICE, 443).start()
            cls.servers.append(cls.link_gateway)
            cls.names = NameServer(NAME_SERVER, {HOST: SERVICE}).start()
            cls.servers.append(cls.names)
            cls.probe = SessionsBySource(SERVICE).start()
            cls.servers.append(cls.probe)
        cls.names.answer_from = {UPA.address, UPB.address}
        # The test gateway of OpenWrtRoot, on loopback, is not the router's.
        cls.gateway = cls.link_gateway

    @classmethod
    def lay_out_root(cls):
        """The router's names from the name server (as netifd writes its
        resolv.conf), wan and wan2 up on the links, curl for the probe."""
        root = cls.root
        openwrt.write(root + "/etc/hosts", "127.0.0.1 localhost\n")
        if os.path.exists(root + "/etc/nsswitch.conf"):
            openwrt.write(root + "/etc/nsswitch.conf", "hosts: files dns\n")
        openwrt.write_file(b"nameserver %s\n" % NAME_SERVER.encode(),
                           root + "/tmp/resolv.conf.d/resolv.conf.auto", 0o644)
        for account in ACCOUNTS:
            openwrt.interface_up(root, account.interface, account.link.name)
        openwrt.install_program(CURL, root, "/usr/bin/curl")

    @classmethod
    def tearDownClass(cls):
        for server in getattr(cls, "servers", []):
            server.stop()
        if getattr(cls, "uplinks", None):
            cls.uplinks.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.names.queries.clear()
        self.probe.probes.clear()
        for account in ACCOUNTS:
            self.probe.cut_from(account.link.address)
        self.addCleanup(openwrt.write, self.root + "/etc/config/connect_secret",
                        openwrt.shipped_secret())
        self.addCleanup(shutil.rmtree, self.root + RUN_DIR, ignore_errors=True)
        self.procd = openwrt.Procd(self.root)
        self.procd.clear()
        self.addCleanup(self.procd.clear)

    def configure_accounts(self, **options):
        self.configure("\n".join(
            section("account", account.name, enabled="1", user=account.user,
                    interface=account.interface, **options) for account in ACCOUNTS))
        openwrt.write(self.root + "/etc/config/connect_secret", "\n".join(
            section("account", account.name, password=account.password)
            for account in ACCOUNTS))

    def log(self):
        """The system log, which shows no password of either account."""
        lines = super().log()
        assert_not_shown(PASSWORDS, "\n".join(lines))
        return lines

    def seen(self, requests):
        """(user, source address, hardware tag) of each request."""
        return [(r.form_value("username"), self.gateway.connection_for(r).peer[0],
                 r.header("User-Agent").rsplit("_", 1)[-1]) for r in requests]

    def signed_in_through_its_link(self, account):
        """What the gateway sees of a sign-in of account through its own link."""
        return (account.user, account.link.address, account.link.tag())

    def sign_in_by_ifup(self, account):
        """The ifup of account's interface, everything unbound routed
        through the other account's link: the gateway sees account alone,
        from its own link, and its name lookup went through that link."""
        self.uplinks.default_through(other(account).link)
        self.gateway.requests.clear()
        self.names.queries.clear()
        self.clear_log()
        self.assertEqual(self.event("ifup", account.interface),
                         [about(SIGNED_IN, account.name)])
        self.assertEqual(self.seen(self.gateway.requests),
                         [self.signed_in_through_its_link(account)])
        self.assertEqual({(q.source, q.name) for q in self.names.queries},
                         {(account.link.address, HOST)})

    def test_each_account_signs_in_through_its_own_link_whatever_the_routes_say(self):
        self.configure_accounts()
        for account in ACCOUNTS:
            with self.subTest(account.name):
                self.sign_in_by_ifup(account)
                request = self.gateway.requests[0]
                self.assertEqual(request.form_value("password"), account.password)
                report("account %s, everything else routed through %s: the gateway saw %s from"
                       " %s, tag %s" % ((account.name, other(account).link.name) +
                                        self.seen([request])[0]))
        # An ifup of a link that is no account's sends nothing.
        self.gateway.requests.clear()
        self.clear_log()
        self.assertEqual(self.event("ifup", "lan"), [])
        self.assertEqual(len(self.gateway.requests), 0)

    def test_a_link_cut_and_mended_signs_in_again_that_account_alone(self):
        self.configure_accounts()
        for account in ACCOUNTS:
            self.sign_in_by_ifup(account)
        for cut in ACCOUNTS:
            kept = other(cut)
            with self.subTest(cut=cut.name):
                self.uplinks.default_through(kept.link)
                self.uplinks.cut(cut.link)
                self.addCleanup(self.uplinks.mend, cut.link)
                openwrt.interface_down(self.root, cut.interface)
                self.addCleanup(openwrt.interface_up, self.root, cut.interface, cut.link.name)
                self.gateway.requests.clear()
                self.clear_log()
                self.assertEqual(self.event("ifdown", cut.interface), [])
                # While it is down that account sends nothing, the other
                # signs in as ever.
                down = about("the interface %s is not up: not signing in" % cut.interface,
                             cut.name)
                self.assertEqual(self.run_in_root(["/etc/init.d/connect", "sign_in", cut.name],
                                                  75), [down])
                self.clear_log()
                self.assertEqual(self.run_in_root(["/etc/init.d/connect", "sign_in", kept.name]),
                                 [about(SIGNED_IN, kept.name)])
                self.assertEqual(self.seen(self.gateway.requests),
                                 [self.signed_in_through_its_link(kept)])
                self.uplinks.mend(cut.link)
                openwrt.interface_up(self.root, cut.interface, cut.link.name)
                self.sign_in_by_ifup(cut)

    def watch_of(self, account):
        return self.procd.sync()["connect." + account.name]

    def said(self, watch, account, text):
        """A line of account's watch, as procd logs it."""
        return "%s: connect-watch: account %s: %s" % (watch.ident, account.name, text)

    def wait_until(self, condition):
        deadline = time.monotonic() + PATIENCE
        while not condition():
            self.assertLess(time.monotonic(), deadline, self.log())
            time.sleep(0.05)

    def probes_from(self, account, online=None):
        return [p for p in self.probe.probes if p.source == account.link.address and
                (online is None or p.online == online)]

    def sign_ins_of(self, account):
        return [r for r in self.gateway.requests if r.form_value("cmd") == "open" and
                r.form_value("username") == account.user]

    def test_each_watch_keeps_its_account_in_and_a_refusal_stops_that_account_alone(self):
        url = "http://%s:%d/generate_204" % (SERVICE, self.probe.port)
        for refused in (B, A):
            kept = other(refused)
            with self.subTest(refused=refused.name):
                self.procd.clear()
                self.gateway.reset()
                self.probe.probes.clear()
                refusing = RefusingUser()
                self.gateway.handler = captive_gateway_by_source(self.gateway, self.probe,
                                                                 answer=refusing)
                self.configure_accounts(watch="1", interval="1", probe_url=url)
                for account in ACCOUNTS:
                    self.sign_in_by_ifup(account)
                # Everything unbound goes through the refused account's
                # link: a probe or a sign-in of the kept account's that went
                # there would meet the other session.
                self.uplinks.default_through(refused.link)
                watches = {account: self.watch_of(account) for account in ACCOUNTS}
                assert_not_shown(PASSWORDS, self.procd.text())
                for account in ACCOUNTS:
                    self.wait_until(lambda: self.probes_from(account, online=True))
                # The refused account's password changed elsewhere, and the
                # gateway ends both sessions.
                refusing.refused = refused.user
                self.gateway.requests.clear()
                self.clear_log()
                for account in ACCOUNTS:
                    self.probe.cut_from(account.link.address)
                refusal = self.said(watches[refused], refused, REFUSED_TEXT)
                self.wait_until(lambda: refusal in self.log())
                for heals in (1, 2):
                    checked = len(self.probes_from(kept, online=True))
                    self.assertTrue(self.probe.wait_online_from(kept.link.address, PATIENCE),
                                    self.log())
                    # Healed, and a probe of its watch found it so.
                    self.wait_until(lambda: len(self.probes_from(kept, online=True)) > checked)
                    if heals == 1:
                        self.probe.cut_from(kept.link.address)
                # Three intervals of the kept account's watch, in which the
                # refused one's waits.
                probes = len(self.probes_from(refused))
                made = len(self.probes_from(kept))
                self.wait_until(lambda: len(self.probes_from(kept)) >= made + 3)
                self.assertEqual(len(self.probes_from(refused)), probes)
                self.assertEqual(len(self.sign_ins_of(refused)), 1)
                self.assertEqual(len(self.sign_ins_of(kept)), 2)
                self.assertEqual(set(self.seen(self.gateway.requests)),
                                 {self.signed_in_through_its_link(account)
                                  for account in ACCOUNTS})
                log = self.log()
                self.assertEqual(log.count(refusal), 1)
                self.assertEqual(log.count(about("wrong password", refused.name)), 1)
                self.assertEqual(log.count(about(SIGNED_IN, kept.name)), 2)
                for account, watch in watches.items():
                    self.assertIsNone(watch.process.poll())
                    own = [line for line in log if line.startswith(watch.ident + ": ")]
                    self.assertTrue(own)
                    for line in own:
                        self.assertTrue(line.startswith(self.said(watch, account, "")), line)
                report("refused %s: its password sent once, its watch said so once and waits;"
                       " %s signed in again twice; probes: %d from %s, %d from %s"
                       % (refused.name, kept.name, len(self.probes_from(kept)),
                          kept.link.address, len(self.probes_from(refused)),
                          refused.link.address))

if __name__ == "__main__":
    unittest.main()
