"""The static connector in an empty root: a directory holding the binary
(and the qemu-user that runs it), /etc/hosts, /etc/resolv.conf and the trust
store, and nothing else, no C library or loader. Stands in for a host the
binary was not built on (OpenWrt, any musl system). Run as root in a network
namespace of its own (unshare --net); the gateway listens on 127.0.0.1:443.

    GATEWAY_URL=URL /usr/bin/python3 empty_root.py BINARY [QEMU CPU]

URL is the gateway endpoint BINARY was built with.

Checks the usage text, an exchange with the gateway found through
/etc/hosts, one found through DNS (a local name server), and that name
servers which never answer cannot stretch a run past the overall limit.
Prints a line per check and "N passed, N failed"; exits 1 on a failure.
"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from endpoint import HOST, URL
from gateway import Gateway
from harness import allowed
from pki import make_pki

OVERALL_LIMIT = 15.0
# What the end takes after the limit: the line and the exit.
END = allowed(0.3)
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"
DEAD_SERVERS = ("127.0.0.2", "127.0.0.3", "127.0.0.4")


def dns_answer(query):
    """The reply to a DNS query: HOST's A record is 127.0.0.1, every
    other name exists with no record of the type asked for."""
    end = 12
    labels = []
    while query[end]:
        labels.append(query[end + 1:end + 1 + query[end]])
        end += 1 + query[end]
    qtype = struct.unpack(">H", query[end + 1:end + 3])[0]
    question = query[12:end + 5]
    name = b".".join(labels).decode("ascii", "replace").lower()
    records = b""
    if name == HOST and qtype == 1:
        records = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
    header = query[:2] + struct.pack(">HHHHH", 0x8180, 1, 1 if records else 0, 0, 0)
    return header + question + records


class NameServer:
    """A UDP name server on ADDRESS:53 that answers (dns_answer) or, when
    silent, reads every query and never answers. Counts the queries and
    keeps the time the first came."""

    def __init__(self, address, silent=False):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 53))
        self.silent = silent
        self.queries = 0
        self.first = None
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(512)
            except OSError:
                return
            self.queries += 1
            self.first = self.first or time.monotonic()
            if not self.silent:
                self.sock.sendto(dns_answer(query), peer)

    def stop(self):
        self.sock.close()


class EmptyRoot:
    def __init__(self, directory, binary, pki, qemu=None, cpu=None):
        self.directory = directory
        os.makedirs(os.path.join(directory, "etc/ssl/certs"))
        shutil.copy(binary, os.path.join(directory, "connect"))
        shutil.copy(pki.bundle, os.path.join(directory, "etc/ssl/certs/ca-certificates.crt"))
        self.command = ["/connect"]
        if qemu:
            shutil.copy(qemu, os.path.join(directory, "qemu"))
            self.command = ["/qemu", "-cpu", cpu, "/connect"]

    def write(self, name, text):
        with open(os.path.join(self.directory, "etc", name), "w") as f:
            f.write(text)

    def run(self, *args):
        """(status, stdout, stderr, seconds) of the connector run in the root
        with no environment and no input."""
        start = time.monotonic()
        result = subprocess.run([CHROOT, self.directory] + self.command + list(args),
                                env={}, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60, text=True, errors="replace")
        return result.returncode, result.stdout, result.stderr, time.monotonic() - start


def check_usage(root):
    status, out, err, _ = root.run()
    return status == 0 and out.startswith("Usages:\n") and err == "", out.split("\n")[0] + err


def check_hosts(root):
    root.write("hosts", "127.0.0.1 localhost\n127.0.0.1 %s\n" % HOST)
    root.write("resolv.conf", "nameserver 127.0.0.1\n")
    status, out, err, _ = root.run("-c")
    return (status, out, err) == (0, "Disconnected!\n", ""), out + err


def check_dns(root):
    root.write("hosts", "127.0.0.1 localhost\n")
    root.write("resolv.conf", "nameserver 127.0.0.1\n")
    server = NameServer("127.0.0.1")
    try:
        status, out, err, _ = root.run("-c")
    finally:
        server.stop()
    ok = (status, out, err) == (0, "Disconnected!\n", "") and server.queries > 0
    return ok, "%s%s(%d queries)" % (out, err, server.queries)


def check_dead_servers(root):
    root.write("hosts", "127.0.0.1 localhost\n")
    root.write("resolv.conf", "".join("nameserver %s\n" % a for a in DEAD_SERVERS) +
               "options timeout:30 attempts:5\n")
    servers = [NameServer(address, silent=True) for address in DEAD_SERVERS]
    try:
        status, out, err, seconds = root.run("-c")
        ended = time.monotonic()
    finally:
        for server in servers:
            server.stop()
    # The limit from the first query on: the emulator's start, which a busy
    # machine stretches, comes before it.
    asked = [server.first for server in servers if server.first]
    after = ended - min(asked) if asked else None
    ok = (status == 0 and err == "" and out.startswith("Post %s: " % URL) and
          out.count("\n") == 1 and seconds >= OVERALL_LIMIT - 1 and after is not None and
          after <= OVERALL_LIMIT + END)
    return ok, "%s%s(%.1f s, %s s after the first query)" % (
        out, err, seconds, "%.1f" % after if after is not None else "none")


CHECKS = [
    ("usage text", check_usage),
    ("gateway from /etc/hosts", check_hosts),
    ("gateway from a name server", check_dns),
    ("silent name servers end at the overall limit", check_dead_servers),
]


def main(argv):
    if len(argv) not in (1, 3):
        print("usage: empty_root.py BINARY [QEMU CPU]", file=sys.stderr)
        return 2
    binary = os.path.abspath(argv[0])
    qemu, cpu = (argv[1], argv[2]) if len(argv) == 3 else (None, None)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory() as scratch:
        pki = make_pki(os.path.join(scratch, "pki"))
        root = EmptyRoot(os.path.join(scratch, "root"), binary, pki, qemu, cpu)
        gateway = Gateway(pki, "127.0.0.1", 443).start()
        passed = failed = 0
        try:
            for name, check in CHECKS:
                ok, detail = check(root)
                print("%s: %s: %s" % ("ok" if ok else "FAILED", name, " ".join(detail.split("\n"))),
                      flush=True)
                passed, failed = passed + ok, failed + (not ok)
        finally:
            gateway.stop()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
