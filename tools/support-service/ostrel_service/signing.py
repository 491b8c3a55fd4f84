"""Signed documents of the service, written independently of the C++ code:
JWS compact tokens with Ed25519 (signaling envelopes and lease tokens), the
description claims, the device-key session proof, the challenge statement
of enrolment and authentication, and TURN REST credentials.

Everything here follows the wire rules byte for byte (compact JSON with the
members in their fixed order, unpadded base64url), so it doubles as the
oracle that the C++ readers and writers are checked against.
"""
import base64
import hashlib
import hmac
import json
import re
from typing import Any, Dict, List, Optional, Tuple

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import (Ed25519PrivateKey,
                                                               Ed25519PublicKey)

TYP_SIGNAL = "ostrel-signal+jws"
TYP_LEASE = "ostrel-lease+jwt"
LEASE_AUDIENCE = "ostrel-agent"
MAX_ENVELOPE = 16384
MAX_ENVELOPE_HEADER = 512
MAX_LEASE = 8192
MAX_LEASE_HEADER = 1024

DESCRIPTION_MEMBERS = ("protocol_version", "origin", "organization_id", "session_id",
                       "session_version", "controller_id", "device_id", "exchange_id", "nonce",
                       "expires_at", "role", "offer_digest", "fingerprint", "sdp")
CONTEXT_MEMBERS = ("protocol_version", "origin", "organization_id", "session_id",
                   "session_version", "controller_id", "device_id", "exchange_id", "nonce",
                   "issued_at", "expires_at", "controller_key", "device_key")
CLAIMS_MEMBERS = ("iss", "aud", "iat", "nbf", "exp", "organization_id", "session_id",
                  "controller_id", "device_id", "session_version", "capabilities",
                  "request_nonce")
CAPABILITIES = ("view_screen", "control_input", "read_clipboard", "write_clipboard",
                "read_files", "write_files", "remote_terminal", "tcp_tunnel", "restart_device")
MAX_SAFE = 2 ** 53 - 1
_B64URL = re.compile(r"[A-Za-z0-9_-]*\Z")


class Refused(Exception):
    """A signed document was refused; .kind is the error kind's name."""

    def __init__(self, kind: str, why: str = ""):
        super().__init__(f"{kind}: {why}" if why else kind)
        self.kind = kind


# --- encodings ----------------------------------------------------------------

def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_strict(text: str, allow_empty: bool = False) -> Optional[bytes]:
    """Strict unpadded base64url: None for padding, other alphabets, a lone
    last character or non-zero pad bits (and for the empty text unless
    allowed)."""
    if not isinstance(text, str) or not _B64URL.match(text):
        return None
    if text == "":
        return b"" if allow_empty else None
    if len(text) % 4 == 1:
        return None
    data = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    if b64url(data) != text:
        return None  # non-zero pad bits
    return data


def compact_json(doc: Any) -> bytes:
    """Compact JSON as the program writes it: no white space, non-ASCII kept,
    control characters as \\b \\t \\n \\f \\r or \\u00xx (lower-case hex)."""
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _no_duplicates(pairs):
    out = {}
    for k, v in pairs:
        if k in out:
            raise ValueError(f"repeated member {k}")
        out[k] = v
    return out


def strict_json(data: bytes) -> Any:
    """One JSON value, repeated members refused, white space around allowed."""
    return json.loads(data.decode("utf-8"), object_pairs_hook=_no_duplicates)


def ordered(doc: Dict[str, Any], members) -> Dict[str, Any]:
    return {m: doc[m] for m in members}


def sha256_b64url(data: bytes) -> str:
    return b64url(hashlib.sha256(data).digest())


def raw_public(key: Ed25519PrivateKey) -> bytes:
    return key.public_key().public_bytes(serialization.Encoding.Raw,
                                         serialization.PublicFormat.Raw)


def public_text(key: Ed25519PrivateKey) -> str:
    return b64url(raw_public(key))


def key_from_seed(seed: bytes) -> Ed25519PrivateKey:
    return Ed25519PrivateKey.from_private_bytes(seed)


def verify_ed25519(public_key: bytes, message: bytes, signature: bytes) -> bool:
    try:
        Ed25519PublicKey.from_public_bytes(public_key).verify(signature, message)
        return True
    except (InvalidSignature, ValueError):
        return False


# --- compact tokens -------------------------------------------------------------

