#!/usr/bin/python3
"""package/apk.py BINARY [OUTDIR [ARCH...]]
package/apk.py --luci [OUTDIR]

Makes OpenWrt packages for apk (OpenWrt 25.12 and later) of the fully static
connector BINARY (scripts/static/build armel, arm64, mips, mipsel, mips-24kc or
mipsel-24kc) and packaging/openwrt/, one per ARCH, into OUTDIR (default
build-apk/), and prints their paths: OUTDIR/connect_1.2-r1_ARCH.apk. Install one with
    apk add --allow-untrusted ./connect_1.2-r1_ARCH.apk

Written here, as package/ipk writes the ipk, because no tool makes this package
without OpenWrt's SDK or apk-tools itself. The format is apk-tools' v2 package,
which apk 3 still installs: gzip streams one after another, the control
stream (a tar of .PKGINFO and the scripts, without tar's end-of-archive
blocks) and the data stream (a whole tar of the files, each regular file's
SHA-1 in a pax record, APK-TOOLS.checksum.SHA1, which apk 3 requires), the
SHA-256 of the data stream as stored named in .PKGINFO's datahash. No
signature stream: an unsigned package needs --allow-untrusted, as an ipk
from outside a feed does. The same input gives the same bytes.

apk installs a package only for the router's architecture (/etc/apk/arch);
"noarch" would let routers of other machines take a binary they can't run,
so the files are packed under each OpenWrt architecture name the binary runs
on: 32-bit ARM from ARMv5TE on for armel, the 64-bit ARM names for arm64, the
24Kc, 34Kc and 74Kc names of the binary's byte order for the MIPS binaries with
MIPS16e code (mips-24kc, mipsel-24kc: those cores all have it) and the other
32-bit MIPS names for the MIPS32 ones (mips, mipsel), as package/ipk does.

With --luci it makes luci-app-connect, the router's web page for the
connector (linux/luci/), for every router: architecture "noarch".
"""

import gzip
import hashlib
import io
import os
import re
import struct
import subprocess
import sys
import tarfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGING = os.path.join(TOP, "packaging", "openwrt")
LUCI = os.path.join(TOP, "linux", "luci")
ARM_ARCHS = (
    "arm_arm926ej-s", "arm_xscale", "arm_arm1176jzf-s_vfp", "arm_mpcore",
    "arm_cortex-a5_vfpv4", "arm_cortex-a7", "arm_cortex-a7_vfpv4", "arm_cortex-a7_neon-vfpv4",
    "arm_cortex-a8_vfpv3", "arm_cortex-a9", "arm_cortex-a9_neon", "arm_cortex-a9_vfpv3-d16",
    "arm_cortex-a15_neon-vfpv4",
)
AARCH64_ARCHS = ("aarch64_cortex-a53", "aarch64_cortex-a72", "aarch64_cortex-a76",
                 "aarch64_generic")
# ath79, lantiq xrx200/xway, realtek rtl839x/rtl930x/rtl931x, malta (24kc);
# econet en751221 (34kc, from 25.12 on).
MIPS16_ARCHS = ("mips_24kc", "mips_34kc")
# realtek rtl838x (4kec); bcm63xx, bmips, ath25, lantiq ase (mips32).
MIPS_ARCHS = ("mips_4kec", "mips_mips32")
# ramips mt7620/mt7621/mt76x8/rt288x/rt305x, pistachio, malta, econet en7528
# (24kc); ramips rt3883, bcm47xx mips74k (74kc).
MIPSEL16_ARCHS = ("mipsel_24kc", "mipsel_74kc")
# bcm47xx generic and legacy (mips32).
MIPSEL_ARCHS = ("mipsel_mips32",)
ARCHS = {"arm": ARM_ARCHS, "aarch64": AARCH64_ARCHS, "mips": MIPS_ARCHS,
         "mipsel": MIPSEL_ARCHS, "mips-mips16": MIPS16_ARCHS, "mipsel-mips16": MIPSEL16_ARCHS}
