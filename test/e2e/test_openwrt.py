"""The OpenWrt package's scripts, run by BusyBox's ash in an empty root that
holds the package's files, the connector, BusyBox and stand-ins for what
OpenWrt itself provides (uci, rc.common, procd's functions, hotplug-call,
logger), against the test gateway: interface events and the init script's
actions, what they send and what they log; and the watch that keeps the
router signed in, which the test runs as procd would from what the init
script hands procd, its probe made by BusyBox's nc to a probe host whose
name the root's /etc/hosts gives, against a gateway that opens and ends the
session the probe host sees (captive.py).

Debian's BusyBox is built without the flock applet that OpenWrt's has; where
it lacks it, util-linux's flock, which OpenWrt packages too and whose
"flock [-sxun] FD" BusyBox's applet shares, is put at /usr/bin/flock with
the libraries it needs in a directory of their own.

The package's files are unpacked from the .ipk $CONNECT_OPENWRT_IPK, as opkg
does, or the .apk $CONNECT_OPENWRT_APK, as apk does, else laid out from
packaging/openwrt; its scripts are run as that package manager runs them. The connector is
$CONNECT_STATIC_BIN, else $CONNECT_BIN, else the package's own; a dynamically
linked one is copied with the libraries it needs. One for another machine
runs under $CONNECT_EMULATOR (qemu-user and its options), copied into the
root too. Needs root (chroot) and the private network namespace of
run-in-netns.
"""

import hashlib
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

from apk_package import is_mips16, read_package
from captive import ProbeHost, assert_waits, captive_gateway
from endpoint import HOST, URL
from gateway import Response, json_response, simulated_gateway
from gateway_case import GatewayCase, assert_not_shown
from harness import PATIENCE, netns_available

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "..", "..", "packaging", "openwrt")
STAND_INS = os.path.join(HERE, "openwrt")
BUSYBOX = shutil.which("busybox") or "/bin/busybox"
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"
FLOCK = shutil.which("flock")
BINARY = os.environ.get("CONNECT_STATIC_BIN") or os.environ.get("CONNECT_BIN")
IPK = os.environ.get("CONNECT_OPENWRT_IPK")
APK = os.environ.get("CONNECT_OPENWRT_APK")
EMULATOR = shlex.split(os.environ.get("CONNECT_EMULATOR", ""))
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# What each package manager runs, by step, from where it keeps the scripts:
# opkg runs the new postinst on an upgrade; apk runs the upgrade script alone.
OPKG_SCRIPTS = {"install": "postinst", "upgrade": "postinst", "remove": "prerm"}
APK_SCRIPTS = {"install": ".post-install", "upgrade": ".post-upgrade",
               "remove": ".pre-deinstall"}
OPKG_INFO = "/usr/lib/opkg/info/connect."
APK_EXEC = "/lib/apk/exec/connect-1.2-r1"
# stand-in: path in the root, mode
STAND_IN_PATHS = {"uci": ("/sbin/uci", 0o755), "logger": ("/usr/bin/logger", 0o755),
                  "logread": ("/sbin/logread", 0o755), "rc.common": ("/etc/rc.common", 0o755),
                  "procd.sh": ("/lib/functions/procd.sh", 0o644),
                  "network.sh": ("/lib/functions/network.sh", 0o644),
                  "hotplug-call": ("/sbin/hotplug-call", 0o755)}
# Where flock and its libraries go when BusyBox has no flock applet.
FLOCK_DIR = "/usr/lib/flock"
# What procd holds, as the stand-in writes it (procd.sh).
PROCD = "/var/run/procd-stand-in"
# netifd's interfaces that are up, a file each holding its device (network.sh).
NETIFD = "/var/run/netifd-stand-in"
PROBE_HOST = "probe.connect.test"
# What logread puts before each entry's tag: the time, the facility and priority.
LOG_PREFIX = re.compile(r"^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4} [a-z]+\.[a-z]+ ")
WATCH_COMMAND = ["/usr/libexec/connect-watch", "-w", "/etc/init.d/connect", "sign_in", "main"]
RELOAD_TRIGGER = ["config.change", "connect", "/etc/init.d/connect", "reload"]
# A change of either file reloads: the settings, or the password apart.
RELOAD_TRIGGERS = [RELOAD_TRIGGER, ["config.change", "connect_secret", "/etc/init.d/connect",
                                    "reload"]]
USER = "20231234"
PASSWORD = "Zq7 s'e&c\"ret =-p"
# The device every interface of the tests' netifd is up on: the one that
# reaches the test gateway on 127.0.0.1.
DEVICE = "lo"
# The interfaces up as the root is made.
UP = ("wan", "wwan")


def about(text, account="main"):
    """A log entry of the init script's about the account."""
    return "connect: account %s: %s" % (account, text)


SIGNED_IN = "Connected! Type: international; IP: 10.0.0.7; Connections: 2; Balance: 12.50 RMB"
CONNECTED = about(SIGNED_IN)
DISCONNECTED = about("Disconnected!")
UNCONFIGURED_TEXT = "no user or password in /etc/config/connect: not signing in"
UNCONFIGURED = about(UNCONFIGURED_TEXT)
# What the watch says of its probe by BusyBox's nc through the account's device.
UNBOUND = ("BusyBox's nc can't bind the probe to %s: it goes as the routes send it (curl would"
           " bind it)" % DEVICE)


def why_not_runnable():
    """Why the empty root can't be made or entered here, or None."""
    if os.geteuid() != 0:
        return "chroot needs root"
    if not netns_available():
        return "needs the gateway on 127.0.0.1:443 in run-in-netns's private network namespace"
    if not os.path.exists(BUSYBOX):
        return "no busybox (scripts/setup/install-deps installs busybox-static)"
    if not FLOCK and not has_applet("flock"):
        return "neither BusyBox's flock nor util-linux's"
    if not BINARY and not IPK and not APK:
        return ("no connector: neither CONNECT_STATIC_BIN, CONNECT_BIN, CONNECT_OPENWRT_IPK "
                "nor CONNECT_OPENWRT_APK")
    if EMULATOR and BINARY and interpreter(BINARY):
        return "the emulated connector needs its machine's loader and libraries"
    if os.environ.get("CONNECT_SANITIZED") == "1":
        return "a sanitizer's runtime reads /proc, which the empty root has not"
    return None


def uci_quote(value):
    """value as uci writes it into a config file."""
    return "'" + value.replace("'", "'\\''") + "'"


def config(**options):
    """/etc/config/connect with the given options of account main."""
    lines = ["config account 'main'"]
    lines += ["\toption %s %s" % (name, uci_quote(value)) for name, value in options.items()]
    return "\n".join(lines) + "\n"


ON = {"enabled": "1", "user": USER, "password": PASSWORD, "global": "0", "interface": "wan"}


def on(**changes):
    """A config enabled with the test account, with changes (None drops an
    option; global_ stands for the option global)."""
    if "global_" in changes:
        changes["global"] = changes.pop("global_")
    options = dict(ON, **changes)
    return config(**{k: v for k, v in options.items() if v is not None})


def shipped():
    """/etc/config/connect as the package installs it."""
    with open(os.path.join(PACKAGE, "connect.config")) as f:
        return f.read()


def shipped_secret():
    """/etc/config/connect_secret as the package installs it."""
    with open(os.path.join(PACKAGE, "connect_secret")) as f:
        return f.read()


def applets():
    return subprocess.run([BUSYBOX, "--list"], capture_output=True, text=True).stdout.split()


def has_applet(name):
    return os.path.exists(BUSYBOX) and name in applets()


def interpreter(binary):
    """Whether binary names a loader (is dynamically linked)."""
    out = subprocess.run(["readelf", "-l", binary], capture_output=True, text=True).stdout
    return "program interpreter" in out


def libraries(binary):
    """The shared libraries and loader that ldd names for binary."""
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    return [word for line in out.splitlines() for word in line.split() if word.startswith("/")]


def install(source, root, path, mode):
    target = root + path
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    os.chmod(target, mode)


def install_program(source, root, path):
    """Copies an executable, and the libraries it needs if it has any."""
    install(source, root, path, 0o755)
    for library in libraries(source):
        install(library, root, library, 0o755)


def package_files():
    """(file in packaging/openwrt, path on the router, mode) of the package."""
    with open(os.path.join(PACKAGE, "layout")) as layout:
        rows = [line.split() for line in layout if line.strip() and not line.startswith("#")]
    return [(os.path.join(PACKAGE, name), path, int(mode, 8)) for name, path, mode in rows]


def script_path(step):
    """Where the package manager keeps the script it runs for step."""
    if APK:
        return APK_EXEC + APK_SCRIPTS[step]
    return OPKG_INFO + OPKG_SCRIPTS[step]


def install_package(root):
    """The package's files, and its scripts where its package manager keeps
    them; from IPK or APK when given."""
    if APK:
        install_apk(root)
    elif IPK:
        install_ipk(root)
    else:
        for source, path, mode in package_files():
            install(source, root, path, mode)
        for script in set(OPKG_SCRIPTS.values()):
            install(os.path.join(PACKAGE, script), root, OPKG_INFO + script, 0o755)


def install_ipk(root):
    with tarfile.open(IPK, "r:gz") as ipk:
        with tarfile.open(fileobj=ipk.extractfile("./data.tar.gz"), mode="r:gz") as data:
            data.extractall(root)
        with tarfile.open(fileobj=ipk.extractfile("./control.tar.gz"), mode="r:gz") as control:
            for script in set(OPKG_SCRIPTS.values()):
                write_file(control.extractfile("./" + script).read(),
                           root + OPKG_INFO + script, 0o755)


