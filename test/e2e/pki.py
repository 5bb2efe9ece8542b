"""Throwaway certificate authorities and certificates for the test gateway.

make_pki(directory) writes PEM files and returns a Pki record of their paths.
The files are reused when a complete set younger than a day is already in the
directory, so repeated test runs do not pay for key generation. The
directory is the caller's alone: user_pki_dir() names one for each user and
gateway host under $TMPDIR (else /tmp), and make_pki refuses one that another
user owns.

Leaves (pki.leaf(name) -> (cert_path, key_path)):
  server       signed by the test CA, DNS the endpoint's host + localhost,
               IP 127.0.0.1 + ::1, valid now-1 day .. now+30 days
  selfsigned   same names, signed by its own key (no CA)
  expired      valid now-60 days .. now-30 days
  notyetvalid  valid now+30 days .. now+60 days
  otherhost    only DNS other.example
  rsa1024      1024-bit RSA key
  sha1         signature made with SHA-1
  otherca      signed by the second, independent CA (otherca-ca.pem)
  otherca_otherhost  signed by the second CA, only DNS other.example
  lasting      as server, valid now-1 day .. 2065-01-01 (a clock past 2038)

The CAs are valid from now-1 day to 2065-01-01, as long-lived roots are.
"""

import datetime
import fcntl
import ipaddress
import os
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from endpoint import HOST

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
GATEWAY_DNS = (HOST, "localhost")
GATEWAY_IPS = ("127.0.0.1", "::1")
LEAF_NAMES = ("server", "selfsigned", "expired", "notyetvalid", "otherhost",
              "rsa1024", "sha1", "otherca", "otherca_otherhost", "lasting")
MAX_AGE_SECONDS = 24 * 3600
DAY = datetime.timedelta(days=1)
LASTING_UNTIL = datetime.datetime(2065, 1, 1, tzinfo=datetime.timezone.utc)


@dataclass(frozen=True)
class Pki:
    directory: str
    ca: str              # test CA certificate
    ca_key: str
    cadir: str           # hashed directory holding only the test CA
    bundle: str          # system bundle + test CA
    otherca: str         # second CA certificate, trusted by nothing by default
    otherca_dir: str     # hashed directory holding only otherca
    otherca_bundle: str  # system bundle + otherca

    def leaf(self, name):
        if name not in LEAF_NAMES:
            raise KeyError("no such leaf: %s" % name)
        base = os.path.join(self.directory, name)
        return base + ".pem", base + ".key"

    @property
    def server_cert(self):
        return self.leaf("server")[0]

    @property
    def server_key(self):
        return self.leaf("server")[1]


def user_pki_dir():
    return os.path.join(tempfile.gettempdir(), "connect-e2e-pki-%d-%s" % (os.getuid(), HOST))


def make_pki(directory):
    directory = os.path.abspath(directory)
    os.makedirs(directory, mode=0o700, exist_ok=True)
    owner = os.stat(directory).st_uid
    if owner != os.getuid():
        raise PermissionError("%s belongs to user %d, not to this one" % (directory, owner))
    pki = _record(directory)
    marker = os.path.join(directory, "complete")
    with open(os.path.join(directory, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not _fresh(marker) or not _complete(pki):
            _generate(pki)
            with open(marker, "w") as f:
                f.write("%d\n" % time.time())
    return pki


def _record(d):
    return Pki(directory=d, ca=os.path.join(d, "ca.pem"),
               ca_key=os.path.join(d, "ca.key"), cadir=os.path.join(d, "cadir"),
               bundle=os.path.join(d, "bundle.pem"),
               otherca=os.path.join(d, "otherca-ca.pem"),
               otherca_dir=os.path.join(d, "othercadir"),
               otherca_bundle=os.path.join(d, "otherca-bundle.pem"))


def _fresh(marker):
    try:
        with open(marker) as f:
            created = int(f.read().strip())
    except (OSError, ValueError):
        return False
    return 0 <= time.time() - created < MAX_AGE_SECONDS


def _complete(pki):
    paths = [pki.ca, pki.ca_key, pki.bundle, pki.otherca, pki.otherca_bundle]
    paths += [p for name in LEAF_NAMES for p in pki.leaf(name)]
    return all(os.path.exists(p) for p in paths)


def _generate(pki):
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key, ca_cert = _make_ca("ZRQ Test Root CA", now)
    other_key, other_cert = _make_ca("Other Independent Test CA", now)
    _write_key(pki.ca_key, ca_key)
    _write_cert(pki.ca, ca_cert)
    _write_cert(pki.otherca, other_cert)
    _hashed_dir(pki.cadir, pki.ca)
    _hashed_dir(pki.otherca_dir, pki.otherca)
    _bundle(pki.bundle, pki.ca)
    _bundle(pki.otherca_bundle, pki.otherca)

    ca = (ca_cert, ca_key)
    normal = (now - DAY, now + 30 * DAY)
    _leaf(pki, "server", ca, normal)
    _leaf(pki, "selfsigned", None, normal)
    _leaf(pki, "expired", ca, (now - 60 * DAY, now - 30 * DAY))
    _leaf(pki, "notyetvalid", ca, (now + 30 * DAY, now + 60 * DAY))
    _leaf(pki, "otherhost", ca, normal, dns=("other.example",), ips=())
    _leaf(pki, "rsa1024", ca, normal, key=rsa.generate_private_key(65537, 1024))
    _leaf(pki, "sha1", None, normal)
    _sign_with_sha1(pki.leaf("sha1")[0], pki.ca, pki.ca_key)
    _leaf(pki, "otherca", (other_cert, other_key), normal)
    _leaf(pki, "otherca_otherhost", (other_cert, other_key), normal, dns=("other.example",),
          ips=())
    _leaf(pki, "lasting", ca, (now - DAY, LASTING_UNTIL))


def _name(common_name):
    return x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "ZRQ Gateway Tests"),
        x509.NameAttribute(NameOID.COMMON_NAME, common_name),
    ])


