"""Controller API routes (the supporter side's calls): sign-in and token
renewal, the browser sign-in exchange, sign-out, registration, guest access
by connection code, sessions, the signaling exchange, ICE, the device list
and wake requests, the device book, labels and groups, and invitations.

The collections and helpers live in model_controller.py (mixed into Model),
so these routes and the device routes share one model. Control routes below
/control/controller/ stand in for the host where a test needs it.
"""
import re

from .api_common import CODE_RE, ICE_HEADER, ICE_HEADER_VALUE, NAME_HEADER, Conflict
from .core import (BadRequest, NotFound, Reply, Unauthorized, empty_reply, error_reply,
                   json_reply)
from .model import is_valid_id
from .model_controller import CAPABILITIES, GUEST_USER_ID
from .signing import MAX_ENVELOPE

CAPABILITIES_HEADER = "X-ostrel-Capabilities"
DEVKEY_HEADER = "X-ostrel-Devkey"
B64URL43_RE = re.compile(r"[A-Za-z0-9_-]{43}\Z")


def field_error(status, field):
    return json_reply({"error": "invalid_field", "field": field}, status)


def body_object(ctx):
    doc = ctx.json()
    if not isinstance(doc, dict):
        raise BadRequest("body is not an object")
    return doc


def text_member(doc, name, required=True):
    v = doc.get(name)
    if v is None and not required:
        return None
    if not isinstance(v, str):
        raise BadRequest(f"{name} must be a string")
    return v


def origin_of(ctx):
    return ctx.service.origin(0 if ctx.scheme == "https" else 1)


def principal(ctx, kinds=("account", "guest")):
    who = ctx.model.controller_for_bearer(ctx.header("Authorization"))
    if who is None or who["kind"] not in kinds:
        raise Unauthorized()
    return who


def account_of(ctx):
    return principal(ctx, ("account",))


def session_for(ctx, who, session_id):
    """The session named in the path, when the caller may see it."""
    if not is_valid_id(session_id):
        raise BadRequest("session id is not an identifier")
    s = ctx.model.sessions.get(session_id)
    if s is None:
        raise NotFound("no such session")
    if who["kind"] == "guest":
        if who["session_id"] != session_id:
            raise NotFound("no such session")
    elif s["controller_id"] != who["user_id"] or s["organization_id"] != who["organization_id"]:
        raise NotFound("no such session")
    return s


# --- sign-in -------------------------------------------------------------------


def login(ctx):
    m = ctx.model
    doc = body_object(ctx)
    try:
        email = text_member(doc, "email")
        password = text_member(doc, "password")
        org = text_member(doc, "organization_id")
        code = text_member(doc, "code", required=False)
    except BadRequest:
        return error_reply(400, "bad_request", "email, password and organization_id are required")
    key = email.lower()
    with m.lock:
        if m.login_failures.get(key, 0) >= int(m.settings["login_attempt_limit"]):
            return error_reply(429, "rate_limited")
        acc = m.find_account(email)
        if acc is None or acc["password"] != password:
            m.login_failures[key] = m.login_failures.get(key, 0) + 1
            return error_reply(401, "credentials")
        if org:
            if org not in acc["organization_ids"]:
                m.login_failures[key] = m.login_failures.get(key, 0) + 1
                return error_reply(401, "credentials")
        elif len(acc["organization_ids"]) > 1:
            return error_reply(409, "organization_required")
        else:
            org = acc["organization_ids"][0]
        if acc.get("code"):
            if code is None or code != acc["code"]:
                if code is not None:
                    m.login_failures[key] = m.login_failures.get(key, 0) + 1
                return error_reply(428, "code_required")
        m.login_failures.pop(key, None)
        tok = m.issue_controller_token(acc["user_id"], org)
    return json_reply({"access_token": tok["token"]})


def auth_app(ctx):
    m = ctx.model
    doc = body_object(ctx)
    code = text_member(doc, "code")
    verifier = text_member(doc, "verifier")
    with m.lock:
        entry = m.take_app_code(code, verifier)
        if entry is None:
            return error_reply(401, "browser_code")
        tok = m.issue_controller_token(entry["user_id"], entry["organization_id"])
        email = m.accounts[entry["user_id"]]["email"]
    return json_reply({"access_token": tok["token"], "email": email})


