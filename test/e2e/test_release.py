"""scripts/publish/release-keys and scripts/publish/release, run as root as a maintainer
runs them:

    /usr/bin/python3 -m unittest -v test_release
    CONNECT_RELEASE=RELEASE /usr/bin/python3 -m unittest -v test_release.ReleaseAsMade

A key set is made only where nobody else can put a folder in its place:
a folder, or a symlink, that is there already is refused, as is one another
user makes after the check and before the key set's folder is made (a
stand-in mkdir on PATH makes it just before the real one runs), and one
below a folder another user may change (but the user who ran sudo);
nothing is written then. A key set made is its folder 0700, each secret key
0600, the public halves 0644, whatever the umask.

A release is made of stand-ins (release_parts.py) as a user other than
root makes it, through Debian's own sudo and its sudoers (a rule of the
test's own for that user, in a private mount namespace), under umask 077:
it keeps the settings sudo drops (signed by RELEASE_KEYS, of the binaries
BUILD_ROOT holds and the packages RELEASE_DEBS does); every folder and
file is served to everyone and no private key is in it; SHA256SUMS covers
every file and its signature verifies; and the README's steps (which it
must give as they are here) check a static binary as a user downloads it,
with static/SHA256SUMS and its signature, into one folder. Those last
checks run on a release made elsewhere too (CI's, named by
CONNECT_RELEASE). Each part skips where it can't run: not root, or Debian's
packages the scripts use (or sudo) not installed.
"""

import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import PATIENCE
from release_parts import (FEED_PACKAGES, SCRIPTS, TARGETS, debian_package, missing,
                           release_keys, write_static_binary)

TOP = os.path.dirname(SCRIPTS)
RELEASE = os.environ.get("CONNECT_RELEASE")
IS_ROOT = os.geteuid() == 0
MISSING = missing(*FEED_PACKAGES)
SECRET_KEYS = ("apt.key", "usign.sec", "apk.rsa")
PUBLIC_KEYS = ("apt.asc", "usign.pub", "apk.rsa.pub")
# The Debian packages a release is made of, by release and architecture.
DEBIAN_TARGETS = (("12", "amd64"), ("12", "armhf"), ("13", "amd64"), ("13", "armhf"),
                  ("13", "arm64"))
# The README's check of a static binary, as a user runs it with RELEASES,
# VERSION and TARGET set, in an empty folder.
README_CHECK = """\
curl -fsSL --remote-name-all "$RELEASES/static/connect-$VERSION-$TARGET" \\
  "$RELEASES/static/SHA256SUMS" "$RELEASES/static/SHA256SUMS.asc" "$RELEASES/keys/connect.asc"
gpg --no-default-keyring --keyring ./connect.gpg --import connect.asc
gpg --no-default-keyring --keyring ./connect.gpg --verify SHA256SUMS.asc SHA256SUMS
sha256sum --check --ignore-missing SHA256SUMS
"""


def read(path):
    with open(path, "rb") as f:
        return f.read()


def version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        for line in f:
            if line.startswith("project(connect VERSION "):
                return line.split()[2]
    raise ValueError("no version in CMakeLists.txt")


def another_user():
    return pwd.getpwnam("nobody")


def tree(top):
    """{path under top: (owner, mode, content)} of every folder and file
    there, top itself as "."."""
    found = {".": entry(top)}
    for directory, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, top)] = entry(path)
    return found


def entry(path):
    status = os.lstat(path)
    content = read(path) if os.path.isfile(path) and not os.path.islink(path) else None
    return status.st_uid, status.st_mode & 0o7777, content


def run_release_keys(target, path=None, umask=0o022):
    """release-keys run by root itself, not through sudo, whose user it
    would trust; with the folder path first on PATH, if given."""
    env = {name: value for name, value in os.environ.items() if name != "SUDO_UID"}
    if path:
        env["PATH"] = path + os.pathsep + env["PATH"]
    return subprocess.run([os.path.join(SCRIPTS, "publish", "release-keys"), target], env=env,
                          capture_output=True, text=True, timeout=PATIENCE,
                          preexec_fn=lambda: os.umask(umask))


