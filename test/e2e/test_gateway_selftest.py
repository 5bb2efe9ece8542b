"""Checks the test gateway, proxy, PKI and harness with curl and openssl as
clients, so end-to-end failures can be blamed on the client under test.

Run from test/e2e:  /usr/bin/python3 -m unittest test_gateway_selftest
"""

import gzip
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from endpoint import HOST, PATH, URL
from gateway import Gateway, Response, json_response, redirect_chain
from pki import make_pki
from proxy import ConnectProxy

FORM = "cmd=open&user=s%C3%A9n+1&password=p%26ss%3D&empty=&user=again"
FORM_PAIRS = [("cmd", "open"), ("user", "s\u00e9n 1"), ("password", "p&ss="),
              ("empty", ""), ("user", "again")]
OPEN_OK = {"succ": "ok", "SCOPE": "international", "IP": "10.0.0.7",
           "CONNECTIONS": "2", "BALANCE_EN": "12.50"}


class GatewaySelfTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.pki = make_pki(os.path.join(cls.tmp.name, "pki"))
        cls.gateway = Gateway(cls.pki).start()
        cls.proxy = ConnectProxy(("127.0.0.1", cls.gateway.port)).start()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.stop()
        cls.gateway.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.gateway.reset()
        self.proxy.mode = None
        self.proxy.connects.clear()

    def url(self, path=PATH):
        return "https://%s:%d%s" % (HOST, self.gateway.port, path)

    def curl(self, *args, trust=("--cacert",)):
        """curl resolving the gateway name to loopback; trust replaces the
        default '--cacert <test CA>'."""
        if trust == ("--cacert",):
            trust = ("--cacert", self.pki.ca)
        command = ["curl", "-sS", "--max-time", "20", *trust,
                   "--resolve", "%s:%d:127.0.0.1" % (HOST, self.gateway.port), *args]
        return subprocess.run(command, capture_output=True, timeout=60)

    def assert_curl_ok(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result.stdout

    def test_h2_and_http11_serve_the_same_handler_and_record_the_same_form(self):
        for flag, version in (("--http2", "2"), ("--http1.1", "1.1")):
            self.gateway.requests.clear()
            out = self.assert_curl_ok(self.curl(flag, "-d", FORM, self.url()))
            self.assertEqual(json.loads(out), OPEN_OK)
            (request,) = self.gateway.requests
            self.assertEqual((request.method, request.path, request.http_version),
                             ("POST", PATH, version))
            self.assertEqual(request.body, FORM.encode())
            self.assertEqual(request.form, FORM_PAIRS)
            self.assertEqual(request.header("content-type"), "application/x-www-form-urlencoded")
            conn = self.gateway.connection_for(request)
            self.assertEqual(conn.alpn, "h2" if version == "2" else "http/1.1")
            self.assertEqual(conn.sni, HOST)
            names = [n for n, _ in request.headers]
            self.assertFalse(any(n.startswith(":") for n in names), names)
            if version == "2":
                self.assertIsNone(request.raw_head)
                # In the order sent, which is curl's own after the method.
                self.assertEqual(request.pseudo[0], (":method", "POST"))
                self.assertEqual(sorted(request.pseudo),
                                 [(":authority", "%s:%d" % (HOST, self.gateway.port)),
                                  (":method", "POST"), (":path", PATH), (":scheme", "https")])
            else:
                self.assertEqual(request.pseudo, [])
                self.assertEqual(request.header("host"), "%s:%d" % (HOST, self.gateway.port))

        out = self.assert_curl_ok(self.curl("-d", "cmd=open&password=wrong", self.url()))
        self.assertEqual(json.loads(out), {"error": "wrong password"})
        # HTTP/1.1 keep-alive: two requests in one curl run share a connection.
        self.gateway.requests.clear()
        self.gateway.alpn = ["http/1.1"]
        out = self.assert_curl_ok(self.curl("-d", "cmd=close", self.url(), self.url()))
        self.assertEqual(out, b'{"succ": "ok"}' * 2)
        first, second = self.gateway.requests
        self.assertEqual(first.conn_id, second.conn_id)
        self.assertEqual(first.http_version, "1.1")

    def test_raw_head_keeps_wire_order_and_spelling(self):
        self.assert_curl_ok(self.curl("--http1.1", "-H", "x-lower: a", "-H", "X-MiXed:  b ",
                                      "-H", "Accept: text/plain", "-d", "cmd=close", self.url()))
        (request,) = self.gateway.requests
        lines = request.raw_head.decode("latin-1").split("\r\n")
        self.assertEqual(lines[0], "POST %s HTTP/1.1" % PATH)
        self.assertEqual(lines[-2:], ["", ""])
        self.assertIn("X-MiXed:  b ", lines)  # spacing kept as sent
        self.assertLess(lines.index("x-lower: a"), lines.index("X-MiXed:  b "))
        self.assertLess(lines.index("X-MiXed:  b "), lines.index("Accept: text/plain"))
        parsed = [tuple(line.split(":", 1)) for line in lines[1:-2]]
        self.assertEqual(request.headers, [(n, v.strip()) for n, v in parsed])
        self.assertIn(("X-MiXed", "b"), request.headers)

    def test_gzip_trickle_and_chunked_responses_arrive_intact(self):
        payload = json.dumps({"succ": "ok", "pad": "x" * 3000})
        for flag in ("--http2", "--http1.1"):
            self.gateway.handler = lambda r: json_response(json.loads(payload), gzip=True)
            raw = self.assert_curl_ok(self.curl(flag, "-D", "-", "-d", "cmd=x", self.url()))
            head, _, body = raw.partition(b"\r\n\r\n")
            self.assertIn(b"content-encoding: gzip", head.lower())
            self.assertEqual(json.loads(gzip.decompress(body)), json.loads(payload))
            out = self.assert_curl_ok(self.curl(flag, "--compressed", "-d", "cmd=x", self.url()))
            self.assertEqual(json.loads(out), json.loads(payload))

            self.gateway.handler = lambda r: Response(body=payload, body_chunks=3, chunk_delay=0.1)
            started = time.monotonic()
            out = self.assert_curl_ok(self.curl(flag, "-d", "cmd=x", self.url()))
            self.assertEqual(out, payload.encode())
            self.assertGreaterEqual(time.monotonic() - started, 0.3)  # the pauses happened

        self.gateway.handler = lambda r: Response(body=payload, chunked=True, body_chunks=3)
        raw = self.assert_curl_ok(self.curl("--http1.1", "-D", "-", "-d", "cmd=x", self.url()))
        head, _, body = raw.partition(b"\r\n\r\n")
        self.assertIn(b"transfer-encoding: chunked", head.lower())
        self.assertNotIn(b"content-length", head.lower())
        self.assertEqual(body, payload.encode())

    def test_tls10_profile_negotiates_tls10_and_modern_refuses_it(self):
        def s_client():
            return subprocess.run(
                ["openssl", "s_client", "-tls1", "-cipher", "DEFAULT@SECLEVEL=0",
                 "-connect", "127.0.0.1:%d" % self.gateway.port],
                input=b"", capture_output=True, timeout=30)

        # s_client prints "Protocol : TLSv1" even when the handshake failed,
        # and "New, TLSv1.0" names the cipher's version, not the protocol's:
        # success is a real cipher together with the protocol line.
        self.gateway.tls = "tls10"
        result = s_client()
        self.assertRegex(result.stdout.decode(), r"Cipher is [A-Z]")
        self.assertRegex(result.stdout.decode(), r"Protocol\s*: TLSv1\n")
        self.assertEqual(self.gateway.connections[-1].wait().tls_version, "TLSv1")
        refused = self.curl("-d", "cmd=open", self.url())  # curl wants TLS 1.2+
        self.assertEqual(refused.returncode, 35, refused.stderr)

        self.gateway.tls = "modern"
        result = s_client()
        self.assertIn("Cipher is (NONE)", result.stdout.decode())
        self.assertIsNotNone(self.gateway.connections[-1].wait().error)
        self.assertIsNone(self.gateway.connections[-1].tls_version)

    def test_proxy_tunnels_any_target_to_the_gateway_and_records_it(self):
        proxy = ["-x", "http://127.0.0.1:%d" % self.proxy.port]
        # URL's port is 443, and its name is never resolved here.
        out = self.assert_curl_ok(self.curl(*proxy, "-d", "cmd=closeall", URL))
        self.assertEqual(json.loads(out), {"succ": "ok"})
        (connect,) = self.proxy.connects
        self.assertEqual(connect.target, HOST + ":443")
        self.assertEqual(connect.request_line, "CONNECT %s:443 HTTP/1.1" % HOST)
        self.assertEqual(connect.header("host"), HOST + ":443")
        self.assertEqual(self.gateway.requests[-1].form, [("cmd", "closeall")])

        for mode, code, text in (("407", 56, b"407"), ("502", 56, b"502"), ("refuse", None, b"")):
            self.proxy.mode = mode
            result = self.curl(*proxy, "-d", "cmd=open", URL)
            self.assertNotEqual(result.returncode, 0, mode)
            if code:
                self.assertEqual(result.returncode, code, result.stderr)
            self.assertIn(text, result.stderr)
        self.assertEqual(len(self.gateway.requests), 1)

    def test_bad_certificates_are_refused_for_the_right_reason(self):
        cases = {
            "expired": b"certificate has expired",
            "notyetvalid": b"certificate is not yet valid",
            "selfsigned": b"self-signed certificate",
            "otherhost": b"no alternative certificate subject name matches",
            "rsa1024": b"key too weak",
            "sha1": b"digest algorithm too weak",
            "otherca": b"unable to get local issuer certificate",
        }
        for leaf, reason in cases.items():
            self.gateway.cert = leaf
            result = self.curl("-d", "cmd=open", self.url())
            self.assertEqual(result.returncode, 60, (leaf, result.stderr))
            self.assertIn(reason, result.stderr, leaf)
        self.assertEqual(len(self.gateway.requests), 0)

        # Each trust store trusts exactly the CA it was made for.
        stores = [(("--cacert", self.pki.bundle), "server"),
                  (("--capath", self.pki.cadir), "server"),
                  (("--cacert", self.pki.otherca_bundle), "otherca"),
                  (("--capath", self.pki.otherca_dir), "otherca")]
        for trust, leaf in stores:
            for cert in ("server", "otherca"):
                self.gateway.cert = cert
                result = self.curl("-d", "cmd=open", self.url(), trust=trust)
                self.assertEqual(result.returncode, 0 if cert == leaf else 60, (trust, cert))

    def test_redirect_chain_gives_exactly_n_redirects(self):
        final = json_response({"succ": "ok"})
        self.gateway.handler = redirect_chain(3, 307, final, base="https://%s:%d" % (HOST, self.gateway.port))
        out = self.assert_curl_ok(self.curl("-L", "-d", "cmd=close", self.url()))
        self.assertEqual(json.loads(out), {"succ": "ok"})
        self.assertEqual([r.path for r in self.gateway.requests],
                         [PATH, "/r/1", "/r/2", "/r/3"])
        self.assertEqual({(r.method, r.body) for r in self.gateway.requests}, {("POST", b"cmd=close")})
        limited = self.curl("-L", "--max-redirs", "2", "-d", "cmd=close", self.url())
        self.assertEqual(limited.returncode, 47, limited.stderr)

    def test_stalls_and_abrupt_clients_do_not_break_the_server(self):
        self.gateway.stall_handshake = True
        stalled = self.curl("--max-time", "1", "-d", "cmd=open", self.url())
        self.assertEqual(stalled.returncode, 28, stalled.stderr)
        self.assertIsNone(self.gateway.connections[-1].tls_version)
        self.gateway.stall_handshake = False

        address = ("127.0.0.1", self.gateway.port)
        socket.create_connection(address).close()                   # no bytes at all
        with socket.create_connection(address) as raw:              # not TLS
            raw.sendall(b"GET / HTTP/1.0\r\n\r\n")
        ctx = ssl.create_default_context(cafile=self.pki.ca)
        for alpn in (["http/1.1"], ["h2"]):                          # half a request
            ctx.set_alpn_protocols(alpn)
            with ctx.wrap_socket(socket.create_connection(address), server_hostname=HOST) as tls:
                tls.sendall(b"POST %s HTTP/1.1\r\nContent-Length: 50\r\n\r\ncmd=" % PATH.encode()
                            if alpn == ["http/1.1"] else b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\ngarbage")
        self.gateway.handler = lambda r: Response(body="x" * 100, fault="truncate_body")
        # A partial body (18) to curl 7.88, a receive failure (56) to curl 8.
        self.assertIn(self.curl("--http1.1", "-d", "a=1", self.url()).returncode, (18, 56))
        self.gateway.handler = lambda r: Response(fault="drop")
        self.assertNotEqual(self.curl("--http2", "-d", "a=1", self.url()).returncode, 0)

        self.gateway.reset()
        for i in range(12):
            self.assert_curl_ok(self.curl("-d", "cmd=close&n=%d" % i, self.url()))
        self.assertEqual([r.form_value("n") for r in self.gateway.requests],
                         [str(i) for i in range(12)])

    def test_harness_reaches_gateway_by_name_in_netns_and_via_proxy(self):
        setup = harness.start_gateway(self.pki, use_proxy=True)
        with setup:
            env = setup.env(base={"PATH": os.environ["PATH"], "https_proxy": "http://0.0.0.0:1",
                                  "SSL_CERT_DIR": "/nonexistent", "REQUEST_METHOD": "POST"})
            self.assertEqual(sorted(env), ["HTTPS_PROXY", "PATH", "SSL_CERT_DIR", "SSL_CERT_FILE"])
            code, out, err = harness.run_connect(
                "curl", ["-sS", "--cacert", env["SSL_CERT_FILE"], "-d", "cmd=close",
                         URL], env)
            self.assertEqual((code, json.loads(out)), (0, {"succ": "ok"}), err)
            self.assertEqual(setup.proxy.connects[0].target, HOST + ":443")

        snippet = ("import harness, pki, subprocess, sys\n"
                   "if not harness.netns_available(): sys.exit(77)\n"
                   "with harness.start_gateway(pki.make_pki(sys.argv[1])) as s:\n"
                   "    assert s.proxy is None and s.gateway.port == 443\n"
                   "    sys.exit(subprocess.run(['curl', '-sS', '--cacert', s.pki.bundle, '-d', 'cmd=close',"
                   " %r], env=s.env()).returncode)\n" % URL)
        result = subprocess.run([harness.RUN_IN_NETNS, sys.executable, "-c", snippet, self.pki.directory],
                                cwd=harness.HERE, capture_output=True, timeout=60)
        if result.returncode == 77:
            self.skipTest("no network namespace: %s" % result.stderr.decode().strip())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout), {"succ": "ok"})

    def test_demo_prints_ready_serves_through_proxy_and_exits_on_sigterm(self):
        directory = os.path.join(self.tmp.name, "demo")
        demo = subprocess.Popen([sys.executable, os.path.join(harness.HERE, "gateway.py"),
                                 "demo", "--dir", directory],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertEqual(demo.stdout.readline(), b"ready\n")
            with open(os.path.join(directory, "env.sh")) as f:
                exports = dict(line[len("export "):].strip().split("=", 1)
                               for line in f if line.startswith("export "))
            self.assertEqual(sorted(exports), ["HTTPS_PROXY", "SSL_CERT_DIR", "SSL_CERT_FILE"])
            # curl ignores SSL_CERT_FILE, so it is handed over explicitly.
            result = subprocess.run(["curl", "-sS", "--cacert", exports["SSL_CERT_FILE"],
                                     "-d", "cmd=open&password=x",
                                     URL],
                                    env=dict(harness.clean_env(os.environ), **exports),
                                    capture_output=True, timeout=60)
            self.assertEqual((result.returncode, json.loads(result.stdout or b"null")),
                             (0, OPEN_OK), result.stderr)
            demo.send_signal(signal.SIGTERM)
            out, err = demo.communicate(timeout=20)
            self.assertEqual((demo.returncode, out, err), (0, b"", b""))
        finally:
            if demo.poll() is None:
                demo.kill()
                demo.wait()


if __name__ == "__main__":
    unittest.main()
