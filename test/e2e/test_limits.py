"""The exchange's time limits: 15 seconds for everything, 10 for the TLS
handshake. Each case takes real seconds, so each runs as a test of its own."""

import time
import unittest

from gateway import Response, json_response
from gateway_case import URL, GatewayCase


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


if __name__ == "__main__":
    unittest.main()
