"""The connector's Debian packages, one for each release and architecture,
as scripts/package/deb left them in CONNECT_DEBS:

    CONNECT_DEBS=DIR CONNECT_DEB_TARGET=RELEASE-ARCH \\
      /usr/bin/python3 -m unittest -v test_debian_packages[.Class]

TARGET is one of TARGETS (12-amd64 ...). Needs root, Debian's archive and
the roots of scripts/setup/debian-root (made when missing, kept in the
cache of scripts/lib.bash).

BuiltPackage checks the package of TARGET in the root that built it: its
control fields name its release and architecture (they are shown, with
its size); its man page renders without a warning from groff; lintian
finds nothing in it, its source package and its dbgsym, down to pedantic
tags and information (debian/'s overrides say why each tag there is
expected).

ArmhfPreinst runs the preinst of both releases' armhf packages on each
kind of 32-bit ARM CPU (uname -m a stand-in's): an ARMv5 and an ARMv6 are
refused, naming the static binary; an ARMv7 is let in.

FreshRoot installs with apt, in a fresh root of TARGET's release and
architecture (armhf and arm64 through qemu-user), first the packages of
the other release that are tried there (BEFORE), then its own. Where a
package's Depends can't be met, apt must refuse it and install nothing;
each package it takes runs there: its usage text, a sign-in and a
sign-out against the tests' gateway (behind its CONNECT proxy), and
systemd-analyze verify finds nothing in its units, the templates of an
account each (connect@.service, connect-watch@.service) among them; the
installation enables none. Then its units, enabled, and two accounts'
(connect@NAME.service, connect-watch@NAME.service) stay enabled through
an upgrade to a greater version, which asks systemd nothing that signs
out and restarts the watches, the accounts' too; a removal stops every
unit, each account's among them; a purge removes their links and leaves
nothing of the package, and the accounts' files in /etc/connect/, the
administrator's, as they were.

Every class is skipped without CONNECT_DEBS, and BuiltPackage and FreshRoot
without CONNECT_DEB_TARGET; FreshRoot also when GATEWAY_URL is not the
packages' endpoint (debian_package.py).
"""

import fnmatch
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from debian_package import deb_of, other_endpoint
from debian_roots import IS_ROOT, ROOT_MADE, copy, ensure_packages, in_root, make_root, \
    remove, roots
from harness import PATIENCE, start_gateway
from pki import make_pki, user_pki_dir

DEBS = os.environ.get("CONNECT_DEBS")
TARGET = os.environ.get("CONNECT_DEB_TARGET")
TARGETS = ("12-amd64", "12-armhf", "13-amd64", "13-armhf", "13-arm64")
# What is tried in a fresh root of a release and architecture before its
# own package goes in: (refuse or install, the other package's release).
# Debian 13's libraries are not Debian 12's; Debian 13 can meet Debian 12's
# amd64 package's Depends, and its own package then takes over from it, as
# a release upgrade does; not those of Debian 12's 32-bit ARM one.
BEFORE = {"12-amd64": [("refuse", "13")], "12-armhf": [("refuse", "13")],
          "13-amd64": [("install", "12")], "13-armhf": [("refuse", "12")]}
NATIVE = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                        text=True).stdout.strip()
UNITS_DIR = "/usr/lib/systemd/system"
UNITS = ("connect.service", "connect-watch.service", "connect-renew.service",
         "connect-renew.timer", "connect@.service", "connect-watch@.service")
ENABLED = ("connect.service", "connect-watch.service", "connect-renew.timer")
# Two accounts, each enabled with its watch, and the files an administrator
# gives each: (path under /etc/connect, its text, its mode).
ACCOUNTS = ("dorm", "lab")
ACCOUNT_UNITS = tuple("%s@%s.service" % (template, name) for name in ACCOUNTS
                      for template in ("connect", "connect-watch"))
ACCOUNT_FILES = tuple(file for name in ACCOUNTS for file in (
    ("%s.env" % name, "CONNECT_USER=%s-user\nCONNECT_INTERFACE=eth0\n" % name, 0o644),
    ("%s.password" % name, "%s-password\n" % name, 0o600)))
# Each run of the installed connector, and the one line it must print.
RUNS = (("usage text", [], "Usages:"),
        ("sign-in", ["-u", "123456", "-p", "demo"],
         "Connected! Type: .*; IP: .*; Connections: .*; Balance: .* RMB"),
        ("sign-out", ["-c"], "Disconnected!"))
