#!/usr/bin/python3
"""apk-feed [--keys DIR] KEYDIR OUTDIR APK...

Makes the signed apk repositories (OpenWrt 25.12 and later, apk-tools 3) of
the APKs (scripts/package/apk.py), one for each package architecture, and prints
their directories: OUTDIR/ARCH/ holds the packages of that ARCH, each under
the name apk fetches it by, NAME-VERSION.apk (connect-1.2-r1.apk), with
those of architecture "noarch" (luci-app-connect) in each ARCH's, and
APKINDEX.tar.gz, their index signed by KEYDIR/apk.rsa (scripts/publish/release-keys).
The index lists every .apk in OUTDIR/ARCH/, so that it always matches what
the directory serves, and so each .apk there must be one named here or one
the index there, signed by KEYDIR's key, lists, its file as that index
gives it (its identity and size, and the data stream its .PKGINFO names):
any other found there (put there by someone else, or changed since) is
refused, each named on a line of its own, and nothing is copied or signed.
The same packages give the same index but for its signature. The folders
are made 0755 and the files 0644, whatever the umask, for a web server to
serve them; each file is written whole beside its place and then put there,
so that no reader sees half of it and a symlink there is replaced, not
written through.

The index is apk-tools' v2 index, which apk 3 still reads from a repository
whose URL does not end in .adb; OpenWrt's own repositories have the v3 one
(packages.adb), a schema-defined binary database. It is two gzip streams:
the signature stream, a tar of one file, .SIGN.RSA256.connect.rsa.pub (the
RSA PKCS#1 signature of the SHA-256 of the next stream as stored), without
tar's end-of-archive blocks; then the index stream, a tar of DESCRIPTION and
APKINDEX, a block of "X:value" lines for each package. apk takes the key by
the name the signature file gives, from /etc/apk/keys/, so the public key is
written into DIR (default OUTDIR/../../keys, the release's keys/ when OUTDIR
is its openwrt/apk/) as connect.rsa.pub, and its path printed last. With the
release served at https://HOST/, a router takes the repository with that
file in /etc/apk/keys/ and the line
    https://HOST/openwrt/apk/ARCH/APKINDEX.tar.gz
in /etc/apk/repositories.d/customfeeds.list.

A package's C: line is its identity, which apk checks the package it fetches
against before it takes anything from it: the SHA-1 of its control stream as
stored ("Q1" and the digest in base64). The control stream's .PKGINFO holds
the SHA-256 of the data stream, so the signed index covers every byte of
every package it lists.
"""

import argparse
import base64
import glob
import gzip
import hashlib
import io
import os
import subprocess
import sys
import tarfile
import tempfile
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEY_NAME = "connect.rsa.pub"
# .PKGINFO's fields by the letter of the index line that carries each, in
# the order `apk index` writes them (S:, the package's own size, follows A:),
# so that the index reads as apk's own.
INDEX_FIELDS = (("pkgname", "P"), ("pkgver", "V"), ("arch", "A"), ("size", "I"),
                ("pkgdesc", "T"), ("url", "U"), ("license", "L"), ("origin", "o"),
                ("maintainer", "m"), ("builddate", "t"), ("commit", "c"),
                ("provider_priority", "k"), ("depend", "D"), ("provides", "p"),
                ("install_if", "i"))
# Written even when empty, as apk does.
ALWAYS = ("url", "license")


