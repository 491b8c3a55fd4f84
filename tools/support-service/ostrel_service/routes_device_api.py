"""Device API routes of the host side beyond the offers page: enrolment and
authentication by challenge (the service checks the device's signature over
the challenge statement), guest device, code, caller and claim, session
approval (with the automatic-approval suspension reply), rejection, lease
(tokens signed with the service's lease key), end and end reason, the
signaling exchange (ETag and 304) and the answer, ICE configuration with
TURN REST credentials, heartbeat, presence, network report and wake jobs.

They work on the one model shared with the controller routes
(model_controller.py, model_device.py). Where a controller route already
serves the same method and path (POST /api/v1/sessions/{id}/end), the route
is shared: a device token reaches the device handler, any other caller the
controller's.

Statuses the clients tell apart: 400 malformed request, 401 no valid device
token, 403 the session or challenge belongs to another device (or automatic
approval is suspended), 404 no such object, 409 the session or exchange is
not in a state that allows the call.
"""
import hashlib
import ipaddress
import re
from urllib.parse import unquote

from . import signing
from .api_common import CODE_RE, ICE_HEADER, ICE_HEADER_VALUE, NAME_HEADER, Conflict
from .core import (BadRequest, Forbidden, NotFound, Reply, Unauthorized, empty_reply,
                   error_reply, json_reply)
from .model import is_valid_id
from .model_device import GUEST_ORGANIZATION_ID
from .signing import MAX_ENVELOPE

DECLINE_HEADER = "X-ostrel-Decline"
MAC_RE = re.compile(r"[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}\Z")


def _object(ctx):
    doc = ctx.json()
    if not isinstance(doc, dict):
        raise BadRequest("body is not an object")
    return doc


def _text(doc, name):
    v = doc.get(name)
    if not isinstance(v, str):
        raise BadRequest(f"{name} must be a string")
    return v


def _key32(text, name):
    raw = signing.b64url_strict(text) if isinstance(text, str) else None
    if raw is None or len(raw) != 32:
        raise BadRequest(f"{name} is not 32 bytes of unpadded base64url")
    return text


def _origin(ctx):
    return ctx.service.origin(0 if ctx.scheme == "https" else 1)


def _access(ctx, dev):
    tok = ctx.model.issue_device_token(dev.id)
    return json_reply({"organization_id": dev.organization_id, "device_id": dev.id,
                       "access_token": tok.token, "expires_at": tok.expires_at})


def _device_session(ctx, tok):
    """The session in the path, when it belongs to the bearer's device."""
    sid = ctx.params["session_id"]
    if not is_valid_id(sid):
        raise BadRequest("session id is not an identifier")
    s = ctx.model.sessions.get(sid)
    if s is None:
        raise NotFound("no such session")
    if s["target_device_id"] != tok.device_id or s["organization_id"] != tok.organization_id:
        raise Forbidden("the session belongs to another device")
    return s


def _state_reply(s):
    return json_reply({"state": s["state"], "version": s["version"]})


# --- enrolment and authentication ------------------------------------------------


def enrollment_challenge(ctx):
    m = ctx.model
    doc = _object(ctx)
    token = _text(doc, "invitation_token")
    public_key = _key32(doc.get("public_key"), "public_key")
    with m.lock:
        inv = m.invitations.get(token)
        if inv is None or inv["expires_at"] <= m.now():
            return error_reply(403, "invalid_invitation")
        ch = m.new_challenge("enroll", inv["organization_id"], m.new_id("d"), public_key,
                             token)
    return json_reply(ch)


def enrollment_complete(ctx):
    m = ctx.model
    doc = _object(ctx)
    cid, signature = _text(doc, "challenge_id"), _text(doc, "signature")
    with m.lock:
        ch = m.take_challenge(cid, "enroll")
        if ch is None:
            raise NotFound("no such challenge")
        if not m.challenge_signature_holds(ch, signature):
            return error_reply(401, "bad_signature")
        inv = m.invitations.get(ch["invitation"] or "")
        dev = m.add_device(ch["device_id"], ch["organization_id"],
                           inv.get("name", "") if inv else "", ch["public_key"])
        return _access(ctx, dev)