# What an upgrade may not ask of systemd for connect.service, whose stop
# signs out; and what it must ask for the watch, a process that runs the
# old files.
SIGNS_OUT = ("* stop *connect.service*", "* restart *connect.service*",
             "* try-restart *connect.service*")
RESTARTS_THE_WATCH = re.compile(r"^deb-systemd-invoke restart .*connect-watch.service")
# What each call of the package's scripts does to a unit it names, by its
# action; a unit may be named by a pattern of systemctl's (connect@*.service).
STOPPING = ("stop", "restart", "try-restart", "reload-or-restart", "try-reload-or-restart",
            "kill")
RESTARTING = ("restart", "try-restart")
ASKED = "/root/systemd-asked"
STAND_INS = ("systemctl", "deb-systemd-invoke")
# The preinst of the armhf packages on each kind of 32-bit ARM CPU: the
# exit status it must end with.
PREINST_ROWS = (("armv5tel", 1), ("armv6l", 1), ("armv7l", 0))


def release_and_arch():
    """CONNECT_DEB_TARGET's release and architecture."""
    if TARGET not in TARGETS:
        raise ValueError("CONNECT_DEB_TARGET is %s, not one of %s" % (TARGET, TARGETS))
    return TARGET.split("-", 1)


def step(what):
    print("\n== %s" % what, file=sys.stderr, flush=True)


def run(argv, timeout=ROOT_MADE, **options):
    """Runs argv, its output kept as text; stdin is /dev/null."""
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", timeout=timeout, **options)


def ran(argv, what, timeout=ROOT_MADE):
    """Runs argv; fails, with what it said, unless it ends with status 0."""
    done = run(argv, timeout)
    if done.returncode != 0:
        raise RuntimeError("%s: status %d:\n%s%s" % (what, done.returncode, done.stdout,
                                                       done.stderr))
    return done


def said_nothing(test, done, what):
    """done ended with status 0 and nothing on stderr, as groff and
    systemd-analyze say what they only warn about."""
    test.assertEqual((done.returncode, done.stderr), (0, ""),
                     "%s: status %d:\n%s" % (what, done.returncode, done.stderr))


def installed(root):
    """Whether dpkg in root knows the package connect."""
    return run(in_root(root, "dpkg-query", "-W", "connect")).returncode == 0