# What another user may have made of the key set's place, each made in an
# empty folder of root's own, giving the path release-keys is then given.

def folder_of_another(parent):
    target = os.path.join(parent, "keys")
    os.mkdir(target)
    os.chown(target, another_user().pw_uid, another_user().pw_gid)
    return target


def symlink_to_another(parent):
    theirs = os.path.join(parent, "theirs")
    os.mkdir(theirs)
    link = os.path.join(parent, "keys")
    os.symlink(folder_of_another(theirs), link)
    return link


def dangling_symlink(parent):
    link = os.path.join(parent, "keys")
    os.symlink(os.path.join(parent, "nowhere"), link)
    return link


def below_a_folder_open_to_all(parent):
    os.chmod(parent, 0o777)
    return os.path.join(parent, "keys")


def below_a_folder_of_another(parent):
    os.chown(parent, another_user().pw_uid, another_user().pw_gid)
    return os.path.join(parent, "keys")


# A folder of another user made where the key set goes, just before
# release-keys makes it there, with a file in it where apt.key goes that
# they can read: as a user racing the check would.
PLANTING_MKDIR = """\
#!/bin/sh
if [ ! -e "{target}" ]; then
  {mkdir} -m 777 "{target}" && : >"{target}/apt.key" && chmod 666 "{target}/apt.key" &&
    chown -R {user}: "{target}"
fi
exec {mkdir} "$@"
"""


