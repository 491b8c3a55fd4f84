"""The host side of the model: enrolment and authentication challenges,
presence, network reports, guest devices and the device's view of sessions,
leases and exchanges.

Model inherits these helpers (class Model(ControllerModel, DeviceApiModel)),
so the device routes work on the same sessions, offers, exchanges, guest
codes, guest tickets, invitations and wake jobs as the controller routes.

Collections added here (created by reset_device_api, called from reset):
  challenges  challenge_id -> {"challenge_id", "purpose" ("enroll" /
              "authenticate"), "organization_id", "device_id", "nonce",
              "expires_at", "public_key", "invitation", "protocol_version"}
  presence    device_id -> {"last_seen": Unix seconds of the last heartbeat}
  networks    device_id -> the last network report as sent
  claims      ticket -> {"ticket", "device_id", "claimed_at"}
Settings added: "challenge_lifetime" (60), "lease_lifetime" (15),
"presence_window" (120), "auto_approval_suspended" (False; a list of
device ids suspends only those), "guest_code_lifetime" (600).
"""
import ipaddress
from typing import Any, Dict, List, Optional

from . import signing

DEVICE_API_SETTINGS = {
    "challenge_lifetime": 60,
    "lease_lifetime": 15,
    "presence_window": 120,
    "auto_approval_suspended": False,
    "guest_code_lifetime": 600,
}
GUEST_ORGANIZATION_ID = "desktop_guests"


class DeviceApiModel:
    """Mixin of Model; see the module text."""

    def reset_device_api(self):
        with self.lock:
            self.challenges: Dict[str, Dict[str, Any]] = {}
            self.presence: Dict[str, Dict[str, Any]] = {}
            self.networks: Dict[str, Dict[str, Any]] = {}
            self.claims: Dict[str, Dict[str, Any]] = {}
            for k, v in DEVICE_API_SETTINGS.items():
                self.settings.setdefault(k, v)

    # --- challenges -----------------------------------------------------------

    def new_challenge(self, purpose: str, organization_id: str, device_id: str,
                      public_key: Optional[str] = None,
                      invitation: Optional[str] = None) -> Dict[str, Any]:
        with self.lock:
            ch = {"protocol_version": 1, "purpose": purpose,
                  "challenge_id": self.new_id("ch"), "organization_id": organization_id,
                  "device_id": device_id, "nonce": self.random_b64url_32(),
                  "expires_at": self.now() + int(self.settings["challenge_lifetime"])}
            self.challenges[ch["challenge_id"]] = dict(ch, public_key=public_key,
                                                       invitation=invitation)
            return ch

    def take_challenge(self, challenge_id: str, purpose: str) -> Optional[Dict[str, Any]]:
        """The unexpired challenge of that purpose, removed (one use only)."""
        with self.lock:
            ch = self.challenges.get(challenge_id)
            if ch is None or ch["purpose"] != purpose:
                return None
            del self.challenges[challenge_id]
            if ch["expires_at"] <= self.now():
                return None
            return ch

    @staticmethod
    def challenge_signature_holds(ch: Dict[str, Any], signature: str) -> bool:
        """The device's signature over the challenge statement, with the key
        the challenge is bound to."""
        key = signing.b64url_strict(ch.get("public_key") or "")
        sig = signing.b64url_strict(signature) if isinstance(signature, str) else None
        if key is None or len(key) != 32 or sig is None or len(sig) != 64:
            return False
        return signing.verify_ed25519(key, signing.challenge_statement(ch), sig)

    # --- presence and network ---------------------------------------------------

    def record_heartbeat(self, device_id: str):
        with self.lock:
            self.presence[device_id] = {"last_seen": self.now()}
            self.devices[device_id].online = True

    def presence_of(self, device) -> Dict[str, Any]:
        with self.lock:
            seen = self.presence.get(device.id, {}).get("last_seen", 0)
            window = int(self.settings["presence_window"])
            online = seen and self.now() - seen <= window
            return {"state": "online" if online else "offline", "last_seen": seen}

    def device_for_code(self, code: str):
        with self.lock:
            entry = self.guest_codes.get(code)
            if entry is not None and entry["expires_at"] > self.now():
                return self.devices.get(entry["device_id"])
            for d in self.devices.values():
                if d.code == code:
                    return d
            return None

    def record_network(self, device_id: str, report: Dict[str, Any]):
        """Keeps the report and derives what wake requests use: the first
        interface's hardware address and the network of its IPv4 address."""
        with self.lock:
            self.networks[device_id] = report
            dev = self.devices[device_id]
            for itf in report.get("interfaces", []):
                if itf.get("mac") and not dev.mac_address:
                    dev.mac_address = itf["mac"]
                if itf.get("cidr"):
                    dev.network = str(ipaddress.ip_interface(itf["cidr"]).network)
                    dev.mac_address = itf["mac"]
                    break

    def take_wake_jobs(self, device_id: str) -> List[Dict[str, Any]]:
        """The relay's pending wake requests as jobs, removed once handed out."""
        with self.lock:
            pending = self.wake_jobs.pop(device_id, [])
            return [{"id": f"wake-{j['target_device_id']}-{j['created_at']}",
                     "macs": [j["mac_address"]]} for j in pending]

    # --- sessions as the device sees them -------------------------------------------

    def lease_for(self, session: Dict[str, Any], issuer: str, request_nonce: str) -> str:
        with self.lock:
            now = self.now()
            order = {c: i for i, c in enumerate(signing.CAPABILITIES)}
            claims = {"iss": issuer, "aud": signing.LEASE_AUDIENCE, "iat": now, "nbf": now,
                      "exp": now + int(self.settings["lease_lifetime"]),
                      "organization_id": session["organization_id"],
                      "session_id": session["session_id"],
                      "controller_id": session["controller_id"],
                      "device_id": session["target_device_id"],
                      "session_version": session["version"],
                      "capabilities": sorted(session["granted_capabilities"],
                                             key=lambda c: order.get(c, 99)),
                      "request_nonce": request_nonce}
            if self.lease_key is None:
                raise RuntimeError("the service was started without a lease-signing key")
            token = signing.make_lease(claims, self.lease_key)
            self.leases[session["session_id"]] = {"session_id": session["session_id"],
                                                  "claims": claims, "token": token}
            return token

    def auto_approval_suspended_for(self, device_id: str) -> bool:
        setting = self.settings.get("auto_approval_suspended", False)
        if isinstance(setting, list):
            return device_id in setting
        return bool(setting)

    # --- seeding and inspection -------------------------------------------------

    def seed_device_api(self, doc: Dict[str, Any], made: Dict[str, Any]):
        """Seed members of this side: "invitations": [{"organization_id",
        "name", "token"}] (a token is made unless given)."""
        with self.lock:
            made.setdefault("invitations", [])
            for inv in doc.get("invitations", []):
                entry = self.add_invitation(inv["organization_id"], inv.get("name", ""),
                                            inv.get("created_by", "seed"))
                if "token" in inv:
                    del self.invitations[entry["token"]]
                    entry["token"] = inv["token"]
                    self.invitations[entry["token"]] = entry
                self.add_organization(inv["organization_id"])
                made["invitations"].append(dict(entry))

    def dump_device_api(self) -> Dict[str, Any]:
        with self.lock:
            return {"challenges": list(self.challenges.values()),
                    "presence": dict(self.presence), "networks": dict(self.networks),
                    "claims": list(self.claims.values())}