def make_token(typ: str, key: Ed25519PrivateKey, payload: bytes,
               header: Optional[bytes] = None) -> str:
    if header is None:
        header = compact_json({"alg": "Ed25519", "typ": typ,
                               "kid": sha256_b64url(raw_public(key))})
    signing_input = b64url(header) + "." + b64url(payload)
    return signing_input + "." + b64url(key.sign(signing_input.encode("ascii")))


def _read_header(segment: str, kind: str, allow_empty: bool) -> Dict[str, Any]:
    data = b64url_strict(segment, allow_empty)
    if data is None:
        raise Refused(kind, "header segment")
    try:
        header = strict_json(data)
    except (ValueError, UnicodeDecodeError):
        raise Refused(kind, "header json")
    if (not isinstance(header, dict) or set(header) != {"alg", "typ", "kid"}
            or not all(isinstance(v, str) for v in header.values())):
        raise Refused(kind, "header members")
    return header


# --- signaling envelopes ----------------------------------------------------------

def context_valid(ctx: Dict[str, Any], origin: str, now: int) -> bool:
    try:
        if ctx["protocol_version"] != 1:
            return False
        if ctx["origin"] != origin or not 1 <= len(ctx["origin"].encode()) <= 2048:
            return False
        if not 2 <= ctx["session_version"] <= MAX_SAFE:
            return False
        if ctx["issued_at"] == 0:
            return False
        if not (ctx["issued_at"] < ctx["expires_at"] <= MAX_SAFE
                and ctx["expires_at"] - ctx["issued_at"] <= 120):
            return False
        if not ctx["issued_at"] <= now < ctx["expires_at"]:
            return False
        from .model import is_valid_id
        for m in ("organization_id", "session_id", "controller_id", "device_id", "exchange_id"):
            if not is_valid_id(ctx[m]):
                return False
        for m in ("nonce", "controller_key", "device_key"):
            raw = b64url_strict(ctx[m])
            if raw is None or len(raw) != 32:
                return False
        return True
    except (KeyError, TypeError):
        return False


def is_fingerprint(text: str) -> bool:
    return isinstance(text, str) and re.fullmatch(r"[0-9A-F]{2}(:[0-9A-F]{2}){31}", text) is not None


def description_for(ctx: Dict[str, Any], role: str, sdp: str, fingerprint: str,
                    offer_digest: str = "") -> Dict[str, Any]:
    d = {m: ctx[m] for m in DESCRIPTION_MEMBERS if m in ctx}
    d.update(role=role, offer_digest=offer_digest, fingerprint=fingerprint, sdp=sdp)
    return ordered(d, DESCRIPTION_MEMBERS)


def sign_envelope(description: Dict[str, Any], key: Ed25519PrivateKey) -> str:
    return make_token(TYP_SIGNAL, key, compact_json(ordered(description, DESCRIPTION_MEMBERS)))


def verify_envelope(envelope: str, ctx: Dict[str, Any], role: str, expected_digest: str,
                    origin: str, now: int) -> Tuple[Dict[str, Any], str]:
    """The description and the envelope's digest; raises Refused("Invalid")
    or Refused("Signature") in the fixed order of the checks."""
    if not context_valid(ctx, origin, now):
        raise Refused("Invalid", "context")
    if len(envelope.encode()) > MAX_ENVELOPE:
        raise Refused("Invalid", "size")
    parts = envelope.split(".")
    if len(parts) != 3 or len(parts[0]) > MAX_ENVELOPE_HEADER:
        raise Refused("Invalid", "segments")
    public = b64url_strict(ctx["device_key" if role == "device" else "controller_key"])
    header = _read_header(parts[0], "Invalid", False)
    if header["alg"] != "Ed25519" or header["typ"] != TYP_SIGNAL:
        raise Refused("Invalid", "alg/typ")
    if header["kid"] != sha256_b64url(public):
        raise Refused("Invalid", "kid")
    sig = b64url_strict(parts[2])
    if sig is None:
        raise Refused("Invalid", "signature segment")
    if len(sig) != 64:
        raise Refused("Signature", "length")
    if not verify_ed25519(public, (parts[0] + "." + parts[1]).encode("ascii"), sig):
        raise Refused("Signature", "verify")
    payload = b64url_strict(parts[1])
    if payload is None:
        raise Refused("Invalid", "payload segment")
    try:
        d = strict_json(payload)
    except (ValueError, UnicodeDecodeError):
        raise Refused("Invalid", "payload json")
    if not isinstance(d, dict) or set(d) != set(DESCRIPTION_MEMBERS):
        raise Refused("Invalid", "payload members")
    for m in ("protocol_version", "session_version", "expires_at"):
        if type(d[m]) is not int or d[m] < 0:
            raise Refused("Invalid", m)
    for m in DESCRIPTION_MEMBERS:
        if m not in ("protocol_version", "session_version", "expires_at") and \
                not isinstance(d[m], str):
            raise Refused("Invalid", m)
    for m in ("protocol_version", "origin", "organization_id", "session_id", "session_version",
              "controller_id", "device_id", "exchange_id", "nonce", "expires_at"):
        if d[m] != ctx[m]:
            raise Refused("Invalid", f"claim {m}")
    if d["role"] != role or d["offer_digest"] != expected_digest:
        raise Refused("Invalid", "role/digest")
    if role == "device":
        raw = b64url_strict(expected_digest)
        if raw is None or len(raw) != 32:
            raise Refused("Invalid", "digest form")
    elif expected_digest != "":
        raise Refused("Invalid", "digest in offer")
    if not is_fingerprint(d["fingerprint"]):
        raise Refused("Invalid", "fingerprint")
    sdp = d["sdp"].encode("utf-8")
    if not 1 <= len(sdp) <= 8192 or any(not (0x20 <= b <= 0x7E or b in (0x0D, 0x0A))
                                        for b in sdp):
        raise Refused("Invalid", "sdp")
    return d, sha256_b64url(envelope.encode("ascii"))