# The ELF header's flag of MIPS16e code.
EF_MIPS_ARCH_ASE_M16 = 0x04000000
# The package's scripts, by the name apk runs them under: the ipk's, so that
# both formats do the same. An upgrade runs the new package's upgrade pair
# alone, no script of the old one: postinst tells the two by their arguments.
SCRIPTS = ((".post-install", "postinst"), (".post-upgrade", "postinst"),
           (".pre-deinstall", "prerm"))
# A MIPS16e connector's package refuses a core without MIPS16e.
MIPS16_SCRIPTS = ((".pre-install", "preinst-mips16"),)
DESCRIPTION = ("Signs the router in to the campus network's IP gateway whenever the WAN "
               "comes up, with the account in /etc/config/connect, and out again when stopped.")
# The web page's one script drops LuCI's caches and has rpcd read its
# plugins again, after an install, an upgrade and a removal alike.
LUCI_SCRIPTS = ((".post-install", "postinst"), (".post-upgrade", "postinst"),
                (".post-deinstall", "postinst"))
LUCI_DESCRIPTION = ("The campus gateway connector on the router's web page: the account in "
                    "/etc/config/connect, whether the router is signed in, sign-in and sign-out, "
                    "the log.")


def fail(message):
    print("package/apk.py: " + message, file=sys.stderr)
    sys.exit(1)


def static_machine(path):
    """'arm', 'aarch64', 'mips' (big-endian) or 'mipsel' for a fully static
    ELF executable of that kind (no program interpreter, no dynamic
    section), 'mips-mips16' or 'mipsel-mips16' for a MIPS one with MIPS16e
    code, else None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[5] not in (1, 2):
        return None
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    machine = struct.unpack_from(order + "H", data, 18)[0]
    if wide:
        phoff, = struct.unpack_from(order + "Q", data, 32)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 54)
    else:
        phoff, = struct.unpack_from(order + "I", data, 28)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 42)
    for i in range(phnum):
        kind, = struct.unpack_from(order + "I", data, phoff + i * phentsize)
        if kind in (2, 3):  # PT_DYNAMIC, PT_INTERP
            return None
    kind = {(False, "<", 40): "arm", (True, "<", 183): "aarch64", (False, ">", 8): "mips",
            (False, "<", 8): "mipsel"}.get((wide, order, machine))
    if kind in ("mips", "mipsel"):
        flags, = struct.unpack_from(order + "I", data, 36)
        if flags & EF_MIPS_ARCH_ASE_M16:
            kind += "-mips16"
    return kind


def version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        found = re.search(r"project\(connect VERSION ([0-9.]+)", f.read())
    return found.group(1) + "-r1"


def build_time():
    """The last commit's time, so that a rebuild gives the same bytes; 0
    outside a git checkout or without git."""
    try:
        result = subprocess.run(["git", "-C", TOP, "log", "-1", "--format=%ct"],
                                capture_output=True, text=True)
    except OSError:
        return 0
    return int(result.stdout.strip()) if result.returncode == 0 else 0


def layout(directory):
    """(source, path on the router without its first /, mode) of each file
    that directory's layout names."""
    entries = []
    with open(os.path.join(directory, "layout")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                source, path, mode = line.split()
                entries.append((os.path.join(directory, source), path.lstrip("/"), int(mode, 8)))
    return entries


def info(name, mtime, mode, size=0, kind=tarfile.REGTYPE):
    entry = tarfile.TarInfo(name)
    entry.type, entry.mode, entry.size, entry.mtime = kind, mode, size, mtime
    entry.uid = entry.gid = 0
    entry.uname = entry.gname = "root"
    return entry


def gzipped(data):
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9, mtime=0) as stream:
        stream.write(data)
    return out.getvalue()