def fail(message):
    print("apk-feed: " + message, file=sys.stderr)
    sys.exit(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def first_gzip_stream(blob):
    """The first of concatenated gzip streams, as stored and inflated."""
    inflater = zlib.decompressobj(wbits=31)
    inflated = inflater.decompress(blob) + inflater.flush()
    if not inflater.eof:
        raise ValueError("the first gzip stream ends early")
    return blob[:len(blob) - len(inflater.unused_data)], inflated


def pkginfo(control_tar):
    """.PKGINFO's (key, value) pairs, in its order; a key may repeat."""
    with tarfile.open(fileobj=io.BytesIO(control_tar), mode="r:") as tar:
        member = tar.next()
        if member is None or member.name != ".PKGINFO":
            raise ValueError("the control stream does not start with .PKGINFO")
        text = tar.extractfile(member).read().decode()
    pairs = []
    for line in text.splitlines():
        if line and not line.startswith("#") and " = " in line:
            key, _, value = line.partition(" = ")
            pairs.append((key, value))
    return pairs


FORMAT_ERRORS = (OSError, ValueError, KeyError, zlib.error, tarfile.TarError)


def package_identity(control):
    """A package's identity: its control stream's SHA-1 as the index's C:."""
    return "Q1" + base64.b64encode(hashlib.sha1(control).digest()).decode()


def read_package(path):
    """(.PKGINFO's pairs, the package's identity) of an unsigned v2 package."""
    try:
        control, control_tar = first_gzip_stream(read(path))
        pairs = pkginfo(control_tar)
    except FORMAT_ERRORS as error:
        fail("%s is no apk package: %s" % (path, error))
    return pairs, package_identity(control)


def as_indexed(path):
    """(identity, size) of the package, as an index lists it, when its data
    stream is the one its .PKGINFO's datahash names; else None."""
    try:
        blob = read(path)
        control, control_tar = first_gzip_stream(blob)
        datahash = dict(pkginfo(control_tar)).get("datahash")
    except FORMAT_ERRORS:
        return None
    if datahash != hashlib.sha256(blob[len(control):]).hexdigest():
        return None
    return package_identity(control), len(blob)


def index_entry(pairs, identity, size):
    values = {}
    for key, value in pairs:
        values.setdefault(key, []).append(value)
    lines = ["C:" + identity]
    for key, letter in INDEX_FIELDS:
        if key in values or key in ALWAYS:
            lines.append("%s:%s" % (letter, " ".join(values.get(key, []))))
        if key == "arch":
            lines.append("S:%d" % size)
    return "\n".join(lines) + "\n\n"


def tar_member(tar, name, content, mtime):
    entry = tarfile.TarInfo(name)
    entry.size, entry.mtime, entry.mode = len(content), mtime, 0o644
    entry.uid = entry.gid = 0
    entry.uname = entry.gname = "root"
    tar.addfile(entry, io.BytesIO(content))


def gzipped(data):
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9, mtime=0) as stream:
        stream.write(data)
    return out.getvalue()


def index_stream(arch, entries, mtime):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        tar_member(tar, "DESCRIPTION", ("connect for %s" % arch).encode(), mtime)
        tar_member(tar, "APKINDEX", "".join(entries).encode(), mtime)
    return gzipped(out.getvalue())


def signature_stream(key, signed, mtime):
    """The signature's gzip'ed tar, cut before tar's end-of-archive blocks:
    apk reads the signature and index streams as one tar."""
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, "-binary"],
                               input=signed, capture_output=True, check=True).stdout
    out = io.BytesIO()
    tar = tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT)
    tar_member(tar, ".SIGN.RSA256." + KEY_NAME, signature, mtime)
    member = out.getvalue()  # what addfile wrote, before close() ends the archive
    tar.close()
    return gzipped(member)


def package_values(path):
    values = dict(read_package(path)[0])
    if not all(values.get(key) for key in ("pkgname", "pkgver", "arch")):
        fail("%s names no package, version or architecture in .PKGINFO" % path)
    return values


def target_name(values):
    """The name apk fetches the package by."""
    return "%s-%s.apk" % (values["pkgname"], values["pkgver"])


def add_package(path, values, out, arch):
    """Copies the package into OUTDIR/ARCH/ as NAME-VERSION.apk."""
    feed = os.path.join(out, arch)
    os.makedirs(feed, exist_ok=True)
    target = os.path.join(feed, target_name(values))
    if not (os.path.exists(target) and os.path.samefile(path, target)):
        write_served(target, read(path))


def repositories_of(packages):
    """(path, values, repository architecture) for each of packages, (path,
    .PKGINFO's values): one of every router ("noarch") goes into each of the
    others' repositories, as a router reads only its own architecture's."""
    archs = sorted({values["arch"] for _, values in packages if values["arch"] != "noarch"})
    return [(path, values, arch) for path, values in packages
            for arch in (archs or ["noarch"] if values["arch"] == "noarch" else [values["arch"]])]


def tar_file(tar, name):
    with tarfile.open(fileobj=io.BytesIO(tar), mode="r:") as archive:
        return archive.extractfile(name).read()


