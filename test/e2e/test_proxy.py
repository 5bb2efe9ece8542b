"""Reaching the gateway through a proxy named by the environment, as a user
behind one does, and the cases where no proxy may be used."""

import re
import unittest

from endpoint import HOST, URL
from gateway_case import GatewayCase, in_netns
import wording
from wording import post_line


class Proxy(GatewayCase):
    use_proxy = True

    def proxy_address(self):
        return "127.0.0.1:%d" % self.setup.proxy.port

    def setUp(self):
        super().setUp()
        self.setup.proxy.connects.clear()
        self.setup.proxy.accepted = 0
        self.setup.proxy.mode = None
        self.setup.proxy.require_auth = None

    def assertTunnelled(self, **env):
        self.assertOneLine(["-c"], "Disconnected!", **env)
        (connect,) = self.setup.proxy.connects
        self.assertEqual(connect.target, HOST + ":443")
        self.assertEqual(len(self.gateway.requests), 1)

    def test_proxy_variables(self):
        address = self.proxy_address()
        cases = [
            {"HTTPS_PROXY": "http://" + address},
            {"https_proxy": address},
            {"HTTP_PROXY": "http://" + address},
            {"HTTPS_PROXY": "", "http_proxy": address},
            {"HTTPS_PROXY": address, "HTTP_PROXY": "http://127.0.0.1:1",
             "REQUEST_METHOD": "GET"},
        ]
        for env in cases:
            with self.subTest(env=env):
                self.setUp()
                self.assertTunnelled(env=self.clean_env(**env))

    def clean_env(self, **extra):
        env = self.env(**extra)
        if "HTTPS_PROXY" not in extra:
            env.pop("HTTPS_PROXY", None)
        return env

    def test_http_proxy_refused_in_a_cgi_environment(self):
        env = self.clean_env(HTTP_PROXY="http://" + self.proxy_address(),
                             REQUEST_METHOD="POST")
        self.assertOneLine(["-c"], "Post %s: refusing to use HTTP_PROXY value in CGI "
                                   "environment (REQUEST_METHOD is set)" % URL, env=env)
        self.assertEqual(self.setup.proxy.accepted, 0)

    def test_proxy_that_fails_the_tunnel(self):
        for mode, cause in (("502", "CONNECT tunnel failed, response 502"),
                            ("407", "CONNECT tunnel failed, response 407"),
                            ("refuse", "Proxy CONNECT aborted"),
                            ("close_mid_tunnel", wording.STREAM_CUT)):
            with self.subTest(mode=mode):
                self.setUp()
                self.setup.proxy.mode = mode
                line = "Post %s: %s" % (URL, cause) if isinstance(cause, str) else \
                    post_line(URL, cause)
                self.assertOneLine(["-c"], line)
                self.assertEqual(len(self.gateway.requests), 0)

    def test_proxy_credentials_from_the_url(self):
        self.setup.proxy.require_auth = "student:p@ss w"
        env = self.clean_env(HTTPS_PROXY="http://student:p%%40ss%%20w@%s" % self.proxy_address())
        self.assertTunnelled(env=env)

    def test_proxy_password_is_never_in_a_line(self):
        rows = [
            # HTTPS_PROXY, libcurl's words for it (libcurl 8 adds why it
            # can't parse the URL)
            ("ftp://user:s3cret@host:9", ("Unsupported proxy scheme for 'ftp://host:9'",)),
            ("http://user:s3cret@127.0.0.1:99999",
             ("Unsupported proxy syntax in 'http://127.0.0.1:99999'",
              "Unsupported proxy syntax in 'http://127.0.0.1:99999': Port number was not a"
              " decimal number between 0 and 65535")),
            ("http://user:s3cret@[::1", ("Unsupported proxy syntax in 'http://[::1'",
                                         "Unsupported proxy syntax in 'http://[::1': Bad IPv6"
                                         " address")),
        ]
        for value, causes in rows:
            with self.subTest(value):
                self.assertOneLine(["-c"], post_line(URL, map(re.escape, causes)),
                                   env=self.clean_env(HTTPS_PROXY=value))

    @unittest.skipUnless(in_netns(), "needs the gateway on port 443 of a private namespace")
    def test_no_proxy_list_goes_direct(self):
        domain = HOST.split(".", 1)[-1]
        for no_proxy in (HOST, "." + domain, domain, "*"):
            with self.subTest(no_proxy=no_proxy):
                self.setUp()
                self.assertOneLine(["-c"], "Disconnected!", NO_PROXY=no_proxy)
                self.assertEqual(self.setup.proxy.accepted, 0)
                self.assertEqual(len(self.gateway.requests), 1)


if __name__ == "__main__":
    unittest.main()
