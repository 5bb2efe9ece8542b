"""The README's two commands, as a newcomer runs them, on a fresh Debian:

    CONNECT_FRESH_DEBIAN=RELEASE /usr/bin/python3 -m unittest -v test_fresh_debian

RELEASE is 12 or 13. In a fresh copy of a minimal root of that release
(scripts/setup/debian-root, kept in the cache of scripts/lib.bash, amd64), as
root, with network namespaces, the files of this source tree put in /src,
./scripts/demo and then ./scripts/test run there, each a subtest that passes
when the command ends with status 0; their output is shown as it comes, and
each command's time is printed. Skipped without CONNECT_FRESH_DEBIAN, or not
run as root. Takes as long as the build and the whole test suite take in
the root, installing what they need from Debian's archive first.
"""

import os
import subprocess
import sys
import time
import unittest

from debian_roots import (IS_ROOT, ROOT_MADE, copy, copy_source_tree, in_root, make_root,
                          remove, roots)

RELEASE = os.environ.get("CONNECT_FRESH_DEBIAN")
# In the order the README gives them.
README_COMMANDS = ("demo", "test")
# An installed machine has /etc/hosts (the installer writes it), which a
# minimal root lacks and the tests' network namespace binds its own over.
HOSTS = "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n"


@unittest.skipUnless(RELEASE, "CONNECT_FRESH_DEBIAN unset")
@unittest.skipUnless(IS_ROOT, "a Debian root is made and entered as root")
class ReadmeCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        base = os.path.join(roots(), "debian-%s-amd64" % RELEASE)
        cls.root = os.path.join(roots(), "debian-%s-fresh" % RELEASE)
        make_root(RELEASE, "amd64", base)
        copy(base, cls.root)
        hosts = os.path.join(cls.root, "etc", "hosts")
        if not os.path.lexists(hosts):
            with open(hosts, "w") as f:
                f.write(HOSTS)
        copy_source_tree(os.path.join(cls.root, "src"))

    @classmethod
    def tearDownClass(cls):
        remove(cls.root)

    def test_run_in_a_fresh_root(self):
        for command in README_COMMANDS:
            with self.subTest(command):
                start = time.monotonic()
                sys.stderr.flush()
                done = subprocess.run(in_root(self.root, "sh", "-c",
                                              "cd /src && ./scripts/%s </dev/null" % command),
                                      stdin=subprocess.DEVNULL, timeout=ROOT_MADE)
                self.assertEqual(done.returncode, 0, "./scripts/%s in a fresh Debian %s root "
                                 "(its output above)" % (command, RELEASE))
                print("Debian %s: ./scripts/%s passed in %d s"
                      % (RELEASE, command, time.monotonic() - start), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
