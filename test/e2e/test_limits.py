"""The exchange's time limits: 15 seconds for everything, 10 for the TLS
handshake, and peers that try to stretch them. Each case takes real seconds;
the peers' runs go side by side."""

import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from endpoint import PATH, URL
from gateway import FLOODS, Response, json_response
from gateway_case import GatewayCase, in_netns
from harness import memory_judged, run_measured, slower
from proxy import ConnectProxy
from wording import FLOOD_DETECTED, post_line

TIMED_OUT = "Post %s: timed out after 15 seconds"
BAD = "Incorrect server response!"
UNANSWERED = "https://unanswered.test" + PATH
# Each set of name servers is one a host may have; glibc asks each of them
# in turn, 5 s a time, twice over.
NAME_SERVERS = {"2 silent name servers": 2, "3 silent name servers": 3}
# What a run may take beyond the limit: starting, and ending at the limit on
# a busy machine; more under an emulator or a sanitizer.
SLACK = 3 if slower() else 2


class Limits(GatewayCase):
    def timed(self, *args):
        start = time.monotonic()
        result = self.connect(*args)
        return result, time.monotonic() - start

    def test_overall_limit_before_the_reply(self):
        self.gateway.handler = lambda r: json_response({"succ": 1}, delay=25)
        (code, out, err), took = self.timed("-c")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"\APost %s: [^\n]*timed out[^\n]*\n\Z" % URL)
        self.assertGreater(took, 14)
        self.assertLess(took, 25)

    def test_overall_limit_while_reading_the_body(self):
        body = '{"succ":1,"pad":"%s"}' % ("x" * 100)
        self.gateway.handler = lambda r: Response(body=body, body_chunks=10, chunk_delay=2.5)
        (code, out, err), took = self.timed("-c")
        self.assertEqual((code, out, err), (0, "Incorrect server response!\n", ""))
        self.assertGreater(took, 14)
        self.assertLess(took, 25)

    def test_handshake_limit(self):
        self.gateway.stall_handshake = True
        (code, out, err), took = self.timed("-c")
        self.assertEqual((code, out, err), (0, "Post %s: TLS handshake timeout\n" % URL, ""))
        self.assertGreater(took, 9.5)
        self.assertLess(took, 14)


def silent_name_servers(count):
    """UDP sockets on port 53 of 127.0.0.2, .3, ... that never answer."""
    servers = []
    for i in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.%d" % (i + 2), 53))
        servers.append(sock)
    return servers


def with_resolv_conf(path):
    """A command prefix that runs the client with `path` as /etc/resolv.conf."""
    return ["unshare", "--mount", "sh", "-c",
            'mount --bind "$0" /etc/resolv.conf && exec "$@"', path]


class EndlessPeers(GatewayCase):
    """Peers that never let a read end, or never answer: every run ends at
    the overall limit with its one line."""

    def setUp(self):
        super().setUp()
        self.rows = []      # (what, user, extra environment, command prefix, line)
        self.answers = {}   # user -> the gateway's response to that user's form
        self.gateway.handler = lambda r: self.answers[r.form_value("username")]

    def add_row(self, what, response, line, env=None, wrapper=(), early=None):
        """`early`, if any, is the pattern of a line that may end the run
        before the limit instead."""
        user = "row%d" % len(self.rows)
        self.answers[user] = response
        self.rows.append((what, user, env or {}, wrapper, line, early))

    def add_flood_rows(self):
        for kind in FLOODS:
            line = BAD if kind == "empty_data" else TIMED_OUT % URL
            early = post_line(URL, FLOOD_DETECTED) if kind == "settings" else None
            self.add_row("an HTTP/2 flood of %s frames" % kind, Response(fault=kind), line,
                         early=early)

    def add_proxy_row(self, what, mode, line):
        proxy = ConnectProxy(("127.0.0.1", self.gateway.port), mode=mode).start()
        self.addCleanup(proxy.stop)
        env = {"HTTPS_PROXY": "http://127.0.0.1:%d" % proxy.port}
        self.add_row(what, json_response({"succ": 1}), line, env)

    def add_name_server_rows(self):
        directory = tempfile.mkdtemp()
        for sock in silent_name_servers(max(NAME_SERVERS.values())):
            self.addCleanup(sock.close)
        for what, count in NAME_SERVERS.items():
            path = os.path.join(directory, "%d.conf" % count)
            with open(path, "w") as f:
                f.writelines("nameserver 127.0.0.%d\n" % (i + 2) for i in range(count))
            redirect = Response(302, [("Location", UNANSWERED)])
            self.add_row(what + ", after a redirect", redirect, TIMED_OUT % UNANSWERED,
                         wrapper=with_resolv_conf(path))

    def run_row(self, row):
        what, user, env, wrapper, _, _ = row
        try:
            return run_measured(["-u", user, "-p", "pw"], self.env(**env), wrapper)
        except subprocess.TimeoutExpired as expired:
            return (None, "", "still running after %d s" % expired.timeout), 0, expired.timeout

    def test_each_run_ends_at_the_limit(self):
        self.add_flood_rows()
        self.add_proxy_row("a proxy's 407 with an endless body", "407_endless_body",
                           TIMED_OUT % URL)
        if in_netns():  # the name servers need a namespace's loopback and mounts
            self.add_name_server_rows()
        with ThreadPoolExecutor(len(self.rows)) as pool:
            results = list(pool.map(self.run_row, self.rows))
        for (what, _, _, _, line, early), (result, peak, took) in zip(self.rows, results):
            # Measured, not judged: the figures go to the test log.
            sys.stderr.write("%s: %.1f s, peak memory %d MiB\n" % (what, took, peak))
            with self.subTest(what):
                code, out, err = result
                ended_early = early and (code, err) == (0, "") and \
                    re.fullmatch(early.pattern + "\n", out)
                if not ended_early:
                    self.assertEqual(result, (0, line + "\n", ""))
                    self.assertGreater(took, 14.5)
                self.assertLess(took, SLACK + 15)
                if memory_judged():
                    self.assertLess(peak, 64)


if __name__ == "__main__":
    unittest.main()
