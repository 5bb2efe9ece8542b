"""scripts/setup/ensure-packages, which the README's commands run (through
install-deps) before they build: a run that has nothing to install takes no
lock at all, so that nothing another user plants where the lock used to be
(a FIFO, whose open blocks, or a lock they hold) can stop it; a run that
installs locks a file of the caller's own.
"""

import fcntl
import os
import subprocess
import tempfile
import unittest

from harness import PATIENCE

HERE = os.path.dirname(os.path.abspath(__file__))
ENSURE = os.path.join(HERE, "..", "..", "scripts", "setup", "ensure-packages")
# A package every Debian machine has.
PRESENT = "bash"


class NothingToInstall(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def run_ensure(self, **env):
        return subprocess.run([ENSURE, PRESENT], env=dict(os.environ, **env),
                              capture_output=True, text=True, timeout=PATIENCE)

    def test_a_fifo_planted_at_the_shared_lock_path_stops_nothing(self):
        os.mkfifo(os.path.join(self.tmp.name, "connect-ensure-packages.lock"))
        ran = self.run_ensure(TMPDIR=self.tmp.name, CONNECT_CACHE=self.tmp.name + "/cache")
        self.assertEqual((ran.returncode, ran.stderr), (0, ""))

    def test_a_lock_held_elsewhere_stops_nothing(self):
        cache = os.path.join(self.tmp.name, "cache")
        os.mkdir(cache)
        for path in (os.path.join(self.tmp.name, "connect-ensure-packages.lock"),
                     os.path.join(cache, "ensure-packages.lock")):
            held = open(path, "w")
            self.addCleanup(held.close)
            fcntl.flock(held, fcntl.LOCK_EX)
        ran = self.run_ensure(TMPDIR=self.tmp.name, CONNECT_CACHE=cache)
        self.assertEqual((ran.returncode, ran.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
