"""What the tests of the connector's Debian packages (test_debian_packages,
test_systemd_boot) share: the file of a release and architecture among
those scripts/package/deb left in a directory, and the gateway endpoint
every package posts to, the one a build configured without settings has
(cmake/Settings.cmake). Importing this makes that endpoint GATEWAY_URL when
the caller names none, so that the tests' gateway (endpoint.py) serves the
packages' own.
"""

import glob
import os
import subprocess

from debian_roots import TOP


def packaged_url():
    """The gateway endpoint of a build configured without settings, as
    scripts/lib.bash reads it."""
    return subprocess.run(["bash", "-c", "source scripts/lib.bash && default_gateway_url"],
                          cwd=TOP, check=True, capture_output=True, text=True).stdout.strip()


PACKAGED_URL = packaged_url()
os.environ.setdefault("GATEWAY_URL", PACKAGED_URL)


def other_endpoint():
    """Why the tests' gateway is not the one the packages post to, or None."""
    if os.environ["GATEWAY_URL"] != PACKAGED_URL:
        return "GATEWAY_URL is %s, the packages post to %s" % (os.environ["GATEWAY_URL"],
                                                               PACKAGED_URL)
    return None


def deb_of(directory, release, arch):
    """The package of Debian RELEASE for ARCH in DIRECTORY; fails unless
    there is exactly one."""
    found = glob.glob(os.path.join(directory, "connect_*+deb%s_%s.deb" % (release, arch)))
    if len(found) != 1:
        raise FileNotFoundError("%d packages of Debian %s %s in %s, not one: %s"
                                % (len(found), release, arch, directory, found))
    return found[0]