def me(ctx):
    who = account_of(ctx)
    return json_reply({"organization_id": who["organization_id"], "user_id": who["user_id"]})


def renew(ctx):
    m = ctx.model
    who = account_of(ctx)
    with m.lock:
        m.controller_tokens.pop(who["token"], None)
        tok = m.issue_controller_token(who["user_id"], who["organization_id"])
    return json_reply({"access_token": tok["token"]})


def sign_out(ctx):
    who = account_of(ctx)
    with ctx.model.lock:
        ctx.model.controller_tokens.pop(who["token"], None)
    return empty_reply(204)


# --- registration ------------------------------------------------------------------

USERNAME_RE = re.compile(r"[a-z0-9._-]{3,30}\Z")
PHONE_RE = re.compile(r"\+?[0-9]{10,15}\Z")
EMAIL_RE = re.compile(r"[^@\s]+@[^@\s]+\.[^@\s]+\Z")


def register_account(ctx):
    m = ctx.model
    if not m.settings["registration_open"]:
        return Reply(404, b"404 page not found\n", [("Content-Type", "text/plain")])
    doc = body_object(ctx)
    values = {}
    for f in ("name", "phone", "email", "username", "password"):
        v = doc.get(f)
        values[f] = v if isinstance(v, str) else None
    checks = [
        ("name", lambda v: 2 <= len(v.strip()) <= 80),
        ("phone", lambda v: PHONE_RE.match(v) is not None),
        ("email", lambda v: len(v) <= 254 and EMAIL_RE.match(v) is not None),
        ("username", lambda v: USERNAME_RE.match(v) is not None),
        ("password", lambda v: 12 <= len(v) <= 72),
    ]
    for f, ok in checks:
        if values[f] is None or not ok(values[f]):
            return field_error(400, f)
    with m.lock:
        for acc in m.accounts.values():
            if acc["email"].lower() == values["email"].lower():
                return field_error(409, "email")
        for acc in m.accounts.values():
            if acc["username"] == values["username"]:
                return field_error(409, "username")
        acc = m.add_account(values["email"], values["password"], values["username"],
                            values["name"].strip(), values["phone"])
    return json_reply({"user_id": acc["user_id"]}, 201)


# --- guest access ----------------------------------------------------------------------


def guest_connect(ctx):
    m = ctx.model
    doc = body_object(ctx)
    code = doc.get("code")
    if not isinstance(code, str) or doc.get("files") is not True \
            or doc.get("platform") != "windows" or not isinstance(doc.get("version"), str):
        raise BadRequest("code, version, files and platform are required")
    mode = doc.get("mode")
    if mode not in (None, "files", "view"):
        raise BadRequest("unknown mode")
    caps_header = ctx.header(CAPABILITIES_HEADER)
    if mode == "view" and caps_header is not None:
        raise BadRequest("a view-only connection asks for no optional features")
    account = None
    if ctx.header("Authorization") is not None:
        account = m.controller_for_bearer(ctx.header("Authorization"))
        if account is None or account["kind"] != "account":
            raise Unauthorized()
    key = ctx.header(DEVKEY_HEADER)
    if key is not None and not B64URL43_RE.match(key):
        raise BadRequest("device key is not 43 base64url characters")
    from urllib.parse import unquote
    name = unquote(ctx.header(NAME_HEADER) or "")
    if mode == "view":
        caps = ["view_screen"]
    elif mode == "files":
        caps = ["read_files", "write_files"]
    else:
        caps = ["view_screen", "control_input", "read_clipboard", "write_clipboard",
                "read_files", "write_files"]
        if caps_header:
            caps += [c for c in caps_header.split(",") if c in CAPABILITIES and c not in caps]
    if mode is not None and mode not in m.settings["guest_modes"]:
        return error_reply(400, "mode_unavailable")
    if account is None and m.settings["guest_requires_account"]:
        return error_reply(402, "account_required")
    with m.lock:
        if m.guest_failures >= int(m.settings["guest_attempt_limit"]):
            return error_reply(429, "rate_limited")
        entry = m.guest_codes.get(code) if CODE_RE.match(code) else None
        if entry is None or entry["expires_at"] <= m.now() or entry["device_id"] not in m.devices:
            m.guest_failures += 1
            return error_reply(404, "unknown_code")
        busy = [s for s in m.sessions.values()
                if s["target_device_id"] == entry["device_id"]
                and s["state"] == "awaiting_consent"]
        if busy:
            return error_reply(409, "device_busy")
        caller = {"name": name, "key": key or "",
                  "account": account["user_id"] if account else ""}
        session = m.create_session(entry["organization_id"], GUEST_USER_ID, entry["device_id"],
                                   caps, caller)
        ticket = m.new_guest_ticket()
        m.guest_tickets[ticket] = {
            "ticket": ticket, "session_id": session["session_id"],
            "organization_id": entry["organization_id"], "device_id": entry["device_id"],
            "user_id": GUEST_USER_ID,
            "attached_to": account["user_id"] if account else None,
            "expires_at": session["expires_at"]}
    return json_reply({"access_token": ticket, "organization_id": entry["organization_id"],
                       "user_id": GUEST_USER_ID, "session_id": session["session_id"],
                       "device_id": entry["device_id"]})


