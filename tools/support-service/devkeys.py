#!/usr/bin/python3
"""Makes a development signing key pair in the given folder.

  devkeys.py FOLDER [NAME]

NAME.private  PKCS#8 PEM of the Ed25519 private key (service only)
NAME.public   raw public key, unpadded base64url (built into ostrel)

NAME is "lease-signing" (the lease tokens) unless given; "update-signing"
signs the update manifests. Run by CMake at configure time when no release
key is configured.
"""
import base64
import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print("usage: devkeys.py FOLDER [NAME]", file=sys.stderr)
        return 2
    folder = sys.argv[1]
    name = sys.argv[2] if len(sys.argv) == 3 else "lease-signing"
    if not name or "/" in name or name.startswith("."):
        print("devkeys.py: NAME must be a plain file name", file=sys.stderr)
        return 2
    os.makedirs(folder, exist_ok=True)
    key = Ed25519PrivateKey.generate()
    private_pem = key.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption(),
    )
    public_raw = key.public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw
    )
    private_path = os.path.join(folder, name + ".private")
    fd = os.open(private_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(private_pem)
    with open(os.path.join(folder, name + ".public"), "w") as f:
        f.write(base64.urlsafe_b64encode(public_raw).rstrip(b"=").decode() + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
