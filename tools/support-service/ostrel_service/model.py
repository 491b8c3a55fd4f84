"""In-memory model of the support service.

One Model per running service. Every route handler works on it under
model.lock (a re-entrant lock), so a handler may read, check and change
several collections as one step. Later route modules add collections and
helpers here; keep each collection a dict keyed by the object's identifier
and give each object a to_document() where the service hands it out.

Times are Unix seconds on the service's clock (model.now()), which the
control interface can move away from the real clock.
"""
import base64
import dataclasses
import os
import secrets
import threading
import time
from typing import Any, Dict, List, Optional

from .model_controller import ControllerModel
from .model_device import DeviceApiModel

ID_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789"


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def is_valid_id(text) -> bool:
    """The identifier rule: 1 to 128 bytes of ASCII letters, digits, '_' and '-'."""
    if not isinstance(text, str) or not 1 <= len(text) <= 128:
        return False
    return all(c.isascii() and (c.isalnum() or c in "-_") for c in text)


class ServiceClock:
    """The service's own clock: the real wall clock plus a skew that tests set."""

    def __init__(self):
        self._skew = 0.0
        self._lock = threading.Lock()

    def set_skew(self, seconds: float):
        with self._lock:
            self._skew = float(seconds)

    def skew(self) -> float:
        with self._lock:
            return self._skew

    def now(self) -> float:
        return time.time() + self.skew()


@dataclasses.dataclass
class Organization:
    id: str
    name: str = ""

    def to_document(self):
        return {"id": self.id, "name": self.name}


@dataclasses.dataclass
class Device:
    id: str
    organization_id: str
    name: str = ""
    public_key: Optional[str] = None  # base64url raw Ed25519 key, once enrolled
    online: bool = False  # presence as the account's device list shows it
    mac_address: str = ""  # network-card address for wake requests; empty when unknown
    network: str = ""  # local network the device reported (wake relays share it)
    code: str = ""  # connection code the account's book and labels know it by

    def to_document(self):
        return dataclasses.asdict(self)


@dataclasses.dataclass
class AccessToken:
    token: str
    device_id: str
    organization_id: str
    expires_at: int

    def to_document(self):
        return dataclasses.asdict(self)


OFFER_MEMBERS = ("protocol_version", "session_id", "organization_id", "controller_id",
                 "target_device_id", "requested_capabilities", "expires_at")


@dataclasses.dataclass
class Offer:
    """A session offer waiting for the host. document holds exactly what the
    offers page serves; seeding may put deliberately wrong values in it."""
    session_id: str
    target_device_id: str
    document: Dict[str, Any]
    state: str = "pending"  # pending, approved, rejected, ended

    def to_document(self):
        return dict(self.document)