def guest_host(ctx):
    m = ctx.model
    who = principal(ctx, ("guest",))
    with m.lock:
        dev = m.devices.get(who["device_id"])
        if dev is None or not dev.name:
            return error_reply(404, "no_name")
        return json_reply({"name": dev.name})


def guest_account(ctx):
    m = ctx.model
    who = account_of(ctx)
    doc = body_object(ctx)
    ticket = doc.get("ticket")
    if not isinstance(ticket, str):
        raise BadRequest("ticket is required")
    with m.lock:
        entry = m.guest_tickets.get(ticket)
        if entry is None:
            return error_reply(404, "unknown_ticket")
        if entry["attached_to"] is not None:
            return error_reply(400, "already_attached")
        entry["attached_to"] = who["user_id"]
    return empty_reply(204)


# --- sessions -------------------------------------------------------------------


def create_session(ctx):
    m = ctx.model
    who = account_of(ctx)
    doc = body_object(ctx)
    target = doc.get("target_device_id")
    caps = doc.get("requested_capabilities")
    if not is_valid_id(target) or not isinstance(caps, list):
        raise BadRequest("target_device_id and requested_capabilities are required")
    if (not caps or any(c not in CAPABILITIES for c in caps) or len(set(caps)) != len(caps)
            or ("control_input" in caps and "view_screen" not in caps)):
        raise BadRequest("invalid requested capabilities")
    if any(c in m.settings["refused_capabilities"] for c in caps):
        raise BadRequest("capabilities not available")
    with m.lock:
        dev = m.devices.get(target)
        if dev is None or dev.organization_id != who["organization_id"]:
            raise NotFound("no such device")
        s = m.create_session(who["organization_id"], who["user_id"], target, caps)
    return json_reply({"session_id": s["session_id"]}, 201)


def session_status(ctx):
    who = principal(ctx)
    with ctx.model.lock:
        s = session_for(ctx, who, ctx.params["session_id"])
        return json_reply(ctx.model.session_document(s))


def session_decline(ctx):
    who = principal(ctx)
    with ctx.model.lock:
        s = session_for(ctx, who, ctx.params["session_id"])
        if s["state"] != "rejected":
            return error_reply(404, "not_declined")
        return json_reply({"reason": s["decline_reason"] or "declined"})


def session_end(ctx):
    who = principal(ctx)
    doc = body_object(ctx)
    reason = doc.get("reason", "")
    if reason not in ("", "relay_certificate", "relay_clock"):
        raise BadRequest("unknown reason")
    with ctx.model.lock:
        s = session_for(ctx, who, ctx.params["session_id"])
        ctx.model.finish_session(s["session_id"], reason)
    return empty_reply(204)


# --- signaling exchange ------------------------------------------------------------


