"""Two uplinks to one gateway side, for runs bound to an interface.

Uplinks() builds, in the test's own network namespace (run-in-netns), two
veth links, upa and upb, to a second namespace, the gateway side, which
holds the gateway's address (SERVICE) and a name server's (NAME_SERVER) on
its loopback, reachable through either link. Policy routing in the test's
namespace sends everything through one link (default_through()), as mwan3
does; each link keeps its own default route in the main table for a socket
bound to it. The gateway side tells the links apart by the source address.

Servers are started on the gateway side inside `with uplinks.gateway_side():`
(a socket stays in the namespace it was made in, and so do the threads a
server starts from there). NameServer answers A queries for the names it is
given, and only those that come from the addresses it is told; any other
query is refused, so that a lookup through the wrong link fails at once
(or, while it is `silent`, never answered).
"""

import contextlib
import ctypes
import os
import socket
import struct
import subprocess
import threading
import time
from dataclasses import dataclass

from harness import PATIENCE
from netutil import RequestLog, debug_exception

CLONE_NEWNET = 0x40000000
SERVICE = "10.35.9.1"
NAME_SERVER = "10.35.9.53"
PROXY = "10.35.9.8"
POLICY_TABLE = "135"


@dataclass(frozen=True)
class Link:
    name: str       # the interface in the test's namespace
    peer: str       # its other end, on the gateway side
    address: str    # of `name`
    gateway: str    # of `peer`
    mac: str        # of `name`

    def tag(self):
        return self.mac.replace(":", "-")


LINKS = (Link("upa", "gwa", "10.35.1.2", "10.35.1.1", "02:35:00:00:01:0a"),
         Link("upb", "gwb", "10.35.2.2", "10.35.2.1", "02:35:00:00:02:0b"))


def ip(*args, netns=None):
    prefix = ["nsenter", "--net=" + netns] if netns else []
    subprocess.run(prefix + ["ip"] + list(args), check=True, capture_output=True,
                   timeout=PATIENCE)


_libc = ctypes.CDLL(None, use_errno=True)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, os.strerror(errno))


class Uplinks:
    def __init__(self):
        self._holder = None
        self.netns = None   # the gateway side's /proc/PID/ns/net

    def start(self):
        own = os.readlink("/proc/self/ns/net")
        self._holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        self.netns = "/proc/%d/ns/net" % self._holder.pid
        deadline = time.monotonic() + PATIENCE
        while os.readlink(self.netns) == own:
            if time.monotonic() > deadline:
                raise TimeoutError("the gateway side's namespace was not made")
            time.sleep(0.01)
        self._build()
        return self

    def _build(self):
        ip("link", "set", "lo", "up", netns=self.netns)
        for address in (SERVICE, NAME_SERVER, PROXY):
            ip("addr", "add", address + "/32", "dev", "lo", netns=self.netns)
        for link in LINKS:
            ip("link", "add", link.name, "address", link.mac, "type", "veth",
               "peer", "name", link.peer)
            ip("link", "set", link.peer, "netns", str(self._holder.pid))
            ip("addr", "add", link.gateway + "/24", "dev", link.peer, netns=self.netns)
            ip("link", "set", link.peer, "up", netns=self.netns)
            ip("addr", "add", link.address + "/24", "dev", link.name)
            ip("link", "set", link.name, "up")
        for link in LINKS:
            self._own_route(link)
        ip("rule", "add", "pref", "100", "lookup", POLICY_TABLE)

    def _own_route(self, link):
        """The link's own default route, as netifd sets one per uplink."""
        ip("route", "replace", "default", "via", link.gateway, "dev", link.name,
           "metric", str(10 + LINKS.index(link)))

    def default_through(self, link):
        """Sends everything not bound to a device through `link`."""
        ip("route", "replace", "default", "via", link.gateway, "dev", link.name,
           "table", POLICY_TABLE)

    def cut(self, link):
        """Sets `link` down, as when its cable is pulled: the kernel drops
        the routes through it."""
        ip("link", "set", link.name, "down")

    def mend(self, link):
        """Sets `link` up again, its own default route back as netifd puts
        it back (the policy table's is left as it is)."""
        ip("link", "set", link.name, "up")
        self._own_route(link)

    def add_link(self, name, peer, address=None, up=True):
        """A further link to the gateway side, `address` (CIDR) on its end."""
        ip("link", "add", name, "type", "veth", "peer", "name", peer)
        ip("link", "set", peer, "netns", str(self._holder.pid))
        ip("link", "set", peer, "up", netns=self.netns)
        if address:
            ip("addr", "add", address, "dev", name)
        if up:
            ip("link", "set", name, "up")

    @contextlib.contextmanager
    def gateway_side(self):
        """Runs the block's socket calls on the gateway side."""
        own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        side = os.open(self.netns, os.O_RDONLY)
        try:
            _setns(side)
            try:
                yield
            finally:
                _setns(own)
        finally:
            os.close(side)
            os.close(own)

    def stop(self):
        for link in LINKS:
            subprocess.run(["ip", "link", "del", link.name], capture_output=True)
        subprocess.run(["ip", "rule", "del", "pref", "100"], capture_output=True)
        if self._holder is not None:
            self._holder.kill()
            self._holder.wait(timeout=PATIENCE)