class Model(ControllerModel, DeviceApiModel):
    def __init__(self, clock: ServiceClock, lease_key_path: Optional[str] = None,
                 device_token_prefix: str = "dvt_", guest_ticket_prefix: str = "gst_"):
        self.clock = clock
        self.lock = threading.RLock()
        self.device_token_prefix = device_token_prefix
        self.guest_ticket_prefix = guest_ticket_prefix
        self.lease_key = None
        self.lease_public_key = None
        if lease_key_path:
            self._load_lease_key(lease_key_path)
        self.reset()

    def _load_lease_key(self, path):
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
        with open(path, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), password=None)
        if not isinstance(key, Ed25519PrivateKey):
            raise ValueError(f"{path}: not an Ed25519 private key")
        self.lease_key = key
        self.lease_public_key = b64url(key.public_key().public_bytes(
            serialization.Encoding.Raw, serialization.PublicFormat.Raw))

    def reset(self):
        """Empties every collection (the settings return to their defaults)."""
        with self.lock:
            self.organizations: Dict[str, Organization] = {}
            self.devices: Dict[str, Device] = {}
            self.access_tokens: Dict[str, AccessToken] = {}
            self.guest_codes: Dict[str, Dict[str, Any]] = {}
            self.sessions: Dict[str, Dict[str, Any]] = {}
            self.offers: Dict[str, Offer] = {}
            self.exchanges: Dict[str, Dict[str, Any]] = {}
            self.leases: Dict[str, Dict[str, Any]] = {}
            self.settings: Dict[str, Any] = {"offers_page_size": 200, "token_lifetime": 3600}
            self.reset_controller()
            self.reset_device_api()

    # --- time, identifiers, secrets -------------------------------------

    def now(self) -> int:
        return int(self.clock.now())

    @staticmethod
    def new_id(prefix: str = "") -> str:
        return prefix + "".join(secrets.choice(ID_ALPHABET) for _ in range(20))

    @staticmethod
    def random_b64url_32() -> str:
        return b64url(os.urandom(32))

    def new_device_token(self) -> str:
        return self.device_token_prefix + self.random_b64url_32()

    def sign_lease(self, data: bytes) -> bytes:
        """Ed25519 signature with the service's lease-signing key."""
        if self.lease_key is None:
            raise RuntimeError("the service was started without a lease-signing key")
        return self.lease_key.sign(data)

    # --- devices and tokens ----------------------------------------------

    def add_organization(self, org_id: str, name: str = "") -> Organization:
        with self.lock:
            org = self.organizations.get(org_id)
            if org is None:
                org = Organization(org_id, name)
                self.organizations[org_id] = org
            return org

    def add_device(self, device_id: str, organization_id: str, name: str = "",
                   public_key: Optional[str] = None) -> Device:
        with self.lock:
            self.add_organization(organization_id)
            dev = Device(device_id, organization_id, name, public_key)
            self.devices[device_id] = dev
            return dev

    def issue_device_token(self, device_id: str, token: Optional[str] = None,
                           expires_at: Optional[int] = None) -> AccessToken:
        with self.lock:
            dev = self.devices[device_id]
            tok = AccessToken(
                token or self.new_device_token(), dev.id, dev.organization_id,
                int(expires_at) if expires_at is not None
                else self.now() + int(self.settings["token_lifetime"]))
            self.access_tokens[tok.token] = tok
            return tok

    def device_for_bearer(self, authorization: Optional[str]) -> Optional[AccessToken]:
        """The unexpired device token named by an Authorization header, or None."""
        if not authorization or not authorization.startswith("Bearer "):
            return None
        with self.lock:
            tok = self.access_tokens.get(authorization[len("Bearer "):])
            if tok is None or tok.expires_at <= self.now() or tok.device_id not in self.devices:
                return None
            return tok

    # --- offers -------------------------------------------------------------

    def add_offer(self, target_device_id: str, controller_id: str = "controller-1",
                  capabilities: Optional[List[str]] = None, session_id: Optional[str] = None,
                  expires_in: int = 300, expires_at: Optional[int] = None,
                  overrides: Optional[Dict[str, Any]] = None) -> Offer:
        with self.lock:
            dev = self.devices.get(target_device_id)
            org_id = dev.organization_id if dev else "unknown-org"
            sid = session_id or self.new_id("s")
            doc = {
                "protocol_version": 1,
                "session_id": sid,
                "organization_id": org_id,
                "controller_id": controller_id,
                "target_device_id": target_device_id,
                "requested_capabilities": list(capabilities or ["view_screen", "control_input"]),
                "expires_at": int(expires_at) if expires_at is not None
                else self.now() + int(expires_in),
            }
            doc.update(overrides or {})
            offer = Offer(sid, target_device_id, doc)
            self.offers[sid] = offer
            return offer

    def offers_page(self, device_id: str, after: str, limit: int):
        """Pending offers for the device whose session id sorts after the
        cursor (byte order), at most limit; and whether more follow."""
        with self.lock:
            ids = sorted(
                (o.session_id for o in self.offers.values()
                 if o.target_device_id == device_id and o.state == "pending"
                 and o.session_id.encode() > after.encode()),
                key=lambda s: s.encode())
            page = [self.offers[s] for s in ids[:limit]]
            return page, len(ids) > limit

    # --- seeding and inspection -----------------------------------------------

    def seed(self, doc: Dict[str, Any]) -> Dict[str, Any]:
        """Adds the objects of a seed document; returns what was made.

        {"organizations": [{"id", "name"}],
         "devices": [{"id", "organization_id", "name", "public_key",
                      "access_token", "token_expires_at"}],
         "offers": [{"target_device_id", "session_id", "controller_id",
                     "capabilities", "expires_in" | "expires_at",
                     "document": {member overrides}}],
         "settings": {...}}
        A device gets an access token unless "access_token" is false."""
        made: Dict[str, Any] = {"organizations": [], "devices": [], "offers": []}
        with self.lock:
            for o in doc.get("organizations", []):
                made["organizations"].append(
                    self.add_organization(o["id"], o.get("name", "")).to_document())
            for d in doc.get("devices", []):
                dev = self.add_device(d["id"], d["organization_id"], d.get("name", ""),
                                      d.get("public_key"))
                for extra in ("online", "mac_address", "network", "code"):
                    if extra in d:
                        setattr(dev, extra, d[extra])
                out = dev.to_document()
                token = d.get("access_token", True)
                if token is not False:
                    tok = self.issue_device_token(
                        dev.id, token if isinstance(token, str) else None,
                        d.get("token_expires_at"))
                    out["access_token"] = tok.token
                    out["token_expires_at"] = tok.expires_at
                made["devices"].append(out)
            for o in doc.get("offers", []):
                offer = self.add_offer(
                    o["target_device_id"], o.get("controller_id", "controller-1"),
                    o.get("capabilities"), o.get("session_id"), o.get("expires_in", 300),
                    o.get("expires_at"), o.get("document"))
                made["offers"].append(offer.to_document())
            self.settings.update(doc.get("settings", {}))
            self.seed_controller(doc, made)
            self.seed_device_api(doc, made)
        return made

    def dump(self) -> Dict[str, Any]:
        with self.lock:
            return {
                "organizations": [o.to_document() for o in self.organizations.values()],
                "devices": [d.to_document() for d in self.devices.values()],
                "access_tokens": [t.to_document() for t in self.access_tokens.values()],
                "offers": [dict(o.to_document(), _state=o.state) for o in self.offers.values()],
                "guest_codes": list(self.guest_codes.values()),
                "sessions": list(self.sessions.values()),
                "exchanges": list(self.exchanges.values()),
                "leases": list(self.leases.values()),
                "settings": dict(self.settings),
                "now": self.now(),
                **self.dump_controller(),
                **self.dump_device_api(),
            }
