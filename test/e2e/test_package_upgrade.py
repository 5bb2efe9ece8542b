"""Upgrades, reinstalls and removals of the OpenWrt package: its real
scripts (packaging/openwrt) run under BusyBox in test_openwrt's empty root,
in the order, with the arguments and the environment that opkg and apk run
them with, and the package's files swapped where they swap them.

That order is not a model of ours: ORDERS was captured from the package
managers themselves, opkg-lede 38eccbb (2024-10-16, built with libubox
1aa36ee) and apk-tools 3.0.6 (7e92634), each installing, upgrading,
reinstalling and removing, in an empty root, a package of two versions whose
every script records its name, its arguments, the version of the package's
files present and its environment. RealOrder captures it again and compares
when CONNECT_REAL_OPKG (an opkg-cl with the libraries it needs) or
CONNECT_REAL_APK (an apk) names one of them; it is skipped otherwise, as in
CI, which can't fetch or build them.

The old version is the last one of a single account, its files kept in
test/data/openwrt-single-account/ (SINGLE_ACCOUNT): its "config connect
'main'" becomes account main.

The cases: after an upgrade of a signed-in router whose watch is on, the
gateway got no sign-out, the service is still in the boot and shutdown order,
every setting is kept and the watch runs the new files; a removal signs out
and takes it out; an upgrade from 1.2-1, whose prerm signed out, signs in
again; and the password of older settings moves to
/etc/config/connect_secret, in no process's arguments.
"""

import contextlib
import io
import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

from apk_package import SCRIPTS as APK_PACKAGE_SCRIPTS
from test_openwrt import (BINARY, CHROOT, CONNECTED, PACKAGE, PASSWORD, PATH, SIGNED_IN,
                          STAND_INS, USER, CaptiveRoot, install, on, package_files, uci_quote,
                          write, write_file)
from harness import PATIENCE

OLD, NEW = "1.2-1", "1.3-1"
TOP = os.path.join(PACKAGE, "..", "..")
# The last commit whose package had a single account.
SINGLE_ACCOUNT = os.path.join(TOP, "test", "data", "openwrt-single-account")
# What its init script logged of a sign-in.
OLD_CONNECTED = "connect: " + SIGNED_IN
# A step: ("files", the version whose files are present: OLD, NEW or None),
# or (the version whose script runs, script, arguments, environment). Under
# opkg "OLD" and "NEW" stand for the versions in the arguments too; apk's
# package versions are written the same way here.
ORDERS = {
    "opkg": {
        "install": [("files", None), (NEW, "preinst", ["install"], {"PKG_UPGRADE": "0"}),
                    ("files", NEW), (NEW, "postinst", ["configure"], {"PKG_UPGRADE": "0"})],
        "upgrade": [("files", OLD),
                    (OLD, "prerm", ["upgrade", NEW], {"PKG_UPGRADE": "1"}),
                    (NEW, "preinst", ["upgrade", OLD], {"PKG_UPGRADE": "1"}),
                    (OLD, "postrm", ["upgrade", NEW], {"PKG_UPGRADE": "1"}),
                    ("files", NEW), (NEW, "postinst", ["configure"], {"PKG_UPGRADE": "1"})],
        # --force-reinstall: a removal, then an install.
        "reinstall": [("files", NEW), (NEW, "prerm", ["remove"], {"PKG_UPGRADE": "0"}),
                      ("files", None), (NEW, "postrm", ["remove"], {"PKG_UPGRADE": "0"}),
                      (NEW, "preinst", ["install"], {"PKG_UPGRADE": "0"}),
                      ("files", NEW), (NEW, "postinst", ["configure"], {"PKG_UPGRADE": "0"})],
        "remove": [("files", NEW), (NEW, "prerm", ["remove"], {"PKG_UPGRADE": "0"}),
                   ("files", None), (NEW, "postrm", ["remove"], {"PKG_UPGRADE": "0"})],
    },
    "apk": {
        "install": [("files", None), (NEW, ".pre-install", [NEW], {}),
                    ("files", NEW), (NEW, ".post-install", [NEW], {})],
        "upgrade": [("files", OLD), (NEW, ".pre-upgrade", [NEW, OLD], {}),
                    ("files", NEW), (NEW, ".post-upgrade", [NEW, OLD], {})],
        # apk fix --reinstall
        "reinstall": [("files", NEW), (NEW, ".pre-upgrade", [NEW, NEW], {}),
                      ("files", NEW), (NEW, ".post-upgrade", [NEW, NEW], {})],
        "remove": [("files", NEW), (NEW, ".pre-deinstall", [NEW], {}),
                   ("files", None), (NEW, ".post-deinstall", [NEW], {})],
    },
}
# What each manager adds to a script's environment (opkg: PKG_ROOT too;
# apk replaces the environment with these and PATH).
MANAGER_ENV = {"opkg": {"PKG_ROOT": "/"}, "apk": {"APK_PACKAGE": "connect"}}
# How build-ipk and build-apk name the package's scripts.
SCRIPT_FILES = {"opkg": {"prerm": "prerm", "postinst": "postinst"},
                "apk": APK_PACKAGE_SCRIPTS}
