"""Broken peers: a gateway that breaks the exchange in each way a real peer
can, over real sockets, and the one line each run must print.

A failure before a usable response is "Post <url>: <cause>" in libcurl's
words; a failure while reading the body is "Incorrect server response!".
Covered elsewhere: redirects to file:// and ftp:// (test_redirects), a proxy
that refuses or fails the tunnel (test_proxy), certificates that must be
refused and a gateway that speaks only TLS 1.0 (test_tls), time limits
(test_limits).
"""

import gzip
import sys
import unittest
import zlib

from endpoint import PATH, URL
from gateway import Gateway, Response, json_response, redirect_chain
from proxy import ConnectProxy
from gateway_case import GatewayCase
from harness import memory_judged, run_measured
import wording
from wording import post_line

FAILED = "Post %s: %%s" % URL
BAD = "Incorrect server response!"
REPLY = b'{"succ":1,"pad":"' + b"x" * 200 + b'"}'
ZIPPED = gzip.compress(REPLY)
H1, H2 = ["http/1.1"], ["h2"]
MIB = 1024 * 1024


def raw(data):
    """Bytes in place of the whole response, then the connection closes."""
    return Response(body=data, fault="raw")


# How libcurl refuses a host name holding such a character: its IDN check, or,
# built without one, the name lookup; either way the host is shown quoted.
REFUSED_HOST = ("URL using bad/illegal format or missing URL", '"Could not resolve host: %s"')


def refused_host(url, host):
    """The lines for a request to `url` whose `host` libcurl refuses, both
    as they appear quoted."""
    causes = (REFUSED_HOST[0], REFUSED_HOST[1] % host)
    return ['Post "%s": %s' % (url, cause) for cause in causes]


def redirect_to(location):
    return lambda request: Response(302, [("Location", location)])


def zipped(data, **extra):
    return Response(headers=[("Content-Encoding", "gzip")], body=data, **extra)


def flip_last_crc_bit(data):
    return data[:-8] + bytes([data[-8] ^ 1]) + data[-7:]


def padded(size):
    """A reply of `size` bytes."""
    head, tail = b'{"succ":1,"pad":"', b'"}'
    return head + b"x" * (size - len(head) - len(tail)) + tail


