"""The signed OpenWrt feeds of a release read back and checked as opkg and
apk check them:

    CONNECT_OPKG_FEEDS=RELEASE/openwrt/opkg CONNECT_APK_FEEDS=RELEASE/openwrt/apk \\
    CONNECT_FEED_KEYS=RELEASE/keys /usr/bin/python3 -m unittest -v test_feeds

Each opkg feed (scripts/publish/opkg-feed.py) is a directory of ipks of one
architecture, its Packages, Packages.gz and Packages.sig; each apk
repository (scripts/publish/apk-feed.py) a directory of apks of one architecture and
APKINDEX.tar.gz. The tests check that every index lists exactly the packages
beside it, in the order of their file names, each with all its control
fields and the size and digests of the file served; that signify-openbsd verifies Packages.sig with the key file
usign looks up by the signature's key number, and openssl the index's
signature with the key file its name gives; that a changed Packages, a
changed index, a changed package and a signature by another key are each
refused; and that the scripts make the same indexes again from the same
packages. A kind of feed whose variable is unset is skipped.

What each script signs is checked on feeds of its own, made of packages of
stand-in binaries (release_parts.py), whatever the variables: a package
named is signed, one the feed's signed index lists is kept, and one put
there by someone else, one changed since it was signed and one listed only
by an index of another key are each refused, nothing signed; a symlink
where the script writes a file is replaced, what it points to left alone;
and a feed made under umask 077 is still served to everyone, no private key
in it.
Skipped where Debian's packages the scripts use are not installed.
"""

import base64
import collections
import glob
import hashlib
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zlib

from apk_package import gzip_streams
from release_parts import (FEED_PACKAGES, debian_package, missing, release_keys,
                           write_static_binary)

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
# Each script the tests run, by the name the cases give it.
TOOLS = {"opkg-feed": "publish/opkg-feed.py", "apk-feed": "publish/apk-feed.py",
         "apt-feed": "publish/apt-feed", "build-ipk": "package/ipk", "build-apk": "package/apk.py"}


def tool(name):
    return os.path.join(SCRIPTS, TOOLS[name])


OPKG_FEEDS = os.environ.get("CONNECT_OPKG_FEEDS")
APK_FEEDS = os.environ.get("CONNECT_APK_FEEDS")
KEYS = os.environ.get("CONNECT_FEED_KEYS")
APK_KEY = "connect.rsa.pub"
# .PKGINFO's fields by the index line that carries each; datahash is
# checked against the package's data stream instead.
APKINDEX_LETTERS = {"pkgname": "P", "pkgver": "V", "arch": "A", "size": "I", "pkgdesc": "T",
                    "url": "U", "license": "L", "origin": "o", "builddate": "t",
                    "depend": "D"}
OPKG_FILE_FIELDS = ("Filename", "Size", "SHA256sum")
# A key set of the tests' own (setUpModule), for feeds made as a forger
# without the release's keys would, and made again.
OTHER_KEYS = None


def setUpModule():
    global OTHER_KEYS
    if KEYS and (OPKG_FEEDS or APK_FEEDS):  # else every test is skipped
        OTHER_KEYS = throwaway_keys(tempfile.mkdtemp())


def tearDownModule():
    if OTHER_KEYS:
        shutil.rmtree(OTHER_KEYS)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def feeds(top):
    return sorted(d for d in glob.glob(os.path.join(top, "*")) if os.path.isdir(d))


# opkg

def ipk_control(path):
    """The control file of an ipk, a gzip'ed tar holding control.tar.gz."""
    with tarfile.open(path, "r:gz") as ipk:
        control = ipk.extractfile("./control.tar.gz").read()
    with tarfile.open(fileobj=io.BytesIO(control), mode="r:gz") as tar:
        return tar.extractfile("./control").read().decode()


def packages_entries(text):
    """Packages' entries, each the text of its lines, by the ipk they name."""
    entries = {}
    for entry in text.split("\n\n"):
        if entry.strip():
            name = [line[len("Filename: "):] for line in entry.splitlines()
                    if line.startswith("Filename: ")]
            entries[name[0] if name else ""] = entry + "\n"
    return entries


