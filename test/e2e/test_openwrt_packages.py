"""The OpenWrt packages of the fully static connectors, made as a release
makes them and checked, then each run in an empty root:

    CONNECT_STATIC_BUILDS=build-arm CONNECT_OPENWRT_PACKAGES=build-arm \\
    /usr/bin/python3 -m unittest -v test_openwrt_packages

CONNECT_STATIC_BUILDS is the folder of the static builds, static-TARGET
for armel, arm64, mips, mipsel, mips-24kc, mipsel-24kc and amd64, as
scripts/ci/arm static TARGET makes them: each binary at stage/bin/connect,
the gateway URL it posts to and the MIPS toolchain it was built with in its
CMakeCache.txt. Before the tests, scripts/package/ipk and
scripts/package/apk.py make every .ipk and .apk of each ARM and MIPS binary
into CONNECT_OPENWRT_PACKAGES/ipk and /apk, and leave them there (CI's
reproducibility check makes them again elsewhere and compares); without
CONNECT_OPENWRT_PACKAGES, into a temporary folder, removed after.

Each ipk must be a gzip'ed tar of debian-binary ("2.0"), data.tar.gz and
control.tar.gz in that order, its control naming the architecture its file
name gives, its data holding the binary as /usr/bin/connect, and its
control the preinst that refuses a core without MIPS16e if and only if the
binary is MIPS16e code; each apk must pass apk_package.py's checks of what
apk 3 takes. Then the first ipk and apk of each binary are unpacked into an
empty root and test_openwrt runs their scripts there, in a network
namespace of its own (run-in-netns), with their own binary under a
qemu-user as a CPU of the routers they are for: qemu-arm as an ARMv5TE
(arm926), qemu-aarch64 as a Cortex-A53, and the MIPS toolchain's
qemu-mips and qemu-mipsel (Debian 12's loops forever in a big-endian
program's interface listing) as a 24Kc for the MIPS16e binaries and a 4Kc,
without MIPS16e, for the MIPS32 ones; neither MIPS core has an FPU, and qemu
ends a program that executes an FPU instruction there with SIGILL, as
OpenWrt's kernel, which emulates none, does. The armel ipk and apk run
once more with the static amd64 connector in their binary's place. Each run
must pass, and skip none of its cases but those it leaves to the native
runs, saying that the script is the same in every package.

Skipped without CONNECT_STATIC_BUILDS (as under ctest); the runs in an
empty root are skipped where chroot can't be had (not root), and a run
whose qemu-user is not installed (scripts/setup/ensure-packages
qemu-user-static installs Debian's).
"""

import io
import os
import re
import shlex
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from apk_package import checks, read_package
from harness import PATIENCE, RUN_IN_NETNS

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
PACKAGING = os.path.join(HERE, "..", "..", "packaging", "openwrt")
STATIC_BUILDS = os.environ.get("CONNECT_STATIC_BUILDS")
PACKAGES_DIR = os.environ.get("CONNECT_OPENWRT_PACKAGES")
NO_SETTINGS = "CONNECT_STATIC_BUILDS names no folder of static builds"
# The static binaries packed for OpenWrt, in the order they are packed.
TARGETS = ("armel", "arm64", "mips", "mipsel", "mips-24kc", "mipsel-24kc")
IPK_MEMBERS = ["./debian-binary", "./data.tar.gz", "./control.tar.gz"]
# Each binary's packages in an empty root, under a qemu-user as a CPU:
# (target, qemu-user, CPU). A build with a toolchain of the project's own
# (the MIPS ones) runs under that toolchain's qemu-user; the others under
# Debian's.
EMULATED = (
    ("armel", "qemu-arm-static", "arm926"),
    ("arm64", "qemu-aarch64-static", "cortex-a53"),
    ("mipsel-24kc", "qemu-mipsel", "24Kc"),
    ("mips-24kc", "qemu-mips", "24Kc"),
    ("mipsel", "qemu-mipsel", "4Kc"),
    ("mips", "qemu-mips", "4Kc"),
)
# The cases test_openwrt leaves to its native runs say this in their reason:
# the watch, the lock's long wait, the watch over every process while the
# password is handed over (KeepSignedIn, Lock, PasswordKept).
NATIVE_ONLY = "is the same script in every package"
# What the runs in an empty root are given, each by itself: none comes from
# this module's own environment.
RUN_SETTINGS = ("CONNECT_BIN", "CONNECT_STATIC_BIN", "CONNECT_EMULATOR", "CONNECT_OPENWRT_IPK",
                "CONNECT_OPENWRT_APK", "CONNECT_E2E_NETNS", "GATEWAY_URL")
# A whole run of test_openwrt takes a minute or two on a busy machine; only
# one that hangs waits this out.
RUN_PATIENCE = 10 * PATIENCE
# The packages made, by target: {target: {"ipk": [path...], "apk": [path...]}};
# and the temporary folder they are in when CONNECT_OPENWRT_PACKAGES is unset.
PACKAGES = {}
MADE_IN = None