def auth_challenge(ctx):
    m = ctx.model
    doc = _object(ctx)
    device_id, org_id = _text(doc, "device_id"), _text(doc, "organization_id")
    with m.lock:
        dev = m.devices.get(device_id)
        if dev is None or dev.organization_id != org_id or not dev.public_key:
            raise NotFound("no such device")
        ch = m.new_challenge("authenticate", org_id, device_id, dev.public_key)
    return json_reply(ch)


def auth_complete(ctx):
    m = ctx.model
    doc = _object(ctx)
    cid, signature = _text(doc, "challenge_id"), _text(doc, "signature")
    with m.lock:
        ch = m.take_challenge(cid, "authenticate")
        if ch is None:
            raise NotFound("no such challenge")
        dev = m.devices.get(ch["device_id"])
        if dev is None or dev.public_key != ch["public_key"]:
            raise NotFound("no such device")
        if not m.challenge_signature_holds(ch, signature):
            return error_reply(401, "bad_signature")
        return _access(ctx, dev)


# --- guest device, code, caller, claim ------------------------------------------------


def guest_device(ctx):
    m = ctx.model
    doc = _object(ctx)
    public_key = _key32(doc.get("public_key"), "public_key")
    name = unquote(ctx.header(NAME_HEADER) or "")
    with m.lock:
        # A key registered before is the same guest device: the program keeps
        # its binding across restarts and checks it against this answer.
        dev = next((d for d in m.devices.values()
                    if d.organization_id == GUEST_ORGANIZATION_ID and d.public_key == public_key),
                   None)
        if dev is None:
            dev = m.add_device(m.new_id("g"), GUEST_ORGANIZATION_ID, name, public_key)
        elif name:
            dev.name = name
    return json_reply({"organization_id": GUEST_ORGANIZATION_ID, "device_id": dev.id})