def opkg_mismatches(feed):
    """What in the feed's Packages differs from the ipks beside it."""
    found = []
    with open(os.path.join(feed, "Packages")) as f:
        text = f.read()
    entries = packages_entries(text)
    ipks = {os.path.basename(p): p for p in glob.glob(os.path.join(feed, "*.ipk"))}
    if list(entries) != sorted(ipks):
        found.append("listed %s, served %s" % (list(entries), sorted(ipks)))
    for name in sorted(set(entries) & set(ipks)):
        wanted = {"Filename": name, "Size": str(os.path.getsize(ipks[name])),
                  "SHA256sum": hashlib.sha256(read(ipks[name])).hexdigest()}
        lines = entries[name].splitlines(keepends=True)
        given = {line.split(": ", 1)[0]: line.split(": ", 1)[1].rstrip("\n") for line in lines
                 if line.startswith(tuple(f + ": " for f in OPKG_FILE_FIELDS))}
        if given != wanted:
            found.append("%s: %s, not %s" % (name, given, wanted))
        rest = "".join(line for line in lines
                       if not line.startswith(tuple(f + ": " for f in OPKG_FILE_FIELDS)))
        if rest != ipk_control(ipks[name]):
            found.append("%s: its control fields are not the ipk's" % name)
        # OpenWrt's own feeds put the file's fields before the Description.
        keys = [line.split(":", 1)[0] for line in lines if not line.startswith(" ")]
        at = keys.index("Description") if "Description" in keys else 0
        if keys[at - 3:at] != list(OPKG_FILE_FIELDS):
            found.append("%s: fields in the order %s" % (name, keys))
        if not ("Architecture: %s\n" % os.path.basename(feed) in rest or
                "Architecture: all\n" in rest):
            found.append("%s: not of the feed's architecture" % name)
    if zlib.decompress(read(os.path.join(feed, "Packages.gz")), wbits=31) != text.encode():
        found.append("Packages.gz is not Packages")
    return found


def usign_key_name(signature_file):
    """The file name usign looks the key up by in /etc/opkg/keys/: the
    signature's key number in hex."""
    with open(signature_file) as f:
        return base64.b64decode(f.read().splitlines()[1])[2:10].hex()


def signify_verifies(feed, keys):
    signature = os.path.join(feed, "Packages.sig")
    key = os.path.join(keys, usign_key_name(signature))
    return subprocess.run(["signify-openbsd", "-V", "-q", "-p", key, "-m",
                           os.path.join(feed, "Packages"), "-x", signature],
                          capture_output=True).returncode == 0


# apk

def tar_members(data):
    """[(name, content)] and whether tar's end-of-archive blocks follow them."""
    found, end = [], 0
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as tar:
        for entry in tar:
            found.append((entry.name, tar.extractfile(entry).read() if entry.isfile() else b""))
            end = entry.offset_data + (entry.size + 511) // 512 * 512
    return found, end != len(data)


def read_index(path):
    """(signature file name, signature, index stream as stored, DESCRIPTION,
    the APKINDEX entries as {name: {letter: value}}) of a v2 index."""
    streams = gzip_streams(read(path))
    if len(streams) != 2:
        raise ValueError("%d gzip streams, not the signature's and the index's" % len(streams))
    signature, ended = tar_members(streams[0][1])
    if len(signature) != 1 or ended:
        raise ValueError("the signature stream holds %s, end blocks: %s"
                         % ([n for n, _ in signature], ended))
    members = dict(tar_members(streams[1][1])[0])
    entries = {}
    for block in members["APKINDEX"].decode().split("\n\n"):
        if block.strip():
            fields = [line.split(":", 1) for line in block.splitlines()]
            entry = dict(fields)
            if len(entry) != len(fields):
                raise ValueError("a field twice in %r" % block)
            entries["%s-%s.apk" % (entry.get("P"), entry.get("V"))] = entry
    return (signature[0][0], signature[0][1], streams[1][0], members.get("DESCRIPTION"),
            entries)