def signaling_open(ctx):
    m = ctx.model
    who = principal(ctx)
    doc = body_object(ctx)
    key = doc.get("controller_key")
    expected = doc.get("expected_exchange_id")
    if not isinstance(key, str) or not B64URL43_RE.match(key) or not isinstance(expected, str):
        raise BadRequest("controller_key and expected_exchange_id are required")
    with m.lock:
        s = session_for(ctx, who, ctx.params["session_id"])
        if s["state"] != "active":
            raise Conflict("session is not active")
        dev = m.devices.get(s["target_device_id"])
        if dev is None or not dev.public_key:
            raise Conflict("the device has no key")
        current = m.exchanges.get(s["session_id"])
        if expected and (current is None or current["context"]["exchange_id"] != expected):
            raise Conflict("another exchange is current")
        ex = m.open_exchange(s["session_id"], origin_of(ctx), key)
        return json_reply(ex)


def signaling_get(ctx):
    m = ctx.model
    who = principal(ctx)
    with m.lock:
        s = session_for(ctx, who, ctx.params["session_id"])
        ex = m.exchanges.get(s["session_id"])
        if ex is None:
            raise NotFound("no exchange")
        return json_reply(ex)


def signaling_offer(ctx):
    m = ctx.model
    who = principal(ctx)
    doc = body_object(ctx)
    envelope = doc.get("envelope")
    if not isinstance(envelope, str) or not envelope or len(envelope.encode()) > MAX_ENVELOPE:
        raise BadRequest("envelope must be 1 to 16384 bytes")
    with m.lock:
        s = session_for(ctx, who, ctx.params["session_id"])
        ex = m.exchanges.get(s["session_id"])
        if ex is None:
            raise Conflict("no exchange")
        if ex["offer"] and ex["offer"] != envelope:
            raise Conflict("an offer was posted already")
        ex["offer"] = envelope
        return json_reply(ex)


def session_ice(ctx):
    m = ctx.model
    who = principal(ctx)
    if ctx.header(ICE_HEADER) != ICE_HEADER_VALUE:
        raise BadRequest("X-ostrel-ICE: direct-relay-v1 is required")
    with m.lock:
        s = session_for(ctx, who, ctx.params["session_id"])
        if s["session_id"] not in m.exchanges:
            raise Conflict("no exchange")
        return json_reply(m.ice_configuration(s["session_id"]))


# --- devices and wake --------------------------------------------------------------


def devices_page(ctx):
    m = ctx.model
    who = account_of(ctx)
    after = ""
    if ctx.raw_query:
        after = ctx.query_one("after")
        if after is None or not is_valid_id(after):
            raise BadRequest("after is not an identifier")
    size = int(m.settings["devices_page_size"])
    with m.lock:
        devs = [d for d in m.account_devices(who["organization_id"])
                if d.id.encode() > after.encode()]
        page = devs[:size]
        doc = {"devices": [{"id": d.id, "name": d.name, "online": bool(d.online)} for d in page]}
        if len(devs) > size:
            doc["next_cursor"] = page[-1].id
    return json_reply(doc)


def device_wake(ctx):
    m = ctx.model
    who = account_of(ctx)
    if not m.settings["wake_supported"]:
        return Reply(404, b"404 page not found\n", [("Content-Type", "text/plain")])
    device_id = ctx.params["device_id"]
    with m.lock:
        dev = m.devices.get(device_id)
        if dev is None or dev.organization_id != who["organization_id"]:
            return error_reply(404, "unknown_device")
        if not dev.mac_address:
            return error_reply(412, "no_address")
        relays = [d for d in m.account_devices(who["organization_id"])
                  if d.id != dev.id and d.online and d.network and d.network == dev.network]
        if not relays:
            return error_reply(409, "no_relay")
        m.wake_jobs.setdefault(relays[0].id, []).append(
            {"target_device_id": dev.id, "mac_address": dev.mac_address, "created_at": m.now()})
    return json_reply({"relay_device_id": relays[0].id}, 202)


# --- device book and labels ------------------------------------------------------------


def book_get(ctx):
    m = ctx.model
    who = account_of(ctx)
    with m.lock:
        book = m.books.setdefault(who["user_id"], {"entries": [], "history": [],
                                                   "finished_sessions": [], "connections": []})
        return json_reply(book)


