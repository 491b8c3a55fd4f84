"""Tests of the controller API routes of the support service (the C++
client's scenario tests exercise them end to end; these pin the service's
own rules). Run with
  /usr/bin/python3 -m unittest discover -s tools/support-service/tests
"""
import hashlib
import http.client
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)

from service_case import ServiceCase  # noqa: E402
from ostrel_service.model_controller import s256  # noqa: E402

KEY = "A" * 43


class ControllerRoutesTest(ServiceCase):
    def setUp(self):
        super().setUp()
        self.model = self.service.model

    def call(self, method, path, doc=None, token=None, headers=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.state["https_port"],
                                           context=self.tls, timeout=10)
        h = dict(headers or {})
        if token:
            h["Authorization"] = f"Bearer {token}"
        body = json.dumps(doc).encode() if doc is not None else None
        conn.request(method, path, body=body, headers=h)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        try:
            parsed = json.loads(data) if data else None
        except ValueError:
            parsed = data
        return resp.status, parsed

    def seed_account(self, **kw):
        made = self.model.seed({"accounts": [dict({"email": "a@example.com",
                                                   "password": "correct horse battery",
                                                   "user_id": "u1"}, **kw)]})
        return made["accounts"][0]

    def login(self, **kw):
        body = {"email": "a@example.com", "password": "correct horse battery",
                "organization_id": ""}
        body.update(kw)
        return self.call("POST", "/api/v1/auth/login", body)

    def test_login_statuses(self):
        self.seed_account(organization_ids=["o1", "o2"], code="123456")
        self.assertEqual(self.login(password="wrong")[0], 401)
        self.assertEqual(self.login()[0], 409)
        self.assertEqual(self.login(organization_id="o1")[0], 428)
        self.assertEqual(self.login(organization_id="o1", code="000000")[0], 428)
        status, doc = self.login(organization_id="o2", code="123456")
        self.assertEqual(status, 200)
        status, me = self.call("GET", "/api/v1/auth/me", token=doc["access_token"])
        self.assertEqual(me, {"organization_id": "o2", "user_id": "u1"})
        status, renewed = self.call("POST", "/api/v1/auth/session/renew", {},
                                    token=doc["access_token"])
        self.assertEqual(status, 200)
        self.assertEqual(self.call("GET", "/api/v1/auth/me", token=doc["access_token"])[0], 401)
        self.assertEqual(self.call("DELETE", "/api/v1/auth/session",
                                   token=renewed["access_token"])[0], 204)
        self.assertEqual(self.call("GET", "/api/v1/auth/me",
                                   token=renewed["access_token"])[0], 401)
        for _ in range(5):
            self.login(password="wrong")
        self.assertEqual(self.login(organization_id="o1", code="123456")[0], 429)

    def test_browser_code_checks_the_challenge(self):
        self.seed_account()
        verifier = "v" * 50
        entry = self.model.add_app_code("u1", s256(verifier))
        self.assertEqual(self.call("POST", "/api/v1/auth/app",
                                   {"code": entry["code"], "verifier": "w" * 50})[0], 401)
        status, doc = self.call("POST", "/api/v1/auth/app",
                                {"code": entry["code"], "verifier": verifier})
        self.assertEqual(status, 200)
        self.assertEqual(doc["email"], "a@example.com")
        self.assertEqual(self.call("POST", "/api/v1/auth/app",
                                   {"code": entry["code"], "verifier": verifier})[0], 401)
        digest = hashlib.sha256(verifier.encode()).digest()
        self.assertEqual(len(s256(verifier)), 43)
        self.assertTrue(digest)

    def test_registration_fields(self):
        good = {"name": "Ayşe Yılmaz", "phone": "05551234567", "email": "ayse@example.com",
                "username": "ayse.y", "password": "x" * 12}
        for field, bad in [("name", "A"), ("phone", "12"), ("email", "nope"),
                           ("username", "Ayse"), ("password", "short")]:
            with self.subTest(field=field):
                status, doc = self.call("POST", "/api/v1/account/register",
                                        dict(good, **{field: bad}))
                self.assertEqual((status, doc["field"]), (400, field))
        self.assertEqual(self.call("POST", "/api/v1/account/register", good)[0], 201)
        self.assertEqual(self.call("POST", "/api/v1/account/register", good)[1]["field"], "email")
        status, doc = self.call("POST", "/api/v1/account/register",
                                dict(good, email="other@example.com"))
        self.assertEqual((status, doc["field"]), (409, "username"))

    def test_guest_connect_meets_the_hosts_offers_poll(self):
        made = self.model.seed({"devices": [{"id": "host-1", "organization_id": "desktop_guests",
                                             "name": "Büro PC", "public_key": KEY}]})
        device_token = made["devices"][0]["access_token"]
        code = self.model.add_guest_code("host-1")["code"]
        status, granted = self.call("POST", "/api/v1/guest/connect",
                                    {"code": code, "version": "1.0", "files": True,
                                     "platform": "windows"},
                                    headers={"X-ostrel-Capabilities": "remote_terminal",
                                             "X-ostrel-Devkey": KEY})
        self.assertEqual(status, 200)
        self.assertEqual(len(granted["access_token"]), 68)
        sid = granted["session_id"]
        status, page = self.call("GET", "/api/v1/devices/self/offers?after=", token=device_token)
        self.assertEqual([o["session_id"] for o in page["offers"]], [sid])
        ticket = granted["access_token"]
        self.assertEqual(self.call("GET", "/api/v1/guest/host", token=ticket)[1],
                         {"name": "Büro PC"})
        self.assertEqual(self.call("GET", f"/api/v1/sessions/{sid}", token=ticket)[1]["state"],
                         "awaiting_consent")
        self.assertEqual(self.call("POST", f"/api/v1/sessions/{sid}/signaling",
                                   {"controller_key": KEY, "expected_exchange_id": ""},
                                   token=ticket)[0], 409)
        self.model.approve_session(sid)
        status, ex = self.call("POST", f"/api/v1/sessions/{sid}/signaling",
                               {"controller_key": KEY, "expected_exchange_id": ""}, token=ticket)
        self.assertEqual(status, 200)
        self.assertEqual(ex["context"]["session_version"], 2)
        self.assertEqual(ex["context"]["origin"], self.state["https_origin"])
        status, ice = self.call("GET", f"/api/v1/sessions/{sid}/ice", token=ticket)
        self.assertEqual(status, 400)
        status, ice = self.call("GET", f"/api/v1/sessions/{sid}/ice", token=ticket,
                                headers={"X-ostrel-ICE": "direct-relay-v1"})
        self.assertEqual(ice["exchange_id"], ex["context"]["exchange_id"])
        self.assertEqual(self.call("POST", "/api/v1/guest/connect",
                                   {"code": "000000000", "version": "1.0", "files": True,
                                    "platform": "windows"})[0], 404)

    def test_guest_connect_statuses(self):
        self.model.seed({"devices": [{"id": "h", "organization_id": "desktop_guests"}],
                         "settings": {"guest_attempt_limit": 2}})
        body = {"code": self.model.add_guest_code("h")["code"], "version": "1", "files": True,
                "platform": "windows"}
        self.model.settings["guest_modes"] = []
        self.assertEqual(self.call("POST", "/api/v1/guest/connect", dict(body, mode="view"))[0],
                         400)
        self.model.settings["guest_requires_account"] = True
        self.assertEqual(self.call("POST", "/api/v1/guest/connect", body)[0], 402)
        self.model.settings["guest_requires_account"] = False
        self.assertEqual(self.call("POST", "/api/v1/guest/connect", body,
                                   token="cat_unknown")[0], 401)
        self.assertEqual(self.call("POST", "/api/v1/guest/connect", body)[0], 200)
        self.assertEqual(self.call("POST", "/api/v1/guest/connect", body)[0], 409)
        for _ in range(2):
            self.assertEqual(self.call("POST", "/api/v1/guest/connect",
                                       dict(body, code="000000000"))[0], 404)
        self.assertEqual(self.call("POST", "/api/v1/guest/connect", body)[0], 429)

    def test_devices_pages_and_wake(self):
        acc = self.seed_account(access_token=True)
        token = acc["access_token"]
        self.model.seed({"settings": {"devices_page_size": 2}, "devices": [
            {"id": f"d{i}", "organization_id": "u1", "online": i == 0, "network": "n1",
             "mac_address": "00:11:22:33:44:55" if i == 1 else ""} for i in range(5)]})
        ids, path = [], "/api/v1/devices"
        while True:
            status, page = self.call("GET", path, token=token)
            ids += [d["id"] for d in page["devices"]]
            if "next_cursor" not in page:
                break
            path = "/api/v1/devices?after=" + page["next_cursor"]
        self.assertEqual(ids, [f"d{i}" for i in range(5)])
        self.assertEqual(self.call("POST", "/api/v1/devices/d1/wake", {}, token=token)[0], 202)
        self.assertEqual(self.call("POST", "/api/v1/devices/d2/wake", {}, token=token)[0], 412)
        self.assertEqual(self.call("POST", "/api/v1/devices/zz/wake", {}, token=token)[0], 404)
        self.model.settings["wake_supported"] = False
        status, body = self.call("POST", "/api/v1/devices/d1/wake", {}, token=token)
        self.assertEqual((status, body), (404, b"404 page not found\n"))


if __name__ == "__main__":
    unittest.main()
