"""The OpenWrt package's scripts, run by BusyBox's ash in an empty root that
holds the package's files, the connector, BusyBox and stand-ins for what
OpenWrt itself provides (uci, rc.common, procd's functions, hotplug-call,
logger), against the test gateway: interface events and the init script's
actions, what they send and what they log.

The package's files are unpacked from the .ipk $CONNECT_OPENWRT_IPK, as opkg
does, or the .apk $CONNECT_OPENWRT_APK, as apk does, else laid out from
packaging/openwrt; its scripts are run as that package manager runs them. The connector is
$CONNECT_STATIC_BIN, else $CONNECT_BIN, else the package's own; a dynamically
linked one is copied with the libraries it needs. One for another machine
runs under $CONNECT_EMULATOR (qemu-user and its options), copied into the
root too. Needs root (chroot) and the private network namespace of
run-in-netns.
"""

import os
import shlex
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest

from apk_package import read_package
from endpoint import HOST
from gateway import json_response
from gateway_case import GatewayCase, assert_not_shown
from harness import netns_available

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "..", "..", "packaging", "openwrt")
STAND_INS = os.path.join(HERE, "openwrt")
BUSYBOX = shutil.which("busybox") or "/bin/busybox"
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"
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
                  "rc.common": ("/etc/rc.common", 0o755),
                  "procd.sh": ("/lib/functions/procd.sh", 0o644),
                  "hotplug-call": ("/sbin/hotplug-call", 0o755)}
USER = "20231234"
PASSWORD = "Zq7 s'e&c\"ret =-p"
CONNECTED = "connect: Connected! Type: international; IP: 10.0.0.7; Connections: 2; Balance: 12.50 RMB"
UNCONFIGURED = "connect: no user or password in /etc/config/connect: not signing in"


def why_not_runnable():
    """Why the empty root can't be made or entered here, or None."""
    if os.geteuid() != 0:
        return "chroot needs root"
    if not netns_available():
        return "needs the gateway on 127.0.0.1:443 in run-in-netns's private network namespace"
    if not os.path.exists(BUSYBOX):
        return "no busybox (scripts/ci-openwrt installs busybox-static)"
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
    """/etc/config/connect with the given options of section main."""
    lines = ["config connect 'main'"]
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


def write_file(content, target, mode):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(content)
    os.chmod(target, mode)


def make_root(root, pki):
    """An OpenWrt-like root: BusyBox for every command, the stand-ins, the
    package's files, the connector, and what the connector reads."""
    install_program(BUSYBOX, root, "/bin/busybox")
    applets = subprocess.run([BUSYBOX, "--list"], capture_output=True, text=True).stdout.split()
    for applet in set(applets) - set(STAND_IN_PATHS) - {"busybox"}:
        os.symlink("busybox", os.path.join(root, "bin", applet))
    for name, (path, mode) in STAND_IN_PATHS.items():
        install(os.path.join(STAND_INS, name), root, path, mode)
    install_package(root)
    if BINARY:
        if os.environ.get("CONNECT_STATIC_BIN") and interpreter(BINARY):
            raise AssertionError("CONNECT_STATIC_BIN %s is linked dynamically" % BINARY)
        install_program(BINARY, root, "/usr/bin/connect")
    if EMULATOR:
        run_emulated(root, "/usr/bin/connect")
    install(pki.ca, root, "/etc/ssl/certs/ca-certificates.crt", 0o644)
    write(root + "/etc/hosts", "127.0.0.1 localhost\n127.0.0.1 %s\n" % HOST)
    if BINARY and libraries(BINARY):  # a glibc program finds names through NSS
        write(root + "/etc/nsswitch.conf", "hosts: files\n")
    for directory in ("/tmp", "/var/log", "/var/lock", "/dev", "/etc/rc.d"):
        os.makedirs(root + directory, exist_ok=True)
    os.mknod(root + "/dev/null", 0o20666, os.makedev(1, 3))
    os.chmod(root + "/dev/null", 0o666)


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

    def run_in_root(self, argv, **env):
        """Runs argv in the root with a clean environment plus env; it must
        exit 0 and print nothing. Returns the log's lines, which never hold
        the password."""
        result = subprocess.run([CHROOT, self.root] + argv, env=dict(PATH=PATH, **env),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=40)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""), argv)
        with open(self.root + "/var/log/messages") as log:
            lines = log.read()
        assert_not_shown([PASSWORD, "s'e&c"], lines)
        return lines.splitlines()

    def event(self, action, interface):
        """An interface event, as netifd has procd run it."""
        return self.run_in_root(["/sbin/hotplug-call", "iface"], ACTION=action,
                                INTERFACE=interface, DEVICE="eth1")

    def init(self, action):
        return self.run_in_root(["/etc/init.d/connect", action])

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
        self.assertEqual(self.event("ifup", "wan"), ["connect: account suspended"])
        self.assertSentOnly(["open"])


class InitScript(OpenWrtRoot):
    def test_start_signs_in_and_stop_signs_out(self):
        self.configure(on(global_="1"))
        self.assertEqual(self.init("start"), [CONNECTED])
        self.assertSignedIn("fee")
        self.assertEqual(self.init("stop"), [CONNECTED, "connect: Disconnected!"])
        self.assertSentOnly(["open", "close"])

    def test_restart_signs_out_and_in_again(self):
        self.configure(on())
        self.assertEqual(self.init("restart"), ["connect: Disconnected!", CONNECTED])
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
    def rc_d(self):
        return sorted(os.listdir(self.root + "/etc/rc.d"))

    def test_the_config_holding_the_password_is_for_root_only(self):
        self.assertEqual(stat.S_IMODE(self.config_mode), 0o600)

    def run_script(self, step):
        """The package's script for step, as its package manager runs it (an
        upgrade with the new and the old version)."""
        versions = ["1.2-r1", "1.2-r1"] if APK and step == "upgrade" else []
        return self.run_in_root([script_path(step)] + versions)

    def test_installing_orders_a_sign_out_at_shutdown_and_removing_signs_out(self):
        self.configure(on())
        self.assertEqual(self.run_script("install"), [])
        self.assertEqual(self.rc_d(), ["K10connect", "S99connect"])
        self.assertEqual(self.run_in_root(["/etc/rc.d/S99connect", "boot"]), [])
        self.assertEqual(self.run_in_root(["/etc/rc.d/K10connect", "shutdown"]),
                         ["connect: Disconnected!"])
        self.assertSentOnly(["close"])
        self.assertEqual(self.run_script("remove"), ["connect: Disconnected!"] * 2)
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
            with open(self.root + "/etc/config/connect.apk-new") as f:
                self.assertEqual(f.read(), shipped())
        self.assertEqual(self.run_script("upgrade"), [])
        self.assertEqual(self.rc_d(), ["K10connect", "S99connect"])
        with open(self.root + "/etc/config/connect") as f:
            self.assertEqual(f.read(), on())
        self.assertSentOnly([])
        self.run_script("remove")
        if os.path.exists(self.root + "/etc/config/connect.apk-new"):
            os.remove(self.root + "/etc/config/connect.apk-new")

    def test_an_upgrade_under_apk_leaves_a_disabled_service_out(self):
        self.configure(shipped())
        self.run_script("install")
        self.assertEqual(self.init("disable"), [])
        self.assertEqual(self.run_script("upgrade"), [])
        # opkg runs the new postinst, which enables; apk its upgrade script alone.
        self.assertEqual(self.rc_d(), [] if APK else ["K10connect", "S99connect"])
        self.run_script("remove")


if __name__ == "__main__":
    unittest.main()
