"""The signed apt repository of scripts/publish/apt-feed as a user of Debian
meets it, in a fresh root of a release and an architecture (a foreign one
through qemu-user):

    CONNECT_APT_RELEASE=RELEASE CONNECT_APT_ARCH=ARCH CONNECT_DEBS=DEBS \\
    /usr/bin/python3 -m unittest -v test_apt_feed

RELEASE is 12 or 13, ARCH amd64, armhf or arm64, DEBS the folder (a full
path) of the Debian packages (scripts/package/deb, CI's build-debs), which
must hold exactly one of that release and architecture. The repository
holds every package there, is signed with a throwaway key set and served
over HTTP on loopback; the root's apt takes it as a user sets it up: the
key in /etc/apt/keyrings/connect.asc, a deb822
/etc/apt/sources.list.d/connect.sources naming it in Signed-By. The rows:

  install             apt-get update and install connect: its usage text
                      and the version installed
  upgrade             a newer version published: apt-get upgrade brings it
                      without a question and keeps a changed connect.env;
                      the older version stays listed
  tamper-packages     a Packages file made again after signing, for another
                      package of the newer version: apt refuses the index
  unsigned-inrelease  InRelease without its signature, Release.gpg gone:
                      apt refuses the repository
  other-key           the repository signed with a key other than the one
                      Signed-By names: apt refuses it
  same-packages       the repository made again from the same packages, in
                      another order: the same files, but for the Release's
                      Date
  republish-refused   another package of a version the repository has:
                      scripts/publish/apt-feed refuses it and changes nothing

In the three refusals (the subtests of test_refused) connect stays at the
version installed. Each row that apt runs in after install starts from a
copy of the root and the repository as install left them, and is skipped
when install failed. Each row's commands and their output are kept in
ROOTS/apt-feed-RELEASE-ARCH.logs/ROW.log (ROOTS of scripts/lib.bash) and
printed when the row fails; at the end a table gives each row, passed or
failed, its seconds, and the reason apt gave for each refusal. Skipped
without the three settings, or not run as root.
"""

import glob
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from functools import partial

from debian_roots import IS_ROOT, copy, ensure_packages, in_root, make_root, remove, roots, script

RELEASE = os.environ.get("CONNECT_APT_RELEASE")
ARCH = os.environ.get("CONNECT_APT_ARCH")
DEBS = os.environ.get("CONNECT_DEBS")
SUITES = {"12": "bookworm", "13": "trixie"}
# The rows, in the order the table gives them.
ROWS = ("install", "upgrade", "tamper-packages", "unsigned-inrelease", "other-key",
        "same-packages", "republish-refused")
KEYRING = "/etc/apt/keyrings/connect.asc"
SOURCES = "Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n"
ENV_FILE = "/etc/connect/connect.env"
TAMPERED = "/usr/share/connect-tampered"
# apt under qemu-user takes minutes for what takes seconds natively: a
# bound only a stuck command reaches.
APT_BOUND = 3600
# What the module's rows share, made by setUpModule.
FEED = None
OUTCOMES = {}


def settings_missing():
    """Why the module can't run here, or None."""
    if not (RELEASE and ARCH and DEBS):
        return "CONNECT_APT_RELEASE, CONNECT_APT_ARCH and CONNECT_DEBS are not all set"
    if not IS_ROOT:
        return "a Debian root is made and entered as root"
    return None


