"""An OpenWrt .apk package (apk-tools' v2 format, scripts/package/apk.py) read back
and checked as apk 3 reads it:

    /usr/bin/python3 apk_package.py PACKAGE BINARY ARCH

Checks that PACKAGE is two gzip streams, the control stream a tar of
.PKGINFO and the scripts without tar's end-of-archive blocks, the data stream
a whole tar; that .PKGINFO names the package, its version, ARCH, the bytes
the files take and the SHA-256 of the data stream as stored; that every
regular file carries its SHA-1 in an APK-TOOLS.checksum.SHA1 pax record; that
the files, their modes and owner are packaging/openwrt/layout's, with BINARY
as /usr/bin/connect; and that the scripts are packaging/openwrt's. Prints a
line per check and "N passed, N failed"; exits 1 on a failure.
"""

import hashlib
import io
import os
import struct
import sys
import tarfile
import zlib
from dataclasses import dataclass, field
from typing import Dict, List

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGING = os.path.join(HERE, "..", "..", "packaging", "openwrt")
SCRIPTS = {".post-install": "postinst", ".post-upgrade": "postinst",
           ".pre-deinstall": "prerm"}
# The package of a MIPS16e connector has one more, which refuses a core
# without MIPS16e; those cores' architectures.
MIPS16_SCRIPTS = {".pre-install": "preinst-mips16"}
MIPS16_ARCHS = {"mips_24kc", "mips_34kc", "mipsel_24kc", "mipsel_74kc"}


@dataclass
class Member:
    name: str
    mode: int
    owner: tuple
    content: bytes
    checksum: str = ""  # the pax record's, for a regular file


@dataclass
class Package:
    streams: List[bytes] = field(default_factory=list)   # each as stored
    pkginfo: Dict[str, str] = field(default_factory=dict)
    control: Dict[str, Member] = field(default_factory=dict)
    data: Dict[str, Member] = field(default_factory=dict)
    control_end_blocks: bool = False


def gzip_streams(blob):
    """[(stream as stored, what it inflates to)] of concatenated gzip streams."""
    streams = []
    while blob:
        inflater = zlib.decompressobj(wbits=31)
        inflated = inflater.decompress(blob) + inflater.flush()
        if not inflater.eof:
            raise ValueError("a gzip stream ends early")
        used = len(blob) - len(inflater.unused_data)
        streams.append((blob[:used], inflated))
        blob = inflater.unused_data
    return streams


def members(tar_bytes):
    """{name: Member} and the offset where the last member's data ends."""
    found, end = {}, 0
    with tarfile.open(fileobj=io.BytesIO(tar_bytes), mode="r:") as tar:
        for entry in tar:
            content = tar.extractfile(entry).read() if entry.isfile() else b""
            name = entry.name.rstrip("/")
            found[name] = Member(name, entry.mode, (entry.uid, entry.gid, entry.uname,
                                                    entry.gname), content,
                                 entry.pax_headers.get("APK-TOOLS.checksum.SHA1", ""))
            end = entry.offset_data + (entry.size + 511) // 512 * 512
    return found, end


def read_package(path):
    with open(path, "rb") as f:
        streams = gzip_streams(f.read())
    package = Package(streams=[stored for stored, _ in streams])
    if len(streams) != 2:
        return package
    control, data = streams[0][1], streams[1][1]
    package.control, end = members(control)
    package.control_end_blocks = end != len(control)
    package.data, _ = members(data)
    pkginfo = package.control.get(".PKGINFO")
    for line in (pkginfo.content.decode() if pkginfo else "").splitlines():
        if line and not line.startswith("#"):
            key, _, value = line.partition(" = ")
            package.pkginfo[key] = value
    return package


def expected_files(binary):
    """{path without its first /: (mode, content)} the package must hold."""
    with open(binary, "rb") as f:
        files = {"usr/bin/connect": (0o755, f.read())}
    with open(os.path.join(PACKAGING, "layout")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                source, path, mode = line.split()
                with open(os.path.join(PACKAGING, source), "rb") as content:
                    files[path.lstrip("/")] = (int(mode, 8), content.read())
    return files


def checks(package, binary, arch):
    """(ok, name, detail) of each check."""
    yield len(package.streams) == 2, "two gzip streams, no signature", len(package.streams)
    if len(package.streams) != 2:
        return
    yield (not package.control_end_blocks and list(package.control)[:1] == [".PKGINFO"],
           "control stream: .PKGINFO first, no end-of-archive blocks", list(package.control))
    info = package.pkginfo
    files = expected_files(binary)
    size = str(sum(len(content) for _, content in files.values()))
    wanted = {"pkgname": "connect", "arch": arch, "size": size,
              "datahash": hashlib.sha256(package.streams[1]).hexdigest()}
    yield (all(info.get(k) == v for k, v in wanted.items()) and
           info.get("pkgver", "").endswith("-r1"), ".PKGINFO", info)
    regular = {n: m for n, m in package.data.items() if m.content or m.checksum}
    bad = [n for n, m in regular.items() if m.checksum != hashlib.sha1(m.content).hexdigest()]
    yield not bad and regular, "every file's SHA-1 in its pax record", bad or len(regular)
    got = {n: (m.mode, m.content) for n, m in regular.items()}
    yield got == files, "the files and their modes", sorted((n, oct(m)) for n, (m, _) in
                                                           got.items())
    owners = {m.owner for m in package.data.values()}
    yield owners == {(0, 0, "root", "root")}, "owned by root", owners
    with open(binary, "rb") as f:
        mips16 = is_mips16(f.read(52))
    yield not mips16 or arch in MIPS16_ARCHS, "a MIPS16e binary only for cores with it", arch
    scripts = {}
    for name, source in {**SCRIPTS, **(MIPS16_SCRIPTS if mips16 else {})}.items():
        with open(os.path.join(PACKAGING, source), "rb") as f:
            scripts[name] = (0o755, f.read())
    got = {n: (m.mode, m.content) for n, m in package.control.items() if n != ".PKGINFO"}
    yield got == scripts, "the scripts", sorted(got)


def is_mips16(header):
    """Whether the ELF header (a file's first 52 bytes or more) is a 32-bit
    MIPS executable's that holds MIPS16e code (EF_MIPS_ARCH_ASE_M16)."""
    order = "<" if header[5] == 1 else ">"
    machine, = struct.unpack_from(order + "H", header, 18)
    flags, = struct.unpack_from(order + "I", header, 36)
    return header[4] == 1 and machine == 8 and bool(flags & 0x04000000)


def main(argv):
    if len(argv) != 3:
        print("usage: apk_package.py PACKAGE BINARY ARCH", file=sys.stderr)
        return 2
    passed = failed = 0
    for ok, name, detail in checks(read_package(argv[0]), argv[1], argv[2]):
        print("%s: %s: %s" % ("ok" if ok else "FAILED", name, detail))
        passed, failed = passed + bool(ok), failed + (not ok)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
