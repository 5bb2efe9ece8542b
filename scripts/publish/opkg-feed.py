#!/usr/bin/python3
"""opkg-feed [--keys DIR] KEYDIR OUTDIR IPK...

Makes the signed opkg feeds (OpenWrt 24.10 and before) of the IPKs
(scripts/package/ipk), one for each package architecture, and prints their
directories: OUTDIR/ARCH/ holds the ipks of that ARCH, and those of
architecture "all" (luci-app-connect) in each ARCH's, and
  Packages      each ipk's control fields with its Filename, Size and
                SHA256sum put before the Description, as OpenWrt's own feeds
                list them, the ipks in the order of their names
  Packages.gz   the same, gzip'ed, which opkg fetches for a src/gz line
  Packages.sig  the usign signature of Packages by KEYDIR/usign.sec
                (scripts/publish/release-keys), made by signify-openbsd, whose keys
                and signatures are usign's
Packages lists every ipk in OUTDIR/ARCH/, so that it always matches what the
directory serves, and so each ipk there must be one named here or one the
feed's Packages, signed by KEYDIR's key, lists, its file as that Packages
gives its size and digest: any other ipk found there (put there by someone
else, or changed since) is refused, each named on a line of its own, and
nothing is copied or signed. The same ipks give the same Packages and
Packages.gz, byte for byte. The folders are made 0755 and the files 0644,
whatever the umask, for a web server to serve them; each file is written
whole beside its place and then put there, so that no reader sees half of
it and a symlink there is replaced, not written through.

opkg has usign check Packages.sig, which takes the key from /etc/opkg/keys/
under the name of the key's fingerprint, 16 hex digits (`usign -F`), so that
copy of KEYDIR/usign.pub is written into DIR (default OUTDIR/../../keys, the
release's keys/ when OUTDIR is its openwrt/opkg/) beside usign.pub, and its
path printed last. With the release served at https://HOST/, a router takes
the feed with that file in /etc/opkg/keys/ and the line
    src/gz connect https://HOST/openwrt/opkg/ARCH
in /etc/opkg/customfeeds.conf.
"""

import argparse
import base64
import glob
import gzip
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FILE_FIELDS = "Filename: %s\nSize: %d\nSHA256sum: %s\n"


