"""Small socket helpers shared by the test gateway and the CONNECT proxy.

TcpServer is a thread-per-connection loopback server: a subclass provides
serve(sock, peer).  stop() unblocks every connection thread by shutting its
socket down, so a test never waits for a client that hangs.
"""

import os
import socket
import sys
import threading
import traceback


def debug(message):
    """Writes to stderr only when GATEWAY_DEBUG is set; stdout stays clean."""
    if os.environ.get("GATEWAY_DEBUG"):
        sys.stderr.write("[gateway] %s\n" % message)
        sys.stderr.flush()


def debug_exception(what):
    if os.environ.get("GATEWAY_DEBUG"):
        debug("%s:\n%s" % (what, traceback.format_exc()))


def listen_socket(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(64)
    return sock


class TcpServer:
    """Accept loop plus bookkeeping of live sockets and threads."""

    def __init__(self, host="127.0.0.1", port=0):
        self.host = host
        self.port = port
        self.stopped = threading.Event()
        self._listener = None
        self._lock = threading.Lock()
        self._sockets = set()
        self._threads = []

    def start(self):
        self._listener = listen_socket(self.host, self.port)
        self.port = self._listener.getsockname()[1]
        self._spawn(self._accept_loop)
        return self

    def stop(self):
        self.stopped.set()
        if self._listener is not None:
            _shutdown(self._listener)
            self._listener.close()
        with self._lock:
            sockets = list(self._sockets)
            threads = list(self._threads)
        for sock in sockets:
            _shutdown(sock)
        for thread in threads:
            thread.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def track(self, sock):
        """Registers a socket so stop() can unblock whoever reads from it."""
        with self._lock:
            self._sockets.add(sock)
        if self.stopped.is_set():
            _shutdown(sock)
        return sock

    def untrack(self, sock):
        with self._lock:
            self._sockets.discard(sock)

    def serve(self, sock, peer):
        raise NotImplementedError

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        with self._lock:
            self._threads = [t for t in self._threads if t.is_alive()]
            self._threads.append(thread)
        thread.start()

    def _accept_loop(self):
        while not self.stopped.is_set():
            try:
                sock, peer = self._listener.accept()
            except OSError:
                if self.stopped.is_set():
                    return
                continue
            self.track(sock)
            self._spawn(self._serve_one, sock, peer)

    def _serve_one(self, sock, peer):
        try:
            self.serve(sock, peer)
        except Exception:
            debug_exception("connection from %s" % (peer,))
        finally:
            self.untrack(sock)
            sock.close()


def send_endlessly(server, sock, piece):
    """Sends `piece` over and over until the peer or the server stops."""
    batch = piece * max(1, 65536 // len(piece))
    try:
        while not server.stopped.is_set():
            sock.sendall(batch)
    except OSError:
        pass


def close_gently(sock, seconds=2):
    """Ends the sending side, then reads until the client closes, for at most
    `seconds`. A client may still be sending (its HTTP/2 frames, its TLS
    handshake); closing with that unread would reset the connection, and
    what the client saw would be down to timing."""
    try:
        socket.socket.shutdown(sock, socket.SHUT_WR)
        sock.settimeout(seconds)
        while sock.recv(65536):
            pass
    except OSError:
        pass


def _shutdown(sock):
    try:
        # socket.socket.shutdown, not SSLSocket.shutdown: only the TCP level.
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except OSError:
        pass


class Reader:
    """Buffered reads from a (TLS) socket: delimited heads and exact bodies."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        self.buf += data
        return bool(data)

    def read_until(self, delimiter, limit=65536):
        """Returns everything up to and including delimiter, or None on a
        clean EOF before any byte; raises ConnectionError otherwise."""
        while delimiter not in self.buf:
            if len(self.buf) > limit:
                raise ConnectionError("head longer than %d bytes" % limit)
            if not self.fill():
                if self.buf:
                    raise ConnectionError("EOF inside a head")
                return None
        end = self.buf.index(delimiter) + len(delimiter)
        head, self.buf = self.buf[:end], self.buf[end:]
        return head

    def read_exact(self, count):
        while len(self.buf) < count:
            if not self.fill():
                raise ConnectionError("EOF inside a body")
        data, self.buf = self.buf[:count], self.buf[count:]
        return data

    def take_buffer(self):
        data, self.buf = self.buf, b""
        return data


class RequestLog:
    """Thread-safe list of records (requests, connections, CONNECTs)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._items = []

    def append(self, item):
        with self._lock:
            self._items.append(item)

    def clear(self):
        with self._lock:
            self._items.clear()

    def snapshot(self):
        with self._lock:
            return list(self._items)

    def __len__(self):
        return len(self.snapshot())

    def __getitem__(self, index):
        return self.snapshot()[index]

    def __iter__(self):
        return iter(self.snapshot())