def apk_expected(path):
    """The index entry the package must have, and its data stream's digest
    against .PKGINFO's datahash (apk checks both as it fetches it)."""
    streams = gzip_streams(read(path))
    control, data = streams[0][0], streams[1][0]
    pkginfo = dict(tar_members(streams[0][1])[0])[".PKGINFO"].decode()
    entry = {"C": "Q1" + base64.b64encode(hashlib.sha1(control).digest()).decode(),
             "S": str(os.path.getsize(path)), "U": "", "L": ""}
    datahash = None
    for line in pkginfo.splitlines():
        key, _, value = line.partition(" = ")
        if key == "datahash":
            datahash = value
        elif line and not line.startswith("#"):
            letter = APKINDEX_LETTERS.get(key, key)
            entry[letter] = entry[letter] + " " + value if letter in entry else value
    return entry, datahash == hashlib.sha256(data).hexdigest()


def apk_mismatches(feed):
    """What in the repository's index differs from the apks beside it."""
    _, _, _, description, entries = read_index(os.path.join(feed, "APKINDEX.tar.gz"))
    apks = {os.path.basename(p): p for p in glob.glob(os.path.join(feed, "*.apk"))}
    found = [] if description else ["no DESCRIPTION"]
    if list(entries) != sorted(apks):
        found.append("listed %s, served %s" % (list(entries), sorted(apks)))
    for name in sorted(set(entries) & set(apks)):
        wanted, data_ok = apk_expected(apks[name])
        for field in sorted(set(entries[name]) | set(wanted)):
            if entries[name].get(field) != wanted.get(field):
                found.append("%s: %s:%s, not %s" % (name, field, entries[name].get(field),
                                                    wanted.get(field)))
        if not data_ok:
            found.append("%s: its data stream is not the one .PKGINFO's datahash names" % name)
        if wanted.get("A") not in (os.path.basename(feed), "noarch"):
            found.append("%s: not of the repository's architecture" % name)
    return found


def openssl_verifies(feed, keys):
    name, signature, signed, _, _ = read_index(os.path.join(feed, "APKINDEX.tar.gz"))
    with tempfile.NamedTemporaryFile() as f:
        f.write(signature)
        f.flush()
        return subprocess.run(
            ["openssl", "dgst", "-sha256", "-verify",
             os.path.join(keys, name[len(".SIGN.RSA256."):]), "-signature", f.name],
            input=signed, capture_output=True).returncode == 0


# Changes to a copy of a feed, each of which opkg or apk must refuse.

def replace_in(path, old, new):
    content = read(path)
    if old not in content:
        raise ValueError("%r is not in %s" % (old, path))
    with open(path, "wb") as f:
        f.write(content.replace(old, new, 1))


def restream(path, index, change):
    """Rewrites gzip stream INDEX of the file, its content changed, every
    stream still whole."""
    streams = [stored for stored, _ in gzip_streams(read(path))]
    inflated = zlib.decompress(streams[index], wbits=31)
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    streams[index] = compressor.compress(change(inflated)) + compressor.flush()
    with open(path, "wb") as f:
        f.write(b"".join(streams))


def one_of(feed, pattern):
    return sorted(glob.glob(os.path.join(feed, pattern)))[0]


def last_content_byte_changed(tar):
    """The last byte of the tar's last file changed, its header kept."""
    with tarfile.open(fileobj=io.BytesIO(tar), mode="r:") as archive:
        last = [entry for entry in archive if entry.isfile()][-1]
    at = last.offset_data + last.size - 1
    return tar[:at] + bytes([tar[at] ^ 1]) + tar[at + 1:]


def identity_changed(tar):
    """The first package's identity in the index changed, as for another
    package of the same name."""
    at = tar.index(b"C:Q1") + 4
    return tar[:at] + bytes([tar[at] ^ 1]) + tar[at + 1:]