# The prerm of the packages up to 1.2-1 (f0492f8), which ignored its
# arguments: opkg runs it before an upgrade from them.
PRERM_1_2_1 = """#!/bin/sh
# Signs out (when enabled) and takes the init script out of the boot order.
[ -n "$IPKG_INSTROOT" ] || {
	/etc/init.d/connect stop
	/etc/init.d/connect disable
}
"""
STAND_IN_UBUS = ("ubus", "/bin/ubus")
SECRET = "/etc/config/connect_secret"
DEFAULTS = "/etc/uci-defaults/50-connect"
# A password with what uci's quoting and the shell's must both keep.
HARD_PASSWORD = PASSWORD + " \\ \\\\n$(x)`y`"


def scripts_of(version, old_prerm=None):
    """{script name as the manager runs it: text} of the package's version."""
    scripts = {}
    for manager, names in SCRIPT_FILES.items():
        for name, source in names.items():
            with open(os.path.join(PACKAGE, source)) as f:
                scripts[manager, name] = f.read()
    if old_prerm and version == OLD:
        scripts["opkg", "prerm"] = old_prerm
    return scripts


def old_package_files():
    """(file, path on the router, mode) of the old version's package."""
    with open(os.path.join(SINGLE_ACCOUNT, "layout")) as f:
        return [(os.path.join(SINGLE_ACCOUNT, name), path, int(mode, 8))
                for name, path, mode in
                (line.split() for line in f if line.strip() and not line.startswith("#"))]


OLD_FILES = old_package_files()


def lay_out(root, version):
    """The package's files as VERSION installs them (None: none of them);
    the old version's are SINGLE_ACCOUNT's, the new version's watch differs
    from the old one's. A config file that is there stays, as the managers
    keep a changed one."""
    for source, path, mode in (OLD_FILES if version == OLD else package_files()):
        target = root + path
        if version is None:
            if not path.startswith("/etc/config/") and os.path.exists(target):
                os.remove(target)
            continue
        if path.startswith("/etc/config/") and os.path.exists(target):
            continue
        # A new file in the old one's place, as the managers write it: the
        # old one's inode stays with what runs it, and the new one is whole
        # before it is there for a watch that procd starts again at once.
        install(source, root, path + ".new", mode)
        if path == "/usr/libexec/connect-watch" and version == NEW:
            with open(target + ".new", "a") as f:
                f.write("# %s\n" % NEW)
        os.replace(target + ".new", target)