class Shared:
    """The roots, the repositories, the key sets and the packages the rows
    are made of, and the server the roots' apt reads the repository from."""

    def __init__(self):
        self.start = time.monotonic()
        if RELEASE not in SUITES:
            raise AssertionError("no such release: %s (12 or 13)" % RELEASE)
        self.suite = SUITES[RELEASE]
        self.debs = sorted(glob.glob(os.path.join(DEBS, "connect_*.deb")))
        own = glob.glob(os.path.join(DEBS, "connect_*+deb%s_%s.deb" % (RELEASE, ARCH)))
        if len(own) != 1:
            raise AssertionError("no single package for Debian %s %s in %s: %s"
                                 % (RELEASE, ARCH, DEBS, own))
        self.own = own[0]
        self.base = os.path.join(roots(), "debian-%s-%s" % (RELEASE, ARCH))
        self.installed = os.path.join(roots(), "apt-feed-%s-%s" % (RELEASE, ARCH))
        self.root = self.installed + "-row"
        self.logs = self.installed + ".logs"
        self.work = tempfile.mkdtemp()
        # A tmpfs lists a directory's files in another order than ext4 and
        # the like.
        self.shm = tempfile.mkdtemp(dir="/dev/shm", prefix="test-apt-feed.")
        self.www = os.path.join(self.work, "www")
        os.makedirs(self.www)
        os.makedirs(self.logs, exist_ok=True)
        self.server = None
        # Under qemu-user, ca-certificates' setup takes minutes, an openssl
        # run for each certificate, and nothing here needs what connect
        # recommends.
        native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                text=True, check=True).stdout.strip()
        self.apt_options = [] if ARCH == native else ["-o", "APT::Install-Recommends=false"]

    def path(self, *names):
        return os.path.join(self.work, *names)

    def make(self):
        ensure_packages("python3", "apt-utils", "xz-utils")
        make_root(RELEASE, ARCH, self.base)
        for keys in ("keys", "other-keys"):
            subprocess.run([script("publish/release-keys"), self.path(keys)], check=True,
                           stdout=subprocess.DEVNULL)
        publish(self.path("feed"), *self.debs)
        self.version = deb_version(self.own)
        self.new_deb = raised(self.own, self.path("new"))
        self.new_version = deb_version(self.new_deb)
        # Another package of the newer version, as someone else could make it.
        self.other_deb = raised(self.own, self.path("other"), tampered=True)
        self.start_server()

    def start_server(self):
        handler = partial(QuietHandler, directory=self.www)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/debian" % self.server.server_address[1]

    def serve(self, feed):
        """The repository the roots' apt reads made FEED."""
        link = os.path.join(self.www, "debian")
        os.symlink(feed, link + ".new")
        os.replace(link + ".new", link)

    def clean(self):
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
        for path in (self.work, self.shm, self.installed, self.root):
            remove(path)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def publish(feed, *debs, log=None):
    subprocess.run([script("publish/apt-feed"), FEED.path("keys"), feed] + list(debs),
                   check=True, stdout=log or subprocess.DEVNULL, stderr=log)


def deb_version(deb):
    return subprocess.run(["dpkg-deb", "--field", deb, "Version"], capture_output=True,
                          text=True, check=True).stdout.strip()


def raised(deb, tree, tampered=False):
    """DEB made again one step newer in its upstream version (1.2+deb12
    becomes 1.2.1+deb12), with TAMPERED in it if asked; its path."""
    remove(tree)
    subprocess.run(["dpkg-deb", "--raw-extract", deb, tree], check=True)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as f:
        fields = f.read()
    with open(control, "w") as f:
        f.write(re.sub(r"^(Version: .*)(\+deb[0-9]*)$", r"\1.1\2", fields, flags=re.M))
    if tampered:
        with open(tree + TAMPERED, "w") as f:
            f.write("tampered\n")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", tree, tree + ".deb"],
                   check=True, stdout=subprocess.DEVNULL)
    return tree + ".deb"


def setUpModule():
    global FEED
    if settings_missing():
        return
    FEED = Shared()
    try:
        FEED.make()
    except BaseException:
        FEED.clean()
        raise
    print("Debian %s %s, connect %s then %s from %s" % (RELEASE, ARCH, FEED.version,
                                                        FEED.new_version, FEED.url),
          file=sys.stderr)


def tearDownModule():
    if FEED is None:
        return
    FEED.clean()
    print("\n" + table(), file=sys.stderr)


def table():
    lines = []
    for name in ROWS:
        outcome, seconds, why = OUTCOMES.get(name, ("not run", 0, None))
        lines.append("%-20s %-7s %5d s" % (name, outcome, seconds))
        if why:
            lines.append("    apt: " + why)
    lines.append("total %d s" % (time.monotonic() - FEED.start))
    return "\n".join(lines)


class Row:
    """A row's log, ROOTS/apt-feed-RELEASE-ARCH.logs/NAME.log: each command
    run and what it printed, and why the row failed, if it did."""

    def __init__(self, name):
        self.name = name
        self.why = None
        self.log = open(os.path.join(FEED.logs, name + ".log"), "w")

    def run(self, argv, ok=True, cwd=None):
        """Runs argv, logging it and its output; returns its exit status and
        its output, stdout and stderr merged. ok: the status must be 0."""
        self.log.write("$ %s\n" % " ".join(argv))
        self.log.flush()
        done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=APT_BOUND)
        self.log.write(done.stdout)
        self.log.flush()
        if ok and done.returncode != 0:
            raise AssertionError("%s: status %d" % (" ".join(argv), done.returncode))
        return done.returncode, done.stdout

    def note(self, text):
        self.log.write(text + "\n")
        self.log.flush()

    def __enter__(self):
        self.began = time.monotonic()
        return self

    def __exit__(self, kind, error, _):
        if error is not None:
            self.note("%s: %s" % (kind.__name__, error))
        self.log.close()
        outcome = "passed" if error is None else "failed"
        OUTCOMES[self.name] = (outcome, time.monotonic() - self.began, self.why)
        if error is not None:
            with open(self.log.name) as f:
                print("-- %s:\n%s" % (self.log.name, f.read()), file=sys.stderr)
        return False


