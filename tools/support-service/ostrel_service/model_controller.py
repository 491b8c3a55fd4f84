"""The supporter side of the model: accounts and their tokens, browser
sign-in codes, guest tickets, sessions, signaling exchanges, ICE
configurations, device books, labels, invitations and wake requests.

Model inherits these helpers (class Model(ControllerModel)), so the device
routes and the controller routes work on one set of collections: a session
made by a viewer's guest connect is the same dict that the host's offers
poll, approval and answer reach through model.sessions, model.offers and
model.exchanges. Every helper takes model.lock itself (it is re-entrant).

Collections added here (created by reset_controller, called from reset):
  accounts          user_id -> account dict (email, username, password, ...)
  controller_tokens token -> {"token", "user_id", "organization_id", "expires_at"}
  guest_tickets     ticket -> {"ticket", "session_id", "organization_id",
                               "device_id", "user_id": "guest_desktop",
                               "attached_to", "expires_at"}
  app_codes         code -> {"code", "user_id", "organization_id", "challenge", "expires_at"}
  books             user_id -> {"entries": [{"Code", "Label"}], "history",
                                "finished_sessions", "connections"}
  labels            user_id -> {"groups": [names], "devices": {code: {...}}}
  invitations       token -> {"token", "organization_id", "name", "expires_at", "created_by"}
  wake_jobs         relay device_id -> [{"target_device_id", "mac_address", "created_at"}]
  login_failures    lower-case login name -> count of refused attempts
  guest_failures    count of guest connects with an unknown code
Sessions (model.sessions, session_id -> dict):
  {"session_id", "organization_id", "controller_id", "target_device_id",
   "state" (awaiting_consent, active, rejected, ended), "version" (1 when made,
   2 and up once approved), "expires_at", "requested_capabilities",
   "granted_capabilities", "end_reason", "decline_reason",
   "caller": {"name", "key", "account"}}
Exchanges (model.exchanges, session_id -> {"context", "offer", "answer"}).
Guest codes (model.guest_codes, code -> {"code", "device_id", "organization_id",
  "expires_at"}).
"""
import base64
import hashlib
import hmac
import os
import secrets
from typing import Any, Dict, List, Optional

GUEST_USER_ID = "guest_desktop"
GUEST_ORGANIZATION_ID = "desktop_guests"

CAPABILITIES = ("view_screen", "control_input", "read_clipboard", "write_clipboard",
                "read_files", "write_files", "remote_terminal", "tcp_tunnel", "restart_device")

CONTROLLER_SETTINGS = {
    "controller_token_prefix": "cat_",
    "invitation_prefix": "enr_",
    "controller_token_lifetime": 3600,
    "login_attempt_limit": 5,
    "devices_page_size": 50,
    "session_lifetime": 3600,
    "context_lifetime": 120,
    "ice_lifetime": 3600,
    "ice_transport_policy": "all",
    "turn_secret": "ostrel-local-turn-secret",
    "turn_urls": ["turn:127.0.0.1:3478?transport=udp"],
    "network_scope": None,  # {"mode", "relay_ips", "peer_ips"} or None (left out)
    "registration_open": True,
    "wake_supported": True,
    "label_group_limit": 10,
    "refused_capabilities": [],  # session creation answers 400 when any is asked for
    "invitation_lifetime": 86400,
    "guest_modes": ["files", "view"],  # the connection kinds besides the ordinary one
    "guest_requires_account": False,  # guest connect answers 402 without an account token
    "guest_attempt_limit": 20,  # unknown codes before guest connect answers 429
}


def _b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def s256(verifier: str) -> str:
    """The S256 code challenge of a verifier: base64url(SHA-256(verifier))."""
    return _b64url(hashlib.sha256(verifier.encode("utf-8")).digest())


