"""An HTTP CONNECT proxy on loopback that always tunnels to one upstream.

Whatever host:port a client asks for, the tunnel goes to the local test
gateway, so the client can keep using its gateway endpoint's URL without any
name resolution.  Every CONNECT request is recorded in proxy.connects.

Modes (attribute `mode`, read per connection):
  None                normal tunnelling
  "refuse"            close the connection at once, without answering
  "407"               answer 407 Proxy Authentication Required and close
  "502"               answer 502 Bad Gateway and close
  "close_mid_tunnel"  answer 200, relay the first piece from upstream (the
                      server's first handshake flight), then close both ends
  "407_endless_body"  answer 407 with a body that never ends
  "407_endless_trailers"
                      answer 407 with a chunked body whose trailers never end
`require_auth = "user:password"` answers 407 unless the request carries the
matching Proxy-Authorization: Basic credentials.
"""

import base64
import select
import socket
import time
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

from netutil import Reader, RequestLog, TcpServer, close_gently, debug, send_endlessly

Pairs = List[Tuple[str, str]]


@dataclass
class ConnectRecord:
    target: str          # "host:port" from the request line
    request_line: str    # e.g. "CONNECT <gateway host>:443 HTTP/1.1"
    headers: Pairs       # header lines, in order, names as received
    raw_head: bytes      # everything up to and including the blank line
    received: float = field(default_factory=time.monotonic)  # when it came in

    def header(self, name, default=None):
        return next((v for n, v in self.headers if n.lower() == name.lower()), default)


class ConnectProxy(TcpServer):
    def __init__(self, upstream, host="127.0.0.1", port=0, mode=None):
        super().__init__(host, port)
        self.upstream = upstream
        self.mode = mode
        self.require_auth: Optional[str] = None
        self.connects = RequestLog()
        self.accepted = 0

    def serve(self, sock, peer):
        self.accepted += 1
        mode = self.mode
        if mode == "refuse":
            close_gently(sock)
            return
        sock.settimeout(30)
        reader = Reader(sock)
        head = reader.read_until(b"\r\n\r\n")
        if head is None:
            return
        record = parse_connect(head)
        if record is None or not record.request_line.startswith("CONNECT "):
            sock.sendall(status_line(501, "Not Implemented"))
            return
        self.connects.append(record)
        if mode in ENDLESS_407:
            head, piece = ENDLESS_407[mode]
            sock.sendall(head)
            send_endlessly(self, sock, piece)
            return
        if mode == "407" or not self.authorized(record):
            sock.sendall(status_line(407, "Proxy Authentication Required",
                                     'Proxy-Authenticate: Basic realm="campus"\r\n'))
            return
        if mode == "502":
            sock.sendall(status_line(502, "Bad Gateway"))
            return
        try:
            upstream = socket.create_connection(self.upstream, timeout=10)
        except OSError as exc:
            debug("proxy: upstream %s: %s" % (self.upstream, exc))
            sock.sendall(status_line(502, "Bad Gateway"))
            return
        self.track(upstream)
        try:
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            early = reader.take_buffer()
            if early:
                upstream.sendall(early)
            relay(sock, upstream, self.stopped, one_piece=(mode == "close_mid_tunnel"))
            if mode == "close_mid_tunnel":
                close_gently(sock)
        finally:
            self.untrack(upstream)
            upstream.close()

    def authorized(self, record):
        if self.require_auth is None:
            return True
        expected = "Basic " + base64.b64encode(self.require_auth.encode()).decode()
        return record.header("Proxy-Authorization") == expected


def parse_connect(head):
    lines = head[:-4].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        return None
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if not sep:
            return None
        headers.append((name, value.strip(" \t")))
    return ConnectRecord(target=parts[1], request_line=lines[0], headers=headers, raw_head=head)


_DENIED = 'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="campus"\r\n'
ENDLESS_407 = {
    # mode: (the response head, the piece repeated after it)
    "407_endless_body": ((_DENIED + "Content-Length: 1000000000000\r\n\r\n").encode(),
                         b"x" * 4096),
    "407_endless_trailers": ((_DENIED + "Transfer-Encoding: chunked\r\n\r\n0\r\n").encode(),
                             b"X-Endless: " + b"e" * 50 + b"\r\n"),
}


def status_line(code, reason, extra=""):
    return ("HTTP/1.1 %d %s\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n"
            % (code, reason, extra)).encode()


def relay(client, upstream, stopped, one_piece=False):
    """Copies bytes both ways until both sides have stopped sending (or the
    first upstream piece has gone through, with one_piece). A side that
    stops sending is passed on as such: the other may still be sending, as
    it would be to the peer itself, and reads what is left first."""
    client.settimeout(None)
    upstream.settimeout(None)
    peers = {client: upstream, upstream: client}
    sending = set(peers)
    while sending and not stopped.is_set():
        readable, _, _ = select.select(list(sending), [], [], 1.0)
        for sock in readable:
            data = sock.recv(65536)
            if not data:
                sending.discard(sock)
                socket.socket.shutdown(peers[sock], socket.SHUT_WR)
                continue
            peers[sock].sendall(data)
            if one_piece and sock is upstream:
                return
