"""connect.service as an administrator runs it, from the Debian 12 amd64
package:

    /usr/bin/python3 boot_root.py && CONNECT_BOOT_DEB=DEB GATEWAY_URL=URL \\
      ./run-in-netns /usr/bin/python3 -m unittest -v test_systemd_boot

where URL is the endpoint the packages post to, a build's default
(cmake/Settings.cmake). OfflineUnits rates the package's connect.service
and connect-watch.service, and the templates of an account each,
connect@.service and connect-watch@.service, with systemd-analyze
security, offline: each must come out at 2.5 or less (its --threshold=25
fails a worse one), and the rating is shown. Booted is
test/boot/test_boot.py's Boot, whose cases it runs: the package installed,
configured and enabled, four accounts' units with it, in a copy of the
root boot_root.py made (Debian 12 with systemd as init), booted with
systemd-nspawn in this private network namespace against the tests'
gateway. Skipped without CONNECT_BOOT_DEB; Booted also outside a private
network namespace or when GATEWAY_URL is not the packages' endpoint.
Needs root.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import boot_root
from debian_package import other_endpoint
from debian_roots import IS_ROOT
from harness import PATIENCE

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "boot"))
import test_boot  # noqa: E402

DEB = os.environ.get("CONNECT_BOOT_DEB")
UNITS = ("connect.service", "connect-watch.service", "connect@.service",
         "connect-watch@.service")
# systemd-analyze's overall exposure, ten times over: 2.5 at most.
THRESHOLD = "25"


@unittest.skipUnless(DEB, "CONNECT_BOOT_DEB names no package")
class OfflineUnits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unpacked = tempfile.mkdtemp(prefix="connect-units.")
        subprocess.run(["dpkg-deb", "--extract", DEB, cls.unpacked], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.unpacked)

    def unit(self, name):
        for directory, _, files in os.walk(self.unpacked):
            if name in files:
                return os.path.join(directory, name)
        self.fail("no %s in %s" % (name, DEB))

    def test_each_service_is_rated_safe_enough(self):
        for name in UNITS:
            with self.subTest(name):
                rated = subprocess.run(["systemd-analyze", "security", "--offline=yes",
                                        "--threshold=" + THRESHOLD, "--no-pager",
                                        self.unit(name)], stdin=subprocess.DEVNULL,
                                       capture_output=True, text=True, timeout=PATIENCE)
                print(rated.stdout.rstrip("\n").rsplit("\n", 1)[-1], file=sys.stderr)
                self.assertEqual(rated.returncode, 0, rated.stdout + rated.stderr)


@unittest.skipUnless(DEB, "CONNECT_BOOT_DEB names no package")
@unittest.skipUnless(IS_ROOT, "the root is booted as root")
class Booted(test_boot.Boot):
    @classmethod
    def setUpClass(cls):
        why = other_endpoint()
        if why:
            raise unittest.SkipTest(why)
        if not boot_root.complete():
            raise RuntimeError("no root to boot at %s: make it with boot_root.py"
                               % boot_root.path())
        with mock.patch.dict(os.environ, BOOT_BASE=boot_root.path(),
                             BOOT_DEB=os.path.abspath(DEB)):
            super().setUpClass()


if __name__ == "__main__":
    unittest.main()