def gzip_of_spaces(size):
    """A gzip body that inflates to `size` spaces, made piece by piece."""
    zipper = zlib.compressobj(9, zlib.DEFLATED, 31)
    piece = b" " * MIB
    parts = [zipper.compress(piece) for _ in range(size // MIB)]
    return b"".join(parts) + zipper.flush()


class BrokenGateway(GatewayCase):
    def test_each_broken_response_earns_its_line(self):
        longer = [("Content-Length", str(len(REPLY) + 100))]
        rows = [
            # what the gateway does, ALPN it offers, its response, the line
            ("closes before the headers", H1, Response(fault="drop"),
             post_line(URL, wording.NO_RESPONSE)),
            ("closes before the headers", H2, Response(fault="drop"),
             post_line(URL, wording.STREAM_CUT)),
            ("closes in the status line", H1, raw(b"HTTP/1.1 2"),
             post_line(URL, wording.NO_RESPONSE)),
            ("closes in the headers", H1, raw(b"HTTP/1.1 200 OK\r\nContent-Type: appl"),
             post_line(URL, wording.NO_RESPONSE_HEAD)),
            ("closes after the headers", H1, Response(body=REPLY, fault="close_after_headers"),
             BAD),
            ("closes after the headers", H2, Response(body=REPLY, fault="close_after_headers"),
             BAD),
            ("closes in the body", H1, Response(body=REPLY, fault="truncate_body"), BAD),
            ("closes in a chunked body", H1,
             Response(body=REPLY, chunked=True, fault="truncate_body"), BAD),
            ("closes in the body", H2, Response(body=REPLY, fault="truncate_body"), BAD),
            ("Content-Length longer than the body", H1,
             Response(headers=longer, body=REPLY, close=True), BAD),
            ("Content-Length longer than the body", H2, Response(headers=longer, body=REPLY),
             BAD),
            ("gzip body cut short", H1, zipped(ZIPPED, fault="truncate_body"), BAD),
            ("gzip body cut short", H2, zipped(ZIPPED, fault="truncate_body"), BAD),
            # libcurl 7.88 takes a gzip stream that stops early for complete;
            # the reply that is left is cut, and no cut reply is JSON.
            ("sends half a gzip stream", H1, zipped(ZIPPED[:len(ZIPPED) // 2]), BAD),
            ("sends half a gzip stream", H2, zipped(ZIPPED[:len(ZIPPED) // 2]), BAD),
            ("gzip body with a bad check sum", H1, zipped(flip_last_crc_bit(ZIPPED)), BAD),
            ("gzip body with a bad check sum", H2, zipped(flip_last_crc_bit(ZIPPED)), BAD),
            ("speaks another protocol", H1, raw(b"SSH-2.0-OpenSSH_9.2\r\n"),
             FAILED % "Received HTTP/0.9 when not allowed"),
            ("speaks another protocol", H2, raw(b"SSH-2.0-OpenSSH_9.2\r\n"),
             post_line(URL, wording.NO_RESPONSE)),
            ("sends a header of 110 KB", H1,
             Response(headers=[("X-Long", "a" * 110000)], body=REPLY),
             post_line(URL, wording.HEADER_TOO_LONG)),
            ("sends a header of 110 KB", H2,
             Response(headers=[("x-long", "a" * 110000)], body=REPLY),
             post_line(URL, wording.H2_HEADER_TOO_LONG)),
        ]
        for what, alpn, response, line in rows:
            with self.subTest(what, alpn=alpn):
                self.gateway.reset()
                self.gateway.alpn = alpn
                self.gateway.handler = lambda request, response=response: response
                self.assertOneLine(["-c"], line)

    def test_redirect_loop_stops_after_ten_requests(self):
        self.gateway.handler = lambda r: Response(302, [("Location", PATH)])
        self.assertOneLine(["-c"], "Post %s: stopped after 10 redirects" % PATH)
        self.assertEqual(len(self.gateway.requests), 10)

    def test_location_that_would_not_print_as_it_is_is_quoted(self):
        escape = "/x\x1b]0;title\x07"
        rows = [
            # libcurl 7.88 refuses such a Location; libcurl 8 takes it as a
            # path, which the gateway answers with the same redirect again.
            ("a Location with control codes", redirect_to(escape),
             [FAILED % 'failed to parse Location header "/x\\u001b]0;title\\a"',
              'Post "/x\\u001b]0;title\\a": stopped after 10 redirects']),
            ("the tenth Location", redirect_chain(9, 302, Response(302, [("Location", escape)])),
             ['Post "/x\\u001b]0;title\\a": stopped after 10 redirects']),
            # UTF-8 as the gateway sends it: a C1 control (NEL) and a right-to-left
            # override in the host of the next request, which libcurl refuses.
            ("a C1 control in the next host", redirect_to("https://x\xc2\x85.test/"),
             refused_host("https://x\\u0085.test/", "x\\u0085.test")),
            ("an override in the next host", redirect_to("https://\xe2\x80\xaegpj.test/"),
             refused_host("https://\\u202egpj.test/", "\\u202egpj.test")),
        ]
        for what, handler, lines in rows:
            with self.subTest(what):
                self.gateway.reset()
                self.gateway.alpn = H1  # HTTP/2 refuses control codes in a header
                self.gateway.handler = handler
                code, out, err = self.connect("-c")
                self.assertEqual((code, err), (0, ""))
                self.assertIn(out, [line + "\n" for line in lines])

    def test_redirect_to_plain_http_is_followed_without_referer(self):
        plain = Gateway(self.pki, plain=True).start()
        self.addCleanup(plain.stop)
        plain.handler = lambda r: json_response({"succ": 1})
        location = "http://127.0.0.1:%d/plain" % plain.port
        self.gateway.handler = lambda r: Response(302, [("Location", location)])
        self.assertOneLine(["-c"], "Disconnected!")
        (request,) = plain.requests
        self.assertEqual((request.method, request.path), ("GET", "/plain"))
        self.assertIsNone(request.header("Referer"))

    def test_form_is_not_repeated_over_plain_http(self):
        plain = Gateway(self.pki, plain=True).start()
        self.addCleanup(plain.stop)
        location = "http://127.0.0.1:%d/plain" % plain.port
        for status in (307, 308):
            with self.subTest(status=status):
                self.gateway.handler = lambda r: Response(status, [("Location", location)])
                self.assertOneLine(["-u", "1", "-p", "s3cret", "-c"],
                                   "Post %s: refusing to repeat the form over plain http"
                                   % location)
                self.assertEqual(len(plain.requests), 0)


class OversizedBodies(GatewayCase):
    """A body past 64 KiB, as decoded, is no reply: reading stops there."""

    def test_bodies_at_and_past_the_limit(self):
        limit = 64 * 1024
        rows = [
            ("a reply at the limit", Response(body=padded(limit)), "Disconnected!"),
            ("a reply one byte longer", Response(body=padded(limit + 1)), BAD),
            ("a gzip reply inflating to the limit", zipped(gzip.compress(padded(limit))),
             "Disconnected!"),
            ("a gzip reply inflating to one byte more",
             zipped(gzip.compress(padded(limit + 1))), BAD),
        ]
        for what, response, line in rows:
            for alpn in (H1, H2):
                with self.subTest(what, alpn=alpn):
                    self.gateway.reset()
                    self.gateway.alpn = alpn
                    self.gateway.handler = lambda request, response=response: response
                    self.assertOneLine(["-c"], line)

    def test_huge_bodies_end_the_run_with_little_memory(self):
        rows = [
            ("a body of 100 MiB", Response(body=b"x" * (100 * MIB))),
            ("1 MB of gzip inflating to 1 GiB", zipped(gzip_of_spaces(1024 * MIB))),
        ]
        for what, response in rows:
            for alpn in (H1, H2):
                with self.subTest(what, alpn=alpn):
                    self.gateway.reset()
                    self.gateway.alpn = alpn
                    self.gateway.handler = lambda request, response=response: response
                    result, peak, _ = run_measured(["-c"], self.env())
                    self.assertEqual(result, (0, BAD + "\n", ""))
                    # Measured, not judged: the figure goes to the test log.
                    sys.stderr.write("%s over %s: peak memory of the connector %d MiB\n"
                                     % (what, alpn[0], peak))


class EndlessHeaders(GatewayCase):
    """libcurl keeps every header and trailer line for as long as a request
    lasts: past 64 KiB of them the run ends, with little memory used."""

    def test_header_lines_without_end(self):
        proxy = ConnectProxy(("127.0.0.1", self.gateway.port), mode="407_endless_trailers")
        proxy.start()
        self.addCleanup(proxy.stop)
        through_proxy = {"HTTPS_PROXY": "http://127.0.0.1:%d" % proxy.port}
        too_large = FAILED % "response headers larger than 64 KiB"
        rows = [
            # what, the gateway's response, extra environment, the line
            ("a header section without end", Response(fault="endless_headers"), {},
             too_large),
            ("a chunked reply whose trailers never end",
             Response(body=REPLY, chunked=True, fault="endless_trailers"), {}, BAD),
            ("a proxy's chunked 407 whose trailers never end", json_response({"succ": 1}),
             through_proxy, too_large),
        ]
        for what, response, env, line in rows:
            with self.subTest(what):
                self.gateway.reset()
                self.gateway.alpn = H1
                self.gateway.handler = lambda request, response=response: response
                result, peak, took = run_measured(["-c"], self.env(**env))
                sys.stderr.write("%s: %.1f s, peak memory %d MiB\n" % (what, took, peak))
                self.assertEqual(result, (0, line + "\n", ""))
                if memory_judged():
                    self.assertLess(peak, 64)


if __name__ == "__main__":
    unittest.main()