class Passwords:
    """Every process's arguments and environment read while it lasts:
    whether the password was in any."""

    def __init__(self, password):
        self.password = password.encode()
        self.seen = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._poll, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join(PATIENCE)

    def _poll(self):
        while not self.done.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                for part in ("cmdline", "environ"):
                    try:
                        with open("/proc/%s/%s" % (pid, part), "rb") as f:
                            if self.password in f.read():
                                self.seen.append((pid, part))
                    except OSError:
                        pass


@unittest.skipUnless(BINARY, "needs the connector: CONNECT_STATIC_BIN or CONNECT_BIN")
class PackageRoot(CaptiveRoot):
    """The empty root, the package not yet installed, ubus there for the
    scripts."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        install(os.path.join(STAND_INS, STAND_IN_UBUS[0]), cls.root, STAND_IN_UBUS[1], 0o755)

    def setUp(self):
        super().setUp()
        for path in (SECRET, "/etc/config/connect"):
            if os.path.exists(self.root + path):
                os.remove(self.root + path)
        shutil.rmtree(self.root + "/tmp/.uci", ignore_errors=True)
        for link in os.listdir(self.root + "/etc/rc.d"):
            os.remove(self.root + "/etc/rc.d/" + link)
        lay_out(self.root, None)
        self.files = None

    def replay(self, manager, action, old_prerm=None, version=None):
        """The package manager's steps for action, the scripts run in the
        root; returns the log's lines. The first step's files are what the
        root must hold before; each later one's are written then."""
        scripts = {OLD: scripts_of(OLD, old_prerm), NEW: scripts_of(NEW)}
        for number, step in enumerate(ORDERS[manager][action]):
            if step[0] == "files":
                if number > 0 or self.files != step[1]:
                    lay_out(self.root, step[1])
                self.files = step[1]
                continue
            who, name, args, env = step
            script = scripts[who].get((manager, name))
            if script is None:
                continue
            write_file(script.encode(), self.root + "/tmp/package-script", 0o755)
            env = dict(MANAGER_ENV[manager], **env)
            if manager == "apk":
                env["APK_SCRIPT"] = name[1:]
            argv = ["/bin/sh", "-c", " ".join(["/tmp/package-script"] + args)]
            self.run_in_root(argv, **env)
        return self.log()

    def installed(self, manager, text, version=NEW):
        """The package's version installed by manager with the config text,
        enabled."""
        self.replay(manager, "install")
        if version != NEW:
            lay_out(self.root, version)
            self.files = version
        self.configure(text)
        self.assertEqual(self.rc_d(), ["K10connect", "S99connect"])

    def rc_d(self):
        return sorted(os.listdir(self.root + "/etc/rc.d"))

    def settings(self):
        """uci show connect in the root."""
        return subprocess.run([CHROOT, self.root, "uci", "-q", "show", "connect"],
                              env=dict(PATH=PATH), capture_output=True, text=True,
                              timeout=PATIENCE).stdout

    def settings_of(self, text):
        """What uci shows of config text, the root's config kept."""
        with open(self.root + "/etc/config/connect") as f:
            kept = f.read()
        self.configure(text)
        try:
            return self.settings()
        finally:
            self.configure(kept)

    def watching(self, version=NEW):
        """Account main with the watch on: as the old version had it, one
        "config connect 'main'", or the new one's account."""
        text = on(watch="1", interval="1", probe_url=self.probe.url("probe.connect.test"))
        return legacy(text) if version == OLD else text

    def signed_in_with_the_watch(self, manager, version=NEW):
        self.installed(manager, self.watching(version), version)
        self.assertEqual(self.event("ifup", "wan"),
                         [OLD_CONNECTED if version == OLD else CONNECTED])
        watch = self.procd.sync()["connect.watch" if version == OLD else "connect.main"]
        self.assertTrue(self.probe.wait_online(PATIENCE))
        return watch

    def assertRunsTheNewWatch(self, watch):
        """The watch procd runs now is another process than watch, and the
        script it reads is the new one, not a file the upgrade took away."""
        self.assertEqual(list(self.procd.records()), ["connect.main"])
        running = self.procd.sync()["connect.main"]
        self.assertIsNot(running, watch)
        self.assertIsNotNone(watch.process.poll())
        self.assertIsNone(running.process.poll())
        script = os.stat(self.root + "/usr/libexec/connect-watch")
        # A shell just started may not have opened its script yet.
        deadline = time.monotonic() + PATIENCE
        while (script.st_dev, script.st_ino) not in opened_files(running.process.pid):
            self.assertLess(time.monotonic(), deadline, "the watch reads no new script")
            time.sleep(0.05)
        with open(self.root + "/usr/libexec/connect-watch") as f:
            self.assertTrue(f.read().endswith("# %s\n" % NEW))


