"""What the tests of the release's scripts (test_feeds, test_release) make
their feeds and releases of, without the hours the real parts take to build:

- static_binary(TARGET): an executable of TARGET's machine, byte order and
  MIPS16e flag that needs no loader and no library, as scripts/static/build
  makes; scripts/package/ipk and scripts/package/apk.py read only its ELF header
  and program headers, and the feeds only the packages they make of it.
- debian_package(PATH, VERSION, ARCH): a package of connect, made by
  dpkg-deb, of the version and architecture given; scripts/publish/apt-feed reads
  only its control fields and its bytes.
- release_keys(DIR): a key set made by scripts/publish/release-keys itself.
- missing(PACKAGE...): those of Debian's packages the scripts install
  (scripts/setup/ensure-packages) that are not installed: with any of them
  missing, the scripts would reach for the network, so the tests skip.
"""

import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.normpath(os.path.join(HERE, "..", "..", "scripts"))

# e_machine, 64-bit, big-endian and e_flags of each target's binary: ARM's
# EABI version 5, MIPS's o32 with MIPS16e (0x04000000) for the -24kc ones.
TARGETS = {
    "armel": (40, False, False, 0x05000000),
    "arm64": (183, True, False, 0),
    "mips": (8, False, True, 0x50001007),
    "mipsel": (8, False, False, 0x50001007),
    "mips-24kc": (8, False, True, 0x54001007),
    "mipsel-24kc": (8, False, False, 0x54001007),
    "amd64": (62, True, False, 0),
}
PT_LOAD = 1
ET_EXEC = 2


def static_binary(target):
    """An ELF executable of one loadable segment, for TARGET's machine."""
    machine, wide, big, flags = TARGETS[target]
    order = ">" if big else "<"
    ident = b"\x7fELF" + bytes([2 if wide else 1, 2 if big else 1, 1]) + bytes(9)
    code = b"\0" * 4
    if wide:
        header_size, segment_size = 64, 56
        size = header_size + segment_size + len(code)
        header = ident + struct.pack(order + "HHIQQQIHHHHHH", ET_EXEC, machine, 1,
                                     0x400000 + size - len(code), header_size, 0, flags,
                                     header_size, segment_size, 1, 64, 0, 0)
        segment = struct.pack(order + "IIQQQQQQ", PT_LOAD, 5, 0, 0x400000, 0x400000, size, size,
                              0x1000)
    else:
        header_size, segment_size = 52, 32
        size = header_size + segment_size + len(code)
        header = ident + struct.pack(order + "HHIIIIIHHHHHH", ET_EXEC, machine, 1,
                                     0x10000 + size - len(code), header_size, 0, flags,
                                     header_size, segment_size, 1, 40, 0, 0)
        segment = struct.pack(order + "IIIIIIII", PT_LOAD, 0, 0x10000, 0x10000, size, size, 5,
                              0x1000)
    return header + segment + code


def write_static_binary(path, target):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(static_binary(target))
    os.chmod(path, 0o755)
    return path


def debian_package(path, version, arch, note="stand-in"):
    """Makes PATH a Debian package of connect VERSION for ARCH, holding one
    file of the note; returns PATH."""
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, "DEBIAN"))
        with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
            f.write("Package: connect\nVersion: %s\nArchitecture: %s\n"
                    "Maintainer: connect <connect@example.org>\n"
                    "Description: the connector, %s\n" % (version, arch, note))
        os.makedirs(os.path.join(tree, "usr", "share", "connect"))
        with open(os.path.join(tree, "usr", "share", "connect", "note"), "w") as f:
            f.write(note + "\n")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", tree, path],
                       check=True, capture_output=True)
    return path


def release_keys(keydir):
    subprocess.run([os.path.join(SCRIPTS, "publish", "release-keys"), keydir], check=True,
                   capture_output=True)
    return keydir


def missing(*packages):
    """Those of Debian's packages named that are not installed."""
    def installed(package):
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                                capture_output=True, text=True)
        return status.returncode == 0 and status.stdout.endswith("ok installed")
    return [package for package in packages if not installed(package)]


# What the feeds' scripts install when it is missing.
FEED_PACKAGES = ("gnupg", "signify-openbsd", "openssl", "apt-utils", "xz-utils",
                 "binutils")
