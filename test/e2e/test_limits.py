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
from harness import allowed, memory_judged, run_measured
from proxy import ConnectProxy
from wording import ACKS_BLOCKED, FLOOD_DETECTED, post_line

TIMED_OUT = "Post %s: timed out after 15 seconds"
BAD = "Incorrect server response!"
UNANSWERED = "https://unanswered.test" + PATH
# Floods that a library of the connector's may end before the limit, and the
# causes it gives. nghttp2 1.64 ends a flood of PING frames itself too when
# their acknowledgements pile up faster than a busy machine sends them.
EARLY_ENDS = {"settings": FLOOD_DETECTED, "ping": ACKS_BLOCKED + FLOOD_DETECTED}
# Each set of name servers is one a host may have; glibc asks each of them
# in turn, 5 s a time, twice over.
NAME_SERVERS = {"2 silent name servers": 2, "3 silent name servers": 3}
# A run's limit is measured from its first word to a peer, as the limit's
# clock runs from before it and the run's start, which a busy machine
# stretches, is left out. What the end takes after the limit (the check
# that finds it passed, the line, the exit) is at most END.
OVERALL, HANDSHAKE = 15, 10
END = allowed(0.3)


class Limits(GatewayCase):
    def assertEndsAt(self, limit, contact, *args):
        """Runs the connector: it takes the limit at least, and ends within
        END of it counted from its first contact (contact() gives its time).
        Returns what it printed."""
        start = time.monotonic()
        result = self.connect(*args)
        ended = time.monotonic()
        self.assertGreater(ended - start, limit - 0.5)
        self.assertLess(ended - contact(), limit + END)
        return result

    def first_request(self):
        return self.gateway.requests[0].received

    def test_overall_limit_before_the_reply(self):
        self.gateway.handler = lambda r: json_response({"succ": 1}, delay=25)
        code, out, err = self.assertEndsAt(OVERALL, self.first_request, "-c")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"\APost %s: [^\n]*timed out[^\n]*\n\Z" % URL)

    def test_overall_limit_while_reading_the_body(self):
        body = '{"succ":1,"pad":"%s"}' % ("x" * 100)
        self.gateway.handler = lambda r: Response(body=body, body_chunks=10, chunk_delay=2.5)
        result = self.assertEndsAt(OVERALL, self.first_request, "-c")
        self.assertEqual(result, (0, "Incorrect server response!\n", ""))

    def test_handshake_limit(self):
        self.gateway.stall_handshake = True
        result = self.assertEndsAt(HANDSHAKE, lambda: self.gateway.connections[0].accepted, "-c")
        self.assertEqual(result, (0, "Post %s: TLS handshake timeout\n" % URL, ""))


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
        # (what, user, extra environment, command prefix, line, early line,
        # the time of the run's first contact)
        self.rows = []
        self.answers = {}   # user -> the gateway's response to that user's form
        self.gateway.handler = lambda r: self.answers[r.form_value("username")]

    def add_row(self, what, response, line, env=None, wrapper=(), early=None, contact=None):
        """`early`, if any, is the pattern of a line that may end the run
        before the limit instead; `contact` gives the time of the run's first
        contact, by default its request at the gateway."""
        user = "row%d" % len(self.rows)
        self.answers[user] = response
        contact = contact or (lambda: next(r.received for r in self.gateway.requests
                                           if r.form_value("username") == user))
        self.rows.append((what, user, env or {}, wrapper, line, early, contact))

    def add_flood_rows(self):
        for kind in FLOODS:
            line = BAD if kind == "empty_data" else TIMED_OUT % URL
            causes = EARLY_ENDS.get(kind)
            early = post_line(URL, causes) if causes else None
            self.add_row("an HTTP/2 flood of %s frames" % kind, Response(fault=kind), line,
                         early=early)

    def add_proxy_row(self, what, mode, line):
        proxy = ConnectProxy(("127.0.0.1", self.gateway.port), mode=mode).start()
        self.addCleanup(proxy.stop)
        env = {"HTTPS_PROXY": "http://127.0.0.1:%d" % proxy.port}
        self.add_row(what, json_response({"succ": 1}), line, env,
                     contact=lambda: proxy.connects[0].received)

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
        """(exit status, stdout, stderr), peak memory, seconds, and when it ended."""
        what, user, env, wrapper = row[:4]
        try:
            result = run_measured(["-u", user, "-p", "pw"], self.env(**env), wrapper)
        except subprocess.TimeoutExpired as expired:
            result = (None, "", "still running after %d s" % expired.timeout), 0, expired.timeout
        return result + (time.monotonic(),)

    def test_each_run_ends_at_the_limit(self):
        self.add_flood_rows()
        self.add_proxy_row("a proxy's 407 with an endless body", "407_endless_body",
                           TIMED_OUT % URL)
        if in_netns():  # the name servers need a namespace's loopback and mounts
            self.add_name_server_rows()
        with ThreadPoolExecutor(len(self.rows)) as pool:
            results = list(pool.map(self.run_row, self.rows))
        for (what, _, _, _, line, early, contact), (result, peak, took, ended) in zip(
                self.rows, results):
            # Measured, not judged: the figures go to the test log.
            sys.stderr.write("%s: %.1f s, peak memory %d MiB\n" % (what, took, peak))
            with self.subTest(what):
                code, out, err = result
                ended_early = early and (code, err) == (0, "") and \
                    re.fullmatch(early.pattern + "\n", out)
                if not ended_early:
                    self.assertEqual(result, (0, line + "\n", ""))
                    self.assertGreater(took, OVERALL - 0.5)
                self.assertLess(ended - contact(), OVERALL + END)
                if memory_judged():
                    self.assertLess(peak, 64)


if __name__ == "__main__":
    unittest.main()
