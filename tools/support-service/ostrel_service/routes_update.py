"""Usage events, the signed update manifest and the update packages.

Service routes:
  POST /api/v1/desktop-events            one usage event (compact JSON, five members)
  GET  /api/download/update/<platform>   the signed manifest of the offered update
  GET  /api/download/<platform>/ostrel-<version>-<artefact>   the package
The platforms and their artefacts: "windows" with "windows-x64.exe", "linux"
with "linux-x64" (each build asks for its own).

Control routes (below /control/):
  GET  usage/events     {"events": [...]}: every accepted event document, in order
  POST usage/clear      forgets them
  POST update/offer     {"version", "package_base64", ...}: the update to offer (below)
  POST update/clear     offers nothing (the manifest route answers 404)
  GET  update/state     {"public_key", "offer"}

The manifest is signed with the update-signing key (Ed25519) over
"kavrin-update-v1" LF platform LF version LF size LF sha256. An offer is for
one platform ("target", "linux" unless given); it may bend the manifest for
tests: "platform", "size", "sha256" or "signature"
replace what the package gives, "key": "other" signs with a fresh key that
no client trusts, "members" adds members and "omit" leaves members out,
"package_extra_base64" appends bytes to the package as served.
"""
import base64
import hashlib
import json
import os
import re
import threading

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

from .core import BadRequest, NotFound, Reply, empty_reply, json_reply

SIGNED_PREFIX = "kavrin-update-v1"
ARTEFACTS = {"windows": "windows-x64.exe", "linux": "linux-x64"}
DEFAULT_TARGET = "linux"
EVENT_MEMBERS = ["event", "platform", "reason", "run", "version"]
TOKEN = re.compile(r"[a-z0-9_]{1,63}\Z")
RUN_CODE = re.compile(r"[A-Za-z0-9_-]{12}\Z")


def signed_message(platform, version, size, sha256):
    return "\n".join([SIGNED_PREFIX, platform, version, str(size), sha256]).encode("utf-8")


class UpdateRoutes:
    def __init__(self, service):
        self.service = service
        self.lock = threading.Lock()
        self.events = []
        self.offer = None  # {"manifest": bytes, "version": str, "package": bytes}
        self._key = None

    # the signing key: the service's --update-key, else none (offers refused)
    def key(self):
        with self.lock:
            if self._key is None:
                path = getattr(self.service, "update_key_path", None)
                if not path or not os.path.exists(path):
                    raise BadRequest("the service has no update-signing key")
                with open(path, "rb") as f:
                    self._key = serialization.load_pem_private_key(f.read(), password=None)
            return self._key

    @staticmethod
    def public_text(key):
        raw = key.public_key().public_bytes(serialization.Encoding.Raw,
                                            serialization.PublicFormat.Raw)
        return base64.urlsafe_b64encode(raw).rstrip(b"=").decode("ascii")

    # --- usage events ---------------------------------------------------------------

    def desktop_event(self, ctx):
        try:
            text = ctx.body.decode("utf-8")
            doc = json.loads(text)
        except (UnicodeDecodeError, ValueError):
            raise BadRequest("not a JSON document")
        if not isinstance(doc, dict) or list(doc.keys()) != EVENT_MEMBERS:
            raise BadRequest("an event has exactly event, platform, reason, run, version")
        if not all(isinstance(doc[k], str) for k in EVENT_MEMBERS):
            raise BadRequest("every member is a string")
        if json.dumps(doc, separators=(",", ":"), ensure_ascii=False) != text:
            raise BadRequest("the document is not in compact form")
        if not TOKEN.match(doc["event"]) or not TOKEN.match(doc["reason"]):
            raise BadRequest("event and reason are snake_case texts")
        if not RUN_CODE.match(doc["run"]):
            raise BadRequest("the run code is 12 characters of base64url")
        with self.lock:
            self.events.append(doc)
        if self.service.verbose:
            print(f"usage event {text}", flush=True)
        return empty_reply(204)

    def usage_events(self, ctx):
        with self.lock:
            return json_reply({"events": list(self.events)})

    def usage_clear(self, ctx):
        with self.lock:
            self.events.clear()
        return json_reply({})

    # --- update offers --------------------------------------------------------------

    def set_offer(self, ctx):
        spec = ctx.json()
        if not isinstance(spec, dict) or not isinstance(spec.get("version"), str):
            raise BadRequest("an offer needs a version")
        try:
            package = base64.b64decode(spec.get("package_base64", ""), validate=True)
            extra = base64.b64decode(spec.get("package_extra_base64", ""), validate=True)
        except ValueError:
            raise BadRequest("package_base64 is not base64")
        target = spec.get("target", DEFAULT_TARGET)
        if target not in ARTEFACTS:
            raise BadRequest("target is one of " + ", ".join(sorted(ARTEFACTS)))
        platform = spec.get("platform", target)
        size = spec.get("size", len(package))
        sha256 = spec.get("sha256", hashlib.sha256(package).hexdigest())
        key = Ed25519PrivateKey.generate() if spec.get("key") == "other" else self.key()
        signature = spec.get("signature")
        if signature is None:
            signature = base64.b64encode(
                key.sign(signed_message(platform, spec["version"], size, sha256))).decode("ascii")
        manifest = {"platform": platform, "version": spec["version"], "size": size,
                    "sha256": sha256, "signature": signature}
        for name in spec.get("omit", []):
            manifest.pop(name, None)
        manifest.update(spec.get("members", {}))
        body = json.dumps(manifest, separators=(",", ":")).encode("utf-8")
        with self.lock:
            self.offer = {"manifest": body, "version": spec["version"], "target": target,
                          "package": package + extra}
        return json_reply({"manifest": manifest})

    def clear_offer(self, ctx):
        with self.lock:
            self.offer = None
        return json_reply({})

    def state(self, ctx):
        try:
            public = self.public_text(self.key())
        except BadRequest:
            public = None
        with self.lock:
            offer = None
            if self.offer is not None:
                offer = {"manifest": json.loads(self.offer["manifest"]),
                         "version": self.offer["version"],
                         "package_size": len(self.offer["package"])}
        return json_reply({"public_key": public, "offer": offer})

    def download(self, ctx):
        platform, name = ctx.params["platform"], ctx.params["name"]
        with self.lock:
            offer = self.offer
        if offer is None:
            raise NotFound("no update offered")
        if platform == "update":
            if name != offer["target"]:
                raise NotFound("no update for this platform")
            return Reply(200, offer["manifest"], [("Content-Type", "application/json")])
        artefact = ARTEFACTS[offer["target"]]
        if platform != offer["target"] or name != f"ostrel-{offer['version']}-{artefact}":
            raise NotFound("no such package")
        return Reply(200, offer["package"], [("Content-Type", "application/octet-stream")])


def register(router, service):
    routes = UpdateRoutes(service)
    service.update_routes = routes
    router.add("POST", "/api/v1/desktop-events", routes.desktop_event)
    router.add("GET", "/api/download/{platform}/{name}", routes.download)
    router.add_control("GET", "/usage/events", routes.usage_events)
    router.add_control("POST", "/usage/clear", routes.usage_clear)
    router.add_control("POST", "/update/offer", routes.set_offer)
    router.add_control("POST", "/update/clear", routes.clear_offer)
    router.add_control("GET", "/update/state", routes.state)
