"""A test case with a test gateway the unchanged connector reaches under the
name its gateway endpoint has, and a way to run the connector against it."""

import re
import unittest

from harness import netns_available, run_connect, start_gateway
from pki import make_pki, user_pki_dir

# Only loopback exists in the test's network namespace; elsewhere the host's
# own first interface names it.
AGENT = re.compile(r"QOMBmacOS1\.2_MAC_(000000|[0-9a-f]{2}(-[0-9a-f]{2})*)\Z")
SECRETS = ("pw", "p&w =d", "s3cr3t-\u00e9")


class GatewayCase(unittest.TestCase):
    use_proxy = None  # a proxy in front of the gateway only where needed

    @classmethod
    def setUpClass(cls):
        cls.pki = make_pki(user_pki_dir())
        cls.setup = start_gateway(cls.pki, use_proxy=cls.use_proxy)
        cls.gateway = cls.setup.gateway

    @classmethod
    def tearDownClass(cls):
        cls.setup.stop()

    def setUp(self):
        self.gateway.reset()

    def env(self, **extra):
        return self.setup.env(**extra)

    def connect(self, *args, env=None, **extra):
        """Runs the connector; returns (exit status, stdout, stderr) as text.
        No password given on the command line appears in any output."""
        code, out, err = run_connect(None, list(args), env or self.env(**extra))
        out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        assert_not_shown(given_passwords(args), out + err)
        return code, out, err

    def assertOneLine(self, args, line, **extra):
        """The run exits 0 and prints exactly `line` on stdout, nothing else;
        `line` is the text, or a pattern the whole line matches."""
        code, out, err = self.connect(*args, **extra)
        if isinstance(line, re.Pattern):
            self.assertEqual((code, err), (0, ""))
            self.assertRegex(out, r"\A(%s)\n\Z" % line.pattern)
        else:
            self.assertEqual((code, out, err), (0, line + "\n", ""))

    def only_request(self):
        self.assertEqual(len(self.gateway.requests), 1)
        return self.gateway.requests[0]


def in_netns():
    return netns_available()


def given_passwords(args):
    """The values that `args` give with -p or --p, as "-p X" or "-p=X"."""
    found = []
    for i, arg in enumerate(args):
        if arg in ("-p", "--p") and i + 1 < len(args):
            found.append(args[i + 1])
        elif arg.startswith(("-p=", "--p=")):
            found.append(arg.split("=", 1)[1])
    return found


def assert_not_shown(secrets, output):
    """Fails if a secret of more than one character (a single one occurs in
    any text) appears in `output`; both text, or both bytes."""
    for secret in secrets:
        if len(secret) > 1 and secret in output:
            raise AssertionError("the password %r is shown: %r" % (secret, output))