@unittest.skipUnless(DEBS and TARGET, "CONNECT_DEBS or CONNECT_DEB_TARGET unset")
@unittest.skipUnless(IS_ROOT, "the roots are entered as root")
class BuiltPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ensure_packages("man-db")
        cls.release, cls.arch = release_and_arch()
        cls.deb = deb_of(DEBS, cls.release, cls.arch)
        cls.build = os.path.join(roots(), "debian-%s-build-%s" % (cls.release, cls.arch))
        cls.unpacked = tempfile.mkdtemp(prefix="connect-deb.")
        ran(["dpkg-deb", "--extract", cls.deb, cls.unpacked], "dpkg-deb --extract")
        ran(in_root(cls.build, "sh", "-c", "command -v lintian >/dev/null || apt-get install "
                    "-y -qq --no-install-recommends lintian >/dev/null"), "lintian installed")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.unpacked)

    def test_its_control_fields_name_its_release_and_architecture(self):
        fields = ran(["dpkg-deb", "--field", self.deb, "Package", "Version", "Architecture",
                      "Depends"], "dpkg-deb --field").stdout
        print("%ssize: %d bytes" % (fields, os.path.getsize(self.deb)), file=sys.stderr)
        found = dict(line.split(": ", 1) for line in fields.splitlines())
        self.assertEqual(found["Package"], "connect", fields)
        self.assertTrue(found["Version"].endswith("+deb" + self.release), fields)
        self.assertEqual(found["Architecture"], self.arch, fields)

    def test_its_man_page_renders_without_a_warning(self):
        page = os.path.join(self.unpacked, "usr/share/man/man1/connect.1.gz")
        done = run(["man", "--warnings", "-l", page], PATIENCE,
                   env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
        said_nothing(self, done, "man --warnings -l %s" % page)

    def lintian_options(self):
        """Any tag fails, down to pedantic ones and information. Debian 12's
        lintian knows no Standards-Version after 4.6.2 and warns of a later
        one; Debian 13's calls 4.6.2 out of date. The source package, the
        same for both, names 4.6.2."""
        options = ["-i", "-I", "--pedantic", "--display-info",
                   "--fail-on", "error,warning,info,pedantic"]
        if self.release != "12":
            options += ["--suppress-tags", "out-of-date-standards-version"]
        return options

    def test_lintian_finds_nothing(self):
        # The source package, the package and its dbgsym as the build left
        # them.
        changes = glob.glob(os.path.join(self.build, "src/build-package", self.arch,
                                         "connect_*_%s.changes" % self.arch))
        self.assertEqual(len(changes), 1, changes)
        done = run(in_root(self.build, "lintian", *self.lintian_options(),
                           changes[0][len(self.build):]))
        # Its caution against running as root is no finding.
        sys.stderr.write("".join(line for line in done.stderr.splitlines(keepends=True)
                                 if "running with root privileges" not in line))
        self.assertEqual(done.returncode, 0, "lintian on the package of Debian %s %s:\n%s"
                         % (self.release, self.arch, done.stdout))
        if done.stdout:
            print(done.stdout, end="", file=sys.stderr)


@unittest.skipUnless(DEBS, "CONNECT_DEBS unset")
class ArmhfPreinst(unittest.TestCase):
    def preinst_on(self, deb, machine):
        """(exit status, output) of deb's preinst install where uname -m
        says machine."""
        fake = tempfile.mkdtemp(prefix="connect-preinst.")
        self.addCleanup(shutil.rmtree, fake)
        ran(["dpkg-deb", "--control", deb, os.path.join(fake, "control")], "dpkg-deb --control")
        uname = os.path.join(fake, "uname")
        with open(uname, "w") as f:
            f.write("#!/bin/sh\necho %s\n" % machine)
        os.chmod(uname, 0o755)
        done = subprocess.run(["sh", os.path.join(fake, "control", "preinst"), "install"],
                              env=dict(os.environ, PATH=fake + ":" + os.environ["PATH"]),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=PATIENCE)
        return done.returncode, done.stdout

    def test_it_lets_in_only_an_armv7(self):
        for release in ("12", "13"):
            deb = deb_of(DEBS, release, "armhf")
            for machine, status in PREINST_ROWS:
                with self.subTest(release=release, machine=machine):
                    got, said = self.preinst_on(deb, machine)
                    what = "%s preinst on %s: status %d, said: %s" % (
                        os.path.basename(deb), machine, got, said)
                    self.assertEqual(got, status, what)
                    if status != 0:
                        self.assertIn("static armel binary", said, what)


@unittest.skipUnless(DEBS and TARGET, "CONNECT_DEBS or CONNECT_DEB_TARGET unset")
@unittest.skipUnless(IS_ROOT, "the roots are made and entered as root")
class FreshRoot(unittest.TestCase):
    """What is done in the fresh root is done first, in order, and what
    came of each part recorded; each test checks a part's record."""

    @classmethod
    def setUpClass(cls):
        why = other_endpoint()
        if why:
            raise unittest.SkipTest(why)
        cls.release, cls.arch = release_and_arch()
        cls.fresh = os.path.join(roots(), "fresh-%s-%s" % (cls.release, cls.arch))
        cls.refused, cls.runs, cls.links, cls.asked = {}, {}, {}, {}
        with start_gateway(make_pki(user_pki_dir()), use_proxy=True) as cls.gateway:
            cls.make_fresh()
            for action, release in BEFORE.get(TARGET, []):
                if action == "refuse":
                    cls.refuse(release)
                else:
                    cls.install_and_run(release)
            cls.install_and_run(cls.release)
            cls.enable_upgrade_and_purge()

    @classmethod
    def tearDownClass(cls):
        remove(cls.fresh)

    @classmethod
    def make_fresh(cls):
        base = os.path.join(roots(), "debian-%s-%s" % (cls.release, cls.arch))
        make_root(cls.release, cls.arch, base)
        copy(base, cls.fresh)
        # What the package recommends (ca-certificates, curl) goes in as a
        # user's apt has it, but in the roots of this machine's architecture
        # alone: under qemu-user, ca-certificates' setup takes minutes, an
        # openssl run for each certificate, and nothing the checks run needs
        # it.
        cls.install_options = [] if cls.arch == NATIVE else ["--no-install-recommends"]

    @classmethod
    def apt_install(cls, deb):
        shutil.copy(deb, os.path.join(cls.fresh, "root"))
        return run(in_root(cls.fresh, "apt-get", "install", "-y", *cls.install_options,
                           "/root/" + os.path.basename(deb)))

    @classmethod
    def refuse(cls, release):
        step("Debian %s %s: the package for Debian %s refused" % (cls.release, cls.arch, release))
        deb = deb_of(DEBS, release, cls.arch)
        done = cls.apt_install(deb)
        log = done.stdout + done.stderr
        lines = log.splitlines()
        unmet = [i for i, line in enumerate(lines) if "unmet dependencies" in line]
        shown = lines[unmet[0]:unmet[0] + 4] if unmet else lines[-3:]
        print("\n".join(shown), file=sys.stderr)
        cls.refused[release] = (os.path.basename(deb), done.returncode, log,
                                installed(cls.fresh))

    @classmethod
    def install_and_run(cls, release):
        deb = deb_of(DEBS, release, cls.arch)
        step("Debian %s %s: %s installed with apt and run" % (cls.release, cls.arch,
                                                              os.path.basename(deb)))
        done = cls.apt_install(deb)
        if done.returncode != 0:
            raise RuntimeError("apt-get install %s: status %d:\n%s%s" % (
                deb, done.returncode, done.stdout, done.stderr))
        print(new_packages(done.stdout), end="", file=sys.stderr)
        shutil.copy(cls.gateway.pki.ca, os.path.join(cls.fresh, "root", "gateway-ca.pem"))
        env = ["env", "HTTPS_PROXY=http://127.0.0.1:%d" % cls.gateway.proxy.port,
               "SSL_CERT_FILE=/root/gateway-ca.pem"]
        runs = {what: run(in_root(cls.fresh, *env, "connect", *args), PATIENCE)
                for what, args, _ in RUNS}
        # A child of the root's first process: systemd's tools running as
        # a PID 1 write their warnings to the kernel's log, not to stderr.
        runs["verify"] = run(in_root(cls.fresh, "sh", "-c", 'systemd-analyze verify --man=no "$@"',
                                     "sh", *[UNITS_DIR + "/" + unit for unit in UNITS]), PATIENCE)
        cls.runs[release] = runs

    @classmethod
    def enable_upgrade_and_purge(cls):
        step("Debian %s %s: units and two accounts enabled, kept through an upgrade, "
             "stopped by a removal, unlinked by a purge" % (cls.release, cls.arch))
        upgrade = cls.upgrade_package()
        cls.links["installed"] = wanted_links(cls.fresh)
        cls.write_accounts()
        ran(in_root(cls.fresh, "systemctl", "enable", *ENABLED, *ACCOUNT_UNITS),
            "systemctl enable")
        cls.links["enabled"] = wanted_links(cls.fresh)
        cls.asked["upgrade"] = cls.asking_systemd(
            "the upgrade", "apt-get", "install", "-y", "-qq", *cls.install_options, upgrade)
        cls.links["after the upgrade"] = wanted_links(cls.fresh)
        cls.asked["removal"] = cls.asking_systemd("the removal", "apt-get", "remove", "-y",
                                                  "-qq", "connect")
        cls.links["after the removal"] = wanted_links(cls.fresh)
        ran(in_root(cls.fresh, "apt-get", "purge", "-y", "-qq", "connect"), "the purge")
        cls.links["after the purge"] = wanted_links(cls.fresh)
        cls.left = left_of_the_package(cls.fresh)
        cls.accounts_after_the_purge = cls.read_accounts()
        cls.installed_after_the_purge = installed(cls.fresh)

    @classmethod
    def asking_systemd(cls, what, *argv):
        """Runs argv in the root, systemd's stand-ins there: what the
        package's scripts asked of systemd, a call a line."""
        with asking_systemd(cls.fresh):
            ran(in_root(cls.fresh, *argv), what)
        with open(cls.fresh + ASKED) as f:
            return f.read().splitlines()

    @classmethod
    def write_accounts(cls):
        for name, text, mode in ACCOUNT_FILES:
            path = os.path.join(cls.fresh, "etc/connect", name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, mode)

    @classmethod
    def read_accounts(cls):
        """ACCOUNT_FILES as the root has them: (name, text, mode), or
        (name, None, None) for one that is gone."""
        found = []
        for name, _, _ in ACCOUNT_FILES:
            path = os.path.join(cls.fresh, "etc/connect", name)
            if not os.path.exists(path):
                found.append((name, None, None))
                continue
            with open(path) as f:
                found.append((name, f.read(), os.stat(path).st_mode & 0o7777))
        return found

    @classmethod
    def upgrade_package(cls):
        """The root's own package with a greater version, in the root: its
        path there."""
        unpacked = os.path.join(cls.fresh, "root", "upgrade")
        remove(unpacked)
        ran(["dpkg-deb", "--raw-extract", deb_of(DEBS, cls.release, cls.arch), unpacked],
            "dpkg-deb --raw-extract")
        control = os.path.join(unpacked, "DEBIAN", "control")
        with open(control) as f:
            text = f.read()
        with open(control, "w") as f:
            f.write(re.sub(r"(?m)^Version: .*$", r"\g<0>.1", text))
        ran(["dpkg-deb", "--root-owner-group", "--build", unpacked, unpacked + ".deb"],
            "dpkg-deb --build")
        return "/root/upgrade.deb"

    def test_a_package_whose_depends_cant_be_met_is_refused_and_nothing_installed(self):
        if not self.refused:
            self.skipTest("no package is refused in Debian %s's %s root"
                          % (self.release, self.arch))
        for release, (deb, status, log, connect_there) in self.refused.items():
            with self.subTest(package_release=release):
                self.assertNotEqual(status, 0, "%s\napt installed %s on Debian %s"
                                    % (log, deb, self.release))
                self.assertFalse(connect_there, "a refused package left connect installed")

    def test_each_package_installed_runs(self):
        for release, runs in self.runs.items():
            for what, _, pattern in RUNS:
                with self.subTest(package_release=release, run=what):
                    done = runs[what]
                    said = done.stdout
                    if what == "usage text":  # its first line, whatever the status
                        said = said.split("\n")[0]
                    else:
                        self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIsNotNone(one_line_like(pattern, said),
                                         "%s: expected a line like %s, got:\n%s"
                                         % (what, pattern, said))

    def test_systemd_analyze_verify_finds_nothing_in_its_units(self):
        for release, runs in self.runs.items():
            with self.subTest(package_release=release):
                said_nothing(self, runs["verify"], "systemd-analyze verify")

    def test_enabled_units_stay_linked_through_an_upgrade_and_go_with_a_purge(self):
        # Installed, nothing is enabled: neither the units nor an account
        # of the templates, which have none until the administrator names one.
        # A removal keeps them, as it keeps the settings, and takes the
        # units they link to.
        enabled = len(ENABLED) + len(ACCOUNT_UNITS)
        for when, count, units_there in (
                ("installed", 0, True), ("enabled", enabled, True),
                ("after the upgrade", enabled, True), ("after the removal", enabled, False),
                ("after the purge", 0, False)):
            with self.subTest(when):
                links = self.links[when]
                # Each link's unit there, or each gone with the removal.
                self.assertEqual([(link, target, there) for link, target, there in links],
                                 [(link, target, units_there) for link, target, _ in links],
                                 when)
                self.assertEqual(len(links), count, "%s: %d links to the units, not %d"
                                 % (when, len(links), count))

    def test_an_upgrade_keeps_the_host_signed_in(self):
        # connect.service, whose stop signs out, neither stopped nor
        # restarted; the watch, a process that runs the old files,
        # restarted.
        asked = self.asked["upgrade"]
        signing_out = [call for call in asked
                       if any(fnmatch.fnmatchcase(call, p) for p in SIGNS_OUT)]
        self.assertEqual(signing_out, [], "the upgrade signed out")
        self.assertTrue([call for call in asked if RESTARTS_THE_WATCH.search(call)],
                        "the upgrade left the old watch running; it asked:\n%s"
                        % "\n".join(asked))

    def test_an_upgrade_keeps_every_account_signed_in_and_restarts_its_watch(self):
        asked = self.asked["upgrade"]
        for name in ACCOUNTS:
            with self.subTest(name):
                account, watch = "connect@%s.service" % name, "connect-watch@%s.service" % name
                self.assertEqual(calls_on(asked, account, STOPPING), [],
                                 "the upgrade signed %s out" % name)
                self.assertTrue(calls_on(asked, watch, RESTARTING),
                                "the upgrade left %s's old watch running; it asked:\n%s"
                                % (name, "\n".join(asked)))

    def test_a_removal_stops_every_unit_signing_each_account_out(self):
        asked = self.asked["removal"]
        for unit in ENABLED + ACCOUNT_UNITS:
            with self.subTest(unit):
                self.assertTrue(calls_on(asked, unit, ("stop",)),
                                "the removal left %s running; it asked:\n%s"
                                % (unit, "\n".join(asked)))

    def test_a_purge_leaves_the_accounts_files_as_they_were(self):
        self.assertEqual(self.accounts_after_the_purge, list(ACCOUNT_FILES))

    def test_a_purge_leaves_nothing_of_the_package(self):
        # But the directory that holds the accounts' files, the
        # administrator's.
        self.assertEqual(self.left, ["/etc/connect"], "after the purge, connect is still there")
        self.assertFalse(self.installed_after_the_purge, "after the purge, dpkg knows connect")


def new_packages(apt_output):
    """What apt says it installs: from its NEW packages line to its count of
    upgraded ones."""
    shown, showing = [], False
    for line in apt_output.splitlines(keepends=True):
        showing = showing or "NEW packages" in line
        if showing:
            shown.append(line)
            if re.match(r"[0-9]* upgraded", line):
                showing = False
    return "".join(shown)


def one_line_like(pattern, said):
    """The match of said, one line (its last newline aside), with pattern
    (an extended regular expression, as grep -Ex reads it), or None."""
    lines = said.rstrip("\n").split("\n")
    return re.fullmatch(pattern, lines[0]) if len(lines) == 1 else None


def calls_on(asked, unit, actions):
    """The calls among asked (deb-systemd-invoke's or systemctl's, a line
    each) whose action is one of actions and which name unit, by its name
    or a pattern."""
    found = []
    for call in asked:
        words = [word for word in call.split()[1:] if not word.startswith("-")]
        if words and words[0] in actions and any(
                fnmatch.fnmatchcase(unit, pattern) for pattern in words[1:]):
            found.append(call)
    return found


def wanted_links(root):
    """[(link, its target, whether the target is in root)] of the links to
    the package's units in root's .wants directories."""
    found = []
    for link in sorted(glob.glob(os.path.join(root, "etc/systemd/system/*.wants/connect*"))):
        if os.path.islink(link):
            target = os.readlink(link)
            found.append((link[len(root):], target, os.path.exists(root + target)))
    return found


def left_of_the_package(root):
    """What is named connect* under root's /etc and in deb-systemd-helper's
    record of enabled units."""
    left = []
    for top in ("etc", "var/lib/systemd/deb-systemd-helper-enabled"):
        for directory, dirs, files in os.walk(os.path.join(root, top)):
            left += [os.path.join(directory, name)[len(root):] for name in dirs + files
                     if fnmatch.fnmatchcase(name, "connect*")]
    return sorted(left)


class asking_systemd:
    """While in it, what the package's scripts ask of systemd is written
    down in the root's ASKED, a line a call. The roots run no systemd, and
    there the scripts ask nothing of it; here they find /run/systemd/system,
    and systemctl and deb-systemd-invoke are stand-ins that write down their
    arguments, as deb-systemd-invoke would hand them to systemctl (it starts
    or restarts only the units enabled or running: here all three are
    enabled)."""

    def __init__(self, root):
        self.root = root

    def __enter__(self):
        os.makedirs(self.root + "/run/systemd/system", exist_ok=True)
        open(self.root + ASKED, "w").close()
        for tool in STAND_INS:
            real = "%s/usr/bin/%s" % (self.root, tool)
            os.rename(real, real + ".real")
            with open(real, "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >>%s\n' % (tool, ASKED))
            os.chmod(real, 0o755)

    def __exit__(self, *exc):
        for tool in STAND_INS:
            real = "%s/usr/bin/%s" % (self.root, tool)
            if os.path.exists(real + ".real"):
                os.replace(real + ".real", real)
        os.rmdir(self.root + "/run/systemd/system")


if __name__ == "__main__":
    unittest.main()