class ControllerModel:
    """Mixin of Model; see the module text."""

    def reset_controller(self):
        with self.lock:
            self.accounts: Dict[str, Dict[str, Any]] = {}
            self.controller_tokens: Dict[str, Dict[str, Any]] = {}
            self.guest_tickets: Dict[str, Dict[str, Any]] = {}
            self.app_codes: Dict[str, Dict[str, Any]] = {}
            self.books: Dict[str, Dict[str, Any]] = {}
            self.labels: Dict[str, Dict[str, Any]] = {}
            self.invitations: Dict[str, Dict[str, Any]] = {}
            self.wake_jobs: Dict[str, List[Dict[str, Any]]] = {}
            self.login_failures: Dict[str, int] = {}
            self.guest_failures = 0
            for k, v in CONTROLLER_SETTINGS.items():
                self.settings.setdefault(k, v)

    # --- accounts and tokens ----------------------------------------------

    def add_account(self, email: str, password: str, username: str = "", name: str = "",
                    phone: str = "", user_id: Optional[str] = None,
                    organization_ids: Optional[List[str]] = None,
                    code: Optional[str] = None) -> Dict[str, Any]:
        """An account; without organization_ids it is a personal account whose
        organisation identifier equals its user identifier. code, when set, is
        the verification code that sign-in then asks for."""
        with self.lock:
            uid = user_id or self.new_id("u")
            orgs = list(organization_ids or [uid])
            for org in orgs:
                self.add_organization(org)
            acc = {"user_id": uid, "email": email, "username": username or uid, "name": name,
                   "phone": phone, "password": password, "organization_ids": orgs, "code": code}
            self.accounts[uid] = acc
            self.books.setdefault(uid, {"entries": [], "history": [], "finished_sessions": [],
                                        "connections": []})
            self.labels.setdefault(uid, {"groups": [], "devices": {}})
            return acc

    def find_account(self, login: str) -> Optional[Dict[str, Any]]:
        """The account whose e-mail address (any letter case) or user name is login."""
        with self.lock:
            low = login.lower()
            for acc in self.accounts.values():
                if acc["email"].lower() == low or acc["username"] == login:
                    return acc
            return None

    def issue_controller_token(self, user_id: str, organization_id: str) -> Dict[str, Any]:
        with self.lock:
            tok = {"token": self.settings["controller_token_prefix"] + self.random_b64url_32(),
                   "user_id": user_id, "organization_id": organization_id,
                   "expires_at": self.now() + int(self.settings["controller_token_lifetime"])}
            self.controller_tokens[tok["token"]] = tok
            return tok

    def controller_for_bearer(self, authorization: Optional[str]) -> Optional[Dict[str, Any]]:
        """Who an Authorization header names on the controller API: an account
        ({"kind": "account", "user_id", "organization_id", "token"}) or a guest
        ticket ({"kind": "guest", "user_id": "guest_desktop", "organization_id",
        "session_id", "device_id", "token"}); None when it names nobody."""
        if not authorization or not authorization.startswith("Bearer "):
            return None
        token = authorization[len("Bearer "):]
        with self.lock:
            tok = self.controller_tokens.get(token)
            if tok is not None:
                if tok["expires_at"] <= self.now() or tok["user_id"] not in self.accounts:
                    return None
                return {"kind": "account", "user_id": tok["user_id"],
                        "organization_id": tok["organization_id"], "token": token}
            ticket = self.guest_tickets.get(token)
            if ticket is not None and ticket["expires_at"] > self.now():
                return {"kind": "guest", "user_id": GUEST_USER_ID,
                        "organization_id": ticket["organization_id"],
                        "session_id": ticket["session_id"], "device_id": ticket["device_id"],
                        "token": token}
            return None

    def add_app_code(self, user_id: str, challenge: str, organization_id: Optional[str] = None,
                     expires_in: int = 300) -> Dict[str, Any]:
        """A one-time browser sign-in code bound to an S256 code challenge."""
        with self.lock:
            acc = self.accounts[user_id]
            entry = {"code": self.random_b64url_32(), "user_id": user_id,
                     "organization_id": organization_id or acc["organization_ids"][0],
                     "challenge": challenge, "expires_at": self.now() + int(expires_in)}
            self.app_codes[entry["code"]] = entry
            return entry

    def take_app_code(self, code: str, verifier: str) -> Optional[Dict[str, Any]]:
        """Uses up a browser code when the verifier matches its challenge."""
        with self.lock:
            entry = self.app_codes.get(code)
            if entry is None or entry["expires_at"] <= self.now():
                return None
            if not hmac.compare_digest(s256(verifier), entry["challenge"]):
                return None
            del self.app_codes[code]
            return entry

    # --- guest codes and tickets ---------------------------------------------

    def add_guest_code(self, device_id: str, code: Optional[str] = None,
                       expires_in: int = 600) -> Dict[str, Any]:
        """A nine-digit connection code for a (guest) device."""
        with self.lock:
            dev = self.devices[device_id]
            if code is None:
                while True:
                    code = "".join(secrets.choice("0123456789") for _ in range(9))
                    if code not in self.guest_codes:
                        break
            entry = {"code": code, "device_id": device_id,
                     "organization_id": dev.organization_id,
                     "expires_at": self.now() + int(expires_in)}
            self.guest_codes[code] = entry
            return entry

    def new_guest_ticket(self) -> str:
        """prefix + 64 characters: 68 bytes."""
        return self.guest_ticket_prefix + _b64url(os.urandom(48))

    # --- sessions -----------------------------------------------------------

    def create_session(self, organization_id: str, controller_id: str, device_id: str,
                       capabilities: List[str], caller: Optional[Dict[str, str]] = None
                       ) -> Dict[str, Any]:
        """A session awaiting consent, and the offer that the host's offers poll finds."""
        with self.lock:
            sid = self.new_id("s")
            expires_at = self.now() + int(self.settings["session_lifetime"])
            session = {"session_id": sid, "organization_id": organization_id,
                       "controller_id": controller_id, "target_device_id": device_id,
                       "state": "awaiting_consent", "version": 1, "expires_at": expires_at,
                       "requested_capabilities": list(capabilities),
                       "granted_capabilities": [], "end_reason": "", "decline_reason": "",
                       "caller": dict(caller or {})}
            self.sessions[sid] = session
            self.add_offer(device_id, controller_id, list(capabilities) or ["view_screen"],
                           sid, expires_at=expires_at)
            return session

    def approve_session(self, session_id: str,
                        granted: Optional[List[str]] = None) -> Dict[str, Any]:
        """The host's approval: active, the version moves on (to 2 and up)."""
        with self.lock:
            s = self.sessions[session_id]
            s["state"] = "active"
            s["version"] += 1
            s["granted_capabilities"] = list(
                granted if granted is not None else s["requested_capabilities"])
            if session_id in self.offers:
                self.offers[session_id].state = "approved"
            return s

    def reject_session(self, session_id: str, reason: str = "") -> Dict[str, Any]:
        with self.lock:
            s = self.sessions[session_id]
            s["state"] = "rejected"
            s["decline_reason"] = reason
            if session_id in self.offers:
                self.offers[session_id].state = "rejected"
            return s

    def finish_session(self, session_id: str, reason: str = "") -> Dict[str, Any]:
        with self.lock:
            s = self.sessions[session_id]
            if s["state"] != "ended":
                s["state"] = "ended"
                s["end_reason"] = reason
            if session_id in self.offers:
                self.offers[session_id].state = "ended"
            return s

    @staticmethod
    def session_document(s: Dict[str, Any]) -> Dict[str, Any]:
        doc = {k: s[k] for k in ("session_id", "organization_id", "controller_id",
                                 "target_device_id", "state", "version", "expires_at",
                                 "granted_capabilities")}
        if s["end_reason"]:
            doc["end_reason"] = s["end_reason"]
        return doc

    # --- signaling exchanges ----------------------------------------------------

    def open_exchange(self, session_id: str, origin: str, controller_key: str) -> Dict[str, Any]:
        """A fresh exchange (new identifier, empty offer and answer) for an
        active session. The device must have a public key."""
        with self.lock:
            s = self.sessions[session_id]
            dev = self.devices[s["target_device_id"]]
            now = self.now()
            ctx = {"protocol_version": 1, "origin": origin,
                   "organization_id": s["organization_id"], "session_id": session_id,
                   "session_version": s["version"], "controller_id": s["controller_id"],
                   "device_id": dev.id, "exchange_id": self.new_id("x"),
                   "nonce": self.random_b64url_32(), "issued_at": now,
                   "expires_at": now + int(self.settings["context_lifetime"]),
                   "controller_key": controller_key, "device_key": dev.public_key}
            ex = {"context": ctx, "offer": "", "answer": ""}
            self.exchanges[session_id] = ex
            return ex

    def set_exchange_answer(self, session_id: str, answer: str) -> Dict[str, Any]:
        with self.lock:
            ex = self.exchanges[session_id]
            ex["answer"] = answer
            return ex

    # --- ICE ------------------------------------------------------------------

    def ice_configuration(self, session_id: str) -> Dict[str, Any]:
        """The ICE document of the session's current exchange, with TURN REST
        credentials: username "<expires_at>:<32 random bytes, base64url>",
        credential base64(HMAC-SHA1(turn_secret, username))."""
        with self.lock:
            ex = self.exchanges[session_id]
            expires_at = self.now() + int(self.settings["ice_lifetime"])
            username = f"{expires_at}:{self.random_b64url_32()}"
            credential = base64.b64encode(hmac.new(
                str(self.settings["turn_secret"]).encode(), username.encode(),
                hashlib.sha1).digest()).decode("ascii")
            servers = []
            if self.settings["turn_urls"]:
                servers.append({"urls": list(self.settings["turn_urls"]), "username": username,
                                "credential": credential})
            doc = {"session_id": session_id, "exchange_id": ex["context"]["exchange_id"],
                   "expires_at": expires_at,
                   "ice_transport_policy": self.settings["ice_transport_policy"],
                   "ice_servers": servers}
            if self.settings.get("network_scope") is not None:
                doc["network_scope"] = dict(self.settings["network_scope"])
            return doc

    # --- invitations ------------------------------------------------------------

    def add_invitation(self, organization_id: str, name: str, created_by: str) -> Dict[str, Any]:
        """prefix (4 characters) + 43 base64url characters: 47 bytes."""
        with self.lock:
            inv = {"token": self.settings["invitation_prefix"] + self.random_b64url_32(),
                   "organization_id": organization_id, "name": name,
                   "expires_at": self.now() + int(self.settings["invitation_lifetime"]),
                   "created_by": created_by}
            self.invitations[inv["token"]] = inv
            return inv

    # --- devices of an account ----------------------------------------------------

    def account_devices(self, organization_id: str) -> List[Any]:
        """The devices of an organisation, ascending by identifier (byte order)."""
        with self.lock:
            return sorted((d for d in self.devices.values()
                           if d.organization_id == organization_id),
                          key=lambda d: d.id.encode())

    # --- seeding and inspection -------------------------------------------------

    def seed_controller(self, doc: Dict[str, Any], made: Dict[str, Any]):
        """Seed members of this side:
        "accounts": [{"email", "password", "username", "name", "phone",
                      "user_id", "organization_ids", "code",
                      "access_token": true | false | "<token>"}]
        "guest_codes": [{"device_id", "code", "expires_in"}]
        "books": [{"user_id", "entries", "history", "finished_sessions", "connections"}]
        "labels": [{"user_id", "groups", "devices": [{"device", "code", "alias", "group_name"}]}]
        Device members "online", "mac_address", "network", "code" are taken
        from the "devices" rows by seed()."""
        with self.lock:
            made.setdefault("accounts", [])
            made.setdefault("guest_codes", [])
            for a in doc.get("accounts", []):
                acc = self.add_account(a["email"], a["password"], a.get("username", ""),
                                       a.get("name", ""), a.get("phone", ""), a.get("user_id"),
                                       a.get("organization_ids"), a.get("code"))
                out = {k: v for k, v in acc.items() if k != "password"}
                token = a.get("access_token", False)
                if token is not False:
                    tok = self.issue_controller_token(acc["user_id"], acc["organization_ids"][0])
                    if isinstance(token, str):
                        del self.controller_tokens[tok["token"]]
                        tok["token"] = token
                        self.controller_tokens[token] = tok
                    out["access_token"] = tok["token"]
                made["accounts"].append(out)
            for g in doc.get("guest_codes", []):
                made["guest_codes"].append(self.add_guest_code(
                    g["device_id"], g.get("code"), g.get("expires_in", 600)))
            for b in doc.get("books", []):
                book = self.books.setdefault(b["user_id"], {})
                for k in ("entries", "history", "finished_sessions", "connections"):
                    book[k] = list(b.get(k, book.get(k, [])))
            for lab in doc.get("labels", []):
                entry = self.labels.setdefault(lab["user_id"], {"groups": [], "devices": {}})
                entry["groups"] = list(lab.get("groups", entry["groups"]))
                for d in lab.get("devices", []):
                    entry["devices"][d["code"]] = {
                        "device": d.get("device", ""), "code": d["code"],
                        "alias": d.get("alias", ""), "group_name": d.get("group_name", "")}

    def dump_controller(self) -> Dict[str, Any]:
        with self.lock:
            return {
                "accounts": [{k: v for k, v in a.items() if k != "password"}
                             for a in self.accounts.values()],
                "controller_tokens": list(self.controller_tokens.values()),
                "guest_tickets": list(self.guest_tickets.values()),
                "books": dict(self.books),
                "labels": {u: {"groups": v["groups"], "devices": list(v["devices"].values())}
                           for u, v in self.labels.items()},
                "invitations": list(self.invitations.values()),
                "wake_jobs": dict(self.wake_jobs),
            }