def install_apk(root, keep_changed=False):
    """Unpacks APK's files as apk does; with keep_changed, as an upgrade: a
    file under /etc that differs from the package's stays, and the package's
    arrives beside it as NAME.apk-new."""
    package = read_package(APK)
    for name, member in sorted(package.data.items()):
        target = os.path.join(root, name)
        if not (member.content or member.checksum):
            os.makedirs(target, exist_ok=True)
            os.chmod(target, member.mode)
            continue
        if keep_changed and name.startswith("etc/") and os.path.exists(target):
            with open(target, "rb") as f:
                if f.read() != member.content:
                    target += ".apk-new"
        write_file(member.content, target, member.mode)
    for script in set(APK_SCRIPTS.values()):
        write_file(package.control[script].content, root + APK_EXEC + script,
                   package.control[script].mode)


def package_preinst():
    """(the connector's bytes, the script run before an install or None) of
    IPK or APK; else the source tree's MIPS16e script, as if for a MIPS16e
    connector."""
    if APK:
        package = read_package(APK)
        script = package.control.get(".pre-install")
        return package.data["usr/bin/connect"].content, script and script.content
    if IPK:
        with tarfile.open(IPK, "r:gz") as ipk:
            with tarfile.open(fileobj=ipk.extractfile("./data.tar.gz"), mode="r:gz") as data:
                binary = data.extractfile("./usr/bin/connect").read()
            with tarfile.open(fileobj=ipk.extractfile("./control.tar.gz"), mode="r:gz") as control:
                names = control.getnames()
                script = control.extractfile("./preinst").read() if "./preinst" in names else None
        return binary, script
    with open(os.path.join(PACKAGE, "preinst-mips16"), "rb") as f:
        return None, f.read()


def write_file(content, target, mode):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(content)
    os.chmod(target, mode)


def make_root(root, pki):
    """An OpenWrt-like root: BusyBox for every command, the stand-ins, the
    package's files, the connector, and what the connector reads."""
    install_program(BUSYBOX, root, "/bin/busybox")
    for applet in set(applets()) - set(STAND_IN_PATHS) - {"busybox"}:
        os.symlink("busybox", os.path.join(root, "bin", applet))
    if not has_applet("flock"):
        install_flock(root)
    for name, (path, mode) in STAND_IN_PATHS.items():
        install(os.path.join(STAND_INS, name), root, path, mode)
    install_package(root)
    install_connector(root)
    install(pki.ca, root, "/etc/ssl/certs/ca-certificates.crt", 0o644)
    write(root + "/etc/hosts", "127.0.0.1 localhost\n127.0.0.1 %s\n127.0.0.1 %s\n"
          % (HOST, PROBE_HOST))
    if BINARY and libraries(BINARY):  # a glibc program finds names through NSS
        write(root + "/etc/nsswitch.conf", "hosts: files\n")
    for directory in ("/tmp", "/var/log", "/var/lock", "/var/run", "/dev", "/etc/rc.d"):
        os.makedirs(root + directory, exist_ok=True)
    os.mknod(root + "/dev/null", 0o20666, os.makedev(1, 3))
    os.chmod(root + "/dev/null", 0o666)
    for interface in UP:
        interface_up(root, interface)


def interface_up(root, interface, device=DEVICE):
    """netifd's interface up, on device."""
    write_file(device.encode() + b"\n", root + NETIFD + "/" + interface, 0o644)


def interface_down(root, interface):
    os.remove(root + NETIFD + "/" + interface)


def install_connector(root):
    """The connector under test at /usr/bin/connect: BINARY in place of the
    package's when given, run under the emulator when there is one."""
    if BINARY:
        if os.environ.get("CONNECT_STATIC_BIN") and interpreter(BINARY):
            raise AssertionError("CONNECT_STATIC_BIN %s is linked dynamically" % BINARY)
        install_program(BINARY, root, "/usr/bin/connect")
    if EMULATOR:
        run_emulated(root, "/usr/bin/connect")


def install_flock(root):
    """util-linux's flock at /usr/bin/flock, run by its own loader from
    FLOCK_DIR, so that no C library lands where a program of the root's
    would find it."""
    install(FLOCK, root, FLOCK_DIR + "/flock", 0o755)
    loader = None
    for library in libraries(FLOCK):
        install(library, root, FLOCK_DIR + "/" + os.path.basename(library), 0o755)
        if os.path.basename(library).startswith("ld-"):
            loader = FLOCK_DIR + "/" + os.path.basename(library)
    run = [loader, "--library-path", FLOCK_DIR] if loader else []
    os.makedirs(root + "/usr/bin", exist_ok=True)
    write(root + "/usr/bin/flock", '#!/bin/sh\nexec %s "$@"\n'
          % " ".join(run + [FLOCK_DIR + "/flock"]))
    os.chmod(root + "/usr/bin/flock", 0o755)


def run_emulated(root, path):
    """Moves the program at path aside and puts a script there that runs it
    under the emulator, which it copies into the root."""
    emulator = shutil.which(EMULATOR[0])
    install_program(emulator, root, emulator)
    os.rename(root + path, root + path + ".emulated")
    write(root + path, '#!/bin/sh\nexec %s %s.emulated "$@"\n'
          % (" ".join(shlex.quote(word) for word in [emulator] + EMULATOR[1:]), path))
    os.chmod(root + path, 0o755)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


@unittest.skipIf(why_not_runnable(), why_not_runnable())
class OpenWrtRoot(GatewayCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = tempfile.mkdtemp(prefix="connect-openwrt-")
        try:
            make_root(cls.root, cls.pki)
            cls.config_mode = os.stat(cls.root + "/etc/config/connect").st_mode
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.clear_log()

    def configure(self, text):
        """Writes /etc/config/connect; None removes it."""
        path = self.root + "/etc/config/connect"
        if text is not None:
            write(path, text)
        elif os.path.exists(path):
            os.remove(path)

    def clear_log(self):
        write(self.root + "/var/log/messages", "")

    def run_in_root(self, argv, status=0, **env):
        """Runs argv in the root with a clean environment plus env; it must
        exit with status and print nothing. Returns the log's lines."""
        result = subprocess.run([CHROOT, self.root] + argv, env=dict(PATH=PATH, **env),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=PATIENCE)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (status, "", ""),
                         argv)
        return self.log()

    def log(self):
        """The system log's entries, "TAG: MESSAGE", which never hold the
        password."""
        with open(self.root + "/var/log/messages") as log:
            lines = log.read()
        assert_not_shown([PASSWORD, "s'e&c"], lines)
        entries = lines.splitlines()
        for entry in entries:
            self.assertRegex(entry, LOG_PREFIX)
        return [LOG_PREFIX.sub("", entry) for entry in entries]

    def event(self, action, interface):
        """An interface event, as netifd has procd run it."""
        return self.run_in_root(["/sbin/hotplug-call", "iface"], ACTION=action,
                                INTERFACE=interface, DEVICE="eth1")

    def init(self, action, status=0):
        return self.run_in_root(["/etc/init.d/connect", action], status)

    def assertLines(self, lines, expected):
        """lines are the expected ones, each the text or a pattern it matches."""
        self.assertEqual(len(lines), len(expected), lines)
        for line, want in zip(lines, expected):
            if isinstance(want, re.Pattern):
                self.assertRegex(line, want)
            else:
                self.assertEqual(line, want)

    def assertSentOnly(self, commands):
        """The gateway got exactly these commands (cmd values), in order."""
        self.assertEqual([r.form_value("cmd") for r in self.gateway.requests], commands)

    def assertSignedIn(self, iprange):
        request = self.only_request()
        self.assertEqual((request.form_value("cmd"), request.form_value("username"),
                          request.form_value("password"), request.form_value("iprange")),
                         ("open", USER, PASSWORD, iprange))


class Events(OpenWrtRoot):
    def test_the_trigger_interface_coming_up_signs_in(self):
        for text, interface, iprange in (
                (on(), "wan", "free"),
                (on(interface=None), "wan", "free"),
                (on(interface="wwan", global_="1"), "wwan", "fee")):
            with self.subTest(config=text, interface=interface):
                self.gateway.reset()
                self.configure(text)
                self.clear_log()
                self.assertEqual(self.event("ifup", interface), [CONNECTED])
                self.assertSignedIn(iprange)

    def test_other_events_and_an_unconfigured_service_send_nothing(self):
        for what, text, action, interface, log in (
                ("ifdown", on(), "ifdown", "wan", []),
                ("ifupdate", on(), "ifupdate", "wan", []),
                ("another interface", on(), "ifup", "lan", []),
                ("not the trigger", on(interface="wwan"), "ifup", "wan", []),
                ("disabled", on(enabled="0"), "ifup", "wan", []),
                ("no enabled", on(enabled=None), "ifup", "wan", []),
                ("as shipped", shipped(), "ifup", "wan", []),
                ("no config", None, "ifup", "wan", []),
                ("no user", on(user=None), "ifup", "wan", [UNCONFIGURED]),
                ("empty password", on(password=""), "ifup", "wan", [UNCONFIGURED])):
            with self.subTest(what):
                self.configure(text)
                self.clear_log()
                self.assertEqual(self.event(action, interface), log)
                self.assertSentOnly([])

    def test_the_gateway_refusing_is_in_the_log(self):
        self.configure(on())
        self.gateway.handler = lambda request: json_response({"error": "account suspended"})
        self.assertEqual(self.event("ifup", "wan"), [about("account suspended")])
        self.assertSentOnly(["open"])


