"""The campus network as a host behind the gateway sees it: the probe host,
which answers 204 only while the host's session is open, and a gateway
handler that opens and ends that session.

    probe = ProbeHost().start()
    gateway.handler = captive_gateway(probe)

A sign-in the gateway accepts opens the session, a close ends it, and a
test cuts it as a gateway does on its own with probe.cut(). While the
session is closed the probe host redirects to the gateway's login page, as
a captive gateway answers any plain-HTTP request. Its other modes stand for
a probe host that is out of order: "hang" reads the request and never
answers, "endless" answers 200 and sends a body without end.

A router with several uplinks has a session on each, one per address it
comes from, as the gateway sees it:

    probe = SessionsBySource(host).start()
    gateway.handler = captive_gateway_by_source(gateway, probe)
"""

import threading
import time
from dataclasses import dataclass

from endpoint import ORIGIN
from gateway import simulated_gateway
from harness import allowed
from netutil import Reader, RequestLog, TcpServer, send_endlessly

PROBE_PATH = "/generate_204"
LOGIN_PAGE = ORIGIN + "/cas/login"
# The most a step of a watch takes on an idle machine: the shell's turn
# around a probe (the probe's processes, a sleep started and ended: three
# process starts, each of which a full machine's scheduler may hold back),
# and a sign-in (connect-unit or the init script and the connector, a TLS
# handshake on loopback).
PROBE_SECONDS = 0.3
SIGN_IN_SECONDS = 1.5


@dataclass
class Probe:
    at: float       # time.monotonic() when it came in, before any answer
    head: bytes     # request line .. blank line, as on the wire
    online: bool    # answered 204
    source: str = ""  # the address it came from


class ProbeHost(TcpServer):
    def __init__(self, host="127.0.0.1", port=0):
        super().__init__(host, port)
        self.mode = "captive"
        self.probes = RequestLog()
        self._online = threading.Event()

    @property
    def online(self):
        return self._online.is_set()

    def sign_in(self):
        self._online.set()

    def cut(self):
        """Ends the session, as the gateway does at night or when the same
        account signs in elsewhere."""
        self._online.clear()

    def url(self, host=None):
        return "http://%s:%d%s" % (host or self.host, self.port, PROBE_PATH)

    def wait_online(self, timeout):
        return self._online.wait(timeout)

    def session_open(self, source):
        """Whether a probe from address `source` finds its session open:
        here one session stands for every address."""
        return self.online

    def serve(self, sock, peer):
        sock.settimeout(30)
        head = Reader(sock).read_until(b"\r\n\r\n", limit=16384)
        if head is None:
            return
        online = (self.mode == "captive" and self.session_open(peer[0]) and
                  head.split(b" ")[1] == PROBE_PATH.encode())
        self.probes.append(Probe(at=time.monotonic(), head=head, online=online, source=peer[0]))
        if self.mode == "hang":
            self.stopped.wait()
        elif self.mode == "endless":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n")
            send_endlessly(self, sock, b"<p>campus network</p>\n")
        elif online:
            sock.sendall(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")
        else:
            sock.sendall(b"HTTP/1.1 302 Found\r\nLocation: " + LOGIN_PAGE.encode() +
                         b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


class SessionsBySource(ProbeHost):
    """A probe host behind a gateway that keeps a session for each address
    a host comes from, as for each uplink of a router: a probe finds open
    only the session of the address it comes from."""

    def __init__(self, host="127.0.0.1", port=0):
        super().__init__(host, port)
        self._sessions = set()
        self._changed = threading.Condition()

    def session_open(self, source):
        with self._changed:
            return source in self._sessions

    def sign_in_from(self, source):
        with self._changed:
            self._sessions.add(source)
            self._changed.notify_all()

    def cut_from(self, source):
        """Ends the session of address `source` alone."""
        with self._changed:
            self._sessions.discard(source)

    def wait_online_from(self, source, timeout):
        with self._changed:
            return self._changed.wait_for(lambda: source in self._sessions, timeout)


def captive_gateway(probe, answer=simulated_gateway):
    """A gateway handler: `answer` answers; an accepted sign-in opens the
    session, a close of any kind ends it."""
    return _keeping_sessions(answer, lambda request: probe.sign_in(),
                             lambda request: probe.cut())


def captive_gateway_by_source(gateway, probe, answer=simulated_gateway):
    """As captive_gateway, for a SessionsBySource probe host: the session a
    request opens or ends is that of the address `gateway` got it from."""
    def source(request):
        return gateway.connection_for(request).peer[0]
    return _keeping_sessions(answer, lambda request: probe.sign_in_from(source(request)),
                             lambda request: probe.cut_from(source(request)))


def _keeping_sessions(answer, opened, ended):
    def handler(request):
        response = answer(request)
        cmd = request.form_value("cmd")
        if cmd == "open" and b'"succ"' in response.wire_body():
            opened(request)
        elif cmd in ("close", "closeall"):
            ended(request)
        return response
    return handler


def assert_waits(case, sign_ins, probes, schedule):
    """A watch's timeline, from the probes it made and the sign-ins the
    gateway got: between each probe and the next came the sign-ins the
    schedule says (0 or 1), and the time between is at least the wait it
    says and at most what a busy machine adds to that wait and those steps.
    schedule: (wait, sign-ins) for each probe but the last, or a function of
    the probe that gives them."""
    opens = [request.received for request in sign_ins]
    for i, (start, end) in enumerate(zip(probes, probes[1:])):
        wait, signed_in = schedule(start) if callable(schedule) else schedule[i]
        gap = end.at - start.at
        case.assertEqual(len([at for at in opens if start.at < at < end.at]), signed_in,
                         "sign-ins after probe %d" % i)
        case.assertGreaterEqual(gap, wait, "after probe %d" % i)
        case.assertLess(gap, wait + allowed(PROBE_SECONDS) +
                        signed_in * allowed(SIGN_IN_SECONDS, client=True),
                        "after probe %d" % i)
