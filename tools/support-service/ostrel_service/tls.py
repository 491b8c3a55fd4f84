"""Test certificate authority: made fresh at every start, never reused.

The service makes a CA, a server certificate for 127.0.0.1, ::1 and
localhost signed by it, and a second CA that signs nothing (so tests can
show that a client trusting the wrong CA refuses the server).
"""
import datetime
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def _name(common_name):
    return x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "ostrel local support service"),
        x509.NameAttribute(NameOID.COMMON_NAME, common_name),
    ])


def _ca(common_name, now):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (
        x509.CertificateBuilder()
        .subject_name(_name(common_name))
        .issuer_name(_name(common_name))
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=True, content_commitment=False, key_encipherment=False,
                data_encipherment=False, key_agreement=False, key_cert_sign=True,
                crl_sign=True, encipher_only=False, decipher_only=False),
            critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
        .sign(key, hashes.SHA256())
    )
    return key, cert


def _server(ca_key, ca_cert, now):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (
        x509.CertificateBuilder()
        .subject_name(_name("127.0.0.1"))
        .issuer_name(ca_cert.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(
            x509.SubjectAlternativeName([
                x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
                x509.IPAddress(ipaddress.ip_address("::1")),
                x509.DNSName("localhost"),
            ]),
            critical=False)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
            critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    return key, cert


def _write(path, data, private=False):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600 if private else 0o644)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def make_test_pki(folder):
    """Writes ca.pem, untrusted-ca.pem, server.pem and server.key into folder.

    Returns a dict with the paths."""
    os.makedirs(folder, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key, ca_cert = _ca("ostrel test CA", now)
    _, other_cert = _ca("ostrel untrusted test CA", now)
    server_key, server_cert = _server(ca_key, ca_cert, now)
    paths = {
        "ca_file": os.path.join(folder, "ca.pem"),
        "untrusted_ca_file": os.path.join(folder, "untrusted-ca.pem"),
        "server_cert": os.path.join(folder, "server.pem"),
        "server_key": os.path.join(folder, "server.key"),
    }
    pem = serialization.Encoding.PEM
    _write(paths["ca_file"], ca_cert.public_bytes(pem))
    _write(paths["untrusted_ca_file"], other_cert.public_bytes(pem))
    _write(paths["server_cert"], server_cert.public_bytes(pem) + ca_cert.public_bytes(pem))
    _write(paths["server_key"],
           server_key.private_bytes(pem, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()),
           private=True)
    return paths
