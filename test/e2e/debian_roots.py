"""What the tests run in Debian roots (test_apt_feed, test_fresh_debian) share:
the roots scripts/setup/debian-root makes, kept in the cache of
scripts/lib.bash, commands run inside one through scripts/setup/in-root, and
the settings of scripts/lib.bash itself, read from it so that the tests and
the scripts agree on where things are.
"""

import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPTS = os.path.join(TOP, "scripts")
IS_ROOT = os.geteuid() == 0
# A root of a release is made from Debian's archive, and a fresh one runs a
# whole build: bounds that only a stuck command reaches, on a busy machine
# of two cores.
ROOT_MADE = 2 * 3600


def script(path):
    return os.path.join(SCRIPTS, path)


def lib_bash(command, *args):
    """What the bash COMMAND prints, run with scripts/lib.bash sourced (under
    this environment: ROOTS, CONNECT_CACHE and the like) and ARGS as its
    arguments, from the top of the source tree."""
    return subprocess.run(["bash", "-c", "source scripts/lib.bash && " + command, "bash"]
                          + list(args), cwd=TOP, check=True, stdout=subprocess.PIPE,
                          text=True).stdout


def roots():
    return lib_bash('printf %s "$roots"')


def make_root(release, arch, path):
    """PATH made a root of Debian RELEASE for ARCH, or kept if it is one
    made less than a day ago; what debian-root said is shown as it goes."""
    subprocess.run([script("setup/debian-root"), release, arch, path], check=True,
                   stdin=subprocess.DEVNULL, timeout=ROOT_MADE)


def in_root(root, *argv):
    """The command that runs argv as root inside ROOT."""
    return [script("setup/in-root"), root] + list(argv)


def copy(source, target):
    """TARGET made anew a copy of SOURCE, owners, modes and links kept."""
    remove(target)
    subprocess.run(["cp", "-a", source, target], check=True)


def remove(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


def copy_source_tree(target):
    """TARGET holding the files of this source tree, as git has them."""
    lib_bash('copy_source_tree "$1"', target)


def ensure_packages(*packages):
    subprocess.run([script("setup/ensure-packages")] + list(packages), check=True,
                   stdin=subprocess.DEVNULL, timeout=ROOT_MADE)
