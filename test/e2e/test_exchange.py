"""Commands as the gateway receives them and the lines their replies print:
forms, headers on the wire, HTTP/1.1 and HTTP/2, gzip, and reply decoding."""

import os
import signal
import subprocess
import unittest

from endpoint import HOST, PATH, URL
from gateway import Response, json_response
from gateway_case import AGENT, GatewayCase, in_netns
from harness import PATIENCE, connect_bin, connect_command

CONNECTED = "Connected! Type: international; IP: 10.0.0.7; Connections: 2; Balance: 12.50 RMB"


class Dispatch(GatewayCase):
    def test_each_command_sends_its_form(self):
        cases = [
            (["-c"], [("cmd", "close"), ("lang", "en")], "Disconnected!"),
            (["-c", "-p", "x"], [("cmd", "close"), ("lang", "en")], "Disconnected!"),
            (["-u", "123456", "-p", "pw", "-c"],
             [("cmd", "closeall"), ("username", "123456"), ("password", "pw"), ("lang", "en")],
             "All connections disconnected!"),
            (["-u", "123456", "-g", "-c", "-p", "pw"],
             [("cmd", "closeall"), ("username", "123456"), ("password", "pw"), ("lang", "en")],
             "All connections disconnected!"),
            (["-u", "123456", "-p", "pw"],
             [("cmd", "open"), ("username", "123456"), ("password", "pw"),
              ("iprange", "free"), ("ip", ""), ("lang", "en"), ("app", "1.0")], CONNECTED),
            (["--u=123456", "-p=p&w =d", "-g"],
             [("cmd", "open"), ("username", "123456"), ("password", "p&w =d"),
              ("iprange", "fee"), ("ip", ""), ("lang", "en"), ("app", "1.0")], CONNECTED),
            (["-u", " 1 ", "-p", " s3cr3t-\u00e9+% "],
             [("cmd", "open"), ("username", " 1 "), ("password", " s3cr3t-\u00e9+% "),
              ("iprange", "free"), ("ip", ""), ("lang", "en"), ("app", "1.0")], CONNECTED),
        ]
        for args, form, line in cases:
            with self.subTest(args=args):
                self.gateway.reset()
                self.assertOneLine(args, line)
                self.assertEqual(self.only_request().form, form)

    def test_gateway_error_text_is_printed(self):
        self.gateway.handler = lambda r: json_response({"error": "wrong password"})
        self.assertOneLine(["-u", "123456", "-p", "Xy7-secret"], "wrong password")


class Wire(GatewayCase):
    def test_http1_request_head_in_order(self):
        self.gateway.alpn = ["http/1.1"]
        self.assertOneLine(["-u", "123456", "-p", "a&b"], CONNECTED)
        request = self.only_request()
        body = b"cmd=open&username=123456&password=a%26b&iprange=free&ip=&lang=en&app=1.0"
        self.assertEqual(request.body, body)
        agent = request.header("User-Agent")
        self.assertRegex(agent, AGENT)
        if in_netns():
            self.assertEqual(agent, "QOMBmacOS1.2_MAC_000000")
        self.assertEqual(request.raw_head.decode(),
                         "POST %s HTTP/1.1\r\n"
                         "Host: %s\r\n"
                         "User-Agent: %s\r\n"
                         "Content-Length: %d\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Accept-Encoding: gzip\r\n"
                         "\r\n" % (PATH, HOST, agent, len(body)))

    def test_long_body_is_sent_whole(self):
        self.gateway.alpn = ["http/1.1"]
        password = "\u00e9&" * 2000
        self.assertOneLine(["-u", "123456", "-p", password], CONNECTED)
        request = self.only_request()
        self.assertEqual(request.form_value("password"), password)
        self.assertEqual(request.header("Content-Length"), str(len(request.body)))

    def test_http2_when_the_gateway_chooses_it(self):
        self.assertOneLine(["-c"], "Disconnected!")
        request = self.only_request()
        self.assertEqual(request.http_version, "2")
        self.assertEqual(dict(request.pseudo),
                         {":method": "POST", ":path": PATH, ":scheme": "https",
                          ":authority": HOST})
        self.assertEqual([name for name, _ in request.headers],
                         ["user-agent", "content-length", "content-type", "accept-encoding"])
        self.assertEqual(request.header("content-length"), "17")
        self.assertEqual(request.header("accept-encoding"), "gzip")
        self.assertEqual(request.body, b"cmd=close&lang=en")

    def test_gzip_reply_is_decoded_and_a_corrupt_one_is_a_bad_body(self):
        for alpn in (["h2"], ["http/1.1"]):
            with self.subTest(alpn=alpn):
                self.gateway.alpn = alpn
                self.gateway.handler = lambda r: json_response({"error": "zipped"}, gzip=True)
                self.assertOneLine(["-c"], "zipped")
                self.gateway.handler = lambda r: Response(
                    headers=[("Content-Encoding", "gzip")], body=b"\x1f\x8b\x08\x00garbage!")
                self.assertOneLine(["-c"], "Incorrect server response!")