def apt_get(root, *args):
    return in_root(root, "apt-get", *FEED.apt_options, *args)


def installed_version(row, root):
    return row.run(in_root(root, "dpkg-query", "-W", "-f", "${Version}", "connect"))[1]


def install(row):
    """The base root made the installed one: the repository set up as a user
    sets it up, connect installed from it."""
    copy(FEED.base, FEED.installed)
    FEED.serve(FEED.path("feed"))
    keyring = FEED.installed + KEYRING
    os.makedirs(os.path.dirname(keyring), exist_ok=True)
    shutil.copyfile(FEED.path("keys", "apt.asc"), keyring)
    os.chmod(keyring, 0o644)
    with open(FEED.installed + "/etc/apt/sources.list.d/connect.sources", "w") as f:
        f.write(SOURCES % (FEED.url, FEED.suite, KEYRING))
    row.run(apt_get(FEED.installed, "update"))
    row.run(apt_get(FEED.installed, "install", "-y", "connect"))


def from_installed():
    """The row's root and repository, copies of those install left."""
    copy(FEED.installed, FEED.root)
    copy(FEED.path("feed"), FEED.path("row-feed"))
    FEED.serve(FEED.path("row-feed"))
    return FEED.path("row-feed")


# How a refused repository is made of the one install left, the newer
# version published in it: each returns nothing, and changes the row's root
# or repository.

def tamper_packages(row, feed):
    """Another package of the newer version put in its place, with Packages
    files made again to match it, as a mirror or a man in the middle could:
    only InRelease's hashes tell."""
    pool = os.path.join(feed, "pool", "main", "c", "connect")
    shutil.copyfile(FEED.other_deb, os.path.join(pool, "connect_%s_%s.deb"
                                                 % (FEED.new_version, ARCH)))
    debs = sorted(glob.glob(os.path.join(pool, "connect_*+deb%s_%s.deb" % (RELEASE, ARCH))))
    packages = os.path.join(feed, "dists", FEED.suite, "main", "binary-" + ARCH, "Packages")
    with open(packages, "w") as f:
        for deb in debs:
            f.write(row.run(["apt-ftparchive", "packages", os.path.relpath(deb, feed)],
                            cwd=feed)[1])
    row.run(["xz", "--keep", "--force", packages])


def unsigned_inrelease(row, feed):
    dists = os.path.join(feed, "dists", FEED.suite)
    shutil.copyfile(os.path.join(dists, "Release"), os.path.join(dists, "InRelease"))
    os.remove(os.path.join(dists, "Release.gpg"))


def other_key(row, feed):
    shutil.copyfile(FEED.path("other-keys", "apt.asc"), FEED.root + KEYRING)


# (row, how the repository is broken, what apt must say in an error or a
# warning naming it, a file that must not be in the root after it)
REFUSALS = (
    ("tamper-packages", tamper_packages, "Hash Sum mismatch|unexpected size", TAMPERED),
    ("unsigned-inrelease", unsigned_inrelease, "is (not|no longer) signed", None),
    ("other-key", other_key, "NO_PUBKEY|Missing key", None),
)

# What the install row ended with, once it ran: None, or why it failed.
_install_failure = []


def installed_or_failure():
    """Runs the install row once; what it failed with, or None."""
    if not _install_failure:
        try:
            with Row("install") as row:
                install(row)
                check_installed(row)
            _install_failure.append(None)
        except Exception as error:
            _install_failure.append(error)
    return _install_failure[0]


def check_installed(row):
    # -h prints the usage text and no more, but the connector's default
    # gateway is a real host: it runs with no network at all.
    status, said = row.run(["unshare", "--net"] + in_root(FEED.installed, "connect", "-h"),
                           ok=False)
    row.note("connect -h, status %d:\n%s" % (status, said))
    if status != 2:
        raise AssertionError("connect -h: status %d, not 2" % status)
    if said.split("\n", 1)[0] != "Usages:" or not re.search("^connect -u ", said, re.M):
        raise AssertionError("connect -h printed no usage text naming connect")
    version = installed_version(row, FEED.installed)
    if version != FEED.version:
        raise AssertionError("connect is at %s, not %s" % (version, FEED.version))