class InitScript(OpenWrtRoot):
    def test_start_signs_in_and_stop_signs_out(self):
        self.configure(on(global_="1"))
        self.assertEqual(self.init("start"), [CONNECTED])
        self.assertSignedIn("fee")
        self.assertEqual(self.init("stop"), [CONNECTED, DISCONNECTED])
        self.assertSentOnly(["open", "close"])

    def test_restart_signs_out_and_in_again(self):
        self.configure(on())
        self.assertEqual(self.init("restart"), [DISCONNECTED, CONNECTED])
        self.assertSentOnly(["close", "open"])

    def test_what_sends_nothing(self):
        for what, text, action in (
                ("boot: the interface's ifup signs in", on(), "boot"),
                ("start, disabled", on(enabled="0"), "start"),
                ("stop, disabled", on(enabled="0"), "stop"),
                ("stop, as shipped", shipped(), "stop"),
                ("start, no config", None, "start")):
            with self.subTest(what):
                self.configure(text)
                self.assertEqual(self.init(action), [])
                self.assertSentOnly([])


class PackageScripts(OpenWrtRoot):
    # What opkg runs of the package's scripts for a step, with the
    # arguments and environment it gives them: an upgrade runs the
    # installed package's prerm before the new one's postinst (as captured
    # from opkg-lede in test_package_upgrade.ORDERS, which replays the rest).
    OPKG_RUNS = {"install": [("postinst", ["configure"], {"PKG_UPGRADE": "0"})],
                 "upgrade": [("prerm", ["upgrade", "1.2-1"], {"PKG_UPGRADE": "1"}),
                             ("postinst", ["configure"], {"PKG_UPGRADE": "1"})],
                 "remove": [("prerm", ["remove"], {"PKG_UPGRADE": "0"})]}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        install(os.path.join(STAND_INS, "ubus"), cls.root, "/bin/ubus", 0o755)

    def rc_d(self):
        return sorted(os.listdir(self.root + "/etc/rc.d"))

    def test_the_config_holding_the_password_is_for_root_only(self):
        self.assertEqual(stat.S_IMODE(self.config_mode), 0o600)

    def run_script(self, step):
        """The package's scripts for step, as its package manager runs them
        (apk: an upgrade with the new and the old version, a step with
        its one script); returns the log's lines."""
        if APK:
            versions = ["1.2-r1", "1.2-r1"] if step == "upgrade" else ["1.2-r1"]
            return self.run_in_root([script_path(step)] + versions,
                                    APK_SCRIPT=APK_SCRIPTS[step][1:], APK_PACKAGE="connect")
        for script, args, env in self.OPKG_RUNS[step]:
            lines = self.run_in_root([OPKG_INFO + script] + args, PKG_ROOT="/", **env)
        return lines

    def test_installing_orders_a_sign_out_at_shutdown_and_removing_signs_out(self):
        self.configure(on())
        self.assertEqual(self.run_script("install"), [])
        self.assertEqual(self.rc_d(), ["K10connect", "S99connect"])
        self.assertEqual(self.run_in_root(["/etc/rc.d/S99connect", "boot"]), [])
        self.assertEqual(self.run_in_root(["/etc/rc.d/K10connect", "shutdown"]),
                         [DISCONNECTED])
        self.assertSentOnly(["close"])
        self.assertEqual(self.run_script("remove"), [DISCONNECTED] * 2)
        self.assertSentOnly(["close", "close"])
        self.assertEqual(self.rc_d(), [])

    def test_removing_a_disabled_service_sends_nothing(self):
        self.configure(shipped())
        self.run_script("install")
        self.assertEqual(self.run_script("remove"), [])
        self.assertSentOnly([])
        self.assertEqual(self.rc_d(), [])

    def test_an_upgrade_keeps_the_service_and_the_changed_config(self):
        self.configure(shipped())
        self.assertEqual(self.run_script("install"), [])
        self.configure(on())
        if APK:
            install_apk(self.root, keep_changed=True)
            install_connector(self.root)  # unpacking put the package's binary back
            with open(self.root + "/etc/config/connect.apk-new") as f:
                self.assertEqual(f.read(), shipped())
        self.assertEqual(self.run_script("upgrade"), [])
        self.assertEqual(self.rc_d(), ["K10connect", "S99connect"])
        # Every setting kept; where the upgrade brought the uci-defaults
        # script (apk unpacks it again), the password is moved to its own
        # file.
        for name, value in ON.items():
            key = "connect.main." + name
            if name == "password" and APK:
                key = "connect_secret.main.password"
            found = subprocess.run([CHROOT, self.root, "uci", "-q", "get", key],
                                   env=dict(PATH=PATH), capture_output=True, text=True,
                                   timeout=PATIENCE).stdout
            self.assertEqual(found, value + "\n", key)
        self.assertSentOnly([])
        self.run_script("remove")
        if os.path.exists(self.root + "/etc/config/connect.apk-new"):
            os.remove(self.root + "/etc/config/connect.apk-new")

    def test_a_mips16e_package_refuses_a_core_without_mips16e(self):
        binary, script = package_preinst()
        if binary is not None:
            # Only the package of a MIPS16e connector checks the core.
            self.assertEqual(script is not None, is_mips16(binary[:52]))
        if script is None:
            return
        write_file(script, self.root + "/tmp/preinst", 0o755)
        os.makedirs(self.root + "/proc", exist_ok=True)
        for what, cpuinfo, env, refused in (
                ("MT7628", CPUINFO_24KEC, {}, False),
                ("MT7621, four of them", CPUINFO_1004KC * 4, {}, False),
                ("x86: the kernel names no MIPS extensions", "model name\t: x86\n", {}, False),
                ("BCM4718", CPUINFO_BMIPS, {}, True),
                ("BCM4718, for an image being built", CPUINFO_BMIPS,
                 {"IPKG_INSTROOT": "/build/root"}, False)):
            with self.subTest(what):
                write(self.root + "/proc/cpuinfo", cpuinfo)
                result = subprocess.run([CHROOT, self.root, "/tmp/preinst", "install"],
                                        env=dict(PATH=PATH, **env), stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=PATIENCE)
                self.assertEqual((result.returncode, result.stdout),
                                 (1 if refused else 0, ""))
                if refused:
                    self.assertIn("this core (Broadcom BMIPS3300 V0.8) has no MIPS16e",
                                  result.stderr)
                    self.assertIn("mipsel_mips32", result.stderr)
                else:
                    self.assertEqual(result.stderr, "")

    def test_an_upgrade_under_apk_leaves_a_disabled_service_out(self):
        self.configure(shipped())
        self.run_script("install")
        self.assertEqual(self.init("disable"), [])
        self.assertEqual(self.run_script("upgrade"), [])
        # opkg runs the new postinst, which enables; apk its upgrade script alone.
        self.assertEqual(self.rc_d(), [] if APK else ["K10connect", "S99connect"])
        self.run_script("remove")



# /proc/cpuinfo of MIPS routers, as their kernels write it.
CPUINFO_24KEC = ("system type\t\t: MediaTek MT7628AN ver:1 eco:2\n"
                 "machine\t\t\t: TP-Link Archer C50 v4\nprocessor\t\t: 0\n"
                 "cpu model\t\t: MIPS 24KEc V5.5\nBogoMIPS\t\t: 385.84\n"
                 "isa\t\t\t: mips1 mips2 mips32r1 mips32r2\nASEs implemented\t: mips16 dsp\n"
                 "Options implemented\t: tlb 4kex 4k_cache prefetch mcheck ejtag llsc\n\n")
CPUINFO_1004KC = ("system type\t\t: MediaTek MT7621 ver:1 eco:3\nprocessor\t\t: 0\n"
                  "cpu model\t\t: MIPS 1004Kc V2.15\n"
                  "isa\t\t\t: mips1 mips2 mips32r1 mips32r2\n"
                  "ASEs implemented\t: mips16 dsp mt\n\n")
CPUINFO_BMIPS = ("system type\t\t: Broadcom BCM4718 chip rev 1 pkg 10\nprocessor\t\t: 0\n"
                 "cpu model\t\t: Broadcom BMIPS3300 V0.8\n"
                 "isa\t\t\t: mips1 mips2 mips32r1\nASEs implemented\t:\n"
                 "Options implemented\t: tlb 4kex 4k_cache prefetch llsc\n\n")

# What the sign-in says when the init script's own checks stop it.
NOT_ENABLED_TEXT = "not enabled in /etc/config/connect: not signing in"
NOT_ENABLED = about(NOT_ENABLED_TEXT)
REFUSED = about("wrong password")
NO_ANSWER = about("Incorrect server response!")
OUT_OF_REACH = re.compile(re.escape(about("Post %s: " % URL)) + ".+")
NEW_PASSWORD = PASSWORD + "!2"
SIGN_IN = (["/etc/init.d/connect", "sign_in"], {})
IFUP = (["/sbin/hotplug-call", "iface"], {"ACTION": "ifup", "INTERFACE": "wan", "DEVICE": "eth1"})
STOP = (["/etc/init.d/connect", "stop"], {})
CLOSE = (["/usr/bin/connect", "-c"], {})


def refusing(request):
    return json_response({"error": "account suspended"})


def dropping(request):
    return Response(fault="drop")


def not_json(request):
    return Response(headers=[("Content-Type", "text/html")], body="<p>campus network</p>")


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def report(text):
    print("  figures: " + text, flush=True)