@unittest.skipUnless(OPKG_FEEDS and KEYS, "CONNECT_OPKG_FEEDS and CONNECT_FEED_KEYS unset")
class OpkgFeeds(unittest.TestCase):
    def test_packages_lists_every_ipk_as_served(self):
        self.assertTrue(feeds(OPKG_FEEDS))
        for feed in feeds(OPKG_FEEDS):
            with self.subTest(feed=os.path.basename(feed)):
                self.assertEqual(opkg_mismatches(feed), [])

    def test_signify_verifies_with_the_key_usign_looks_up(self):
        for feed in feeds(OPKG_FEEDS):
            with self.subTest(feed=os.path.basename(feed)):
                self.assertTrue(signify_verifies(feed, KEYS))
                name = usign_key_name(os.path.join(feed, "Packages.sig"))
                self.assertEqual(read(os.path.join(KEYS, name)),
                                 read(os.path.join(KEYS, "usign.pub")))

    def test_changes_are_refused(self):
        cases = (
            ("a changed Packages", "signature",
             lambda feed: replace_in(os.path.join(feed, "Packages"), b"Version: ", b"Version: 9")),
            ("a changed ipk", "SHA256sum",
             lambda feed: restream(one_of(feed, "*.ipk"), 0, last_content_byte_changed)),
            ("a feed made with another key", "signature",
             lambda feed: made_with_other_keys("opkg-feed", feed, "*.ipk")),
        )
        check_refusals(self, feeds(OPKG_FEEDS)[0], cases, signify_verifies, opkg_mismatches)


def check_refusals(test, feed, cases, verifies, mismatches):
    """Each (title, check, change) of cases, made to a copy of feed, is
    refused: by its signature when check is "signature", else by a
    mismatch naming check, the signature still good."""
    for title, check, change in cases:
        with test.subTest(title), tempfile.TemporaryDirectory() as scratch:
            copy = shutil.copytree(feed, os.path.join(scratch, os.path.basename(feed)))
            test.assertTrue(verifies(copy, KEYS) and not mismatches(copy))
            change(copy)
            if check == "signature":
                test.assertFalse(verifies(copy, KEYS))
            else:
                test.assertTrue(verifies(copy, KEYS))
                test.assertIn(check, " ".join(mismatches(copy)))


def made_with_other_keys(script, feed, pattern):
    """The feed made anew, in place, by the script with the test's own keys:
    as a forger without ours would make it, the key's file named as ours."""
    subprocess.run([tool(script), "--keys", os.path.join(OTHER_KEYS, "out"),
                    OTHER_KEYS, os.path.dirname(feed)] + glob.glob(os.path.join(feed, pattern)),
                   check=True, capture_output=True)


@unittest.skipUnless(APK_FEEDS and KEYS, "CONNECT_APK_FEEDS and CONNECT_FEED_KEYS unset")
class ApkFeeds(unittest.TestCase):
    def test_index_lists_every_apk_as_served(self):
        self.assertTrue(feeds(APK_FEEDS))
        for feed in feeds(APK_FEEDS):
            with self.subTest(feed=os.path.basename(feed)):
                self.assertEqual(apk_mismatches(feed), [])

    def test_openssl_verifies_with_the_key_the_signature_names(self):
        for feed in feeds(APK_FEEDS):
            with self.subTest(feed=os.path.basename(feed)):
                name = read_index(os.path.join(feed, "APKINDEX.tar.gz"))[0]
                self.assertEqual(name, ".SIGN.RSA256." + APK_KEY)
                self.assertTrue(openssl_verifies(feed, KEYS))

    def test_changes_are_refused(self):
        index = "APKINDEX.tar.gz"
        cases = (
            ("an index naming another package", "signature",
             lambda feed: restream(os.path.join(feed, index), 1, identity_changed)),
            ("a changed control stream", "C:",
             lambda feed: restream(one_of(feed, "*.apk"), 0, last_content_byte_changed)),
            ("a changed data stream", "datahash",
             lambda feed: restream(one_of(feed, "*.apk"), 1, last_content_byte_changed)),
            ("an index made with another key", "signature",
             lambda feed: made_with_other_keys("apk-feed", feed, "*.apk")),
        )
        check_refusals(self, feeds(APK_FEEDS)[0], cases, openssl_verifies, apk_mismatches)


