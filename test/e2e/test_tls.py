"""TLS with the gateway: versions, application protocols, the trust store
and certificates that must be refused."""

import os
import shutil
import subprocess
import tempfile
import unittest

from endpoint import HOST, URL
from gateway import TLS12_SUITES
from gateway_case import GatewayCase, in_netns
from harness import PATIENCE, connect_command
from wording import other_host

DONE = "Disconnected!"


class Versions(GatewayCase):
    def negotiated(self):
        self.assertOneLine(["-c"], DONE)
        return self.gateway.connections[-1].wait()

    def test_highest_version_and_h2_preferred(self):
        connection = self.negotiated()
        self.assertEqual((connection.tls_version, connection.alpn), ("TLSv1.3", "h2"))
        self.assertEqual(connection.sni, HOST)

    def test_old_gateways_still_answer(self):
        for profile, version in (("tls12", "TLSv1.2"), ("tls11", "TLSv1.1"), ("tls10", "TLSv1")):
            with self.subTest(profile=profile):
                self.gateway.reset()
                self.gateway.tls = profile
                self.assertEqual(self.negotiated().tls_version, version)

    def test_each_cipher_suite_of_old_gateways(self):
        for suite in TLS12_SUITES:
            with self.subTest(suite=suite):
                self.gateway.reset()
                self.gateway.tls = suite
                connection = self.negotiated()
                self.assertEqual((connection.tls_version, connection.cipher),
                                 ("TLSv1.2", suite))

    def test_http1_only_gateway(self):
        self.gateway.alpn = ["http/1.1"]
        self.assertEqual(self.negotiated().alpn, "http/1.1")
        self.gateway.reset()
        self.gateway.alpn = []
        self.assertOneLine(["-c"], DONE)
        self.assertEqual(self.gateway.requests[0].http_version, "1.1")


class Certificates(GatewayCase):
    def assertRefused(self, cause, **env):
        code, out, err = self.connect("-c", **env)
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"\APost %s: [^\n]*%s[^\n]*\n\Z" % (URL, cause))
        self.assertEqual(len(self.gateway.requests), 0)

    def test_bad_certificates_are_refused_on_every_version(self):
        cases = [
            ("selfsigned", "self-signed certificate"),
            ("expired", "certificate has expired"),
            ("notyetvalid", "certificate is not yet valid"),
            ("otherhost", "subject name"),
            ("otherca", "unable to get local issuer certificate"),
            ("rsa1024", "key too weak"),
            ("sha1", "digest algorithm too weak"),
        ]
        for profile in ("modern", "tls10"):
            for leaf, cause in cases:
                with self.subTest(profile=profile, leaf=leaf):
                    self.gateway.reset()
                    self.gateway.tls = profile
                    self.gateway.cert = leaf
                    self.assertRefused(cause)

    def test_trust_store_is_file_and_directory_together(self):
        loose = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, loose)
        shutil.copy(self.pki.otherca, os.path.join(loose, "campus-root.pem"))
        self.gateway.cert = "otherca"
        trusted = [
            ("bundle file only", self.pki.otherca_bundle, self.pki.cadir),
            ("hashed directory only", "/nonexistent", self.pki.otherca_dir),
            ("directory without hash links", self.pki.bundle, loose),
            ("single file, no directory", self.pki.otherca, "/nonexistent"),
        ]
        for name, file, directory in trusted:
            with self.subTest(name):
                self.gateway.reset()
                self.gateway.cert = "otherca"
                self.assertOneLine(["-c"], DONE, SSL_CERT_FILE=file, SSL_CERT_DIR=directory)
        self.gateway.reset()
        self.gateway.cert = "otherca"
        self.assertRefused("unable to get local issuer certificate",
                           SSL_CERT_FILE=self.pki.bundle, SSL_CERT_DIR=self.pki.cadir)

    def test_only_regular_files_are_read(self):
        # Opening a FIFO would wait for a writer that never comes.
        loose = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, loose)
        os.mkfifo(os.path.join(loose, "0-fifo.pem"))
        shutil.copy(self.pki.otherca, os.path.join(loose, "campus-root.pem"))
        fifo = os.path.join(loose, "0-fifo.pem")
        self.gateway.cert = "otherca"
        self.assertOneLine(["-c"], DONE, SSL_CERT_FILE=fifo, SSL_CERT_DIR=loose)
        self.gateway.reset()
        self.gateway.cert = "otherca"
        self.assertRefused("unable to get local issuer certificate",
                           SSL_CERT_FILE=fifo, SSL_CERT_DIR=self.pki.cadir)

    def test_host_name_is_checked_whichever_pass_finds_the_issuer(self):
        # The hash directory finds the issuer on the first pass; the bundle
        # only on the second, after the first failed.
        self.gateway.cert = "otherca_otherhost"
        for name, file, directory in (("first", "/nonexistent", self.pki.otherca_dir),
                                      ("second", self.pki.otherca_bundle, self.pki.cadir)):
            with self.subTest(name):
                self.assertRefused(other_host(HOST),
                                   SSL_CERT_FILE=file, SSL_CERT_DIR=directory)

    def test_system_store_by_default(self):
        # Where the system keeps its store, one that holds the gateway's CA:
        # with neither SSL_CERT_FILE nor SSL_CERT_DIR set, it is found there.
        if not in_netns():
            self.skipTest("a store in the system's place needs a mount namespace")
        store = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, store)
        shutil.copytree(self.pki.cadir, store, dirs_exist_ok=True)
        shutil.copy(self.pki.ca, os.path.join(store, "ca-certificates.crt"))
        env = self.env()
        del env["SSL_CERT_FILE"], env["SSL_CERT_DIR"]
        argv, _ = connect_command(["-c"])
        result = subprocess.run(["unshare", "--mount", "sh", "-c",
                                 'mount --bind "$0" /etc/ssl/certs && exec "$@"', store] + argv,
                                env=env, capture_output=True, timeout=PATIENCE)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, (DONE + "\n").encode(), b""))

    # Parsing the whole of the system's bundle takes seconds under qemu-user,
    # on a busy machine more than the handshake's 10 s: natively only.
    @unittest.skipIf(os.environ.get("CONNECT_EMULATOR"), "the system's whole store, natively")
    def test_the_systems_own_store_refuses_an_unknown_ca(self):
        env = self.env()
        del env["SSL_CERT_FILE"], env["SSL_CERT_DIR"]
        self.assertRefused("unable to get local issuer certificate", env=env)


if __name__ == "__main__":
    unittest.main()