def fail(message):
    print("opkg-feed: " + message, file=sys.stderr)
    sys.exit(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def control(path):
    """The control file of an ipk, a gzip'ed tar holding control.tar.gz."""
    try:
        with tarfile.open(path, "r:gz") as ipk:
            inner = ipk.extractfile("./control.tar.gz").read()
        with tarfile.open(fileobj=io.BytesIO(inner), mode="r:gz") as tar:
            text = tar.extractfile("./control").read().decode()
    except (KeyError, OSError, EOFError, tarfile.TarError) as error:
        fail("%s is no ipk: %s" % (path, error))
    return text if text.endswith("\n") else text + "\n"


def architecture(path):
    found = re.search(r"^Architecture: *(\S+)$", control(path), re.MULTILINE)
    if not found:
        fail("%s names no Architecture" % path)
    return found.group(1)


def file_fields(path):
    """The file's size and SHA-256, as Packages gives them."""
    content = read(path)
    return len(content), hashlib.sha256(content).hexdigest()


def entry(path):
    """The ipk's entry: its control fields, the file's before the
    Description, the last field, whose continuation lines end the entry."""
    lines = control(path).splitlines(keepends=True)
    at = next((i for i, line in enumerate(lines) if line.startswith("Description:")),
              len(lines))
    files = FILE_FIELDS % ((os.path.basename(path),) + file_fields(path))
    return "".join(lines[:at]) + files + "".join(lines[at:]) + "\n"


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


def signature(keydir, content):
    """The usign signature of the content by KEYDIR's key."""
    with tempfile.TemporaryDirectory() as scratch:
        signed = os.path.join(scratch, "Packages")
        with open(signed, "wb") as f:
            f.write(content)
        subprocess.run(["signify-openbsd", "-S", "-s", os.path.join(keydir, "usign.sec"),
                        "-m", signed, "-x", signed + ".sig"], check=True)
        return read(signed + ".sig")


def write_feed(keydir, feed):
    ipks = sorted(glob.glob(os.path.join(feed, "*.ipk")))
    packages = "".join(entry(path) for path in ipks).encode()
    write_served(os.path.join(feed, "Packages"), packages)
    write_served(os.path.join(feed, "Packages.gz"),
                 gzip.compress(packages, compresslevel=9, mtime=0))
    write_served(os.path.join(feed, "Packages.sig"), signature(keydir, packages))
    served(feed, *ipks)


def signed_files(keydir, feed):
    """{file name: (size, SHA-256)} of the ipks the feed's Packages lists,
    if Packages.sig verifies with KEYDIR's key (what this script signed there
    before); else nothing."""
    packages, signed_by = os.path.join(feed, "Packages"), os.path.join(feed, "Packages.sig")
    if not (os.path.isfile(packages) and os.path.isfile(signed_by)):
        return {}
    verified = subprocess.run(["signify-openbsd", "-V", "-q",
                               "-p", os.path.join(keydir, "usign.pub"),
                               "-m", packages, "-x", signed_by], capture_output=True)
    if verified.returncode != 0:
        return {}
    files = {}
    with open(packages) as f:
        for block in f.read().split("\n\n"):
            fields = dict(line.split(": ", 1) for line in block.splitlines()
                          if line.startswith(("Filename: ", "Size: ", "SHA256sum: ")))
            if len(fields) == 3:
                files[fields["Filename"]] = (int(fields["Size"]), fields["SHA256sum"])
    return files


def strangers(keydir, feed, named):
    """Why each ipk in the feed but those of the file names named may not
    be signed: it is not the file the Packages signed there lists."""
    signed = signed_files(keydir, feed)
    found = []
    for path in sorted(glob.glob(os.path.join(feed, "*.ipk"))):
        name = os.path.basename(path)
        if name in named:
            continue
        if os.path.islink(path):
            found.append("%s: a symlink, not a package of its own" % path)
        elif name not in signed:
            found.append("%s: not named, and not in the Packages signed there" % path)
        elif file_fields(path) != signed[name]:
            found.append("%s: not the file the Packages signed there lists" % path)
    return found


def refuse_strangers(keydir, placed):
    """Fails, naming each, when a feed holds an ipk that neither is placed
    there, (path, feed) in placed, nor was signed there before."""
    refused = [why for feed in sorted({feed for _, feed in placed})
               for why in strangers(keydir, feed,
                                    {os.path.basename(path) for path, f in placed if f == feed})]
    for why in refused:
        print("opkg-feed: " + why, file=sys.stderr)
    if refused:
        fail("refused: nothing copied or signed")


def fingerprint(public_key):
    """The key number, the 8 bytes after "Ed" in the key, by which a
    signature names its key, as usign prints it: one big-endian number."""
    with open(public_key) as f:
        return base64.b64decode(f.read().splitlines()[1])[2:10].hex()


def feeds_of(packages):
    """(path, feed architecture) for each of packages, (path, architecture):
    one of every router ("all") goes into each of the others' feeds, as a
    router reads only the feed of its own architecture."""
    archs = sorted({arch for _, arch in packages if arch != "all"}) or ["all"]
    return [(path, feed) for path, arch in packages
            for feed in (archs if arch == "all" else [arch])]


def main(argv):
    parser = argparse.ArgumentParser(prog="opkg-feed")
    parser.add_argument("--keys", metavar="DIR")
    parser.add_argument("keydir", metavar="KEYDIR")
    parser.add_argument("out", metavar="OUTDIR")
    parser.add_argument("ipks", metavar="IPK", nargs="+")
    args = parser.parse_args(argv)
    keys = args.keys or os.path.abspath(os.path.join(args.out, "..", "..", "keys"))
    for name in ("usign.sec", "usign.pub"):
        if not os.path.isfile(os.path.join(args.keydir, name)):
            fail("no %s in %s (scripts/publish/release-keys makes a key set)" % (name, args.keydir))
    subprocess.run([os.path.join(TOP, "scripts", "setup", "ensure-packages"), "signify-openbsd"],
                   check=True)
    os.umask(0o022)
    placed = [(path, os.path.join(args.out, arch))
              for path, arch in feeds_of([(path, architecture(path)) for path in args.ipks])]
    refuse_strangers(args.keydir, placed)
    for path, feed in placed:
        os.makedirs(feed, exist_ok=True)
        target = os.path.join(feed, os.path.basename(path))
        if not (os.path.exists(target) and os.path.samefile(path, target)):
            write_served(target, read(path))
    for feed in sorted({feed for _, feed in placed}):
        write_feed(args.keydir, feed)
        print(feed)
    served(args.out)
    public_key = os.path.join(args.keydir, "usign.pub")
    os.makedirs(keys, exist_ok=True)
    for name in ("usign.pub", fingerprint(public_key)):
        write_served(os.path.join(keys, name), read(public_key))
    served(keys)
    print(os.path.join(keys, fingerprint(public_key)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
