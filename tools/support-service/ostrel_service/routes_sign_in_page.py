"""The browser sign-in page: GET /?sayfa=uygulama serves a small page that
reads the program's challenge, state and loopback return address from the
URL fragment, signs the person in with e-mail address and password
(POST /web/app-sign-in {"email", "password", "code_challenge"} -> {"code"},
a one-time code bound to the challenge), and sends the browser to
<return>?kod=<code>&state=<state>.

For tests without a person at the keyboard, POST control/browser/sign-in
{"email", "password", "state"?, "omit_state"?} makes the page fill the form
and send it by itself; "state" replaces the program's state in the callback
and "omit_state" leaves it out. POST control/browser/sign-in {} turns that
off again.
"""
import json

from .core import Reply, error_reply, json_reply

PAGE = """<!doctype html>
<meta charset=utf-8><meta name=viewport content="width=device-width">
<title>ostrel — giriş</title>
<form id=f><input id=e type=email autocomplete=username placeholder="E-posta">
<input id=p type=password autocomplete=current-password placeholder="Parola">
<button>Giriş yap</button></form><p id=m></p>
<script>
const auto = __AUTO__;
const frag = new URLSearchParams(location.hash.slice(1));
const challenge = frag.get("challenge") || "", state = frag.get("state") || "";
const ret = frag.get("return") || "";
const back = new URL(ret);
if (back.protocol !== "http:" || back.hostname !== "127.0.0.1" || back.pathname !== "/giris") {
  document.getElementById("m").textContent = "Geçersiz dönüş adresi.";
} else {
  const go = async (email, password) => {
    const r = await fetch("/web/app-sign-in", {method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({email, password, code_challenge: challenge})});
    if (!r.ok) { document.getElementById("m").textContent = "Giriş yapılamadı."; return; }
    const {code} = await r.json();
    let q = "kod=" + encodeURIComponent(code);
    if (auto && auto.omit_state) {} else {
      q += "&state=" + encodeURIComponent(auto && auto.state !== undefined ? auto.state : state);
    }
    location.replace(back.origin + back.pathname + "?" + q);
  };
  document.getElementById("f").addEventListener("submit", (ev) => {
    ev.preventDefault();
    go(document.getElementById("e").value, document.getElementById("p").value);
  });
  if (auto) go(auto.email, auto.password);
}
</script>
"""


def page(ctx):
    if ctx.query_one("sayfa") != "uygulama":
        return error_reply(404, "not_found", "no such page")
    auto = getattr(ctx.service, "browser_auto_sign_in", None)
    # json.dumps cannot end the script element: "<" is escaped.
    auto_js = json.dumps(auto).replace("<", "\\u003c") if auto else "null"
    body = PAGE.replace("__AUTO__", auto_js).encode()
    return Reply(200, body, [("Content-Type", "text/html; charset=utf-8"),
                             ("Cache-Control", "no-store"),
                             ("Referrer-Policy", "no-referrer")])


def app_sign_in(ctx):
    m = ctx.model
    doc = ctx.json()
    if not isinstance(doc, dict) or not all(
            isinstance(doc.get(k), str) for k in ("email", "password", "code_challenge")):
        return error_reply(400, "bad_request", "email, password and code_challenge are required")
    if len(doc["code_challenge"]) != 43:
        return error_reply(400, "bad_request", "code_challenge is not an S256 challenge")
    with m.lock:
        acc = m.find_account(doc["email"])
        if acc is None or acc["password"] != doc["password"]:
            return error_reply(401, "credentials")
        entry = m.add_app_code(acc["user_id"], doc["code_challenge"])
    return json_reply({"code": entry["code"]})


def control_browser_sign_in(ctx):
    doc = ctx.json()
    if not isinstance(doc, dict):
        return error_reply(400, "bad_request", "body is not an object")
    ctx.service.browser_auto_sign_in = doc if doc.get("email") is not None else None
    return json_reply({"ok": True})


def register(router, service):
    service.browser_auto_sign_in = None
    router.add("GET", "/", page)
    router.add("POST", "/web/app-sign-in", app_sign_in)
    router.add_control("POST", "/browser/sign-in", control_browser_sign_in)