def signed_files(keydir, feed):
    """{file name: (identity, size)} of the packages the repository's index
    lists, if its signature verifies with KEYDIR's key (what this script
    signed there before); else nothing."""
    try:
        blob = read(os.path.join(feed, "APKINDEX.tar.gz"))
        signed_by, signature_tar = first_gzip_stream(blob)
        index, index_tar = first_gzip_stream(blob[len(signed_by):])
        signature = tar_file(signature_tar, ".SIGN.RSA256." + KEY_NAME)
        apkindex = tar_file(index_tar, "APKINDEX").decode()
    except FORMAT_ERRORS:
        return {}
    with tempfile.NamedTemporaryFile() as f:
        f.write(signature)
        f.flush()
        verified = subprocess.run(["openssl", "dgst", "-sha256", "-verify",
                                   os.path.join(keydir, "apk.rsa.pub"), "-signature", f.name],
                                  input=index, capture_output=True)
    if verified.returncode != 0:
        return {}
    files = {}
    for block in apkindex.split("\n\n"):
        fields = dict(line.split(":", 1) for line in block.splitlines() if ":" in line)
        if all(fields.get(letter) for letter in "PVCS"):
            files["%s-%s.apk" % (fields["P"], fields["V"])] = (fields["C"], int(fields["S"]))
    return files


def strangers(keydir, feed, named):
    """Why each package in the repository but those of the file names named
    may not be signed: it is not the file the index signed there lists."""
    signed = signed_files(keydir, feed)
    found = []
    for path in sorted(glob.glob(os.path.join(feed, "*.apk"))):
        name = os.path.basename(path)
        if name in named:
            continue
        if os.path.islink(path):
            found.append("%s: a symlink, not a package of its own" % path)
        elif name not in signed:
            found.append("%s: not named, and not in the index signed there" % path)
        elif as_indexed(path) != signed[name]:
            found.append("%s: not the package the index signed there lists" % path)
    return found


def refuse_strangers(keydir, out, placed):
    """Fails, naming each, when a repository holds a package that neither
    is placed there, (path, values, architecture) in placed, nor was signed
    there before."""
    refused = [why for arch in sorted({arch for _, _, arch in placed})
               for why in strangers(keydir, os.path.join(out, arch),
                                    {target_name(values) for _, values, a in placed
                                     if a == arch})]
    for why in refused:
        print("apk-feed: " + why, file=sys.stderr)
    if refused:
        fail("refused: nothing copied or signed")


def served(*paths):
    """Readable by everyone, whatever umask made the folders and files
    there before; a symlink is left alone, not its target changed."""
    for path in paths:
        if not os.path.islink(path):
            os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)


def write_served(path, content):
    """Puts the file in place whole, 0644, from a file of its own beside it:
    a reader never sees half of it, and a symlink there is replaced, not
    written through."""
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".new-")
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(content)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def write_index(keydir, feed, arch):
    paths = sorted(glob.glob(os.path.join(feed, "*.apk")))
    packages = [(read_package(path), os.path.getsize(path)) for path in paths]
    entries = [index_entry(pairs, identity, size) for (pairs, identity), size in packages]
    # The newest package's build time, so that the same packages give the
    # same index.
    mtime = max(int(dict(pairs).get("builddate", 0)) for (pairs, _), _ in packages)
    index = index_stream(arch, entries, mtime)
    signature = signature_stream(os.path.join(keydir, "apk.rsa"), index, mtime)
    write_served(os.path.join(feed, "APKINDEX.tar.gz"), signature + index)
    served(feed, *paths)


def main(argv):
    parser = argparse.ArgumentParser(prog="apk-feed")
    parser.add_argument("--keys", metavar="DIR")
    parser.add_argument("keydir", metavar="KEYDIR")
    parser.add_argument("out", metavar="OUTDIR")
    parser.add_argument("apks", metavar="APK", nargs="+")
    args = parser.parse_args(argv)
    keys = args.keys or os.path.abspath(os.path.join(args.out, "..", "..", "keys"))
    for name in ("apk.rsa", "apk.rsa.pub"):
        if not os.path.isfile(os.path.join(args.keydir, name)):
            fail("no %s in %s (scripts/publish/release-keys makes a key set)" % (name, args.keydir))
    subprocess.run([os.path.join(TOP, "scripts", "setup", "ensure-packages"), "openssl"], check=True)
    os.umask(0o022)
    placed = repositories_of([(path, package_values(path)) for path in args.apks])
    refuse_strangers(args.keydir, args.out, placed)
    for path, values, arch in placed:
        add_package(path, values, args.out, arch)
    archs = sorted({arch for _, _, arch in placed})
    for arch in archs:
        feed = os.path.join(args.out, arch)
        write_index(args.keydir, feed, arch)
        print(feed)
    served(args.out)
    os.makedirs(keys, exist_ok=True)
    write_served(os.path.join(keys, KEY_NAME), read(os.path.join(args.keydir, "apk.rsa.pub")))
    served(keys)
    print(os.path.join(keys, KEY_NAME))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