def setUpModule():
    global MADE_IN
    if not STATIC_BUILDS:
        return
    top = PACKAGES_DIR
    if not top:
        top = MADE_IN = tempfile.mkdtemp(prefix="connect-openwrt-packages-")
    try:
        for target in TARGETS:
            PACKAGES[target] = make_packages(static_binary(target), top)
            report_packages(target)
        report_listing(PACKAGES["armel"]["ipk"][0], PACKAGES["armel"]["apk"][0])
    except Exception:
        tearDownModule()  # which unittest skips when this fails
        raise


def tearDownModule():
    if MADE_IN:
        shutil.rmtree(MADE_IN)


def build(target):
    return os.path.join(STATIC_BUILDS, "static-" + target)


def static_binary(target):
    """The static binary for target, which the static build step must have made."""
    binary = os.path.join(build(target), "stage", "bin", "connect")
    if not os.access(binary, os.X_OK):
        raise FileNotFoundError("no static %s binary at %s (scripts/ci/arm static %s builds it)"
                                % (target, binary, target))
    return binary


def cmake_cache_value(build_dir, name):
    """The value of name in the build's CMakeCache.txt, or "" if not set."""
    pattern = re.compile(r"^%s:[A-Z]*=(.*)$" % re.escape(name))
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            found = pattern.match(line.rstrip("\n"))
            if found:
                return found.group(1)
    return ""


def gateway_url(target):
    """The gateway endpoint the target's binary posts to."""
    return cmake_cache_value(build(target), "GATEWAY_URL")


def qemu_user(target, name):
    """The qemu-user called name that runs the target's binary: its own
    toolchain's (scripts/static/toolchain) when it has one, else Debian's."""
    toolchain = cmake_cache_value(build(target), "CONNECT_TOOLCHAIN")
    return os.path.join(toolchain, "bin", name) if toolchain else shutil.which(name)


def make_packages(binary, top):
    """Every ipk and apk of binary, made into top/ipk and top/apk:
    {"ipk": [path...], "apk": [path...]} in the order their tools give."""
    tools = {"ipk": [os.path.join(SCRIPTS, "package", "ipk")],
             "apk": ["/usr/bin/python3", os.path.join(SCRIPTS, "package", "apk.py")]}
    made = {}
    for kind, tool in tools.items():
        done = subprocess.run(tool + [binary, os.path.join(top, kind)], capture_output=True,
                              text=True, timeout=PATIENCE)
        if done.returncode != 0 or not done.stdout.split():
            raise RuntimeError("%s %s made no package (%d): %s"
                               % (os.path.basename(tool[-1]), binary, done.returncode,
                                  done.stderr))
        made[kind] = done.stdout.split()
    return made


def package_arch(path, suffix):
    """The architecture in a package's file name, connect_VERSION_ARCH.suffix
    (the version holds no _)."""
    return os.path.basename(path)[len("connect_"):-len(suffix)].split("_", 1)[1]


def report(text):
    print(text, flush=True)


def report_packages(target):
    ipks, apks = PACKAGES[target]["ipk"], PACKAGES[target]["apk"]
    report("%d ipk and %d apk packages of the %s binary; %s, %d bytes; %s, %d bytes"
           % (len(ipks), len(apks), target, os.path.basename(ipks[0]),
              os.path.getsize(ipks[0]), os.path.basename(apks[0]), os.path.getsize(apks[0])))


def report_listing(ipk, apk):
    """What one ipk's data and control hold, and apk_package.py's lines for
    one apk, for the log."""
    with tarfile.open(ipk, "r:gz") as outer:
        for member in ("./data.tar.gz", "./control.tar.gz"):
            with tarfile.open(fileobj=outer.extractfile(member), mode="r:gz") as inner:
                inner.list(verbose=True)
    for line in apk_check_lines(apk, static_binary("armel")):
        report(line)


def apk_check_lines(path, binary):
    """apk_package.py's line for each of its checks of the apk, as it prints
    them; "FAILED" starts that of a check that failed."""
    return ["%s: %s: %s" % ("ok" if ok else "FAILED", name, detail)
            for ok, name, detail in checks(read_package(path), binary,
                                           package_arch(path, ".apk"))]


def readelf_says_mips16(binary):
    """Whether GNU readelf names the header's MIPS16e flag."""
    header = subprocess.run(["readelf", "-h", binary], capture_output=True, text=True,
                            check=True).stdout
    return re.search(r"Flags:.*, mips16", header) is not None


def ipk_parts(path):
    """(names of the ipk's members in their order, {member name: content})."""
    with tarfile.open(path, "r:gz") as ipk:
        names = ipk.getnames()
        contents = {name: ipk.extractfile(name).read() for name in names
                    if ipk.getmember(name).isfile()}
    return names, contents