def opkg_unsigned(feed):
    """What of an opkg feed is the same whoever signs it."""
    return read(os.path.join(feed, "Packages")), read(os.path.join(feed, "Packages.gz"))


def apk_unsigned(feed):
    """What of an apk repository is the same whoever signs it: the index
    stream as stored."""
    return read_index(os.path.join(feed, "APKINDEX.tar.gz"))[2]


@unittest.skipUnless(OPKG_FEEDS and APK_FEEDS and KEYS, "a feed variable is unset")
class MadeAgain(unittest.TestCase):
    """The scripts make the same indexes from the same packages, with a key
    set of the test's own: all but the signatures, byte for byte. One feed
    of each kind serves: each is made alike."""

    def test_same_packages_same_indexes(self):
        cases = (("opkg-feed", OPKG_FEEDS, "*.ipk", opkg_unsigned, signify_verifies),
                 ("apk-feed", APK_FEEDS, "*.apk", apk_unsigned, openssl_verifies))
        for script, top, pattern, unsigned, verifies in cases:
            feed = feeds(top)[0]
            with self.subTest(script), tempfile.TemporaryDirectory() as scratch:
                keys = os.path.join(scratch, "keys")
                subprocess.run([tool(script), "--keys", keys, OTHER_KEYS,
                                os.path.join(scratch, "feeds")]
                               + glob.glob(os.path.join(feed, pattern)),
                               check=True, capture_output=True)
                again = os.path.join(scratch, "feeds", os.path.basename(feed))
                self.assertEqual(unsigned(again), unsigned(feed))
                self.assertTrue(verifies(again, keys))


# Feeds of the tests' own packages: two that go into one feed, named in its
# first run, and another, which is not.

def built(script, *args):
    return subprocess.run([tool(script)] + list(args), check=True,
                          capture_output=True, text=True).stdout.split()


def openwrt_parts(script, scratch):
    """(first, second, stranger) for build-ipk or build-apk: the connector
    of arm_cortex-a7, the web page, which goes into that feed beside it, and
    the connector of arm_cortex-a9."""
    binary = write_static_binary(os.path.join(scratch, "bin", "connect"), "armel")
    out = os.path.join(scratch, "packages")
    first, stranger = built(script, binary, out, "arm_cortex-a7", "arm_cortex-a9")
    second, = built(script, "--luci", out)
    return first, second, stranger


def apt_parts(scratch):
    """Debian 12's and 13's packages, and a newer one of Debian 12."""
    return tuple(debian_package(os.path.join(scratch, "connect_%s_amd64.deb" % version),
                                version, "amd64")
                 for version in ("1.2+deb12", "1.2+deb13", "1.2.1+deb12"))


def opkg_listed(out):
    with open(os.path.join(out, "arm_cortex-a7", "Packages")) as f:
        return sorted(packages_entries(f.read()))


def apk_listed(out):
    return sorted(read_index(os.path.join(out, "arm_cortex-a7", "APKINDEX.tar.gz"))[4])


def apt_listed(out):
    names = []
    for packages in glob.glob(os.path.join(out, "dists", "*", "main", "binary-*", "Packages")):
        with open(packages) as f:
            names += [os.path.basename(line.split(": ", 1)[1]) for line in f.read().splitlines()
                      if line.startswith("Filename: ")]
    return sorted(names)


def apt_verifies(out, keys):
    """Whether gpgv verifies each suite's Release.gpg with the key set's key."""
    releases = glob.glob(os.path.join(out, "dists", "*", "Release"))
    with tempfile.TemporaryDirectory() as scratch:
        keyring = os.path.join(scratch, "keyring.gpg")
        subprocess.run(["gpg", "--batch", "--yes", "--dearmor", "--output", keyring,
                        os.path.join(keys, "apt.asc")], check=True, capture_output=True)
        return bool(releases) and all(
            subprocess.run(["gpgv", "--keyring", keyring, release + ".gpg", release],
                           capture_output=True).returncode == 0 for release in releases)


