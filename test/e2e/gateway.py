"""A local stand-in for the campus IP gateway: HTTPS on loopback.

Gateway(pki) serves HTTP/1.1 and HTTP/2 (picked by ALPN) to one handler,
records every request, and can be switched between runs to other TLS
profiles, certificates, ALPN lists, or a server that never finishes the
TLS handshake. Gateway(pki, plain=True) serves HTTP/1.1 without TLS instead.

    /usr/bin/python3 gateway.py demo --dir DIR
runs a gateway behind a CONNECT proxy until SIGTERM and writes DIR/env.sh.
"""

import argparse
import gzip
import json
import os
import signal
import ssl
import sys
import threading
import time
import urllib.parse
import warnings
from collections import deque
from dataclasses import dataclass, field
from http import HTTPStatus
from typing import Callable, List, Optional, Tuple, Union

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions

from netutil import (Reader, RequestLog, TcpServer, close_gently, debug, debug_exception,
                     send_endlessly)

HANDSHAKE_TIMEOUT = 10
IDLE_TIMEOUT = 30
# Connection-specific fields that must not appear in an HTTP/2 response.
H2_FORBIDDEN = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}

TLS_PROFILES = {
    # name: (minimum, maximum, cipher string or None for the default)
    "modern": (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3, None),
    "tls12": (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2, None),
    "tls13": (ssl.TLSVersion.TLSv1_3, ssl.TLSVersion.TLSv1_3, None),
    "tls11": (ssl.TLSVersion.TLSv1_1, ssl.TLSVersion.TLSv1_1, "DEFAULT:@SECLEVEL=0"),
    "tls10": (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1, "DEFAULT:@SECLEVEL=0"),
}
# TLS 1.2 gateways that take one cipher suite each: every kind of record
# protection an old gateway may insist on (CBC with each HMAC, GCM, ChaCha20).
TLS12_SUITES = ("ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES128-SHA256",
                "ECDHE-ECDSA-AES256-SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384",
                "ECDHE-ECDSA-CHACHA20-POLY1305")
TLS_PROFILES.update({suite: (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2, suite)
                     for suite in TLS12_SUITES})

# Leaves OpenSSL refuses to even load at its default security level.
WEAK_LEAVES = ("rsa1024", "sha1")

Pairs = List[Tuple[str, str]]
# The header or trailer line of a peer that never ends them.
ENDLESS_LINE = b"X-Endless: " + b"e" * 50 + b"\r\n"