def legacy(text):
    """A config of account main as the old version had it."""
    return text.replace("config account 'main'", "config connect 'main'")


def opened_files(pid):
    """(device, inode) of each file the process pid and its children have
    open."""
    opened = []
    for each in [pid] + children(pid):
        try:
            fds = os.listdir("/proc/%d/fd" % each)
        except OSError:
            continue
        for fd in fds:
            try:
                info = os.stat("/proc/%d/fd/%s" % (each, fd))
            except OSError:
                continue
            opened.append((info.st_dev, info.st_ino))
    return opened


class Upgrades(PackageRoot):
    def test_an_upgrade_leaves_a_signed_in_router_signed_in(self):
        for manager, action in (("opkg", "upgrade"), ("apk", "upgrade"), ("apk", "reinstall")):
            with self.subTest(manager=manager, action=action):
                self.setUp()
                try:
                    watch = self.signed_in_with_the_watch(manager,
                                                          OLD if action == "upgrade" else NEW)
                    self.replay(manager, action)
                    self.assertNotIn("close",
                                     [r.form_value("cmd") for r in self.gateway.requests])
                    self.assertEqual(self.rc_d(), ["K10connect", "S99connect"])
                    self.assertRunsTheNewWatch(watch)
                    self.assertTrue(self.probe.online)
                    # Every setting kept, the password moved apart.
                    password = "connect.main.password=%s\n" % uci_quote(PASSWORD)
                    self.assertEqual(self.settings(),
                                     self.settings_of(self.watching()).replace(password, ""))
                    with open(self.root + SECRET) as f:
                        self.assertIn("config account 'main'\n\toption password %s\n"
                                      % uci_quote(PASSWORD), f.read())
                finally:  # no watch left to the next case
                    self.procd.clear()
                    self.gateway.reset()

    def test_a_removal_signs_out_and_takes_the_service_out(self):
        for manager in ("opkg", "apk"):
            with self.subTest(manager=manager):
                self.setUp()
                watch = self.signed_in_with_the_watch(manager)
                self.replay(manager, "remove")
                self.assertEqual([r.form_value("cmd") for r in self.gateway.requests],
                                 ["open", "close"])
                self.assertEqual(self.rc_d(), [])
                self.assertEqual(self.procd.records(), {})
                self.assertIsNotNone(watch.process.wait(PATIENCE))
                self.procd.clear()
                self.gateway.reset()

    def test_an_upgrade_from_1_2_1_under_opkg_signs_in_again(self):
        # Its prerm signs out and disables before the new files come; the
        # new postinst can only put both back.
        watch = self.signed_in_with_the_watch("opkg", OLD)
        self.replay("opkg", "upgrade", old_prerm=PRERM_1_2_1)
        self.assertEqual([r.form_value("cmd") for r in self.gateway.requests],
                         ["open", "close", "open"])
        self.assertEqual(self.rc_d(), ["K10connect", "S99connect"])
        self.assertRunsTheNewWatch(watch)
        self.assertTrue(self.probe.wait_online(PATIENCE))