@unittest.skipUnless(IS_ROOT, "release-keys' owner checks need root")
@unittest.skipIf(MISSING, "Debian's packages %s are not installed" % " ".join(MISSING))
class ReleaseKeys(unittest.TestCase):
    def setUp(self):
        self.parent = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.parent)

    def test_made_private_whatever_the_umask(self):
        target = os.path.join(self.parent, "keys")
        done = run_release_keys(target, umask=0)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, target + "\n")
        made = {name: (owner, oct(mode)) for name, (owner, mode, _) in tree(target).items()}
        self.assertEqual(made, dict({".": (0, "0o700")},
                                    **{name: (0, "0o600") for name in SECRET_KEYS},
                                    **{name: (0, "0o644") for name in PUBLIC_KEYS}))

    def test_a_folder_of_the_user_who_ran_sudo_is_taken(self):
        below_a_folder_of_another(self.parent)
        target = os.path.join(self.parent, "keys")
        done = subprocess.run([os.path.join(SCRIPTS, "publish", "release-keys"), target],
                              env=dict(os.environ, SUDO_UID=str(another_user().pw_uid)),
                              capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(entry(target)[:2], (0, 0o700))

    def test_a_place_another_user_can_have_is_refused(self):
        cases = (
            ("a folder of another user", folder_of_another),
            ("a symlink to a folder of another user", symlink_to_another),
            ("a dangling symlink", dangling_symlink),
            ("below a folder anyone may write in", below_a_folder_open_to_all),
            ("below a folder of another user", below_a_folder_of_another),
        )
        for title, plant in cases:
            with self.subTest(title), tempfile.TemporaryDirectory() as parent:
                target = plant(parent)
                before = tree(parent)
                done = run_release_keys(target)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertRegex(done.stderr, "^release-keys: .*; nothing written\n$")
                self.assertEqual(tree(parent), before)

    def test_a_folder_made_after_the_check_is_refused(self):
        target = os.path.join(self.parent, "keys")
        stand_in = os.path.join(self.parent, "bin")
        os.mkdir(stand_in)
        with open(os.path.join(stand_in, "mkdir"), "w") as f:
            f.write(PLANTING_MKDIR.format(target=target, mkdir=shutil.which("mkdir"),
                                          user=another_user().pw_name))
        os.chmod(os.path.join(stand_in, "mkdir"), 0o755)
        done = run_release_keys(target, path=stand_in)
        planted = tree(target)
        self.assertEqual(planted["apt.key"][2], b"")
        self.assertEqual(sorted(planted), [".", "apt.key"])
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("nothing written", done.stderr)


def sudo_missing():
    """Why the release can't be run through sudo here, or None."""
    if not IS_ROOT:
        return "the release needs root, and a user to be made root by sudo"
    if MISSING + missing("sudo"):
        return "Debian's packages %s are not installed" % " ".join(MISSING + missing("sudo"))
    return None


def verified_by(signature, signed, public_key):
    """Whether gpgv verifies the signature of the file with the key."""
    with tempfile.TemporaryDirectory() as scratch:
        keyring = os.path.join(scratch, "keyring.gpg")
        subprocess.run(["gpg", "--batch", "--dearmor", "--output", keyring, public_key],
                       check=True, capture_output=True)
        return subprocess.run(["gpgv", "--keyring", keyring, signature, signed],
                              capture_output=True).returncode == 0


class ReleaseChecks:
    """What every release must be; self.release is one made."""

    def test_static_binary_checked_as_downloaded(self):
        for target in TARGETS:
            with self.subTest(target), tempfile.TemporaryDirectory() as scratch:
                folder = os.path.join(scratch, "download")
                os.mkdir(folder)
                env = dict(os.environ, RELEASES="file://" + self.release, VERSION=version(),
                           TARGET=target, GNUPGHOME=scratch)
                checked = subprocess.run(["sh", "-ec", README_CHECK], cwd=folder, env=env,
                                         capture_output=True, text=True, timeout=PATIENCE)
                self.assertEqual(checked.returncode, 0, checked.stderr)
                self.assertEqual(checked.stdout, "connect-%s-%s: OK\n" % (version(), target))
                binary = os.path.join(folder, "connect-%s-%s" % (version(), target))
                with open(binary, "ab") as f:
                    f.write(b"\0")
                again = subprocess.run(["sha256sum", "--check", "--ignore-missing", "SHA256SUMS"],
                                       cwd=folder, capture_output=True, text=True)
                self.assertEqual(again.returncode, 1)
                self.assertIn("connect-%s-%s: FAILED" % (version(), target), again.stdout)

    def test_sha256sums_lists_every_file_and_is_signed(self):
        sums = os.path.join(self.release, "SHA256SUMS")
        self.assertTrue(verified_by(sums + ".asc", sums,
                                    os.path.join(self.release, "keys", "connect.asc")))
        checked = subprocess.run(["sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS"],
                                 cwd=self.release, capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        with open(sums) as f:
            listed = sorted(line.split("  ", 1)[1].rstrip("\n") for line in f)
        self.assertEqual(listed, sorted(path for path in tree(self.release)
                                        if os.path.isfile(os.path.join(self.release, path))
                                        and not path.startswith("SHA256SUMS")))

    def test_served_to_everyone(self):
        made = tree(self.release)
        binaries = {os.path.join("static", "connect-%s-%s" % (version(), target))
                    for target in TARGETS}
        modes = {path: oct(mode) for path, (_, mode, _) in made.items()}
        self.assertEqual(modes, {path: "0o755" if content is None or path in binaries
                                 else "0o644" for path, (_, _, content) in made.items()})


@unittest.skipIf(sudo_missing(), sudo_missing())
class ReleaseThroughSudo(ReleaseChecks, unittest.TestCase):
    """A release of stand-ins made by another user, through sudo, under
    umask 077."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        os.chmod(cls.scratch, 0o755)
        cls.keys = release_keys(os.path.join(cls.scratch, "keys"))
        cls.build = os.path.join(cls.scratch, "build")
        cls.binaries = {target: write_static_binary(
            os.path.join(cls.build, "static-" + target, "stage", "bin", "connect"), target)
            for target in TARGETS}
        cls.debs = os.path.join(cls.scratch, "debs")
        os.mkdir(cls.debs)
        for release, arch in DEBIAN_TARGETS:
            debian_package(os.path.join(cls.debs, "connect_%s+deb%s_%s.deb"
                                        % (version(), release, arch)),
                           "%s+deb%s" % (version(), release), arch)
        cls.release = os.path.join(cls.scratch, "release")
        cls.made = release_through_sudo(cls.scratch, cls.release, RELEASE_KEYS=cls.keys,
                                        BUILD_ROOT=cls.build, RELEASE_REUSE="1",
                                        RELEASE_DEBS=cls.debs)
        if cls.made.returncode != 0:
            shutil.rmtree(cls.scratch)
            raise AssertionError("the release through sudo failed, status %d:\n%s"
                                 % (cls.made.returncode, cls.made.stderr))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_settings_kept(self):
        sums = os.path.join(self.release, "SHA256SUMS")
        self.assertTrue(verified_by(sums + ".asc", sums, os.path.join(self.keys, "apt.asc")))
        published = {"connect.asc": "apt.asc", "usign.pub": "usign.pub",
                     "connect.rsa.pub": "apk.rsa.pub"}
        for name, key in published.items():
            self.assertEqual(read(os.path.join(self.release, "keys", name)),
                             read(os.path.join(self.keys, key)))
        for target, binary in self.binaries.items():
            self.assertEqual(read(os.path.join(self.release, "static", "connect-%s-%s"
                                               % (version(), target))), read(binary))
        pool = os.path.join(self.release, "debian", "pool", "main", "c", "connect")
        self.assertEqual({name: read(os.path.join(pool, name)) for name in os.listdir(pool)},
                         {name: read(os.path.join(self.debs, name))
                          for name in os.listdir(self.debs)})
        self.assertNotIn("throwaway", self.made.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.build, "throwaway-keys")))

    def test_no_private_key_in_it(self):
        secrets = [read(os.path.join(self.keys, name)) for name in SECRET_KEYS]
        self.assertEqual([path for path, (_, _, content) in tree(self.release).items()
                          if content and any(secret in content for secret in secrets)], [])


def release_through_sudo(scratch, out, **settings):
    """scripts/publish/release OUT run by another user with the settings and umask
    077, root through sudo as Debian's sudoers has it, with the rule that
    lets that user run anything as root: in /etc/sudoers.d/, of a private
    mount namespace."""
    rules = os.path.join(scratch, "sudoers.d")
    os.mkdir(rules, 0o755)
    with open(os.path.join(rules, "release"), "w") as f:
        f.write("%s ALL=(root) NOPASSWD: ALL\n" % another_user().pw_name)
    os.chmod(os.path.join(rules, "release"), 0o440)
    user = another_user()
    command = ["unshare", "--mount", "--propagation", "private", "sh", "-ec",
               'mount --bind "$1" /etc/sudoers.d; shift; umask 077; exec "$@"', "sh", rules,
               "setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
               "--clear-groups", "env"] + ["%s=%s" % item for item in settings.items()] + [
               os.path.join(SCRIPTS, "publish", "release"), out]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        stdout, stderr = process.communicate()
        stderr += "\n(ended after %d s)" % PATIENCE
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


class Readme(unittest.TestCase):
    def test_gives_the_static_binary_check_tested_here(self):
        with open(os.path.join(TOP, "README.md")) as f:
            readme = f.read()
        steps = "".join("    " + line + "\n" for line in README_CHECK.splitlines())
        self.assertTrue(steps in readme, "README.md does not give the steps\n" + steps)


@unittest.skipUnless(RELEASE, "CONNECT_RELEASE unset")
class ReleaseAsMade(ReleaseChecks, unittest.TestCase):
    """The release CONNECT_RELEASE names."""
    release = RELEASE


if __name__ == "__main__":
    unittest.main()