@dataclass
class Request:
    method: str
    path: str
    http_version: str        # "1.1" (or "1.0") from the request line, "2" for HTTP/2
    headers: Pairs           # as received, in order; no pseudo-headers
    body: bytes
    form: Pairs              # body parsed as application/x-www-form-urlencoded (UTF-8)
    raw_head: Optional[bytes]  # HTTP/1: request line .. blank line, as on the wire
    pseudo: Pairs            # HTTP/2: (":method", ...) etc. in order; [] for HTTP/1
    conn_id: int             # Connection.id; see Gateway.connection_for()
    received: float = field(default_factory=time.monotonic)  # when it came in

    def header(self, name, default=None):
        """First value of a header, name compared case-insensitively."""
        values = self.header_values(name)
        return values[0] if values else default

    def header_values(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def form_value(self, name, default=None):
        return next((v for n, v in self.form if n == name), default)


@dataclass
class Response:
    status: int = 200
    headers: Pairs = field(default_factory=list)
    body: Union[bytes, str] = b""
    gzip: bool = False          # gzip the body, add Content-Encoding: gzip
    delay: float = 0            # seconds before the status line
    body_chunks: int = 1        # body sent in this many pieces ...
    chunk_delay: float = 0      # ... each preceded by this many seconds
    chunked: bool = False       # HTTP/1: Transfer-Encoding: chunked, no Content-Length
    close: bool = False         # HTTP/1: Connection: close, then close
    reason: Optional[str] = None
    # None, "drop" (close without answering), "close_after_headers",
    # "truncate_body" (half the body, then close), "reset" (HTTP/2 RST_STREAM;
    # on HTTP/1 the same as "drop"), "raw" (the body's bytes as they are in
    # place of the whole response, then close), "endless_headers" (HTTP/1:
    # a status line, then header lines without end), "endless_trailers"
    # (HTTP/1 chunked: the body, then trailer lines without end), or an HTTP/2 flood
    # (see FLOODS) in place of the response.
    fault: Optional[str] = None

    def wire_body(self):
        body = self.body.encode() if isinstance(self.body, str) else bytes(self.body)
        return gzip.compress(body) if self.gzip else body

    def has_header(self, name):
        return any(n.lower() == name.lower() for n, _ in self.headers)


@dataclass
class Connection:
    id: int                     # unique for the Gateway's lifetime
    peer: Tuple
    settings: dict              # alpn, cert, tls, stall_handshake at accept time
    tls_version: Optional[str] = None   # e.g. "TLSv1.3"
    alpn: Optional[str] = None          # protocol ALPN selected, or None
    cipher: Optional[str] = None
    sni: Optional[str] = None           # server name the client sent
    error: Optional[str] = None         # why the handshake failed, if it did
    accepted: float = field(default_factory=time.monotonic)  # when it came in
    handshake_over: threading.Event = field(default_factory=threading.Event, repr=False)

    def wait(self, timeout=60):
        """Waits until the fields above are final (not for stalled ones)."""
        if not self.handshake_over.wait(timeout):
            raise TimeoutError("handshake of connection %d still running" % self.id)
        return self


def json_response(obj, status=200, **kwargs):
    return Response(status=status, headers=[("Content-Type", "application/json")],
                    body=json.dumps(obj), **kwargs)


def simulated_gateway(request):
    """Answers the way the campus gateway does for the three commands."""
    cmd = request.form_value("cmd")
    if cmd == "open":
        if request.form_value("password") == "wrong":
            return json_response({"error": "wrong password"})
        return json_response({"succ": "ok", "SCOPE": "international", "IP": "10.0.0.7",
                              "CONNECTIONS": "2", "BALANCE_EN": "12.50"})
    if cmd in ("close", "closeall"):
        return json_response({"succ": "ok"})
    return json_response({"error": "unknown command"})


class RefusingUser:
    """A handler: as `answer`, but a sign-in of the user `refused` (a
    test may change it; None refuses nobody) is refused as with a wrong
    password."""

    def __init__(self, answer=simulated_gateway):
        self.answer = answer
        self.refused = None

    def __call__(self, request):
        if (self.refused is not None and request.form_value("cmd") == "open" and
                request.form_value("username") == self.refused):
            return json_response({"error": "wrong password"})
        return self.answer(request)


def redirect_chain(n, status, final, base=""):
    """Handler answering with exactly n redirects, then `final`.

    A request for any path outside /r/ is sent to base + "/r/1", /r/k to
    /r/k+1, and /r/n gets `final` (a Response or a handler).  So n == 2 means
    the endpoint's path -> /r/1 -> /r/2 -> final.  base may be an origin such
    as endpoint.ORIGIN for absolute Location values.
    """
    def handler(request):
        step = _chain_step(request.path)
        if step >= n:
            return final(request) if callable(final) else final
        return Response(status=status, headers=[("Location", "%s/r/%d" % (base, step + 1)),
                                                ("Content-Length", "0")])
    return handler


def _chain_step(path):
    if not path.startswith("/r/"):
        return 0
    try:
        return int(path[3:].split("?")[0])
    except ValueError:
        return 0


class Gateway(TcpServer):
    def __init__(self, pki, host="127.0.0.1", port=0, plain=False):
        super().__init__(host, port)
        self.pki = pki
        self.plain = plain               # HTTP/1.1 without TLS
        self.alpn = ["h2", "http/1.1"]   # [] or None: no ALPN at all
        self.cert = "server"             # leaf name, see pki.LEAF_NAMES
        self.tls = "modern"              # key of TLS_PROFILES
        self.stall_handshake = False
        self.handler: Callable[[Request], Response] = simulated_gateway
        self.requests = RequestLog()
        self.connections = RequestLog()
        self._contexts = {}
        self._next_id = 0
        self._id_lock = threading.Lock()

    def reset(self):
        """Back to the defaults, with empty logs."""
        self.alpn, self.cert, self.tls = ["h2", "http/1.1"], "server", "modern"
        self.stall_handshake = False
        self.handler = simulated_gateway
        self.requests.clear()
        self.connections.clear()

    def connection_for(self, request):
        return next(c for c in self.connections if c.id == request.conn_id)

    def serve(self, sock, peer):
        settings = {"alpn": list(self.alpn or []), "cert": self.cert, "tls": self.tls,
                    "stall_handshake": self.stall_handshake}
        conn = Connection(id=self._new_id(), peer=peer, settings=settings)
        self.connections.append(conn)
        if settings["stall_handshake"]:
            self.stopped.wait()  # hold the socket, never answer the ClientHello
            return
        if self.plain:
            conn.handshake_over.set()
            sock.settimeout(IDLE_TIMEOUT)
            serve_http1(self, sock, conn.id)
            return
        try:
            tls = self._handshake(sock, conn, settings)
        finally:
            conn.handshake_over.set()
        if tls is None:
            return
        try:
            tls.settimeout(IDLE_TIMEOUT)
            if conn.alpn == "h2":
                H2Session(self, tls, conn.id).run()
            else:
                serve_http1(self, tls, conn.id)
        finally:
            self.untrack(tls)
            tls.close()

    def _new_id(self):
        with self._id_lock:
            self._next_id += 1
            return self._next_id - 1

    def _handshake(self, sock, conn, settings):
        try:
            ctx = self._context(settings["cert"], settings["tls"], tuple(settings["alpn"]))
        except (OSError, ssl.SSLError) as exc:
            conn.error = "server TLS setup: %s" % exc
            debug(conn.error)
            return None
        tls = ctx.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        self.track(tls)
        tls.settimeout(HANDSHAKE_TIMEOUT)
        try:
            tls.do_handshake()
        except (OSError, ssl.SSLError) as exc:
            conn.error = str(exc) or exc.__class__.__name__
            debug("handshake with %s failed: %s" % (conn.peer, conn.error))
            self.untrack(tls)
            tls.close()
            return None
        conn.tls_version = tls.version()
        conn.alpn = tls.selected_alpn_protocol()
        conn.cipher = (tls.cipher() or (None,))[0]
        conn.sni = getattr(tls, "sni_name", None)
        return tls

    def _context(self, cert, profile, alpn):
        key = (cert, profile, alpn)
        if key not in self._contexts:
            self._contexts[key] = make_context(self.pki, cert, profile, alpn)
        return self._contexts[key]

    def record(self, request):
        self.requests.append(request)

    def respond(self, request):
        try:
            return self.handler(request)
        except Exception:
            debug_exception("handler")
            return Response(status=500, body="handler failed\n")


def make_context(pki, cert, profile, alpn):
    minimum, maximum, ciphers = TLS_PROFILES[profile]
    if cert in WEAK_LEAVES:
        ciphers = ciphers or "DEFAULT:@SECLEVEL=0"
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if ciphers:
        # TLS 1.0/1.1 need SHA-1 based handshake signatures, which OpenSSL 3
        # refuses above security level 0.
        ctx.set_ciphers(ciphers)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # TLSv1 / TLSv1_1
        ctx.minimum_version = minimum
        ctx.maximum_version = maximum
    ctx.load_cert_chain(*pki.leaf(cert))
    if alpn:
        ctx.set_alpn_protocols(list(alpn))
    ctx.sni_callback = _remember_sni
    return ctx


def _remember_sni(tls, server_name, ctx):
    tls.sni_name = server_name


# ---------------------------------------------------------------- HTTP/1.1

def serve_http1(gateway, sock, conn_id):
    reader = Reader(sock)
    while not gateway.stopped.is_set():
        head = reader.read_until(b"\r\n\r\n")
        if head is None:
            return
        parsed = parse_head(head)
        if parsed is None:
            sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        method, path, version, headers = parsed
        if _has_token(headers, "expect", "100-continue"):
            sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = read_body(reader, headers)
        request = Request(method=method, path=path, http_version=version, headers=headers,
                          body=body, form=parse_form(body), raw_head=head, pseudo=[],
                          conn_id=conn_id)
        gateway.record(request)
        response = gateway.respond(request)
        keep = version == "1.1" and not _has_token(headers, "connection", "close")
        if not send_http1(gateway, sock, response, keep, method == "HEAD"):
            return


def parse_head(head):
    lines = head[:-4].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/"):
        return None
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if not sep or not name or name != name.strip():
            return None
        headers.append((name, value.strip(" \t")))
    return parts[0], parts[1], parts[2][5:], headers


def _has_token(headers, name, token):
    return any(n.lower() == name and token in [t.strip().lower() for t in v.split(",")]
               for n, v in headers)


def read_body(reader, headers):
    if _has_token(headers, "transfer-encoding", "chunked"):
        return read_chunked(reader)
    lengths = [v for n, v in headers if n.lower() == "content-length"]
    return reader.read_exact(int(lengths[0])) if lengths else b""


def read_chunked(reader):
    body = b""
    while True:
        size = int(reader.read_until(b"\r\n").split(b";")[0], 16)
        if size == 0:
            while reader.read_until(b"\r\n") != b"\r\n":
                pass  # trailers
            return body
        body += reader.read_exact(size)
        reader.read_exact(2)


def send_http1(gateway, sock, response, keep, head_only):
    """Writes one response; returns whether the connection stays open."""
    if response.delay and gateway.stopped.wait(response.delay):
        return False
    if response.fault in ("drop", "reset"):
        return False
    body = response.wire_body()
    if response.fault == "raw":
        sock.sendall(body)
        return False
    if response.fault == "endless_headers":
        sock.sendall(b"HTTP/1.1 200 OK\r\n")
        send_endlessly(gateway, sock, ENDLESS_LINE)
        return False
    keep = keep and not response.close
    sock.sendall(http1_head(response, len(body), keep))
    if response.fault == "close_after_headers" or head_only:
        return keep and not response.fault
    if response.fault == "truncate_body":
        body = body[:len(body) // 2]
    for piece in split_body(body, response.body_chunks):
        if response.chunk_delay and gateway.stopped.wait(response.chunk_delay):
            return False
        sock.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if response.chunked else piece)
    if response.fault == "truncate_body":
        return False
    if response.fault == "endless_trailers":
        sock.sendall(b"0\r\n")
        send_endlessly(gateway, sock, ENDLESS_LINE)
        return False
    if response.chunked:
        sock.sendall(b"0\r\n\r\n")
    return keep


def http1_head(response, length, keep):
    reason = response.reason or _reason(response.status)
    lines = ["HTTP/1.1 %d %s" % (response.status, reason)]
    lines += ["%s: %s" % pair for pair in response.headers]
    if response.gzip and not response.has_header("content-encoding"):
        lines.append("Content-Encoding: gzip")
    if response.chunked:
        lines.append("Transfer-Encoding: chunked")
    elif not response.has_header("content-length"):
        lines.append("Content-Length: %d" % length)
    if not keep:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def _reason(status):
    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return "Unknown"


def split_body(body, pieces):
    if not body:
        return []
    size = -(-len(body) // max(1, pieces))
    return [body[i:i + size] for i in range(0, len(body), size)]


def parse_form(body):
    """Percent-escapes are decoded as UTF-8, like the real gateway does."""
    return urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)


# ---------------------------------------------------------------- HTTP/2

class H2Session:
    """One HTTP/2 connection; requests are answered one after another."""

    def __init__(self, gateway, sock, conn_id):
        self.gateway = gateway
        self.sock = sock
        self.conn_id = conn_id
        config = h2.config.H2Configuration(client_side=False, header_encoding=None)
        self.h2 = h2.connection.H2Connection(config=config)
        self.open_streams = {}   # stream id -> (headers, bytearray body)
        self.ready = deque()     # complete requests: (stream id, headers, body)
        self.closed = False

    def run(self):
        self.h2.initiate_connection()
        self.flush()
        try:
            while not self.gateway.stopped.is_set():
                while self.ready and not self.closed:
                    self.answer(*self.ready.popleft())
                if self.closed:
                    return
                self.pump()
        except h2.exceptions.ProtocolError:
            debug_exception("HTTP/2 protocol error")
            self.flush()

    def pump(self):
        data = self.sock.recv(65536)
        if not data:
            self.closed = True
            return
        for event in self.h2.receive_data(data):
            self.on_event(event)
        self.flush()

    def flush(self):
        data = self.h2.data_to_send()
        if data:
            self.sock.sendall(data)

    def on_event(self, event):
        if isinstance(event, h2.events.RequestReceived):
            self.open_streams[event.stream_id] = (event.headers, bytearray())
        elif isinstance(event, h2.events.DataReceived):
            self.open_streams[event.stream_id][1].extend(event.data)
            self.h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        elif isinstance(event, h2.events.StreamEnded):
            headers, body = self.open_streams.pop(event.stream_id)
            self.ready.append((event.stream_id, headers, bytes(body)))
        elif isinstance(event, h2.events.StreamReset):
            self.open_streams.pop(event.stream_id, None)
        elif isinstance(event, h2.events.ConnectionTerminated):
            self.closed = True

    def answer(self, stream_id, raw_headers, body):
        pairs = [(n.decode("latin-1"), v.decode("latin-1")) for n, v in raw_headers]
        pseudo = [p for p in pairs if p[0].startswith(":")]
        fields = dict(pseudo)
        request = Request(method=fields.get(":method", ""), path=fields.get(":path", ""),
                          http_version="2", headers=[p for p in pairs if not p[0].startswith(":")],
                          body=body, form=parse_form(body), raw_head=None, pseudo=pseudo,
                          conn_id=self.conn_id)
        self.gateway.record(request)
        response = self.gateway.respond(request)
        try:
            self.send(stream_id, response, request.method == "HEAD")
        except h2.exceptions.StreamClosedError:
            pass  # the client reset the stream meanwhile

    def send(self, stream_id, response, head_only):
        if response.delay and self.gateway.stopped.wait(response.delay):
            self.closed = True
            return
        if response.fault == "drop":
            self.hang_up()
            return
        if response.fault == "reset":
            self.h2.reset_stream(stream_id, h2.errors.ErrorCodes.INTERNAL_ERROR)
            self.flush()
            return
        if response.fault == "raw":
            self.sock.sendall(response.wire_body())
            self.hang_up()
            return
        if response.fault in FLOODS:
            self.flood(stream_id, response)
            return
        body = b"" if head_only else response.wire_body()
        self.h2.send_headers(stream_id, h2_headers(response, len(body)), end_stream=not body)
        self.flush()
        if response.fault == "close_after_headers":
            self.hang_up()
            return
        if response.fault == "truncate_body":
            body = body[:len(body) // 2]
        pieces = split_body(body, response.body_chunks)
        for i, piece in enumerate(pieces):
            if response.chunk_delay and self.gateway.stopped.wait(response.chunk_delay):
                self.closed = True
                return
            last = i == len(pieces) - 1 and response.fault != "truncate_body"
            self.send_data(stream_id, piece, last)
        if response.fault == "truncate_body":
            self.hang_up()

    def flood(self, stream_id, response):
        """Sends one kind of frame without end, reading and dropping what
        the client sends (PING acknowledgements, its own frames)."""
        if response.fault == "empty_data":
            self.h2.send_headers(stream_id, h2_headers(response, 0))
            self.flush()
        batch = FLOODS[response.fault] * 1000
        self.sock.setblocking(False)
        waiting = (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError)
        try:
            while not self.gateway.stopped.is_set():
                # A write that must wait is tried again with the same batch,
                # as TLS requires; the reads go on meanwhile, since a client
                # whose acknowledgements pile up unread may rightly give up
                # on a peer that floods it without reading.
                try:
                    self.sock.sendall(batch)
                except waiting:
                    pass
                try:
                    while self.sock.recv(65536):
                        pass
                except waiting:
                    pass
        except OSError:
            pass
        self.closed = True

    def hang_up(self):
        """Ends the connection for a fault, without resetting it: a reset can
        make the client drop frames it has received but not yet read."""
        close_gently(self.sock)
        self.closed = True

    def send_data(self, stream_id, data, end_stream):
        while data:
            window = min(self.h2.local_flow_control_window(stream_id),
                         self.h2.max_outbound_frame_size)
            if window <= 0:
                self.pump()  # wait for WINDOW_UPDATE
                if self.closed:
                    raise ConnectionError("closed while waiting for flow control")
                continue
            self.h2.send_data(stream_id, data[:window])
            data = data[window:]
            self.flush()
        if end_stream:
            self.h2.end_stream(stream_id)
            self.flush()


def h2_frame(kind, flags, stream_id, payload=b""):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + \
        stream_id.to_bytes(4, "big") + payload


# Frames an HTTP/2 peer may send without end, none of which completes a
# response; "empty_data" follows the response's headers.
FLOODS = {
    "ping": h2_frame(6, 0, 0, b"12345678"),
    "settings": h2_frame(4, 0, 0, (3).to_bytes(2, "big") + (100).to_bytes(4, "big")),
    "window_update": h2_frame(8, 0, 0, (1).to_bytes(4, "big")),
    "priority": h2_frame(2, 0, 1, (0).to_bytes(4, "big") + b"\x10"),
    "empty_data": h2_frame(0, 0, 1),
    "unknown": h2_frame(0xFA, 0, 0, b"unknown!"),
}


def h2_headers(response, length):
    headers = [(":status", str(response.status))]
    headers += [(n.lower(), v) for n, v in response.headers if n.lower() not in H2_FORBIDDEN]
    if response.gzip and not response.has_header("content-encoding"):
        headers.append(("content-encoding", "gzip"))
    if not response.has_header("content-length"):
        headers.append(("content-length", str(length)))
    return headers


# ---------------------------------------------------------------- demo

STOP_SIGNALS = {signal.SIGTERM, signal.SIGINT}


def demo(directory):
    from pki import make_pki
    from proxy import ConnectProxy

    # Blocked before any thread starts, so that sigwait() below gets them.
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    pki = make_pki(directory)
    gateway = Gateway(pki).start()
    proxy = ConnectProxy(("127.0.0.1", gateway.port)).start()
    env_path = os.path.join(pki.directory, "env.sh")
    with open(env_path + ".tmp", "w") as f:
        f.write("# Local test gateway (port %d) behind a CONNECT proxy.\n" % gateway.port)
        f.write("export HTTPS_PROXY=http://127.0.0.1:%d\n" % proxy.port)
        f.write("export SSL_CERT_FILE=%s\n" % pki.bundle)
        f.write("export SSL_CERT_DIR=%s\n" % pki.cadir)
    os.replace(env_path + ".tmp", env_path)
    print("ready", flush=True)
    signal.sigwait(STOP_SIGNALS)
    proxy.stop()
    gateway.stop()


def main(argv):
    parser = argparse.ArgumentParser(prog="gateway.py")
    sub = parser.add_subparsers(dest="command", required=True)
    demo_parser = sub.add_parser("demo", help="run a gateway and proxy until killed")
    demo_parser.add_argument("--dir", required=True, help="where the PKI and env.sh go")
    args = parser.parse_args(argv)
    if args.command == "demo":
        demo(args.dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