class Instance:
    """An instance's process as procd runs it: its command in the root with
    procd's PATH and the instance's environment, each line of its stdout and
    stderr into the system log under the command's name and process id, as
    procd logs an instance whose stdout and stderr are on."""

    def __init__(self, root, record):
        self.record = record
        argv = ([CHROOT, root, "env", "-i", "PATH=" + PATH] + record.get("env", []) +
                record["command"])
        self.process = subprocess.Popen(argv, env=dict(PATH=PATH), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, errors="replace", start_new_session=True)
        self.ident = "%s[%d]" % (os.path.basename(record["command"][0]), self.process.pid)
        self.reader = threading.Thread(target=self._log, args=(root + "/var/log/messages",),
                                       daemon=True)
        self.reader.start()

    def _log(self, path):
        for line in self.process.stdout:
            with open(path, "a") as log:
                log.write("%s daemon.info %s: %s\n" % (time.strftime("%a %b %e %H:%M:%S %Y"),
                                                      self.ident, line.rstrip("\n")))

    def end(self):
        """Ends the process, with SIGTERM as procd does, and what it left."""
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.reader.join(timeout=10)
        self.process.stdout.close()


class Procd:
    """procd, as far as the init script needs it: the instances the stand-in
    (openwrt/procd.sh) recorded, each run as an Instance whose process id
    goes beside its record, where the stand-in ends it; started anew when
    its record is new, was changed (the stand-in then ended it) or, with
    respawn, when it ended."""

    def __init__(self, root):
        self.root = root
        self.dir = root + PROCD
        self.running = {}

    def records(self):
        """{SERVICE.INSTANCE: {parameter: [value...]}} of procd's instances."""
        found = {}
        for name in self._files():
            if not name.endswith((".pid", ".triggers")):
                found[name] = {row[0]: row[1:] for row in self._rows(name)}
        return found

    def triggers(self, service):
        return self._rows(service + ".triggers") if service + ".triggers" in self._files() else []

    def text(self):
        """All that procd was handed."""
        text = ""
        for name in self._files():
            with open(os.path.join(self.dir, name)) as f:
                text += f.read()
        return text

    def _files(self):
        return sorted(name for name in os.listdir(self.dir) if not name.startswith(".")) \
            if os.path.isdir(self.dir) else []

    def _rows(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return [shlex.split(line) for line in f if line.strip()]

    def sync(self):
        """Starts what procd would start now; returns the instances by name."""
        for name, record in self.records().items():
            instance = self.running.get(name)
            pid_file = os.path.join(self.dir, name + ".pid")
            if instance and os.path.exists(pid_file):
                if instance.process.poll() is None or "respawn" not in record:
                    continue
            if instance:
                instance.end()
            instance = self.running[name] = Instance(self.root, record)
            write(pid_file, "%d\n" % instance.process.pid)
        return dict(self.running)

    def clear(self):
        for instance in self.running.values():
            instance.end()
        self.running.clear()
        shutil.rmtree(self.dir, ignore_errors=True)


class Overlaps:
    """A gateway handler that counts how many requests it holds at once. It
    holds each a second; where two may come at once (`most`), until the
    second has come, as how soon it comes is up to the machine."""

    def __init__(self, most):
        self.changed = threading.Condition()
        self.now = self.most = 0
        self.hold = 1 if most == 1 else PATIENCE

    def __call__(self, request):
        with self.changed:
            self.now += 1
            self.most = max(self.most, self.now)
            self.changed.notify_all()
            self.changed.wait_for(lambda: self.most >= 2, self.hold)
            self.now -= 1
        return simulated_gateway(request)


class SignInCommand(OpenWrtRoot):
    """/etc/init.d/connect sign_in, the watch's sign-in command: its exit
    status, its line in the log, and the lock that keeps any two runs of the
    connector apart."""

    def test_its_exit_status_says_how_the_sign_in_went(self):
        for what, text, handler, status, log, sent in (
                ("accepted", on(), simulated_gateway, 0, [CONNECTED], ["open"]),
                ("a wrong password", on(password="wrong"), simulated_gateway, 77, [REFUSED],
                 ["open"]),
                ("another refusal", on(), refusing, 77, [about("account suspended")], ["open"]),
                ("no usable answer", on(), not_json, 75, [NO_ANSWER], ["open"]),
                ("out of reach", on(), dropping, 75, [OUT_OF_REACH], ["open"]),
                ("no user", on(user=None), simulated_gateway, 78, [UNCONFIGURED], []),
                ("empty password", on(password=""), simulated_gateway, 78, [UNCONFIGURED], []),
                ("disabled", on(enabled="0"), simulated_gateway, 78, [NOT_ENABLED], []),
                ("as shipped", shipped(), simulated_gateway, 78, [NOT_ENABLED], [])):
            with self.subTest(what):
                self.gateway.reset()
                self.gateway.handler = handler
                self.configure(text)
                self.clear_log()
                lines = self.init("sign_in", status)
                self.assertLines(lines, log)
                self.assertSentOnly(sent)

    def test_a_connector_that_does_not_run_is_no_usable_answer(self):
        self.configure(on())
        os.rename(self.root + "/usr/bin/connect", self.root + "/usr/bin/connect.away")
        try:
            lines = self.init("sign_in", 75)
        finally:
            os.rename(self.root + "/usr/bin/connect.away", self.root + "/usr/bin/connect")
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("/usr/bin/connect: not found", lines[0])
        self.assertSentOnly([])

    def test_no_two_runs_of_the_connector_at_once(self):
        # The last row runs the connector without the init script, and so
        # without the lock: there the gateway holds both at once.
        for what, runs, most in (
                ("two sign-ins", [SIGN_IN, SIGN_IN], 1),
                ("an ifup's start and the watch's sign-in", [IFUP, SIGN_IN], 1),
                ("a sign-in and the sign-out", [SIGN_IN, STOP], 1),
                ("two connectors, no lock", [CLOSE, CLOSE], 2)):
            with self.subTest(what):
                self.gateway.reset()
                self.gateway.handler = overlaps = Overlaps(most)
                self.configure(on())
                start = time.monotonic()
                processes = [subprocess.Popen([CHROOT, self.root] + argv,
                                              env=dict(PATH=PATH, **env),
                                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE, text=True)
                             for argv, env in runs]
                results = [p.communicate(timeout=PATIENCE) + (p.returncode,) for p in processes]
                took = time.monotonic() - start
                self.assertEqual([code for _, _, code in results], [0, 0], results)
                self.assertEqual(len(self.gateway.requests), 2)
                self.assertEqual(overlaps.most, most)
                if most == 1:
                    self.assertGreaterEqual(took, 2.0)
                self.log()  # no password in it
                report("%s: at most %d at the gateway at once, %.2f s" % (what, overlaps.most, took))


def secret(password):
    """/etc/config/connect_secret holding password."""
    return "config account 'main'\n\toption password %s\n" % uci_quote(password)


def as_root_only_sees(root, path):
    """Whether a user other than root can open path in the root for reading."""
    result = subprocess.run([CHROOT, "--userspec=65534:65534", root, "/bin/cat", path],
                            env=dict(PATH=PATH), stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=PATIENCE)
    return result.returncode != 0 and b"Permission denied" in result.stderr


class ProcessWatcher:
    """Reads every process's command line and environment, over and over,
    until stopped; what it found holding `secret` is kept."""

    def __init__(self, secret):
        self.secret = secret.encode()
        self.found = []
        self.passes = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.stopped.is_set():
            for pid in os.listdir("/proc"):
                if pid.isdigit():
                    self._read(pid)
            self.passes += 1

    def _read(self, pid):
        for part in ("cmdline", "environ"):
            try:
                with open("/proc/%s/%s" % (pid, part), "rb") as f:
                    shown = f.read()
            except OSError:
                continue
            if self.secret in shown:
                self.found.append((pid, part, shown))

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return self.found


class PasswordKept(OpenWrtRoot):
    """Where the password is and who sees it: in no process's arguments or
    environment while the init script signs in, taken from
    /etc/config/connect_secret before /etc/config/connect."""

    def setUp(self):
        super().setUp()
        self.addCleanup(self.keep_secret, shipped_secret())

    def keep_secret(self, text):
        write(self.root + "/etc/config/connect_secret", text)

    @unittest.skipIf(EMULATOR, "the init script is the same script in every package; how it "
                     "hands the password over is watched with the native connector")
    def test_no_process_shows_the_password_while_signing_in(self):
        runs = 0
        watcher = ProcessWatcher(PASSWORD)
        self.addCleanup(watcher.stop)
        for where in ("connect", "connect_secret"):
            self.keep_secret(secret(PASSWORD) if where == "connect_secret" else shipped_secret())
            self.configure(on(password=None if where == "connect_secret" else PASSWORD))
            for _ in range(5):
                self.gateway.reset()
                self.clear_log()
                self.assertEqual(self.init("sign_in"), [CONNECTED])
                self.assertSignedIn("free")
                self.clear_log()
                self.assertEqual(self.init("stop"), [DISCONNECTED])
                runs += 2
            self.assertEqual(watcher.found, [], "the password in " + where)
        watcher.stop()
        report("%d runs, every process's command line and environment read %d times over"
               % (runs, watcher.passes))

    def test_the_password_apart_comes_first(self):
        for what, text, kept, sent in (
                ("only apart", on(password=None), secret(PASSWORD), PASSWORD),
                ("apart and in the settings", on(password="older"), secret(PASSWORD), PASSWORD),
                ("apart empty: the settings' own", on(), shipped_secret(), PASSWORD),
                ("no file apart", on(), None, PASSWORD)):
            with self.subTest(what):
                self.gateway.reset()
                self.configure(text)
                if kept is None:
                    os.remove(self.root + "/etc/config/connect_secret")
                else:
                    self.keep_secret(kept)
                self.clear_log()
                self.assertEqual(self.init("sign_in"), [CONNECTED])
                self.assertEqual(self.only_request().form_value("password"), sent)
        with self.subTest("in neither"):
            self.gateway.reset()
            self.configure(on(password=None))
            self.keep_secret(shipped_secret())
            self.clear_log()
            self.assertEqual(self.init("sign_in", 78), [UNCONFIGURED])
            self.assertSentOnly([])

    def test_the_file_apart_is_for_root_only(self):
        mode = [m for _, path, m in package_files() if path == "/etc/config/connect_secret"]
        self.assertEqual(mode, [0o600])


# What the init script logs when the lock stops a run.
LOCK_HELD = about("another sign-in or sign-out held the lock for 30 s: not %s")
NOT_ROOTS = about("/var/run/connect is not a directory of root's alone: not %s")
RUN_DIR = "/var/run/connect"
LOCK_WAIT = 30


class Lock(OpenWrtRoot):
    """The lock that keeps runs apart: where only root can open it, and a
    wait for it that ends."""

    def setUp(self):
        super().setUp()
        self.configure(on())
        self.addCleanup(shutil.rmtree, self.root + RUN_DIR, ignore_errors=True)

    def hold(self, path, user=None):
        """A process in the root, as root or user, holding the lock on path
        until the test ends; returns once it holds it."""
        as_user = ["--userspec=%d:%d" % (user, user)] if user else []
        holder = subprocess.Popen([CHROOT] + as_user + [self.root, "/usr/bin/flock", path, "-c",
                                                     "echo held; exec sleep %d" % PATIENCE],
                                  env=dict(PATH=PATH), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True)
        self.addCleanup(holder.communicate)
        self.addCleanup(os.killpg, holder.pid, signal.SIGKILL)
        if holder.stdout.readline() != b"held\n":
            self.fail("no lock held: %r" % holder.communicate(timeout=PATIENCE)[1])
        return holder

    def test_no_other_user_can_hold_back_a_sign_in(self):
        os.chmod(self.root, 0o755)  # for the other user to find its programs
        self.addCleanup(os.chmod, self.root, 0o700)
        # The lock as earlier versions made it: a file anyone may open and lock.
        old = self.root + "/var/lock/connect.lock"
        write(old, "")
        os.chmod(old, 0o644)
        self.addCleanup(os.remove, old)
        self.hold("/var/lock/connect.lock", user=65534)
        self.assertEqual(self.init("sign_in"), [CONNECTED])
        self.assertSentOnly(["open"])
        info = os.lstat(self.root + RUN_DIR)
        self.assertEqual((stat.S_ISDIR(info.st_mode), stat.S_IMODE(info.st_mode), info.st_uid),
                         (True, 0o700, 0))
        self.assertTrue(as_root_only_sees(self.root, RUN_DIR + "/main.lock"))

    @unittest.skipIf(EMULATOR, "the lock is the same script in every package; its wait is "
                     "waited out with the native connector, not once a package")
    def test_a_lock_held_too_long_ends_the_wait_with_a_line_and_73(self):
        os.makedirs(self.root + RUN_DIR, mode=0o700)
        self.hold(RUN_DIR + "/main.lock")
        start = time.monotonic()
        runs = {action: subprocess.Popen([CHROOT, self.root, "/etc/init.d/connect", action],
                                         env=dict(PATH=PATH), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for action in ("sign_in", "stop")}
        results = {action: p.communicate(timeout=PATIENCE) + (p.returncode,)
                   for action, p in runs.items()}
        took = time.monotonic() - start
        self.assertEqual(results, {"sign_in": (b"", b"", 73), "stop": (b"", b"", 73)})
        self.assertGreaterEqual(took, LOCK_WAIT)
        self.assertCountEqual(self.log(), [LOCK_HELD % "signing in", LOCK_HELD % "signing out"])
        self.assertSentOnly([])
        report("a sign-in and a sign-out gave up on the held lock after %.1f s" % took)

    def test_a_lock_directory_not_as_made_sends_nothing_and_72(self):
        def owned_by_another(path):
            os.makedirs(path, mode=0o700)
            os.chown(path, 65534, 65534)

        def open_to_all(path):
            os.makedirs(path)
            os.chmod(path, 0o755)

        def a_link(path):
            os.makedirs(self.root + "/tmp/elsewhere", mode=0o700, exist_ok=True)
            os.symlink("/tmp/elsewhere", path)

        def a_file(path):
            write(path, "")
            os.chmod(path, 0o600)

        for make in (owned_by_another, open_to_all, a_link, a_file):
            with self.subTest(make.__name__):
                make(self.root + RUN_DIR)
                self.clear_log()
                self.assertEqual(self.init("sign_in", 72), [NOT_ROOTS % "signing in"])
                self.clear_log()
                self.assertEqual(self.init("stop", 72), [NOT_ROOTS % "signing out"])
                self.assertSentOnly([])
                if os.path.isdir(self.root + RUN_DIR) and not os.path.islink(self.root + RUN_DIR):
                    shutil.rmtree(self.root + RUN_DIR)
                else:
                    os.remove(self.root + RUN_DIR)


# Where the package puts the router scripts' library.
LIBRARY = "/lib/functions/connect.sh"
OTHER_USER = "20239999"
OTHER_PASSWORD = "Other s'e&c pw"


def section(kind, name, **options):
    """A section of a config file as uci writes it."""
    return config(**options).replace("config account 'main'", "config %s '%s'" % (kind, name))


class Library(OpenWrtRoot):
    """The router scripts' library sourced on its own, by BusyBox's ash in
    the root: it does nothing until called, and its functions read, check
    and sign in the account of the section they are given."""

    def setUp(self):
        super().setUp()
        self.addCleanup(write, self.root + "/etc/config/connect_secret", shipped_secret())
        # main as the tests have it; other with its password apart; third
        # with it in the settings, switched off and with no interface.
        self.configure(on() + "\n" +
                       section("account", "other", enabled="1", user=OTHER_USER,
                               interface="wwan", interval="30", **{"global": "1"}) + "\n" +
                       section("account", "third", enabled="0", user="third",
                               password="third pw"))
        write(self.root + "/etc/config/connect_secret",
              section("account", "other", password=OTHER_PASSWORD))

    def library(self, script, *args, status=0):
        """Runs script in the root once the library is sourced, its $1...
        args; it must end with status and say nothing on stderr. Returns
        what it printed."""
        result = subprocess.run([CHROOT, self.root, "/bin/sh", "-c",
                                 ". %s && %s" % (LIBRARY, script), "sh"] + list(args),
                                env=dict(PATH=PATH), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual((result.returncode, result.stderr), (status, ""), (script, args))
        return result.stdout

    def test_sourced_it_does_nothing_until_called(self):
        """As the hotplug hook sources it for every interface event."""
        shutil.rmtree(self.root + RUN_DIR, ignore_errors=True)
        self.assertEqual(self.library("type connect_sign_in connect_run >/dev/null"), "")
        self.assertFalse(os.path.lexists(self.root + RUN_DIR))
        self.assertEqual(self.log(), [])
        self.assertSentOnly([])

    def test_it_reads_the_account_of_the_section_given(self):
        for what, script, account, status, printed in (
                ("an option", 'connect_setting "$1" user', "other", 0, OTHER_USER + "\n"),
                ("an option not set", 'connect_setting "$1" global', "third", 1, ""),
                ("the password apart", 'connect_password "$1"', "other", 0,
                 OTHER_PASSWORD + "\n"),
                ("the password in the settings", 'connect_password "$1"', "third", 0,
                 "third pw\n"),
                ("main's password", 'connect_password "$1"', "main", 0, PASSWORD + "\n"),
                ("enabled", 'connect_enabled "$1"', "other", 0, ""),
                ("switched off", 'connect_enabled "$1"', "third", 1, ""),
                ("no such account", 'connect_enabled "$1"', "fourth", 1, ""),
                ("the interface", 'connect_interface "$1"', "other", 0, "wwan\n"),
                ("the interface unset: wan", 'connect_interface "$1"', "third", 0, "wan\n"),
                ("the watch's settings", 'connect_with_watch_settings "$1" echo', "other", 0,
                 "CONNECT_WATCH_INTERVAL=30\n"),
                ("no watch settings", 'connect_with_watch_settings "$1" echo', "third", 0,
                 "\n")):
            with self.subTest(what):
                self.assertEqual(self.library(script, account, status=status), printed)
        self.assertEqual(self.log(), [])

    def test_it_signs_in_the_account_of_the_section_given_or_refuses_as_the_init_script(self):
        self.assertEqual(self.library('connect_sign_in "$1"', "other"), "")
        self.assertEqual(self.log(), [about(SIGNED_IN, "other")])
        request = self.only_request()
        self.assertEqual((request.form_value("username"), request.form_value("password"),
                          request.form_value("iprange")), (OTHER_USER, OTHER_PASSWORD, "fee"))
        write(self.root + "/etc/config/connect_secret", shipped_secret())
        for account, line in (("third", about(NOT_ENABLED_TEXT, "third")),
                              ("fourth", about(NOT_ENABLED_TEXT, "fourth")),
                              ("other", about(UNCONFIGURED_TEXT, "other"))):
            with self.subTest(account):
                self.gateway.reset()
                self.clear_log()
                self.assertEqual(self.library('connect_sign_in "$1"', account, status=78), "")
                self.assertEqual(self.log(), [line])
                self.assertSentOnly([])


SECOND_USER = "20235678"
SECOND_PASSWORD = "Second s'e&c pw"
# The device of the second account's interface where only its name is
# seen (a stand-in connector's run), not the gateway.
SECOND_DEVICE = "eth9"


def two_accounts(**second):
    """/etc/config/connect with account main (the tests' own, on wan) and
    account second on wwan, with second's changes; its password apart."""
    options = dict(dict(enabled="1", user=SECOND_USER, interface="wwan"), **second)
    return on() + "\n" + section("account", "second", **options)


def two_secrets():
    return secret(PASSWORD) + "\n" + section("account", "second", password=SECOND_PASSWORD)


def sent_by(requests):
    """(cmd, username) of each request the gateway got."""
    return [(r.form_value("cmd"), r.form_value("username")) for r in requests]


class Accounts(OpenWrtRoot):
    """Several accounts: each signed in by its own interface's ifup, through
    its own device, under its own lock, within its own hours."""

    def setUp(self):
        super().setUp()
        self.addCleanup(write, self.root + "/etc/config/connect_secret", shipped_secret())
        write(self.root + "/etc/config/connect_secret", two_secrets())
        self.addCleanup(shutil.rmtree, self.root + RUN_DIR, ignore_errors=True)

    def test_an_ifup_signs_in_the_accounts_of_that_interface_only(self):
        self.configure(two_accounts())
        for interface, log, sent in (
                ("wan", [CONNECTED], [("open", USER)]),
                ("wwan", [about(SIGNED_IN, "second")], [("open", SECOND_USER)]),
                ("lan", [], [])):
            with self.subTest(interface):
                self.gateway.reset()
                self.clear_log()
                self.assertEqual(self.event("ifup", interface), log)
                self.assertEqual(sent_by(self.gateway.requests), sent)
        with self.subTest("two accounts of one interface"):
            self.configure(two_accounts(interface="wan"))
            self.gateway.reset()
            self.clear_log()
            self.assertEqual(self.event("ifup", "wan"), [CONNECTED, about(SIGNED_IN, "second")])
            self.assertEqual(sent_by(self.gateway.requests),
                             [("open", USER), ("open", SECOND_USER)])

    def test_each_account_runs_through_its_own_interfaces_device(self):
        interface_up(self.root, "wwan", SECOND_DEVICE)
        self.addCleanup(interface_up, self.root, "wwan")
        os.rename(self.root + "/usr/bin/connect", self.root + "/usr/bin/connect.real")
        self.addCleanup(os.rename, self.root + "/usr/bin/connect.real", self.root + "/usr/bin/connect")
        write_file(b'#!/bin/sh\necho "Connected! through $CONNECT_INTERFACE: $*"\n',
                   self.root + "/usr/bin/connect", 0o755)
        self.configure(two_accounts(**{"global": "1"}))
        self.assertEqual(self.init("start"),
                         [about("Connected! through %s: -u=%s" % (DEVICE, USER)),
                          about("Connected! through %s: -u=%s -g" % (SECOND_DEVICE, SECOND_USER),
                                "second")])
        self.clear_log()
        self.assertEqual(self.init("stop"),
                         [about("Connected! through %s: -c" % DEVICE),
                          about("Connected! through %s: -c" % SECOND_DEVICE, "second")])

    def test_an_interface_that_is_not_up_sends_nothing(self):
        self.configure(two_accounts())
        interface_down(self.root, "wwan")
        self.addCleanup(interface_up, self.root, "wwan")
        down = about("the interface wwan is not up: not %s", "second")
        self.assertEqual(self.run_in_root(["/etc/init.d/connect", "sign_in", "second"], 75),
                         [down % "signing in"])
        self.clear_log()
        self.assertEqual(self.init("stop"), [DISCONNECTED, down % "signing out"])
        self.assertSentOnly(["close"])

    def test_by_name_one_account_alone_and_without_a_name_only_when_there_is_one(self):
        self.configure(two_accounts())
        for what, argv, status, log, sent in (
                ("sign_in second", ["sign_in", "second"], 0, [about(SIGNED_IN, "second")],
                 [("open", SECOND_USER)]),
                ("stop second", ["stop", "second"], 0, [about("Disconnected!", "second")],
                 [("close", None)]),
                ("sign_out main", ["sign_out", "main"], 0, [DISCONNECTED], [("close", None)]),
                ("sign_in with two accounts", ["sign_in"], 78,
                 ["connect: several accounts in /etc/config/connect: name the one to sign in"], []),
                ("no such account", ["sign_in", "third"], 78,
                 [about(NOT_ENABLED_TEXT, "third")], []),
                ("a name no account has", ["sign_in", "../x"], 78,
                 ["connect: no account can be named ..?x"], [])):
            with self.subTest(what):
                self.gateway.reset()
                self.clear_log()
                self.assertEqual(self.run_in_root(["/etc/init.d/connect"] + argv, status), log)
                self.assertEqual(sent_by(self.gateway.requests), sent)
        self.assertFalse(os.path.exists(self.root + "/var/run/x.lock"))

    def test_each_account_has_its_own_lock(self):
        self.configure(two_accounts())
        os.makedirs(self.root + RUN_DIR, mode=0o700)
        holder = Lock.hold(self, RUN_DIR + "/main.lock")
        # main's lock held: second signs in as it is held.
        self.assertEqual(self.run_in_root(["/etc/init.d/connect", "sign_in", "second"]),
                         [about(SIGNED_IN, "second")])
        self.assertIsNone(holder.poll())
        self.assertTrue(as_root_only_sees(self.root, RUN_DIR + "/second.lock"))
        os.killpg(holder.pid, signal.SIGKILL)
        # Two accounts' sign-ins at once are at the gateway at once.
        self.gateway.reset()
        self.gateway.handler = overlaps = Overlaps(2)
        processes = [subprocess.Popen([CHROOT, self.root, "/etc/init.d/connect", "sign_in", name],
                                      env=dict(PATH=PATH), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                     for name in ("main", "second")]
        self.assertEqual([p.communicate(timeout=PATIENCE) + (p.returncode,) for p in processes],
                         [(b"", b"", 0)] * 2)
        self.assertEqual(overlaps.most, 2)

    def closed_now(self):
        """(hours that open two hours from now, as the log says when):
        the root's local time is UTC, as it has no zone."""
        opens = (int(time.time()) // 60 + 120) * 60
        at = time.strftime("%H:%M", time.gmtime(opens))
        return ("%s-%s" % (at, time.strftime("%H:%M", time.gmtime(opens + 3600))),
                time.strftime("%a %H:%M", time.gmtime(opens)))

    def test_outside_its_hours_an_account_is_not_signed_in_by_ifup_or_start(self):
        hours, opens = self.closed_now()
        self.configure(two_accounts(interface="wan", hours=hours))
        outside = about("outside its hours until %s: not signing in" % opens, "second")
        self.assertEqual(self.event("ifup", "wan"), [CONNECTED, outside])
        self.clear_log()
        self.assertEqual(self.init("start"), [CONNECTED, outside])
        self.assertEqual(sent_by(self.gateway.requests), [("open", USER)] * 2)
        # By hand, as the page's Sign in now does, it signs in all the same.
        self.gateway.reset()
        self.clear_log()
        self.assertEqual(self.run_in_root(["/etc/init.d/connect", "sign_in", "second"]),
                         [about(SIGNED_IN, "second")])
        self.assertEqual(sent_by(self.gateway.requests), [("open", SECOND_USER)])

    def test_malformed_hours_stop_that_account_alone(self):
        for hours in ("25:00-26:00", "Mon-Fri", "sometimes"):
            with self.subTest(hours):
                self.gateway.reset()
                self.configure(two_accounts(interface="wan", hours=hours))
                reason = self.library_reason(hours)
                self.clear_log()
                self.assertEqual(self.event("ifup", "wan"),
                                 [CONNECTED, about(reason + ": not signing in", "second")])
                self.assertEqual(sent_by(self.gateway.requests), [("open", USER)])

    def library_reason(self, hours):
        result = subprocess.run([CHROOT, self.root, "/bin/sh", "-c",
                                 '. %s && connect_check_hours "$1"' % LIBRARY, "sh", hours],
                                env=dict(PATH=PATH), capture_output=True, text=True,
                                timeout=PATIENCE)
        self.assertEqual(result.returncode, 1, hours)
        return result.stdout.rstrip("\n")


# The one account of versions before accounts, every option set, its
# password in the settings or apart.
LEGACY = ("config connect 'main'\n\toption enabled '1'\n\toption user '%s'\n"
          "\toption global '1'\n\toption interface 'wwan'\n\toption watch '1'\n"
          "\toption interval '30'\n\toption probe_url 'http://probe.connect.test/x'\n" % USER)
LEGACY_SECRET = "config secret 'main'\n\toption password %s\n" % uci_quote(PASSWORD)
DEFAULTS = "/etc/uci-defaults/50-connect"


class Migration(OpenWrtRoot):
    """The uci-defaults script turning the one account of older versions
    into account main, every setting kept."""

    def setUp(self):
        super().setUp()
        self.addCleanup(write, self.root + "/etc/config/connect_secret", shipped_secret())

    def uci_show(self, config):
        return subprocess.run([CHROOT, self.root, "uci", "-q", "show", config],
                              env=dict(PATH=PATH), capture_output=True, text=True,
                              timeout=PATIENCE).stdout

    def test_the_one_account_becomes_account_main_with_every_setting(self):
        apart = LEGACY
        inside = LEGACY + "\toption password %s\n" % uci_quote(PASSWORD)
        for what, text, kept in (("the password apart", apart, LEGACY_SECRET),
                                 ("the password in the settings", inside, shipped_secret())):
            with self.subTest(what):
                self.configure(text)
                write(self.root + "/etc/config/connect_secret", kept)
                before = self.uci_show("connect").replace("=connect\n", "=account\n")
                before = before.replace("connect.main.password=%s\n" % uci_quote(PASSWORD), "")
                self.run_in_root(["/bin/sh", "-c", ". " + DEFAULTS])
                after = (self.uci_show("connect"), self.uci_show("connect_secret"))
                self.assertEqual(after, (before, "connect_secret.main=account\n"
                                         "connect_secret.main.password=%s\n" % uci_quote(PASSWORD)))
                # Run again, it changes nothing.
                self.run_in_root(["/bin/sh", "-c", ". " + DEFAULTS])
                self.assertEqual((self.uci_show("connect"), self.uci_show("connect_secret")), after)
                self.gateway.reset()
                self.clear_log()
                self.assertEqual(self.init("sign_in"), [CONNECTED])
                request = self.only_request()
                self.assertEqual((request.form_value("username"), request.form_value("password"),
                                  request.form_value("iprange")), (USER, PASSWORD, "fee"))


# 20,000 lines of the gateway's text, as one run of the program prints it.
MANY_LINES = "x\n" * 20000


class GatewayTextInTheLog(OpenWrtRoot):
    """A hostile gateway's text: one entry for each run, quoted as the
    program quotes outside text, and a verdict that no line forges."""

    def test_what_the_gateway_says_is_one_entry_quoted(self):
        for what, text, entry in (
                ("a printable refusal, as it is", "account suspended", "account suspended"),
                ("terminal escapes", "\x1b]0;owned\x07\x1b[2Jwrong",
                 r'"\u001b]0;owned\a\u001b[2Jwrong"'),
                ("a success forged on a line of its own",
                 "wrong password\nConnected! Type: forged",
                 r'"wrong password\nConnected! Type: forged"'),
                ("other controls, quotes and backslashes",
                 'a\x00b\x7fc\u0085d\u202ee"f\\g\th\r\u2028',
                 r'"a\u0000b\u007fc\u0085d\u202ee\"f\\g\th\r\u2028"'),
                ("printable text beyond ASCII, as it is", "\u5bc6\u7801\u9519\u8bef \U0001f600",
                 "\u5bc6\u7801\u9519\u8bef \U0001f600")):
            with self.subTest(what):
                self.gateway.reset()
                self.gateway.handler = lambda request, text=text: json_response({"error": text})
                self.configure(on())
                self.clear_log()
                self.assertEqual(self.init("sign_in", 77), [about(entry)])
                self.assertSentOnly(["open"])

    def test_many_lines_are_one_entry_cut_short(self):
        self.gateway.handler = lambda request: json_response({"error": MANY_LINES})
        self.configure(on())
        (entry,) = self.init("sign_in", 77)
        shown = r"\n".join(["x"] * 20000)
        self.assertTrue(entry.startswith(about('"' + shown[:900])), entry[:1000])
        self.assertTrue(entry.endswith('"... (%d bytes)' % len(MANY_LINES)), entry[-100:])
        self.assertLess(len(entry), 1000)
        self.assertSentOnly(["open"])


class ConnectorOutputInTheLog(OpenWrtRoot):
    """What the init script makes of any output and exit status of the
    program, a stand-in for it printing them: bytes that are no UTF-8 too."""

    STAND_IN = "/usr/bin/connect"

    def setUp(self):
        super().setUp()
        self.configure(on())
        os.rename(self.root + self.STAND_IN, self.root + self.STAND_IN + ".real")
        self.addCleanup(os.rename, self.root + self.STAND_IN + ".real",
                        self.root + self.STAND_IN)
        self.addCleanup(os.remove, self.root + self.STAND_IN)

    def prints(self, output, status):
        write_file(b"#!/bin/sh\ncat /tmp/output\nexit %d\n" % status,
                   self.root + self.STAND_IN, 0o755)
        write_file(output, self.root + "/tmp/output", 0o644)

    def test_entry_and_verdict(self):
        connected = b"Connected! Type: international; IP: 10.0.0.7"
        for what, output, status, entry, verdict in (
                ("a success", connected + b"\n", 0, connected.decode(), 0),
                ("a success and an exit status", connected + b"\n", 1, connected.decode(), 75),
                ("a success with more after it", connected + b"\nmore\n", 0,
                 r'"Connected! Type: international; IP: 10.0.0.7\nmore"', 77),
                ("a success, then an escape", connected + b"\x1b[2J\n", 0,
                 r'"Connected! Type: international; IP: 10.0.0.7\u001b[2J"', 77),
                ("no newline at the end", connected, 0, connected.decode(), 0),
                ("out of reach", b"Post https://gw/: timed out\n", 0,
                 "Post https://gw/: timed out", 75),
                ("no usable answer", b"Incorrect server response!\n", 0,
                 "Incorrect server response!", 75),
                ("no usable answer, and more", b"Incorrect server response! No\n", 0,
                 "Incorrect server response! No", 77),
                ("nothing", b"", 0, "the connector printed nothing (exit status 0)", 75),
                ("nothing, ended by a signal", b"", 137,
                 "the connector printed nothing (exit status 137)", 75),
                ("bytes that are no UTF-8", b"\xff\xc3(\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80"
                 b"\xe2\x82\n", 0, r'"\xff\xc3(\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82"',
                 77),
                ("a C1 control as UTF-8", b"a\xc2\x9bb\n", 0, r'"a\u009bb"', 77)):
            with self.subTest(what):
                self.prints(output, status)
                self.clear_log()
                self.assertEqual(self.init("sign_in", verdict), [about(entry)])


class CaptiveRoot(OpenWrtRoot):
    """The root against a gateway whose accepted sign-in opens the session
    the probe host answers 204 for, procd's instances run by the test."""

    def setUp(self):
        super().setUp()
        self.probe = ProbeHost().start()
        self.addCleanup(self.probe.stop)
        self.gateway.handler = captive_gateway(self.probe)
        self.procd = Procd(self.root)
        self.procd.clear()
        self.addCleanup(self.procd.clear)


@unittest.skipIf(EMULATOR, "the watch is the same script in every package; it is run with "
                 "the native connector, which an emulator only slows")
class KeepSignedIn(CaptiveRoot):
    """The watch: what start hands procd, and the watch run from that as
    procd would run it."""

    def url(self):
        return self.probe.url(PROBE_HOST)

    def watching(self, **changes):
        """A config enabled with the test account and the watch on, probing
        the probe host by its name every second."""
        return on(**dict(dict(watch="1", interval="1", probe_url=self.url()), **changes))

    def expected_instance(self, text, env):
        instance = {"command": WATCH_COMMAND,
                    "env": ["CONNECT_WATCH_INTERFACE=" + DEVICE, "CONNECT_WATCH_ACCOUNT=main"] +
                    (env or []),
                    "file": ["/etc/config/connect", "/etc/config/connect_secret", md5(text),
                             md5(shipped_secret())],
                    "respawn": ["3600", "5", "5"], "term_timeout": ["20"], "stdout": ["1"],
                    "stderr": ["1"]}
        return instance

    def started(self, text):
        """ifup with the config text, procd running the watch; returns the
        watch once its first probe found the session on."""
        self.configure(text)
        self.assertEqual(self.event("ifup", "wan"), [CONNECTED])
        probes = len(self.probe.probes)
        watch = self.procd.sync()["connect.main"]
        self.wait_for_probes(probes + 1)
        self.wait_for_log(self.checking(watch))
        self.assertTrue(self.probe.online)
        return watch

    def wait_until(self, condition):
        deadline = time.monotonic() + PATIENCE
        while not condition():
            self.assertLess(time.monotonic(), deadline, self.log())
            time.sleep(0.05)

    def wait_for_probes(self, count):
        self.wait_until(lambda: len(self.probe.probes) >= count)

    def wait_for_log(self, line, count=1):
        self.wait_until(lambda: self.log().count(line) >= count)

    def assertEndedByProcd(self, watch):
        """The watch ended by the SIGTERM procd sends: it dies by it, or exits
        with the status a shell gives that."""
        self.assertIn(watch.process.wait(PATIENCE), (-signal.SIGTERM, 128 + signal.SIGTERM))

    def said(self, watch, text, account="main"):
        """A line of the watch's about the account, as procd logs it."""
        return "%s: connect-watch: account %s: %s" % (watch.ident, account, text)

    def checking(self, watch):
        return self.said(watch, "checking %s every 1 s" % self.url())

    def starting(self, watch):
        """What the watch says as it starts: that BusyBox's nc, its probe in
        the root, can't be bound to the account's device, and what it checks."""
        return [self.said(watch, UNBOUND), self.checking(watch)]

    def test_ifup_hands_procd_the_watch_when_it_is_on(self):
        url = self.url()
        env = ["CONNECT_WATCH_INTERVAL=1", "CONNECT_WATCH_URL=" + url]
        for what, text, handler, sent, log, watched, instance_env in (
                ("on", self.watching(), None, ["open"], [CONNECTED], True, env),
                ("on, a longer interval", self.watching(interval="300"), None, ["open"],
                 [CONNECTED], True, ["CONNECT_WATCH_INTERVAL=300", "CONNECT_WATCH_URL=" + url]),
                ("on, interval and URL unset: the watch's own", on(watch="1"), None, ["open"],
                 [CONNECTED], True, []),
                ("on, the gateway out of reach", self.watching(), dropping, ["open"],
                 [OUT_OF_REACH], True, env),
                ("off", self.watching(watch="0"), None, ["open"], [CONNECTED], False, None),
                ("no watch option", on(), None, ["open"], [CONNECTED], False, None),
                ("disabled", self.watching(enabled="0"), None, [], [], False, None),
                ("as shipped", shipped(), None, [], [], False, None),
                ("no account", self.watching(password=""), None, [], [UNCONFIGURED], False,
                 None),
                ("refused", self.watching(password="wrong"), None, ["open"], [REFUSED], False,
                 None)):
            with self.subTest(what):
                self.gateway.reset()
                self.gateway.handler = handler or captive_gateway(self.probe)
                self.procd.clear()
                self.configure(text)
                self.clear_log()
                lines = self.event("ifup", "wan")
                self.assertLines(lines, log)
                self.assertSentOnly(sent)
                expected = {"connect.main": self.expected_instance(text, instance_env)}
                self.assertEqual(self.procd.records(), expected if watched else {})
                self.assertEqual(self.procd.triggers("connect"), RELOAD_TRIGGERS)
                assert_not_shown([PASSWORD, "s'e&c"], self.procd.text())
        self.assertEqual(len(self.probe.probes), 0)  # start itself probes nothing

    def test_a_cut_session_is_healed_within_one_interval(self):
        watch = self.started(self.watching())
        healed = []
        for heals in range(1, 4):
            self.probe.cut()  # a whole interval before the next probe
            cut = time.monotonic()
            self.assertTrue(self.probe.wait_online(PATIENCE), self.log())
            healed.append(time.monotonic() - cut)
            self.wait_for_log(CONNECTED, count=heals + 1)
            self.wait_until(lambda: self.probe.probes[-1].online)  # and checked
        self.wait_for_probes(len(self.probe.probes) + 1)  # after the interval
        # A probe the session answered is followed by the interval, one it
        # did not by the sign-in at once: each cut healed by the first probe
        # after it, within one interval and a sign-in.
        assert_waits(self, self.gateway.requests.snapshot(), self.probe.probes.snapshot(),
                     lambda probe: (1.0, 0) if probe.online else (0, 1))
        self.assertSentOnly(["open"] * 4)
        self.assertTrue(all(r.form_value("password") == PASSWORD for r in self.gateway.requests))
        not_signed_in = self.said(watch, "not signed in (HTTP 302 from %s): signing in"
                                  % self.url())
        self.assertCountEqual(self.log(),
                              [CONNECTED] + self.starting(watch) + [not_signed_in, CONNECTED] * 3)
        # The probe asked the probe host by the name the root's /etc/hosts gives.
        for probe in self.probe.probes:
            self.assertTrue(probe.head.startswith(
                b"GET /generate_204 HTTP/1.1\r\nHost: %s:%d\r\n"
                % (PROBE_HOST.encode(), self.probe.port)), probe.head)
        self.assertIsNone(watch.process.poll())
        report("healed after a cut in %s s; the gateway saw %d sign-ins, the probe host %d probes"
               % (", ".join("%.2f" % h for h in healed), len(self.gateway.requests),
                  len(self.probe.probes)))

    def test_while_signed_in_the_gateway_gets_nothing(self):
        watch = self.started(self.watching())
        self.wait_for_probes(6)
        self.assertSentOnly(["open"])  # the ifup's
        self.assertEqual(self.log(), [CONNECTED] + self.starting(watch))
        probes = self.probe.probes.snapshot()
        assert_waits(self, [], probes, lambda probe: (1.0, 0))  # the config's interval
        times = [probe.at for probe in probes]
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertIsNone(watch.process.poll())
        report("%d probes %s s apart, nothing sent to the gateway after the ifup's sign-in"
               % (len(times), ", ".join("%.2f" % g for g in gaps)))

    def test_a_refusal_is_sent_once_and_waits_for_a_new_configuration(self):
        accepted = [PASSWORD]

        def account(request):
            if request.form_value("cmd") == "open" and request.form_value("password") != accepted[0]:
                return json_response({"error": "wrong password"})
            return simulated_gateway(request)
        self.gateway.handler = captive_gateway(self.probe, answer=account)
        first = self.started(self.watching())
        accepted[0] = NEW_PASSWORD  # changed elsewhere, and the session cut
        self.probe.cut()
        self.wait_for_log(self.said(first, "the gateway refused the sign-in: not signing in again"
                                           " until restarted or reconfigured"))
        probes = len(self.probe.probes)
        time.sleep(5)  # five intervals
        self.assertIsNone(first.process.poll())  # idle, not ended for procd to respawn
        self.assertEqual(len(self.probe.probes), probes)
        self.assertEqual([r.form_value("password") for r in self.gateway.requests],
                         [PASSWORD, PASSWORD])
        self.assertEqual(self.log().count(REFUSED), 1)

        # uci commit and reload_config: procd runs the reload trigger's action.
        self.configure(self.watching(password=NEW_PASSWORD))
        self.assertEqual(self.procd.triggers("connect"), RELOAD_TRIGGERS)
        self.clear_log()
        self.assertEqual(self.run_in_root(RELOAD_TRIGGER[2:]), [CONNECTED])
        second = self.procd.sync()["connect.main"]
        self.assertEndedByProcd(first)  # its file changed
        self.wait_for_probes(probes + 3)
        self.assertTrue(self.probe.online)
        self.assertEqual([r.form_value("password") for r in self.gateway.requests],
                         [PASSWORD, PASSWORD, NEW_PASSWORD])
        self.assertEqual(self.log(), [CONNECTED] + self.starting(second))
        report("the refused password sent %d time(s), nothing in 5 s of waiting; the new one"
               " signed in by the reload trigger, %d requests in all"
               % (len(self.gateway.requests) - 2, len(self.gateway.requests)))

    def test_save_and_apply_signs_in_again_only_for_a_new_account(self):
        self.addCleanup(write, self.root + "/etc/config/connect_secret", shipped_secret())
        watch = self.started(self.watching())
        sent = ["open"]
        for what, changes, kept, signs_in, watched in (
                ("the interval", dict(interval="2"), None, False, True),
                ("the probe URL", dict(interval="2", probe_url=self.probe.url("127.0.0.1")),
                 None, False, True),
                ("the password apart", dict(interval="2"), secret(NEW_PASSWORD), True, True),
                ("the user", dict(interval="2", user="20239999"), None, True, True),
                ("the range", dict(interval="2", user="20239999", global_="1"), None, True, True),
                ("the interface", dict(interval="2", user="20239999", global_="1",
                                       interface="wwan"), None, True, True),
                ("the watch off", dict(interval="2", user="20239999", global_="1",
                                       interface="wwan", watch="0"), None, False, False),
                ("nothing", dict(interval="2", user="20239999", global_="1", interface="wwan",
                                 watch="0"), None, False, False)):
            with self.subTest(what):
                self.configure(self.watching(**changes))
                if kept is not None:
                    write(self.root + "/etc/config/connect_secret", kept)
                self.clear_log()
                said = [line for line in self.run_in_root(RELOAD_TRIGGER[2:])
                        if line.startswith("connect: ")]  # not the watch's
                self.assertEqual(said, [CONNECTED] if signs_in else [])
                sent += ["open"] if signs_in else []
                self.assertSentOnly(sent)
                running = self.procd.sync()
                self.assertEqual(list(self.procd.records()), ["connect.main"] if watched else [])
                if watched:
                    watch = running["connect.main"]
                    self.assertIsNone(watch.process.poll())
        self.assertEqual([(r.form_value("username"), r.form_value("password"),
                           r.form_value("iprange")) for r in self.gateway.requests],
                         [(USER, PASSWORD, "free"), (USER, NEW_PASSWORD, "free"),
                          ("20239999", NEW_PASSWORD, "free"), ("20239999", NEW_PASSWORD, "fee"),
                          ("20239999", NEW_PASSWORD, "fee")])

    def test_another_ifup_keeps_the_watch_that_runs(self):
        watch = self.started(self.watching())
        self.assertEqual(self.event("ifup", "wan"), [CONNECTED] + self.starting(watch) + [CONNECTED])
        self.assertIs(self.procd.sync()["connect.main"], watch)  # procd keeps it: unchanged
        self.assertIsNone(watch.process.poll())
        self.assertSentOnly(["open", "open"])

    def test_stop_ends_the_watch_before_signing_out(self):
        def slow_close(request):
            # The session ends as the close comes in, its answer takes two
            # intervals: a watch still running would find it gone and sign
            # in again once the sign-out lets go of the lock.
            response = simulated_gateway(request)
            if request.form_value("cmd") == "close":
                response.delay = 2
            return response
        for action, sent, watched in (("stop", ["open", "close"], False),
                                      ("restart", ["open", "close", "open"], True)):
            with self.subTest(action):
                self.gateway.reset()
                self.gateway.handler = captive_gateway(self.probe, answer=slow_close)
                self.procd.clear()
                self.probe.cut()
                self.clear_log()
                first = self.started(self.watching())
                self.init(action)
                self.assertEndedByProcd(first)
                running = self.procd.sync()
                probes = len(self.probe.probes)
                time.sleep(3)  # three intervals
                self.assertSentOnly(sent)
                log = [CONNECTED] + self.starting(first) + [DISCONNECTED]
                if watched:
                    self.wait_for_log(self.checking(running["connect.main"]))
                    self.assertEqual(list(self.procd.records()), ["connect.main"])
                    self.assertIsNone(running["connect.main"].process.poll())
                    self.wait_for_probes(probes + 1)
                    self.assertTrue(self.probe.online)
                    log += [CONNECTED] + self.starting(running["connect.main"])
                else:
                    self.assertEqual(self.procd.records(), {})
                    self.assertEqual(len(self.probe.probes), probes)
                    self.assertFalse(self.probe.online)
                self.assertEqual(self.log(), log)


if __name__ == "__main__":
    unittest.main()