def book_post(ctx):
    m = ctx.model
    who = account_of(ctx)
    doc = body_object(ctx)
    action, code, label = doc.get("action"), doc.get("code"), doc.get("label")
    if action not in ("save", "delete") or not isinstance(code, str) \
            or not isinstance(label, str):
        raise BadRequest("action, code and label are required")
    if not CODE_RE.match(code):
        raise BadRequest("code is not a connection code")
    with m.lock:
        entries = m.books.setdefault(who["user_id"], {"entries": [], "history": [],
                                                      "finished_sessions": [],
                                                      "connections": []})["entries"]
        found = next((e for e in entries if e["Code"] == code), None)
        if action == "delete":
            if found is None:
                return Reply(200, b"false", [("Content-Type", "application/json")])
            entries.remove(found)
        elif found is None:
            entries.append({"Code": code, "Label": label})
        elif found["Label"] == label:
            return Reply(200, b"false", [("Content-Type", "application/json")])
        else:
            found["Label"] = label
    return Reply(200, b"true", [("Content-Type", "application/json")])


def labels_get(ctx):
    m = ctx.model
    who = account_of(ctx)
    with m.lock:
        lab = m.labels.setdefault(who["user_id"], {"groups": [], "devices": {}})
        return json_reply({"groups": [{"name": g} for g in lab["groups"]],
                           "devices": list(lab["devices"].values())})


def labels_post(ctx):
    m = ctx.model
    who = account_of(ctx)
    doc = body_object(ctx)
    action, code = doc.get("action"), doc.get("code")
    if action not in ("alias", "group") or not isinstance(code, str) or not CODE_RE.match(code):
        raise BadRequest("action and code are required")
    with m.lock:
        known = {d.code: d for d in m.account_devices(who["organization_id"]) if d.code}
        book = m.books.get(who["user_id"], {}).get("entries", [])
        if code not in known and all(e["Code"] != code for e in book):
            return error_reply(404, "unknown_device")
        lab = m.labels.setdefault(who["user_id"], {"groups": [], "devices": {}})
        dev = known.get(code)
        entry = lab["devices"].setdefault(code, {"device": dev.id if dev else "", "code": code,
                                                 "alias": "", "group_name": ""})
        if action == "alias":
            alias = doc.get("alias")
            if not isinstance(alias, str) or len(alias) > 64:
                raise BadRequest("alias must be a text of at most 64 characters")
            entry["alias"] = alias
        elif "group_name" in doc:
            name = doc["group_name"]
            if not isinstance(name, str) or not name or len(name) > 64:
                raise BadRequest("group_name must be a text of 1 to 64 characters")
            if name not in lab["groups"]:
                if len(lab["groups"]) >= int(m.settings["label_group_limit"]):
                    return error_reply(409, "group_limit")
                lab["groups"].append(name)
            entry["group_name"] = name
        elif doc.get("group") == "":
            entry["group_name"] = ""
        else:
            raise BadRequest("group_name or an empty group is required")
    return json_reply({"ok": True})


# --- invitations --------------------------------------------------------------------


def invitation_create(ctx):
    m = ctx.model
    who = account_of(ctx)
    doc = body_object(ctx)
    name = doc.get("name")
    if not isinstance(name, str) or not name.strip() or len(name) > 64:
        return json_reply({"error": "invalid_name",
                           "message": "Bilgisayar adı 1-64 karakter olmalı."}, 400)
    inv = m.add_invitation(who["organization_id"], name, who["user_id"])
    return json_reply({"invitation_token": inv["token"], "expires_at": inv["expires_at"]}, 201)


def invitation_revoke(ctx):
    m = ctx.model
    who = account_of(ctx)
    doc = body_object(ctx)
    token = doc.get("invitation_token")
    if not isinstance(token, str):
        raise BadRequest("invitation_token is required")
    with m.lock:
        inv = m.invitations.get(token)
        if inv is None or inv["organization_id"] != who["organization_id"]:
            return json_reply({"error": "unknown_invitation",
                               "message": "Davet bulunamadı."}, 404)
        del m.invitations[token]
    return empty_reply(204)


