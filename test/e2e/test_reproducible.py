"""One artifact of each kind a release holds, built again as another machine
would, must be byte for byte the one built first:

    CONNECT_FIRST_BUILDS=FIRST CONNECT_DEBS=DEBS CONNECT_REBUILD_DIR=SECOND \\
    /usr/bin/python3 -m unittest -v test_reproducible

Each a full path: FIRST the folder of the static builds and the OpenWrt
packages made of them (static-mipsel-24kc/, ipk/, apk/: CI's build-arm),
DEBS that of the Debian packages (scripts/package/deb, CI's build-debs),
SECOND where the second builds go (made anew, kept after the run: CI's
build-ci/reproducible).

Built again: the static mipsel-24kc binary (scripts/static/build, in another
build tree, its libraries built anew from sources and with a toolchain
reached under other paths), its ipk and apk (scripts/package/ipk,
scripts/package/apk.py), and Debian 13's amd64 package (scripts/package/deb,
from another copy of the source tree). Each is a subtest of test_same_bytes;
where two differ, diffoscope says how. Skipped without the three settings,
or not run as root (the Debian package is built in a root).
"""

import os
import subprocess
import sys
import time
import unittest

from debian_roots import IS_ROOT, TOP, ensure_packages, lib_bash, remove, script

FIRST = os.environ.get("CONNECT_FIRST_BUILDS")
DEBS = os.environ.get("CONNECT_DEBS")
SECOND = os.environ.get("CONNECT_REBUILD_DIR")
TARGET, OPENWRT_ARCH = "mipsel-24kc", "mipsel_24kc"
# A build of the libraries from their sources on a busy machine of two
# cores: a bound only a stuck build reaches.
BUILD_BOUND = 4 * 3600
DIFFOSCOPE_LINES = 200


def settings_missing():
    """Why the module can't run here, or None."""
    if not (FIRST and DEBS and SECOND):
        return "CONNECT_FIRST_BUILDS, CONNECT_DEBS and CONNECT_REBUILD_DIR are not all set"
    if not IS_ROOT:
        return "the Debian package is built in a root, as root"
    return None


def host_codename():
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields["VERSION_CODENAME"].strip('"')


def second_cache(first_build, cache):
    """The second machine's cache: what was fetched, and the toolchain, under
    names of its own; no library, so that the libraries are built again."""
    toolchain = lib_bash('toolchain_of "$1"', first_build).strip()
    ours = lib_bash('printf %s "$connect_cache"')
    os.makedirs(cache)
    for entry in ("sources-debian13", "sources-debian-" + host_codename(),
                  "linux-headers-debian13", "qemu-debian13", os.path.basename(toolchain)):
        os.symlink(os.path.join(ours, entry), os.path.join(cache, entry))


def built(argv, **env):
    """Runs a build tool, what it says on stderr shown as it goes; the path
    it prints as its last line."""
    done = subprocess.run(argv, cwd=TOP, env=dict(os.environ, **env), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, text=True, timeout=BUILD_BOUND)
    if done.returncode != 0:
        raise AssertionError("%s: status %d" % (" ".join(argv), done.returncode))
    return done.stdout.rstrip("\n").rsplit("\n", 1)[-1]


def diffoscope(first, second):
    ensure_packages("diffoscope-minimal")
    done = subprocess.run(["diffoscope", "--text", "-", first, second], capture_output=True,
                          text=True, timeout=BUILD_BOUND)
    return "\n".join((done.stdout + done.stderr).splitlines()[:DIFFOSCOPE_LINES])


@unittest.skipIf(settings_missing(), settings_missing())
class BuiltAgain(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.began = time.monotonic()
        first_build = os.path.join(FIRST, "static-" + TARGET)
        remove(SECOND)
        second_cache(first_build, os.path.join(SECOND, "cache"))
        cls.step("the static %s binary, built again" % TARGET)
        binary = built([script("static/build"), TARGET],
                       CONNECT_CACHE=os.path.join(SECOND, "cache"),
                       BUILD_DIR=os.path.join(SECOND, "static-" + TARGET))
        cls.step("its packages, made again")
        ipk = built([script("package/ipk"), binary, os.path.join(SECOND, "ipk"), OPENWRT_ARCH])
        apk = built([script("package/apk.py"), binary, os.path.join(SECOND, "apk"),
                     OPENWRT_ARCH])
        cls.step("Debian 13's amd64 package, built again")
        deb = built([script("package/deb"), "13", "amd64", os.path.join(SECOND, "debs")])
        cls.step("compared")
        # (the one built first, the one built again)
        cls.pairs = (
            (os.path.join(first_build, "stage", "bin", "connect"), binary),
            (os.path.join(FIRST, "ipk", os.path.basename(ipk)), ipk),
            (os.path.join(FIRST, "apk", os.path.basename(apk)), apk),
            (os.path.join(DEBS, os.path.basename(deb)), deb),
        )

    @classmethod
    def step(cls, title):
        print("\n== %s (%d s)" % (title, time.monotonic() - cls.began), file=sys.stderr)

    def test_same_bytes(self):
        for first, second in self.pairs:
            name = os.path.relpath(second, SECOND)
            with self.subTest(name):
                if read(first) != read(second):
                    self.fail("DIFFERENT: %s and %s\n%s" % (first, second,
                                                            diffoscope(first, second)))
                print("the same: %s (%d bytes)" % (name, os.path.getsize(second)),
                      file=sys.stderr)


def read(path):
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    unittest.main()