def guest_code(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    doc = _object(ctx)
    previous, _version = _text(doc, "previous"), _text(doc, "version")
    with m.lock:
        if tok.organization_id != GUEST_ORGANIZATION_ID:
            raise Forbidden("not a guest device")
        name = unquote(ctx.header(NAME_HEADER) or "")
        if name:
            m.devices[tok.device_id].name = name
        old = m.guest_codes.get(previous)
        if previous and old is not None and old["device_id"] == tok.device_id:
            del m.guest_codes[previous]
        entry = m.add_guest_code(tok.device_id,
                                 expires_in=int(m.settings["guest_code_lifetime"]))
    return json_reply({"code": entry["code"], "expires_at": entry["expires_at"]})


def guest_caller(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    sid = ctx.query_one("session")
    if sid is None or not is_valid_id(sid):
        raise BadRequest("session is required")
    with m.lock:
        s = m.sessions.get(sid)
        if s is None or not s.get("caller"):
            raise NotFound("no caller")
        if s["target_device_id"] != tok.device_id:
            raise Forbidden("the session belongs to another device")
        caller = s["caller"]
        return json_reply({"name": caller.get("name", ""), "key": caller.get("key", ""),
                           "account": caller.get("account", "")})


def guest_claim(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    ticket = _text(_object(ctx), "ticket")
    with m.lock:
        entry = m.guest_tickets.get(ticket)
        if entry is None:
            raise NotFound("no such ticket")
        if ticket in m.claims:
            raise Conflict("the ticket was claimed already")
        m.claims[ticket] = {"ticket": ticket, "device_id": tok.device_id,
                            "claimed_at": m.now()}
    return empty_reply(204)


# --- sessions ----------------------------------------------------------------------------


def approve(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    doc = _object(ctx)
    granted = doc.get("granted_capabilities")
    automatic = doc.get("automatic", False)
    if not isinstance(granted, list) or not all(isinstance(c, str) for c in granted) \
            or automatic not in (True, False):
        raise BadRequest("granted_capabilities must be a list of names")
    with m.lock:
        s = _device_session(ctx, tok)
        if automatic and m.auto_approval_suspended_for(tok.device_id):
            return error_reply(403, "automatic_approval_suspended")
        if s["state"] != "awaiting_consent":
            raise Conflict(f"the session is {s['state']}")
        if not granted or len(set(granted)) != len(granted) or \
                any(c not in s["requested_capabilities"] for c in granted):
            return error_reply(403, "permissions_exceed_request")
        s = m.approve_session(s["session_id"], granted)
        return _state_reply(s)


def reject(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    decline = ctx.header(DECLINE_HEADER)
    if decline is not None and decline != "unavailable":
        raise BadRequest("unknown decline reason")
    with m.lock:
        s = _device_session(ctx, tok)
        if s["state"] != "awaiting_consent":
            raise Conflict(f"the session is {s['state']}")
        m.reject_session(s["session_id"], decline or "")
        s["version"] += 1
        return _state_reply(s)


def lease(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    nonce = _key32(_object(ctx).get("request_nonce"), "request_nonce")
    with m.lock:
        s = _device_session(ctx, tok)
        if s["state"] != "active":
            raise Conflict(f"the session is {s['state']}")
        token = m.lease_for(s, _origin(ctx), nonce)
    return json_reply({"lease": token})


def end(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    reason = ""
    if ctx.body:
        reason = _object(ctx).get("reason")
        if reason not in ("relay_certificate", "relay_clock"):
            raise BadRequest("unknown reason")
    with m.lock:
        s = _device_session(ctx, tok)
        if s["state"] in ("ended", "rejected"):
            raise Conflict(f"the session is {s['state']}")
        m.finish_session(s["session_id"], reason)
        s["version"] += 1
        return _state_reply(s)


def end_reason(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    with m.lock:
        s = _device_session(ctx, tok)
        return json_reply({"end_reason": s["end_reason"], "state": s["state"]})


# --- signaling ------------------------------------------------------------------------------


def _exchange_reply(ex, status=200):
    reply = json_reply(ex, status)
    reply.set_header("ETag", '"' + hashlib.sha256(reply.body).hexdigest() + '"')
    return reply


def signaling(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    with m.lock:
        s = _device_session(ctx, tok)
        ex = m.exchanges.get(s["session_id"])
        if ex is None:
            raise NotFound("no exchange")
        reply = _exchange_reply(ex)
    if ctx.header("If-None-Match") == reply.header("ETag"):
        return Reply(304, b"", [("ETag", reply.header("ETag"))])
    return reply


def signaling_answer(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    envelope = _object(ctx).get("envelope")
    if not isinstance(envelope, str) or not envelope or len(envelope.encode()) > MAX_ENVELOPE:
        raise BadRequest("envelope must be 1 to 16384 bytes")
    with m.lock:
        s = _device_session(ctx, tok)
        ex = m.exchanges.get(s["session_id"])
        if ex is None or not ex["offer"]:
            raise Conflict("no offer to answer")
        if ex["answer"] and ex["answer"] != envelope:
            raise Conflict("an answer was posted already")
        ctx_doc = ex["context"]
        try:
            signing.verify_envelope(envelope, ctx_doc, "device",
                                    signing.sha256_b64url(ex["offer"].encode()),
                                    ctx_doc["origin"], m.now())
        except signing.Refused as e:
            return json_reply({"error": "invalid_answer", "kind": e.kind}, 400)
        ex = m.set_exchange_answer(s["session_id"], envelope)
        return _exchange_reply(ex)


def ice(ctx):
    m = ctx.model
    tok = ctx.bearer_device()
    if ctx.header(ICE_HEADER) != ICE_HEADER_VALUE:
        raise BadRequest("X-ostrel-ICE: direct-relay-v1 is required")
    with m.lock:
        s = _device_session(ctx, tok)
        if s["session_id"] not in m.exchanges:
            raise NotFound("no exchange")
        return json_reply(m.ice_configuration(s["session_id"]))


# --- presence, network, wake ----------------------------------------------------------------


def heartbeat(ctx):
    tok = ctx.bearer_device()
    ctx.model.record_heartbeat(tok.device_id)
    return empty_reply(204)


def presence(ctx):
    m = ctx.model
    ctx.bearer_device()
    ids = _object(ctx).get("ids")
    if not isinstance(ids, list) or len(ids) > 64 or not all(isinstance(i, str) for i in ids):
        raise BadRequest("ids must be a list of at most 64 codes")
    out = []
    with m.lock:
        for code in ids:
            dev = m.device_for_code(code) if CODE_RE.match(code) else None
            if dev is None:
                continue
            p = m.presence_of(dev)
            out.append({"id": code, "state": p["state"], "last_seen": p["last_seen"],
                        "name": dev.name, "wake_device": dev.id, "alias": "", "group": ""})
    return json_reply({"devices": out})


def network(ctx):
    tok = ctx.bearer_device()
    doc = _object(ctx)
    features, interfaces = doc.get("features"), doc.get("interfaces")
    if not isinstance(features, list) or not all(isinstance(f, str) for f in features) \
            or not isinstance(interfaces, list) or len(interfaces) > 8:
        raise BadRequest("features and interfaces are required")
    for itf in interfaces:
        if not isinstance(itf, dict) or set(itf) != {"mac", "cidr", "wireless"} \
                or not isinstance(itf["mac"], str) or not MAC_RE.match(itf["mac"]) \
                or not isinstance(itf["cidr"], str) or itf["wireless"] not in (True, False):
            raise BadRequest("interface entries are {mac, cidr, wireless}")
        if itf["cidr"]:
            try:
                ipaddress.IPv4Interface(itf["cidr"])
            except ValueError:
                raise BadRequest("cidr is not an IPv4 address with its prefix")
    ctx.model.record_network(tok.device_id, doc)
    return empty_reply(204)


def wake_jobs(ctx):
    tok = ctx.bearer_device()
    return json_reply({"jobs": ctx.model.take_wake_jobs(tok.device_id)})


# --- control routes for tests ------------------------------------------------------------------


def control_session(ctx):
    """Makes a session for a device as a viewer would (awaiting consent,
    with its offer): {"device_id", "controller_id", "capabilities", "caller"}."""
    m = ctx.model
    doc = _object(ctx)
    with m.lock:
        dev = m.devices.get(doc.get("device_id"))
        if dev is None:
            raise NotFound("no such device")
        s = m.create_session(dev.organization_id, doc.get("controller_id", "controller-1"),
                             dev.id, doc.get("capabilities", ["view_screen", "control_input"]),
                             doc.get("caller"))
        return json_reply(dict(s))


def control_exchange(ctx):
    """Opens the exchange of an active session with a controller key, as the
    viewer does: {"controller_key", "scheme": "https" | "http"}."""
    m = ctx.model
    doc = _object(ctx)
    with m.lock:
        s = m.sessions.get(ctx.params["session_id"])
        if s is None:
            raise NotFound("no such session")
        if s["state"] != "active":
            raise Conflict("session is not active")
        origin = ctx.service.origin(0 if doc.get("scheme", "https") == "https" else 1)
        return json_reply(m.open_exchange(s["session_id"], origin,
                                          _key32(doc.get("controller_key"), "controller_key")))


def control_offer(ctx):
    """Posts the controller's offer into the exchange: {"envelope"} as made
    elsewhere, or signed here with {"controller_seed" (base64url of 32
    bytes), "sdp", "fingerprint", "devkey_seed", "devkey_device_id"}
    (the device-key proof lines are put before the first media section)."""
    m = ctx.model
    doc = _object(ctx)
    with m.lock:
        ex = m.exchanges.get(ctx.params["session_id"])
        if ex is None:
            raise NotFound("no exchange")
        envelope = doc.get("envelope")
        if envelope is None:
            key = signing.key_from_seed(signing.b64url_strict(doc["controller_seed"]))
            sdp = doc["sdp"]
            if doc.get("devkey_seed"):
                lines = signing.devkey_proof_lines(
                    ex["context"], "controller", doc["fingerprint"],
                    signing.key_from_seed(signing.b64url_strict(doc["devkey_seed"])),
                    doc["devkey_device_id"])
                at = sdp.find("\r\nm=")
                sdp = sdp[:at + 2] + lines + sdp[at + 2:] if at >= 0 else sdp + lines
            envelope = signing.sign_envelope(
                signing.description_for(ex["context"], "controller", sdp, doc["fingerprint"]),
                key)
        ex["offer"] = envelope
        return json_reply(dict(ex))


def control_wake(ctx):
    """Queues a wake request for a device at a relay of its network:
    {"device_id", "relay_device_id"}."""
    m = ctx.model
    doc = _object(ctx)
    with m.lock:
        dev = m.devices.get(doc.get("device_id"))
        if dev is None or not dev.mac_address:
            raise NotFound("no such device or no address")
        relay = doc.get("relay_device_id")
        m.wake_jobs.setdefault(relay, []).append(
            {"target_device_id": dev.id, "mac_address": dev.mac_address,
             "created_at": m.now()})
        return json_reply({"relay_device_id": relay})


def control_guest_ticket(ctx):
    """A guest ticket as a guest connect would leave it: {"session_id"}."""
    m = ctx.model
    doc = _object(ctx)
    with m.lock:
        ticket = m.new_guest_ticket()
        m.guest_tickets[ticket] = {"ticket": ticket, "session_id": doc.get("session_id", ""),
                                   "organization_id": GUEST_ORGANIZATION_ID,
                                   "device_id": doc.get("device_id", ""),
                                   "user_id": "guest_desktop", "attached_to": None,
                                   "expires_at": m.now() + 3600}
        return json_reply({"ticket": ticket})


def _share_route(router, method, template, device_handler):
    """Serves a path that a controller route may serve too: device tokens go
    to the device handler, every other caller to the route already there."""
    pattern = router._compile(template).pattern
    for i, (m, pat, handler) in enumerate(router._routes):
        if m == method and pat.pattern == pattern:
            def shared(ctx, _other=handler):
                if ctx.model.device_for_bearer(ctx.header("Authorization")) is not None:
                    return device_handler(ctx)
                return _other(ctx)
            router._routes[i] = (m, pat, shared)
            return
    router.add(method, template, device_handler)


def register(router, service):
    r = router
    r.add("POST", "/api/v1/devices/enrollment/challenge", enrollment_challenge)
    r.add("POST", "/api/v1/devices/enrollment/complete", enrollment_complete)
    r.add("POST", "/api/v1/devices/auth/challenge", auth_challenge)
    r.add("POST", "/api/v1/devices/auth/complete", auth_complete)
    r.add("POST", "/api/v1/guest/device", guest_device)
    r.add("POST", "/api/v1/guest/code", guest_code)
    r.add("GET", "/api/v1/guest/caller", guest_caller)
    r.add("POST", "/api/v1/guest/claim", guest_claim)
    r.add("POST", "/api/v1/sessions/{session_id}/approve", approve)
    r.add("POST", "/api/v1/sessions/{session_id}/reject", reject)
    r.add("POST", "/api/v1/sessions/{session_id}/lease", lease)
    _share_route(r, "POST", "/api/v1/sessions/{session_id}/end", end)
    r.add("GET", "/api/v1/devices/self/sessions/{session_id}/end-reason", end_reason)
    r.add("GET", "/api/v1/devices/self/sessions/{session_id}/signaling", signaling)
    r.add("POST", "/api/v1/devices/self/sessions/{session_id}/signaling/answer",
          signaling_answer)
    r.add("GET", "/api/v1/devices/self/sessions/{session_id}/ice", ice)
    r.add("POST", "/api/v1/devices/self/heartbeat", heartbeat)
    r.add("POST", "/api/v1/devices/presence", presence)
    r.add("POST", "/api/v1/devices/self/network", network)
    r.add("GET", "/api/v1/devices/self/wake-jobs", wake_jobs)
    r.add_control("POST", "/device/sessions", control_session)
    r.add_control("POST", "/device/sessions/{session_id}/exchange", control_exchange)
    r.add_control("POST", "/device/sessions/{session_id}/offer", control_offer)
    r.add_control("POST", "/device/wake", control_wake)
    r.add_control("POST", "/device/guest-tickets", control_guest_ticket)