@dataclass
class Query:
    source: str
    name: str
    qtype: int


NOERROR, NXDOMAIN, REFUSED = 0, 3, 5
TYPE_A = 1


class NameServer:
    """UDP name server on `address`:53 for `names` (name -> IPv4 address)."""

    def __init__(self, address, names):
        self.address = address
        self.names = dict(names)
        self.answer_from = set()   # the sources it answers; others are refused
        self.silent = False        # answers nothing at all
        self.queries = RequestLog()
        self._sock = None
        self._thread = None

    def start(self):
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.bind((self.address, 53))
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._sock.close()

    def _serve(self):
        while True:
            try:
                data, peer = self._sock.recvfrom(4096)
            except OSError:
                return
            try:
                answer = self.answer(data, peer[0])
                if not self.silent:
                    self._sock.sendto(answer, peer)
            except Exception:
                debug_exception("name server query from %s" % (peer,))

    def answer(self, data, source):
        (ident, _, _, _, _, _), (name, qtype, end) = struct.unpack(">6H", data[:12]), \
            parse_question(data)
        self.queries.append(Query(source, name, qtype))
        question = data[12:end]
        if source not in self.answer_from:
            return reply(ident, REFUSED, question)
        address = self.names.get(name.lower())
        if address is None:
            return reply(ident, NXDOMAIN, question)
        records = [socket.inet_aton(address)] if qtype == TYPE_A else []
        return reply(ident, NOERROR, question, records)


def parse_question(data):
    """(name, type, offset past the question) of a query's one question."""
    labels, at = [], 12
    while data[at]:
        labels.append(data[at + 1:at + 1 + data[at]].decode("ascii"))
        at += 1 + data[at]
    qtype, _ = struct.unpack(">HH", data[at + 1:at + 5])
    return ".".join(labels), qtype, at + 5


def reply(ident, rcode, question, addresses=()):
    flags = 0x8180 | rcode   # a response, recursion desired and available
    head = struct.pack(">6H", ident, flags, 1, len(addresses), 0, 0)
    answers = b"".join(struct.pack(">HHHIH", 0xC00C, TYPE_A, 1, 60, 4) + a for a in addresses)
    return head + question + answers


def bound_lookups_command(hosts, resolv_conf):
    """A command prefix that runs the client with `hosts` as /etc/hosts and
    `resolv_conf` as /etc/resolv.conf. run-in-netns's hosts file is a file
    it has deleted, which no mount can cover: it is unmounted first."""
    return ["unshare", "--mount", "sh", "-c",
            'umount /etc/hosts; mount --bind "$0" /etc/hosts && '
            'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"', hosts, resolv_conf]