# --- device-key proof ---------------------------------------------------------------

def devkey_session_text(ctx: Dict[str, Any], role: str, fingerprint: str, public_key: str,
                        device_id: str) -> str:
    return "\n".join(["ostrel/devkey-session/v1", role, ctx["origin"], ctx["organization_id"],
                      ctx["session_id"], str(ctx["session_version"]), ctx["controller_id"],
                      ctx["device_id"], ctx["exchange_id"], ctx["nonce"], fingerprint,
                      public_key, device_id])


def devkey_proof_lines(ctx: Dict[str, Any], role: str, fingerprint: str,
                       key: Ed25519PrivateKey, device_id: str) -> str:
    pub = public_text(key)
    sig = b64url(key.sign(devkey_session_text(ctx, role, fingerprint, pub,
                                              device_id).encode("utf-8")))
    return f"a=x-ostrel-devkey:1\r\na=x-ostrel-devkey-proof:{pub} {device_id} {sig}\r\n"


def verify_devkey_proof(ctx: Dict[str, Any], description: Dict[str, Any]) -> Optional[Dict]:
    """None without a proof, the proof's parts when it holds; raises Refused."""
    from .model import is_valid_id
    sdp, lines, pos = description["sdp"], [], 0
    while pos < len(sdp):
        lf = sdp.find("\n", pos)
        if lf < 0:
            lines.append(sdp[pos:])  # a last line without a line feed keeps its CR
            break
        line = sdp[pos:lf]
        lines.append(line[:-1] if line.endswith("\r") else line)
        pos = lf + 1
    markers = sum(1 for ln in lines if ln == "a=x-ostrel-devkey:1")
    proofs = [ln for ln in lines if ln.startswith("a=x-ostrel-devkey-proof:")]
    if len(proofs) > 1 or markers > 1 or (markers == 0) != (not proofs):
        raise Refused("Invalid", "proof lines")
    if markers == 0:
        return None
    parts = proofs[0][len("a=x-ostrel-devkey-proof:"):].split(" ")
    if len(parts) != 3:
        raise Refused("Invalid", "proof parts")
    pub, dev, sig = parts
    pub_raw, sig_raw = b64url_strict(pub), b64url_strict(sig)
    if pub_raw is None or len(pub_raw) != 32 or not is_valid_id(dev) or sig_raw is None \
            or len(sig_raw) != 64:
        raise Refused("Invalid", "proof part forms")
    text = devkey_session_text(ctx, description["role"], description["fingerprint"], pub, dev)
    if not verify_ed25519(pub_raw, text.encode("utf-8"), sig_raw):
        raise Refused("Signature", "proof")
    return {"public_key": pub, "device_id": dev, "signature": sig}


def device_key_fingerprint(public_key_text: str) -> str:
    d = hashlib.sha256(public_key_text.encode("ascii")).digest()[:10]
    return " ".join(d[i:i + 2].hex().upper() for i in range(0, 10, 2))


# --- lease tokens ---------------------------------------------------------------------