class Replies(GatewayCase):
    def reply_with(self, body, status=200):
        self.gateway.handler = lambda r: Response(status=status, body=body)

    def test_reply_lines_for_each_command(self):
        bad = "Incorrect server response!"
        rows = [
            # body, connect line, close line, close-all line
            ('{"succ":1,"error":"e"}', "Connected! Type: NA; IP: NA; Connections: NA;"
             " Balance: NA RMB", "Disconnected!", "All connections disconnected!"),
            ('{"error":null}', "<nil>", "<nil>", "<nil>"),
            ('{"error":404}', "404", "404", "404"),
            ('{"error":{"b":[1.5,true],"a":"x"}}', "map[a:x b:[1.5 true]]",
             "map[a:x b:[1.5 true]]", "map[a:x b:[1.5 true]]"),
            ('{"error":"first","error":"later"}', "later", "later", "later"),
            ("{}", bad, bad, bad),
            ("null", bad, bad, bad),
            ("[]", bad, bad, bad),
            ("<html><body>502 Bad Gateway</body></html>", bad, bad, bad),
            ("", bad, bad, bad),
            ('\ufeff{"succ":1}', bad, bad, bad),
            ('{"succ":1} x', bad, bad, bad),
            ('{"succ":1,"n":1e400}', bad, bad, bad),
            (' \t\r\n{"error":"\\ud800 \xff"}\n', "\ufffd \ufffd", "\ufffd \ufffd",
             "\ufffd \ufffd"),
            ('{"succ":1,"SCOPE":"a\\u0000b","IP":"1"}',
             "Connected! Type: a\x00b; IP: 1; Connections: NA; Balance: NA RMB",
             "Disconnected!", "All connections disconnected!"),
            ('{"error":"a\\u0000b"}', "a\x00b", "a\x00b", "a\x00b"),
        ]
        commands = (["-u", "1", "-p", "pw"], ["-c"], ["-u", "1", "-p", "pw", "-c"])
        for body, *lines in rows:
            for args, line in zip(commands, lines):
                with self.subTest(body=body, args=args):
                    self.reply_with(self.body_bytes(body))
                    self.assertOneLine(args, line)

    @staticmethod
    def body_bytes(body):
        # \xff stands for a raw byte that is not UTF-8.
        return b"\xff".join(part.encode() for part in body.split("\xff"))

    def test_any_status_is_a_reply(self):
        self.reply_with('{"error":"internal"}', status=500)
        self.assertOneLine(["-c"], "internal")
        self.reply_with('{"succ":""}', status=404)
        self.assertOneLine(["-c"], "Disconnected!")

    def test_connect_members_of_other_types(self):
        self.reply_with('{"succ":1,"SCOPE":null,"IP":["10.0.0.7"],"CONNECTIONS":2,'
                        '"BALANCE_EN":12.5}')
        self.assertOneLine(["-u", "1", "-p", "pw"],
                           "Connected! Type: NA; IP: [10.0.0.7]; Connections: 2;"
                           " Balance: 12.5 RMB")


class Failures(GatewayCase):
    def test_body_cut_short_is_a_bad_body(self):
        self.gateway.alpn = ["http/1.1"]
        self.gateway.handler = lambda r: Response(body='{"succ":"ok","pad":"' + "x" * 100 + '"}',
                                                  fault="truncate_body")
        self.assertOneLine(["-c"], "Incorrect server response!")

    def test_gateway_closing_before_headers_is_a_post_line(self):
        self.gateway.alpn = ["http/1.1"]
        self.gateway.handler = lambda r: Response(fault="drop")
        code, out, err = self.connect("-c")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"\APost %s: [^\n]+\n\Z" % URL)


NO_SPACE = "%s: write error: No space left on device\n" % connect_bin()


class LostOutput(GatewayCase):
    """A line that cannot be written is a failure, said on stderr: a script
    must not take a lost "Disconnected!" or failure line for one read."""

    def run_into(self, stdout, pipe_signal=signal.SIG_DFL):
        argv, executable = connect_command(["-c"])
        result = subprocess.run(argv, executable=executable, env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=PATIENCE,
                                preexec_fn=lambda: signal.signal(signal.SIGPIPE, pipe_signal))
        return result.returncode, result.stderr.decode()

    def closed_pipe(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, write_end)
        return write_end

    def test_lost_line_fails_the_run(self):
        with open("/dev/full", "w") as full:
            self.assertEqual(self.run_into(full), (1, NO_SPACE))
        self.assertEqual(self.run_into(self.closed_pipe(), signal.SIG_IGN),
                         (1, "%s: write error: Broken pipe\n" % connect_bin()))
        # As for any program, a closed pipe ends it by SIGPIPE unless that
        # is ignored.
        self.assertEqual(self.run_into(self.closed_pipe()), (-signal.SIGPIPE, ""))

    def test_lost_timeout_line_fails_the_run(self):
        self.gateway.handler = lambda r: json_response({"succ": 1}, delay=25)
        with open("/dev/full", "w") as full:
            self.assertEqual(self.run_into(full), (1, NO_SPACE))


if __name__ == "__main__":
    unittest.main()