# --- control routes (a test's stand-in for the host and the browser) -------------------


def control_app_code(ctx):
    doc = body_object(ctx)
    entry = ctx.model.add_app_code(doc["user_id"], doc["code_challenge"],
                                   doc.get("organization_id"), doc.get("expires_in", 300))
    return json_reply(entry)


def control_guest_code(ctx):
    doc = body_object(ctx)
    return json_reply(ctx.model.add_guest_code(doc["device_id"], doc.get("code"),
                                               doc.get("expires_in", 600)))


def _change_session(ctx, change):
    """Applies change(model, session_id, body) to a known session and replies
    with the session as it then is."""
    doc = body_object(ctx)
    with ctx.model.lock:
        session_id = ctx.params["session_id"]
        if session_id not in ctx.model.sessions:
            raise NotFound("no such session")
        s = change(ctx.model, session_id, doc)
        return json_reply(ctx.model.session_document(s))


def control_approve(ctx):
    return _change_session(ctx, lambda model, session_id, doc: model.approve_session(
        session_id, doc.get("granted_capabilities")))


def control_reject(ctx):
    return _change_session(ctx, lambda model, session_id, doc: model.reject_session(
        session_id, doc.get("reason", "")))


def control_end(ctx):
    return _change_session(ctx, lambda model, session_id, doc: model.finish_session(
        session_id, doc.get("reason", "")))


def control_answer(ctx):
    doc = body_object(ctx)
    with ctx.model.lock:
        if ctx.params["session_id"] not in ctx.model.exchanges:
            raise NotFound("no exchange")
        return json_reply(ctx.model.set_exchange_answer(ctx.params["session_id"],
                                                        doc["answer"]))


def register(router, service):
    r = router
    r.add("POST", "/api/v1/auth/login", login)
    r.add("POST", "/api/v1/auth/app", auth_app)
    r.add("GET", "/api/v1/auth/me", me)
    r.add("POST", "/api/v1/auth/session/renew", renew)
    r.add("DELETE", "/api/v1/auth/session", sign_out)
    r.add("POST", "/api/v1/account/register", register_account)
    r.add("POST", "/api/v1/guest/connect", guest_connect)
    r.add("GET", "/api/v1/guest/host", guest_host)
    r.add("POST", "/api/v1/guest/account", guest_account)
    r.add("POST", "/api/v1/sessions", create_session)
    r.add("GET", "/api/v1/sessions/{session_id}", session_status)
    r.add("GET", "/api/v1/sessions/{session_id}/decline", session_decline)
    r.add("POST", "/api/v1/sessions/{session_id}/end", session_end)
    r.add("POST", "/api/v1/sessions/{session_id}/signaling", signaling_open)
    r.add("GET", "/api/v1/sessions/{session_id}/signaling", signaling_get)
    r.add("POST", "/api/v1/sessions/{session_id}/signaling/offer", signaling_offer)
    r.add("GET", "/api/v1/sessions/{session_id}/ice", session_ice)
    r.add("GET", "/api/v1/devices", devices_page)
    r.add("POST", "/api/v1/devices/invitations", invitation_create)
    r.add("DELETE", "/api/v1/devices/invitations", invitation_revoke)
    r.add("POST", "/api/v1/devices/{device_id}/wake", device_wake)
    r.add("GET", "/api/v1/zelkor-book", book_get)
    r.add("POST", "/api/v1/zelkor-book", book_post)
    r.add("GET", "/api/v1/zelkor-labels", labels_get)
    r.add("POST", "/api/v1/zelkor-labels", labels_post)
    r.add_control("POST", "/controller/app-codes", control_app_code)
    r.add_control("POST", "/controller/guest-codes", control_guest_code)
    r.add_control("POST", "/controller/sessions/{session_id}/approve", control_approve)
    r.add_control("POST", "/controller/sessions/{session_id}/reject", control_reject)
    r.add_control("POST", "/controller/sessions/{session_id}/end", control_end)
    r.add_control("POST", "/controller/sessions/{session_id}/answer", control_answer)