def signing_key_document(issuer: str, public_key_text: str) -> bytes:
    raw = b64url_strict(public_key_text)
    return compact_json({"issuer": issuer, "key_id": sha256_b64url(raw),
                         "public_key": public_key_text}) + b"\n"


def make_lease(claims: Dict[str, Any], key: Ed25519PrivateKey) -> str:
    return make_token(TYP_LEASE, key, compact_json(ordered(claims, CLAIMS_MEMBERS)))


def verify_lease(token: str, issuer: str, public_key: bytes, nonce: str, now: int) -> Dict:
    """The claims of a sound lease; raises Refused with the error kind's name."""
    if len(token.encode()) > MAX_LEASE:
        raise Refused("InvalidToken", "size")
    parts = token.split(".")
    if len(parts) != 3 or len(parts[0]) > MAX_LEASE_HEADER:
        raise Refused("InvalidToken", "segments")
    header = _read_header(parts[0], "InvalidToken", True)
    if header["alg"] != "Ed25519" or header["typ"] != TYP_LEASE or \
            header["kid"] != sha256_b64url(public_key):
        raise Refused("InvalidToken", "header values")
    sig = b64url_strict(parts[2], True)
    if sig is None or len(sig) != 64 or not verify_ed25519(
            public_key, (parts[0] + "." + parts[1]).encode("ascii"), sig):
        raise Refused("Signature")
    payload = b64url_strict(parts[1], True)
    try:
        c = strict_json(payload)
    except (TypeError, ValueError, UnicodeDecodeError):
        raise Refused("InvalidToken", "payload")
    if not isinstance(c, dict) or set(c) != set(CLAIMS_MEMBERS):
        raise Refused("InvalidToken", "claims members")
    # Reading the claims checks every member's type (unsigned 64-bit
    # integers, strings, a list of known capability names) before any
    # claim is compared: an unreadable payload is InvalidToken whatever
    # else is wrong with it.
    for m in ("iat", "nbf", "exp", "session_version"):
        if type(c[m]) is not int or not 0 <= c[m] < 2 ** 64:
            raise Refused("InvalidToken", m)
    for m in ("iss", "aud", "organization_id", "session_id", "controller_id", "device_id",
              "request_nonce"):
        if not isinstance(c[m], str):
            raise Refused("InvalidToken", m)
    caps = c["capabilities"]
    if not isinstance(caps, list) or any(not isinstance(x, str) or x not in CAPABILITIES
                                         for x in caps):
        raise Refused("InvalidToken", "capabilities")
    if c["iss"] != issuer or c["aud"] != LEASE_AUDIENCE or c["request_nonce"] != nonce:
        raise Refused("Context")
    raw_nonce = b64url_strict(nonce)
    if raw_nonce is None or len(raw_nonce) != 32:
        raise Refused("Context", "expected nonce")
    iat, nbf, exp, ver = c["iat"], c["nbf"], c["exp"], c["session_version"]
    if iat == 0 or nbf != iat or exp <= iat or exp - iat >= 16 or exp >= 2 ** 53:
        raise Refused("InvalidToken", "times")
    if not 2 <= ver < 2 ** 53:
        raise Refused("InvalidToken", "session_version")
    from .model import is_valid_id
    if not all(is_valid_id(c[m]) for m in ("organization_id", "session_id", "controller_id",
                                           "device_id")):
        raise Refused("InvalidToken", "identifiers")
    if iat == now + 1:
        raise Refused("NotYetValid")
    if iat > now or now >= exp:
        raise Refused("Expired")
    if not caps or len(set(caps)) != len(caps) or \
            ("control_input" in caps and "view_screen" not in caps):
        raise Refused("InvalidToken", "capabilities")
    return c


# --- enrolment and authentication ---------------------------------------------------

def challenge_statement(ch: Dict[str, Any]) -> bytes:
    return "\n".join(["ostrel/device-proof/v1", ch["purpose"], ch["challenge_id"],
                      ch["organization_id"], ch["device_id"], ch["nonce"],
                      str(ch["expires_at"])]).encode("utf-8")


# --- TURN REST credentials -------------------------------------------------------------

def turn_credentials(secret: str, expires_at: int, suffix: str) -> Tuple[str, str]:
    """The user name "expiry:suffix" and its credential: base64 of the
    HMAC-SHA1 of the user name under the shared secret (coturn's
    use-auth-secret)."""
    username = f"{expires_at}:{suffix}"
    mac = hmac.new(secret.encode("utf-8"), username.encode("utf-8"), hashlib.sha1).digest()
    return username, base64.b64encode(mac).decode("ascii")