def apk_served_name(path):
    """The name apk fetches a package by, NAME-VERSION.apk."""
    streams = gzip_streams(read(path))
    pkginfo = dict(line.split(" = ", 1) for line in dict(tar_members(streams[0][1])[0])
                   [".PKGINFO"].decode().splitlines() if " = " in line)
    return "%s-%s.apk" % (pkginfo["pkgname"], pkginfo["pkgver"])


# A kind of feed: its script, the parts, the folder out's packages are
# served from, the name a package is served under there, the names out's
# index lists, whether its signatures verify with the public keys in a
# folder, and a file the script writes once the second package is named
# (the parts and out given).
FeedKind = collections.namedtuple(
    "FeedKind", "script parts served served_name listed verifies written")
FEED_KINDS = (
    FeedKind("opkg-feed", lambda scratch: openwrt_parts("build-ipk", scratch),
             lambda out: os.path.join(out, "arm_cortex-a7"), os.path.basename, opkg_listed,
             lambda out, keys: signify_verifies(os.path.join(out, "arm_cortex-a7"), keys),
             lambda out, parts: os.path.join(out, "arm_cortex-a7", "Packages")),
    FeedKind("apk-feed", lambda scratch: openwrt_parts("build-apk", scratch),
             lambda out: os.path.join(out, "arm_cortex-a7"), apk_served_name, apk_listed,
             lambda out, keys: openssl_verifies(os.path.join(out, "arm_cortex-a7"), keys),
             lambda out, parts: os.path.join(out, "arm_cortex-a7", "APKINDEX.tar.gz")),
    FeedKind("apt-feed", apt_parts,
             lambda out: os.path.join(out, "pool", "main", "c", "connect"), os.path.basename,
             apt_listed, apt_verifies,
             lambda out, parts: os.path.join(out, "pool", "main", "c", "connect",
                                             os.path.basename(parts[1]) + ".new")),
)
PRIVATE_KEYS = ("apt.key", "usign.sec", "apk.rsa")


def publish(kind, keys, out, packages, umask=0o022):
    """The kind's script run on the packages into out, its public keys into
    out-keys, under the umask: (exit status, what it printed on stderr)."""
    done = subprocess.run([tool(kind.script)]
                          + (["--keys", out + "-keys"] if kind.script != "apt-feed" else [])
                          + [keys, out] + list(packages),
                          capture_output=True, text=True, preexec_fn=lambda: os.umask(umask))
    return done.returncode, done.stderr


def tree(top):
    """{path under top: (mode, content)} of every folder and file there."""
    found = {}
    for directory, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, top)] = (
                os.lstat(path).st_mode, None if os.path.isdir(path) else read(path))
    return found


def made_by_publish(out):
    """tree() of out and out-keys, the two folders themselves too."""
    made = {}
    for top in (out, out + "-keys"):
        if os.path.isdir(top):
            made[top] = (os.lstat(top).st_mode, None)
            made.update({os.path.join(top, path): entry for path, entry in tree(top).items()})
    return made


# Changes to a feed made of the first and second package, each giving the
# file the next run must refuse.

def planted(feed, parts, name):
    """The stranger put into the feed under its own name."""
    path = os.path.join(feed, os.path.basename(parts[2]))
    shutil.copyfile(parts[2], path)
    return path


def changed(feed, parts, name):
    """The second package as served, a byte longer."""
    path = os.path.join(feed, name(parts[1]))
    with open(path, "ab") as f:
        f.write(b"\0")
    return path


def as_signed(feed, parts, name):
    """The second package as served, unchanged: its index is another key's."""
    return os.path.join(feed, name(parts[1]))


@unittest.skipIf(missing(*FEED_PACKAGES), "Debian's packages %s are not installed"
                 % " ".join(missing(*FEED_PACKAGES)))
