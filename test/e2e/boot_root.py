"""The Debian 12 root test_systemd_boot boots: a copy of the amd64 one of
scripts/setup/debian-root with systemd as init, curl, the watch's probe,
which the package recommends, and the libraries the package depends on
beyond a minimal root's (dpkg -i installs no dependency), made anew in the
cache of scripts/lib.bash.

    /usr/bin/python3 boot_root.py

makes it from Debian's archive, and sees that this machine has
systemd-nspawn to boot it with: a step of its own before the test, which
runs in a network namespace where only loopback is (run-in-netns).
"""

import os
import subprocess
import sys

from debian_roots import ROOT_MADE, copy, ensure_packages, in_root, make_root, roots

RELEASE, ARCH = "12", "amd64"
# Written last, so that a root whose making stopped halfway is not booted.
MADE = ".boot-root-complete"


def base():
    return os.path.join(roots(), "debian-%s-%s" % (RELEASE, ARCH))


def path():
    return os.path.join(roots(), "debian-%s-boot-%s" % (RELEASE, ARCH))


def complete():
    return os.path.exists(os.path.join(path(), MADE))


def make():
    ensure_packages("systemd-container")
    make_root(RELEASE, ARCH, base())
    copy(base(), path())
    subprocess.run(in_root(path(), "sh", "-c", "apt-get update -qq && apt-get install -y -qq "
                           "--no-install-recommends systemd-sysv curl libc-ares2 >/dev/null && "
                           "apt-get clean"),
                   check=True, stdin=subprocess.DEVNULL, timeout=ROOT_MADE)
    open(os.path.join(path(), MADE), "w").close()


if __name__ == "__main__":
    if len(sys.argv) != 1:
        sys.exit("usage: boot_root.py")
    make()
