"""A run told its interface (CONNECT_INTERFACE): over two uplinks to the
gateway, with the routing tables sending everything through the other one,
each request and each name lookup of the run leaves through the interface
named, and the User-Agent carries that interface's link-layer address; an
interface that can't carry the run fails it before anything is sent; unset,
a run goes where the routing tables send it, as it always has."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

from endpoint import HOST, URL
from gateway import Gateway
from gateway_case import AGENT
from harness import PATIENCE, GatewaySetup, connect_bin, connect_command, netns_available
from pki import make_pki, user_pki_dir
from proxy import ConnectProxy
from test_unit import CONNECTED, TEMPFAIL, unit_command
from uplinks import (LINKS, NAME_SERVER, PROXY, SERVICE, NameServer, Uplinks,
                     bound_lookups_command)

UPA, UPB = LINKS
PROXY_NAME = "proxy.campus.test"


class RecordingProxy(ConnectProxy):
    """A CONNECT proxy that keeps the address each client came from."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.peers = []

    def serve(self, sock, peer):
        self.peers.append(peer[0])
        super().serve(sock, peer)


@unittest.skipUnless(netns_available(), "needs the network namespace of run-in-netns")
class TwoUplinks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = make_pki(user_pki_dir())
        cls.uplinks = Uplinks().start()
        cls.addClassCleanup(cls.uplinks.stop)
        with cls.uplinks.gateway_side():
            cls.gateway = Gateway(cls.pki, SERVICE, 443).start()
            cls.names = NameServer(NAME_SERVER, {HOST: SERVICE, PROXY_NAME: PROXY}).start()
            cls.proxy = RecordingProxy((SERVICE, 443), host=PROXY, port=3128).start()
        for server in (cls.gateway, cls.names, cls.proxy):
            cls.addClassCleanup(server.stop)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        # Names come from the name server alone: the gateway's host is in no
        # hosts file.
        cls.hosts = cls.write("hosts", "127.0.0.1 localhost\n::1 localhost\n")
        cls.resolv_conf = cls.write("resolv.conf", "nameserver %s\n" % NAME_SERVER)
        # A resolver that would wait longer than the run may (c-ares reads
        # these options, as the C library does).
        cls.patient_resolv_conf = cls.write(
            "patient-resolv.conf", "nameserver %s\noptions timeout:10 attempts:3\n" % NAME_SERVER)

    @classmethod
    def write(cls, name, text):
        path = os.path.join(cls.tmp.name, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)
        return path

    def setUp(self):
        self.gateway.reset()
        self.names.queries.clear()
        self.proxy.peers.clear()

    def env(self, interface=None, **extra):
        env = GatewaySetup(self.pki, self.gateway, None).env(**extra)
        if interface is not None:
            env["CONNECT_INTERFACE"] = interface
        return env

    def connect(self, args, env, resolv_conf=None):
        argv, _ = connect_command(args)
        prefix = bound_lookups_command(self.hosts, resolv_conf or self.resolv_conf)
        result = subprocess.run(prefix + argv,
                                env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=PATIENCE, text=True)
        return result.returncode, result.stdout, result.stderr

    def route(self, default, answered):
        """Everything unbound goes through `default`; the name server
        answers what comes through `answered`."""
        self.uplinks.default_through(default)
        self.names.answer_from = {answered.address}

    def sign_in(self, interface, resolv_conf=None, **extra):
        return self.connect(["-u", "student", "-p", "pw"], self.env(interface, **extra),
                            resolv_conf)

    def seen(self):
        """(source address, User-Agent) of the gateway's one request."""
        self.assertEqual(len(self.gateway.requests), 1)
        request = self.gateway.requests[0]
        return self.gateway.connection_for(request).peer[0], request.header("User-Agent")

    def test_each_named_link_carries_the_run_whatever_the_routes_say(self):
        for link, other in ((UPA, UPB), (UPB, UPA)):
            with self.subTest(link.name):
                self.setUp()
                self.route(default=other, answered=link)
                self.assertEqual(self.sign_in(link.name), (0, CONNECTED, ""))
                source, agent = self.seen()
                # Shown, for the record of what the gateway saw.
                sys.stderr.write("%s, routes through %s: the gateway saw %s, %s\n"
                                 % (link.name, other.name, source, agent))
                self.assertEqual(source, link.address)
                self.assertRegex(agent, AGENT)
                self.assertTrue(agent.endswith("_" + link.tag()), agent)
                queries = self.names.queries.snapshot()
                self.assertTrue(queries)
                self.assertEqual({(q.source, q.name) for q in queries},
                                 {(link.address, HOST)})

    def test_unset_or_empty_goes_where_the_routes_send_it(self):
        for value in (None, ""):
            with self.subTest(CONNECT_INTERFACE=value):
                self.setUp()
                self.route(default=UPB, answered=UPB)
                self.assertEqual(self.sign_in(value), (0, CONNECTED, ""))
                source, agent = self.seen()
                self.assertEqual(source, UPB.address)
                # The host's tag, from its first interface: upa's.
                self.assertTrue(agent.endswith("_" + UPA.tag()), agent)

    def test_a_proxy_is_looked_up_and_reached_through_the_link(self):
        self.route(default=UPB, answered=UPA)
        proxy = "http://%s:%d" % (PROXY_NAME, self.proxy.port)
        self.assertEqual(self.sign_in(UPA.name, HTTPS_PROXY=proxy), (0, CONNECTED, ""))
        self.assertEqual(self.proxy.peers, [UPA.address])
        self.assertEqual(len(self.gateway.requests), 1)
        self.assertTrue(self.gateway.requests[0].header("User-Agent").endswith(UPA.tag()))
        # The proxy looks the gateway's host up, not the run.
        self.assertEqual({(q.source, q.name) for q in self.names.queries},
                         {(UPA.address, PROXY_NAME)})

    def test_a_lookup_that_gets_no_answer_ends_at_the_runs_limit(self):
        self.route(default=UPB, answered=UPA)
        self.names.silent = True
        self.addCleanup(setattr, self.names, "silent", False)
        start = time.monotonic()
        result = self.sign_in(UPA.name, self.patient_resolv_conf)
        took = time.monotonic() - start
        self.assertEqual(result, (0, "Post %s: timed out after 15 seconds\n" % URL, ""))
        self.assertGreater(took, 14.5)
        self.assertEqual({q.source for q in self.names.queries}, {UPA.address})
        self.assertEqual(len(self.gateway.connections), 0)

    def unit_sign_in(self, interface):
        """connect-unit's sign-in; returns (exit status, stdout)."""
        with tempfile.TemporaryDirectory() as credentials:
            with open(os.path.join(credentials, "password"), "w") as f:
                f.write("pw")
            connector = connect_bin()
            if os.environ.get("CONNECT_EMULATOR"):
                connector = os.path.join(credentials, "connect")
                with open(connector, "w") as f:
                    f.write('#!/bin/sh\nexec %s -0 connect %s "$@"\n'
                            % (os.environ["CONNECT_EMULATOR"], connect_bin()))
                os.chmod(connector, 0o700)
            env = dict(self.env(interface), CREDENTIALS_DIRECTORY=credentials,
                       CONNECT_USER="student")
            result = subprocess.run(unit_command() + ["sign-in", connector], env=env,
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=PATIENCE, text=True)
        return result.returncode, result.stdout

    def test_an_interface_that_cant_carry_the_run_fails_and_sends_nothing(self):
        self.uplinks.add_link("updown", "gwdown", "10.35.3.2/24", up=False)
        self.uplinks.add_link("upbare", "gwbare")
        self.route(default=UPB, answered=UPB)
        rows = [
            ("nope0", 'no interface "nope0"'),
            ("updown", 'interface "updown" is down'),
            ("upbare", 'interface "upbare" has no address'),
        ]
        for name, cause in rows:
            with self.subTest(name):
                self.setUp()
                line = "Post %s: %s\n" % (URL, cause)
                self.assertEqual(self.sign_in(name), (0, line, ""))
                # As connect-unit takes it: a gateway failure, to be tried again.
                self.assertEqual(self.unit_sign_in(name), (TEMPFAIL, line))
                self.assertEqual(len(self.gateway.connections), 0)
                self.assertEqual(len(self.names.queries), 0)


if __name__ == "__main__":
    unittest.main()