class WhatIsSigned(unittest.TestCase):
    """Each kind of feed, made of the first and second package with a key
    set, then made again with that set naming the first alone."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        cls.keys = release_keys(os.path.join(cls.scratch, "keys"))
        cls.other_keys = release_keys(os.path.join(cls.scratch, "other-keys"))
        cls.parts = {}
        for kind in FEED_KINDS:
            os.makedirs(os.path.join(cls.scratch, kind.script))
            cls.parts[kind.script] = kind.parts(os.path.join(cls.scratch, kind.script))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_named_and_signed_before_are_signed(self):
        for kind in FEED_KINDS:
            first, second, _ = self.parts[kind.script]
            with self.subTest(kind.script), tempfile.TemporaryDirectory() as scratch:
                out = os.path.join(scratch, "feed")
                self.assertEqual(publish(kind, self.keys, out, [first, second])[0], 0)
                status, said = publish(kind, self.keys, out, [first])
                self.assertEqual(status, 0, said)
                self.assertEqual(kind.listed(out),
                                 sorted([kind.served_name(first), kind.served_name(second)]))
                public = self.keys if kind.script == "apt-feed" else out + "-keys"
                self.assertTrue(kind.verifies(out, public))

    def test_others_are_refused_and_nothing_signed(self):
        cases = (
            ("a package put there", self.keys, planted),
            ("a package signed there, changed since", self.keys, changed),
            ("a package an index of another key lists", self.other_keys, as_signed),
        )
        for kind in FEED_KINDS:
            parts = self.parts[kind.script]
            for title, first_keys, alter in cases:
                with self.subTest(script=kind.script, case=title), \
                        tempfile.TemporaryDirectory() as scratch:
                    out = os.path.join(scratch, "feed")
                    self.assertEqual(publish(kind, first_keys, out, parts[:2])[0], 0)
                    refused = alter(kind.served(out), parts, kind.served_name)
                    before = tree(scratch)
                    status, said = publish(kind, self.keys, out, parts[:1])
                    self.assertEqual(status, 1, said)
                    self.assertIn(refused + ": ", said)
                    self.assertIn("nothing copied or signed", said)
                    self.assertEqual(tree(scratch), before)

    def test_a_symlink_where_a_file_goes_is_replaced(self):
        for kind in FEED_KINDS:
            parts = self.parts[kind.script]
            with self.subTest(kind.script), tempfile.TemporaryDirectory() as scratch:
                out = os.path.join(scratch, "feed")
                self.assertEqual(publish(kind, self.keys, out, parts[:1])[0], 0)
                victim = os.path.join(scratch, "victim")
                with open(victim, "w") as f:
                    f.write("root's own\n")
                link = kind.written(out, parts)
                if os.path.exists(link):
                    os.unlink(link)
                os.symlink(victim, link)
                status, said = publish(kind, self.keys, out, parts[:2])
                self.assertEqual(status, 0, said)
                self.assertEqual(read(victim), b"root's own\n")

    def test_served_to_everyone_whatever_the_umask(self):
        private = [read(os.path.join(self.keys, key)) for key in PRIVATE_KEYS]
        for kind in FEED_KINDS:
            with self.subTest(kind.script), tempfile.TemporaryDirectory() as scratch:
                out = os.path.join(scratch, "feed")
                self.assertEqual(publish(kind, self.keys, out, self.parts[kind.script][:2],
                                         umask=0o077)[0], 0)
                made = made_by_publish(out)
                modes = {path: oct(mode & 0o7777) for path, (mode, _) in made.items()}
                self.assertEqual(modes, {path: "0o755" if content is None else "0o644"
                                         for path, (_, content) in made.items()})
                self.assertEqual([path for path, (_, content) in made.items()
                                  if any(key in (content or b"") for key in private)], [])


def throwaway_keys(keydir):
    """The two keys the feeds are signed with, as scripts/publish/release-keys
    makes them, but a short RSA key, which signs as well and is made fast."""
    subprocess.run(["signify-openbsd", "-G", "-n", "-p", os.path.join(keydir, "usign.pub"),
                    "-s", os.path.join(keydir, "usign.sec")], check=True, capture_output=True)
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                    "-out", os.path.join(keydir, "apk.rsa")], check=True, capture_output=True)
    subprocess.run(["openssl", "pkey", "-in", os.path.join(keydir, "apk.rsa"), "-pubout",
                    "-out", os.path.join(keydir, "apk.rsa.pub")], check=True, capture_output=True)
    return keydir


if __name__ == "__main__":
    unittest.main()