@unittest.skipIf(settings_missing(), settings_missing())
class Install(unittest.TestCase):
    def test_install(self):
        failure = installed_or_failure()
        if failure is not None:
            raise failure


@unittest.skipIf(settings_missing(), settings_missing())
class AfterInstall(unittest.TestCase):
    """The rows apt runs in after install, each in a copy of its root."""

    @classmethod
    def setUpClass(cls):
        if installed_or_failure() is not None:
            raise unittest.SkipTest("the rows of apt after install need connect installed")

    def test_upgrade(self):
        with Row("upgrade") as row:
            feed = from_installed()
            publish(feed, FEED.new_deb, log=row.log)
            env = FEED.root + ENV_FILE
            with open(env, "a") as f:
                f.write("# this host signs in as\nCONNECT_USER=123456\n")
            with open(env) as f:
                changed = f.read()
            row.run(apt_get(FEED.root, "update"))
            row.run(apt_get(FEED.root, "upgrade", "-y"))
            self.assertEqual(installed_version(row, FEED.root), FEED.new_version)
            madison = row.run(in_root(FEED.root, "apt-cache", "madison", "connect"))[1]
            self.assertIn(" %s " % FEED.version, madison, "the repository lost " + FEED.version)
            with open(env) as f:
                self.assertEqual(f.read(), changed, "the upgrade changed " + ENV_FILE)

    def test_refused(self):
        for name, breaks, reason, absent in REFUSALS:
            with self.subTest(name), Row(name) as row:
                feed = from_installed()
                publish(feed, FEED.new_deb, log=row.log)
                breaks(row, feed)
                self.assert_refused(row, reason)
                if absent:
                    self.assertFalse(os.path.lexists(FEED.root + absent),
                                     "the other package went in")

    def assert_refused(self, row, reason):
        """apt-get update in the row's root says why it does not take the
        repository, in an error or a warning naming it that matches REASON
        (an extended regular expression, kept as the row's reason). Where
        apt holds the repository's indexes from before it may keep them and
        end with status 0; either way the newer version must not be listed,
        and connect must stay at the version installed through apt-get
        upgrade."""
        status, said = row.run(apt_get(FEED.root, "update"), ok=False)
        why = [line for line in said.splitlines() if re.match("[EW]: ", line)
               and FEED.url in line and re.search(reason, line)]
        self.assertTrue(why, "apt-get update (status %d) gave no reason like: %s"
                        % (status, reason))
        row.why = "%s (apt-get update: status %d)" % (why[0], status)
        row.run(apt_get(FEED.root, "upgrade", "-y"), ok=False)
        madison = row.run(in_root(FEED.root, "apt-cache", "madison", "connect"), ok=False)[1]
        self.assertNotIn(" %s " % FEED.new_version, madison, "apt lists " + FEED.new_version)
        self.assertEqual(installed_version(row, FEED.root), FEED.version)


@unittest.skipIf(settings_missing(), settings_missing())
class Republishing(unittest.TestCase):
    """The rows of scripts/publish/apt-feed alone, on the repository of the
    packages."""

    def test_same_packages(self):
        """The repository made in two runs, the newer version added in the
        second, and made again in one, from the packages given in another
        order, at another time and on a tmpfs: the same files but for the
        Release's Date and the signatures over it."""
        with Row("same-packages") as row:
            twice, once = FEED.path("twice"), os.path.join(FEED.shm, "once")
            copy(FEED.path("feed"), twice)
            publish(twice, FEED.new_deb, log=row.log)
            publish(once, FEED.new_deb, *reversed(FEED.debs), log=row.log)
            row.run(["diff", "-r", "-x", "InRelease", "-x", "Release.gpg", "-I", "^Date: ",
                     twice, once])

    def test_republish_refused(self):
        """Another package under a version the repository has is refused,
        and the repository is left as it was."""
        with Row("republish-refused") as row:
            before, after = FEED.path("before"), FEED.path("after")
            copy(FEED.path("feed"), before)
            publish(before, FEED.new_deb, log=row.log)
            copy(before, after)
            status, _ = row.run([script("publish/apt-feed"), FEED.path("keys"), after,
                                 FEED.other_deb], ok=False)
            self.assertNotEqual(status, 0, "apt-feed took another package of "
                                + FEED.new_version)
            row.run(["diff", "-r", before, after])


if __name__ == "__main__":
    unittest.main()