def parents(path):
    """"etc", "etc/config" for "etc/config/connect"."""
    parts = path.split("/")[:-1]
    return ["/".join(parts[:i]) for i in range(1, len(parts) + 1)]


def data_stream(files, mtime):
    """The gzip'ed tar of the files (path, bytes, mode), with the directories
    leading to them, each file's SHA-1 in its pax record; and the bytes the
    files take once installed."""
    directories = sorted({parent for path, _, _ in files for parent in parents(path)})
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for directory in directories:
            tar.addfile(info(directory + "/", mtime, 0o755, kind=tarfile.DIRTYPE))
        for path, content, mode in sorted(files):
            entry = info(path, mtime, mode, len(content))
            entry.pax_headers = {"APK-TOOLS.checksum.SHA1": hashlib.sha1(content).hexdigest()}
            tar.addfile(entry, io.BytesIO(content))
    return gzipped(out.getvalue()), sum(len(content) for _, content, _ in files)


def control_stream(fields, scripts, mtime):
    """The gzip'ed tar of .PKGINFO and the scripts, cut before tar's
    end-of-archive blocks: apk reads the control and data streams as one tar."""
    pkginfo = "".join("%s = %s\n" % pair for pair in fields).encode()
    out = io.BytesIO()
    tar = tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT)
    tar.addfile(info(".PKGINFO", mtime, 0o644, len(pkginfo)), io.BytesIO(pkginfo))
    for name, content in scripts:
        tar.addfile(info(name, mtime, 0o755, len(content)), io.BytesIO(content))
    members = out.getvalue()  # what addfile wrote, before close() ends the archive
    tar.close()
    return gzipped(members)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_package(out, name, arch, fields, files, scripts, mtime):
    """Writes OUT/NAME_VERSION_ARCH.apk of the files and scripts, .PKGINFO's
    fields after pkgname and pkgver, and prints its path."""
    data, size = data_stream(files, mtime)
    fields = ([("pkgname", name), ("pkgver", version())] + fields +
              [("builddate", mtime), ("size", size), ("arch", arch), ("origin", name),
               ("datahash", hashlib.sha256(data).hexdigest())])
    package = os.path.join(out, "%s_%s_%s.apk" % (name, version(), arch))
    with open(package, "wb") as f:
        f.write(control_stream(fields, scripts, mtime) + data)
    print(package)


def luci_package(out, mtime):
    files = [(path, read(source), mode) for source, path, mode in layout(LUCI)]
    scripts = [(name, read(os.path.join(LUCI, source))) for name, source in LUCI_SCRIPTS]
    fields = [("pkgdesc", LUCI_DESCRIPTION), ("depend", "connect"), ("depend", "luci-base")]
    write_package(out, "luci-app-connect", "noarch", fields, files, scripts, mtime)


def main(argv):
    if not argv:
        print("usage: package/apk.py BINARY [OUTDIR [ARCH...]] | --luci [OUTDIR]", file=sys.stderr)
        return 2
    binary, out = argv[0], argv[1] if len(argv) > 1 else "build-apk"
    mtime = build_time()
    os.makedirs(out, exist_ok=True)
    if binary == "--luci":
        luci_package(out, mtime)
        return 0
    machine = static_machine(binary)
    if machine is None:
        fail("%s is no fully static ARM or MIPS binary (scripts/static/build armel, arm64, "
             "mips, mipsel, mips-24kc or mipsel-24kc)" % binary)
    files = [("usr/bin/connect", read(binary), 0o755)]
    files += [(path, read(source), mode) for source, path, mode in layout(PACKAGING)]
    chosen = SCRIPTS + (MIPS16_SCRIPTS if machine.endswith("-mips16") else ())
    scripts = [(name, read(os.path.join(PACKAGING, source))) for name, source in chosen]
    for arch in argv[2:] or ARCHS[machine]:
        write_package(out, "connect", arch, [("pkgdesc", DESCRIPTION)], files, scripts, mtime)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