def children(pid):
    """The process ids of pid's children, and theirs."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            if parent == pid:
                found += [int(entry)] + children(int(entry))
    return found


@unittest.skipUnless(BINARY, "needs the connector: CONNECT_STATIC_BIN or CONNECT_BIN")
class PasswordMove(PackageRoot):
    """An older config's password moved to /etc/config/connect_secret on an
    install or upgrade, by the uci-defaults script the postinst runs."""

    def config_text(self, path):
        with open(self.root + path) as f:
            return f.read()

    def uci_get(self, key):
        result = subprocess.run([CHROOT, self.root, "uci", "-q", "get", key],
                                env=dict(PATH=PATH), capture_output=True, text=True,
                                timeout=PATIENCE)
        return result.stdout[:-1] if result.returncode == 0 else None

    def test_an_older_password_moves_to_the_secret_config(self):
        for manager, action in (("opkg", "upgrade"), ("apk", "upgrade"), ("opkg", "install")):
            with self.subTest(manager=manager, action=action):
                self.setUp()
                self.configure(legacy(on(password=HARD_PASSWORD, watch="0")))
                with Passwords(HARD_PASSWORD) as passwords:
                    self.replay(manager, action)
                self.assertEqual(passwords.seen, [])
                self.assertIsNone(self.uci_get("connect.main.password"))
                self.assertEqual(self.uci_get("connect_secret.main.password"), HARD_PASSWORD)
                self.assertEqual((self.uci_get("connect.main"), self.uci_get("connect.main.user"),
                                  self.uci_get("connect.main.enabled")), ("account", USER, "1"))
                self.assertEqual(stat.S_IMODE(os.stat(self.root + SECRET).st_mode), 0o600)
                self.assertFalse(os.path.exists(self.root + DEFAULTS))
                self.gateway.reset()
                self.clear_log()
                self.assertEqual(self.init("sign_in"), [CONNECTED])
                self.assertEqual([r.form_value("password") for r in self.gateway.requests],
                                 [HARD_PASSWORD])

    def test_nothing_changes_where_there_is_nothing_to_move(self):
        with open(os.path.join(PACKAGE, "connect_secret")) as f:
            shipped_secret = f.read()
        moved = "\nconfig account 'main'\n\toption password 'kept'\n\n"
        for what, text, secret in (
                ("no password option", on(password=None), shipped_secret),
                ("an empty password", on(password=""), shipped_secret),
                ("moved already", on(password=None), moved),
                ("two accounts, moved already", on(password=None) + "\nconfig account 'b'\n",
                 moved + "config account 'b'\n\toption password 'b'\n\n")):
            with self.subTest(what):
                self.setUp()
                self.configure(text)
                write_file(secret.encode(), self.root + SECRET, 0o600)
                self.replay("opkg", "install")
                self.assertEqual(self.config_text("/etc/config/connect"), text)
                self.assertEqual(self.config_text(SECRET), secret)
                self.assertFalse(os.path.exists(self.root + DEFAULTS))

    def test_a_password_set_in_the_secret_config_stays(self):
        self.configure(on(password="stale"))
        write_file(b"\nconfig account 'main'\n\toption password 'current'\n\n",
                   self.root + SECRET, 0o644)
        self.replay("opkg", "install")
        self.assertEqual(self.uci_get("connect_secret.main.password"), "current")
        self.assertIsNone(self.uci_get("connect.main.password"))
        self.assertEqual(stat.S_IMODE(os.stat(self.root + SECRET).st_mode), 0o600)

    def test_the_move_run_twice_is_the_move_run_once(self):
        self.configure(legacy(on()))
        self.replay("opkg", "install")
        once = (self.config_text("/etc/config/connect"), self.config_text(SECRET))
        install(os.path.join(PACKAGE, "connect.uci-defaults"), self.root, DEFAULTS, 0o644)
        self.run_in_root(["/bin/sh", "-c", ". %s" % DEFAULTS])
        self.assertEqual((self.config_text("/etc/config/connect"), self.config_text(SECRET)),
                         once)


REAL = {"opkg": os.environ.get("CONNECT_REAL_OPKG"), "apk": os.environ.get("CONNECT_REAL_APK")}
# Every script a package of each manager can have.
RECORDED = {"opkg": ("preinst", "postinst", "prerm", "postrm"),
            "apk": (".pre-install", ".post-install", ".pre-upgrade", ".post-upgrade",
                    ".pre-deinstall", ".post-deinstall")}
RECORDER = ('#!/bin/sh\nprintf "%%s\\n" "%s" "$*" "$(cat /usr/share/rec/version 2>/dev/null'
            ' || echo none)" "${PKG_UPGRADE-}" >>/order\n')


def tar_gz(members):
    """A gzip'ed GNU tar (which opkg reads) of (name, bytes or None for a
    directory, mode)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.GNU_FORMAT) as tar:
        for name, content, mode in members:
            entry = tarfile.TarInfo(name)
            entry.mode = mode
            if content is None:
                entry.type = tarfile.DIRTYPE
            else:
                entry.size = len(content)
            tar.addfile(entry, io.BytesIO(content or b""))
    return out.getvalue()