def member(archive, name):
    """The content of name in a gzip'ed tar given as bytes, or None."""
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as tar:
        try:
            return tar.extractfile(name).read()
        except KeyError:
            return None


def read(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipUnless(STATIC_BUILDS, NO_SETTINGS)
class PackagesAsMade(unittest.TestCase):
    def test_each_ipk_holds_its_parts_for_its_architecture(self):
        for target in TARGETS:
            binary = static_binary(target)
            for path in PACKAGES[target]["ipk"]:
                with self.subTest(os.path.basename(path)):
                    self.assert_ipk_of(path, binary)

    def assert_ipk_of(self, path, binary):
        names, contents = ipk_parts(path)
        self.assertEqual(names, IPK_MEMBERS)
        self.assertEqual(contents["./debian-binary"], b"2.0\n")
        control = member(contents["./control.tar.gz"], "./control").decode()
        self.assertIn("Architecture: %s" % package_arch(path, ".ipk"), control.splitlines())
        self.assertTrue(member(contents["./data.tar.gz"], "./usr/bin/connect") == read(binary),
                        "/usr/bin/connect is not " + binary)
        preinst = member(contents["./control.tar.gz"], "./preinst")
        refuses = preinst == read(os.path.join(PACKAGING, "preinst-mips16"))
        mips16 = readelf_says_mips16(binary)
        self.assertEqual(refuses, mips16, "the preinst refusing a core without MIPS16e: %s; "
                         "%s is MIPS16e code: %s" % (refuses, binary, mips16))

    def test_each_apk_is_as_apk_3_reads_it(self):
        for target in TARGETS:
            binary = static_binary(target)
            for path in PACKAGES[target]["apk"]:
                with self.subTest(os.path.basename(path)):
                    lines = apk_check_lines(path, binary)
                    self.assertFalse([line for line in lines if line.startswith("FAILED")],
                                     "\n".join(lines))


def why_no_empty_root():
    """Why the packages can't be run in an empty root here, or None."""
    if not STATIC_BUILDS:
        return NO_SETTINGS
    if os.geteuid() != 0:
        return "chroot needs root"
    return None


@unittest.skipIf(why_no_empty_root(), why_no_empty_root())
class PackagesInAnEmptyRoot(unittest.TestCase):
    def test_each_binary_under_qemu_as_a_cpu_of_its_routers(self):
        for target, name, cpu in EMULATED:
            qemu = qemu_user(target, name)
            for path in (PACKAGES[target]["ipk"][0], PACKAGES[target]["apk"][0]):
                with self.subTest(os.path.basename(path), cpu=cpu):
                    if not qemu or not os.access(qemu, os.X_OK):
                        self.skipTest("no %s (Debian's: scripts/setup/ensure-packages "
                                      "qemu-user-static; the MIPS toolchain's: "
                                      "scripts/static/toolchain)" % (qemu or name))
                    self.assert_runs(
                        "%s in an empty root, its binary under %s as %s"
                        % (os.path.basename(path), os.path.basename(qemu), cpu),
                        target, path, CONNECT_EMULATOR=shlex.join([qemu, "-cpu", cpu]))

    def test_the_armel_packages_with_the_static_amd64_binary(self):
        amd64 = static_binary("amd64")
        for path in (PACKAGES["armel"]["ipk"][0], PACKAGES["armel"]["apk"][0]):
            with self.subTest(os.path.basename(path)):
                self.assert_runs("%s in an empty root, with the static amd64 binary"
                                 % os.path.basename(path), "amd64", path,
                                 CONNECT_STATIC_BIN=amd64)

    def assert_runs(self, title, target, path, **settings):
        """test_openwrt run with the package at path, target's gateway URL
        and settings must pass, skipping only what it leaves to native runs."""
        report("\n== " + title)
        done = run_openwrt_tests(target, path, **settings)
        report(done.stdout)
        self.assertEqual(done.returncode, 0, "test_openwrt failed: " + title)
        skipped = [line for line in done.stdout.splitlines()
                   if "... skipped" in line and NATIVE_ONLY not in line]
        if skipped:
            self.fail("the empty-root tests were skipped: %s:\n%s" % (title, "\n".join(skipped)))


def run_openwrt_tests(target, path, **settings):
    """test_openwrt, with the package at path unpacked in its empty root, in
    a network namespace of its own where target's gateway URL is reached."""
    kind = "IPK" if path.endswith(".ipk") else "APK"
    env = {name: value for name, value in os.environ.items() if name not in RUN_SETTINGS}
    env.update(settings, PYTHONDONTWRITEBYTECODE="1", GATEWAY_URL=gateway_url(target))
    env["CONNECT_OPENWRT_" + kind] = path
    return subprocess.run([RUN_IN_NETNS, "/usr/bin/python3", "-m", "unittest", "-v",
                           "test_openwrt"], cwd=HERE, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=RUN_PATIENCE)


if __name__ == "__main__":
    unittest.main()
