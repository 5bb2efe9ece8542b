"""Redirects: which method each status leads to, the headers sent again, the
Referer, the limit of 10 requests, and targets that are not followed."""

import unittest

from endpoint import ORIGIN, PATH, URL
from gateway import Response, json_response, redirect_chain
from gateway_case import GatewayCase

FORM = [("cmd", "closeall"), ("username", "1"), ("password", "pw"), ("lang", "en")]
DONE = "All connections disconnected!"


class Redirects(GatewayCase):
    def follow_once(self, status, alpn):
        self.gateway.reset()
        self.gateway.alpn = alpn
        self.gateway.handler = redirect_chain(1, status, json_response({"succ": 1}))
        self.assertOneLine(["-u", "1", "-p", "pw", "-c"], DONE)
        self.assertEqual(len(self.gateway.requests), 2)
        return self.gateway.requests[1]

    def test_each_status_over_both_protocols(self):
        for alpn in (["h2"], ["http/1.1"]):
            for status, method in ((301, "GET"), (302, "GET"), (303, "GET"),
                                   (307, "POST"), (308, "POST")):
                with self.subTest(status=status, alpn=alpn):
                    second = self.follow_once(status, alpn)
                    self.assertEqual((second.method, second.path), (method, "/r/1"))
                    self.assertEqual(second.header("Referer"), URL)
                    self.assertEqual(second.header("User-Agent"),
                                     self.gateway.requests[0].header("User-Agent"))
                    self.assertEqual(second.header("Accept-Encoding"), "gzip")
                    self.assertIsNone(second.header("Expect"))
                    if method == "POST":
                        self.assertEqual(second.form, FORM)
                        self.assertEqual(second.header("Content-Length"),
                                         str(len(second.body)))
                    else:
                        self.assertEqual(second.body, b"")
                        self.assertIsNone(second.header("Content-Length"))

    def test_a_get_stays_a_get_after_a_later_307(self):
        def handler(request):
            steps = {PATH: Response(303, [("Location", "/a")]),
                     "/a": Response(307, [("Location", "/b")])}
            return steps.get(request.path, json_response({"succ": 1}))
        self.gateway.handler = handler
        self.assertOneLine(["-c"], "Disconnected!")
        self.assertEqual([(r.method, r.path) for r in self.gateway.requests],
                         [("POST", PATH), ("GET", "/a"), ("GET", "/b")])
        self.assertEqual(self.gateway.requests[2].header("Referer"), ORIGIN + "/a")

    def test_ten_requests_at_most(self):
        self.gateway.handler = redirect_chain(9, 302, json_response({"succ": 1}))
        self.assertOneLine(["-c"], "Disconnected!")
        self.assertEqual(len(self.gateway.requests), 10)

        self.gateway.reset()
        self.gateway.handler = redirect_chain(10, 307, json_response({"succ": 1}))
        self.assertOneLine(["-c"], "Post /r/10: stopped after 10 redirects")
        self.assertEqual(len(self.gateway.requests), 10)

    def test_limit_names_the_location_as_written(self):
        self.gateway.handler = redirect_chain(10, 302, json_response({"succ": 1}), base=ORIGIN)
        self.assertOneLine(["-c"], "Post %s/r/10: stopped after 10 redirects" % ORIGIN)

    def test_other_schemes_are_not_followed(self):
        for location, scheme in (("file:///etc/passwd", "file"),
                                 ("ftp://files.example/x", "ftp")):
            with self.subTest(location=location):
                self.gateway.reset()
                self.gateway.handler = lambda r: Response(302, [("Location", location)])
                self.assertOneLine(["-c"],
                                   'Post %s: unsupported protocol scheme "%s"' % (location, scheme))
                self.assertEqual(len(self.gateway.requests), 1)

    def test_redirect_status_without_location_is_the_reply(self):
        self.gateway.handler = lambda r: json_response({"error": "moved"}, status=302)
        self.assertOneLine(["-c"], "moved")


if __name__ == "__main__":
    unittest.main()