def recording_ipk(path, version):
    control = ("Package: rec\nVersion: %s\nArchitecture: all\nDescription: r\n" % version)
    scripts = [("./" + name, (RECORDER % ("%s %s" % (version, name))).encode(), 0o755)
               for name in RECORDED["opkg"]]
    data = [("./usr/", None, 0o755), ("./usr/share/", None, 0o755),
            ("./usr/share/rec/", None, 0o755), ("./usr/share/rec/version", version.encode(), 0o644)]
    with open(path, "wb") as f:
        f.write(tar_gz([("./debian-binary", b"2.0\n", 0o644), ("./data.tar.gz", tar_gz(data), 0o644),
                        ("./control.tar.gz",
                         tar_gz([("./control", control.encode(), 0o644)] + scripts), 0o644)]))


@unittest.skipUnless(REAL["opkg"] or REAL["apk"],
                     "CONNECT_REAL_OPKG or CONNECT_REAL_APK names no package manager")
class RealOrder(unittest.TestCase):
    """ORDERS against the package managers themselves (see the module's
    docstring)."""

    def expected(self, manager, action, versions):
        lines = []
        files = None
        for step in ORDERS[manager][action]:
            if step[0] == "files":
                files = step[1]
                continue
            who, name, args, env = step
            lines.append(["%s %s" % (versions[who], name),
                          " ".join(versions.get(a, a) for a in args),
                          versions[files] if files else "none", env.get("PKG_UPGRADE", "")])
        return lines

    def recorded(self, root):
        with open(root + "/order") as f:
            words = f.read().split("\n")[:-1]
        os.remove(root + "/order")
        return [words[i:i + 4] for i in range(0, len(words), 4)]

    def root(self):
        root = tempfile.mkdtemp(prefix="connect-order-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        busybox = shutil.which("busybox")
        install(busybox, root, "/bin/busybox", 0o755)
        for applet in subprocess.run([busybox, "--list"], capture_output=True,
                                     text=True).stdout.split():
            if applet != "busybox":
                os.symlink("busybox", root + "/bin/" + applet)
        os.makedirs(root + "/tmp")
        os.makedirs(root + "/dev")
        os.mknod(root + "/dev/null", 0o20666, os.makedev(1, 3))
        os.chmod(root + "/dev/null", 0o666)
        return root

    @unittest.skipUnless(REAL["opkg"], "CONNECT_REAL_OPKG names no opkg")
    def test_opkg(self):
        root = self.root()
        for directory in ("/usr/bin", "/etc", "/var/lock", "/usr/lib/opkg"):
            os.makedirs(root + directory, exist_ok=True)
        shutil.copy(REAL["opkg"], root + "/usr/bin/opkg")
        out = subprocess.run(["ldd", REAL["opkg"]], capture_output=True, text=True).stdout
        for library in [w for line in out.splitlines() for w in line.split() if w.startswith("/")]:
            install(library, root, library, 0o755)
        write(root + "/etc/opkg.conf", "dest root /\narch all 1\n")
        versions = {OLD: "1.0-1", NEW: "1.1-1"}
        for version in versions.values():
            recording_ipk("%s/tmp/rec_%s.ipk" % (root, version), version)
        for action, argv, new in (
                ("install", ["install", "/tmp/rec_1.0-1.ipk"], "1.0-1"),
                ("reinstall", ["install", "--force-reinstall", "/tmp/rec_1.0-1.ipk"], "1.0-1"),
                ("upgrade", ["install", "/tmp/rec_1.1-1.ipk"], "1.1-1"),
                ("remove", ["remove", "rec"], "1.1-1")):
            with self.subTest(action):
                subprocess.run([CHROOT, root, "/usr/bin/opkg"] + argv, env=dict(PATH=PATH),
                               capture_output=True, timeout=PATIENCE, check=True)
                names = {OLD: versions[OLD], NEW: new} if action == "upgrade" else \
                    {OLD: new, NEW: new}
                self.assertEqual(self.recorded(root), self.expected("opkg", action, names))

    @unittest.skipUnless(REAL["apk"], "CONNECT_REAL_APK names no apk")
    def test_apk(self):
        root = self.root()
        os.makedirs(root + "/etc/apk")
        write(root + "/etc/apk/arch", "noarch\n")
        build_apk = load_build_apk()
        versions = {OLD: "1.0-r1", NEW: "1.1-r1"}
        for version in versions.values():
            build_apk.version = lambda v=version: v
            scripts = [(name, (RECORDER % ("%s %s" % (version, name))).encode())
                       for name in RECORDED["apk"]]
            with contextlib.redirect_stdout(io.StringIO()):  # it prints the package's path
                build_apk.write_package(root + "/tmp", "rec", "noarch", [("pkgdesc", "r")],
                                        [("usr/share/rec/version", version.encode(), 0o644)],
                                        scripts, 0)
        repository = root + "/tmp/repository"
        os.makedirs(repository)
        shutil.copy(root + "/tmp/rec_1.1-r1_noarch.apk", repository + "/rec-1.1-r1.apk")
        apk = [REAL["apk"], "--root", root, "--no-network", "--allow-untrusted", "--no-cache"]
        subprocess.run([REAL["apk"], "mkndx", "--allow-untrusted", "-o",
                        repository + "/packages.adb", repository + "/rec-1.1-r1.apk"],
                       capture_output=True, timeout=PATIENCE, check=True)
        for action, argv, new in (
                ("install", ["add", "--initdb", root + "/tmp/rec_1.0-r1_noarch.apk"], "1.0-r1"),
                ("upgrade", ["add", root + "/tmp/rec_1.1-r1_noarch.apk"], "1.1-r1"),
                ("reinstall", ["--repository", repository + "/packages.adb", "fix",
                               "--reinstall", "rec"], "1.1-r1"),
                ("remove", ["del", "rec"], "1.1-r1")):
            with self.subTest(action):
                subprocess.run(apk + argv, env=dict(PATH=PATH), capture_output=True,
                               timeout=PATIENCE, check=True)
                names = {OLD: versions[OLD], NEW: new} if action == "upgrade" else \
                    {OLD: new, NEW: new}
                self.assertEqual(self.recorded(root), self.expected("apk", action, names))


def load_build_apk():
    """scripts/package/apk.py as a module, for its package writer."""
    from importlib.machinery import SourceFileLoader
    from importlib.util import module_from_spec, spec_from_loader
    path = os.path.join(PACKAGE, "..", "..", "scripts", "package", "apk.py")
    loader = SourceFileLoader("build_apk", path)
    module = module_from_spec(spec_from_loader("build_apk", loader))
    loader.exec_module(module)
    return module


if __name__ == "__main__":
    unittest.main()