def _make_ca(common_name, now):
    key = rsa.generate_private_key(65537, 2048)
    name = _name(common_name)
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - DAY).not_valid_after(LASTING_UNTIL)
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(_key_usage(ca=True), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                           critical=False)
            .sign(key, hashes.SHA256()))
    return key, cert


def _key_usage(ca=False, rsa_key=False):
    return x509.KeyUsage(digital_signature=True, content_commitment=False,
                         key_encipherment=rsa_key and not ca, data_encipherment=False,
                         key_agreement=False, key_cert_sign=ca, crl_sign=ca,
                         encipher_only=False, decipher_only=False)


def _leaf(pki, name, issuer, validity, dns=GATEWAY_DNS, ips=GATEWAY_IPS, key=None):
    """Writes leaf NAME; issuer is (cert, key) or None for self-signed."""
    key = key or ec.generate_private_key(ec.SECP256R1())
    subject = _name(dns[0])
    issuer_name, issuer_key = (issuer[0].subject, issuer[1]) if issuer else (subject, key)
    sans = [x509.DNSName(d) for d in dns] + [x509.IPAddress(ipaddress.ip_address(i)) for i in ips]
    builder = (x509.CertificateBuilder()
               .subject_name(subject).issuer_name(issuer_name)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(validity[0]).not_valid_after(validity[1])
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
               .add_extension(_key_usage(rsa_key=isinstance(key, rsa.RSAPrivateKey)),
                              critical=True)
               .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                              critical=False)
               .add_extension(x509.SubjectAlternativeName(sans), critical=False))
    if issuer:
        builder = builder.add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
            critical=False)
    cert = builder.sign(issuer_key, hashes.SHA256())
    cert_path, key_path = pki.leaf(name)
    _write_cert(cert_path, cert)
    _write_key(key_path, key)


def _sign_with_sha1(cert_path, ca_path, ca_key_path):
    """Has the CA sign the self-signed certificate at cert_path, with SHA-1:
    the cryptography of newer Debian releases refuses to, the openssl command
    still does. Its subject, dates, key and extensions stay as they are."""
    subprocess.run(["openssl", "x509", "-in", cert_path, "-CA", ca_path, "-CAkey", ca_key_path,
                    "-sha1", "-preserve_dates", "-out", cert_path + ".tmp"],
                   check=True, capture_output=True)
    os.replace(cert_path + ".tmp", cert_path)


def _write_cert(path, cert):
    _write(path, cert.public_bytes(serialization.Encoding.PEM))


def _write_key(path, key):
    _write(path, key.private_bytes(serialization.Encoding.PEM,
                                   serialization.PrivateFormat.PKCS8,
                                   serialization.NoEncryption()))


def _write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def _hashed_dir(directory, ca_path):
    """A directory in OpenSSL's CApath layout: the cert plus <hash>.0 link."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    name = os.path.basename(ca_path)
    shutil.copyfile(ca_path, os.path.join(directory, name))
    subject_hash = subprocess.run(
        ["openssl", "x509", "-hash", "-noout", "-in", ca_path],
        check=True, capture_output=True, text=True).stdout.strip()
    os.symlink(name, os.path.join(directory, subject_hash + ".0"))


def _bundle(path, ca_path):
    system = b""
    if os.path.exists(SYSTEM_BUNDLE):
        with open(SYSTEM_BUNDLE, "rb") as f:
            system = f.read()
    if system and not system.endswith(b"\n"):
        system += b"\n"
    with open(ca_path, "rb") as f:
        _write(path, system + f.read())
