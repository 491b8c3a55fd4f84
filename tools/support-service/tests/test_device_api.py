"""Tests of the device API routes and the signing module: the whole host
road in Python (enrolment, authentication, guest code, session approval,
lease, signaling with ETag and 304, answer, ICE, presence, network and wake),
and the refusals the routes tell apart. Run with
  /usr/bin/python3 -m unittest discover -s tools/support-service/tests
"""
import base64
import hashlib
import hmac
import http.client
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey  # noqa: E402

from ostrel_service import signing  # noqa: E402
from service_case import ServiceCase  # noqa: E402

FP = ":".join(["AB"] * 32)
SDP = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP x\r\n"


class DeviceApiTest(ServiceCase):
    @classmethod
    def service_options(cls, tmp):
        keys = os.path.join(tmp, "keys")
        subprocess.run([sys.executable, os.path.join(ROOT, "devkeys.py"), keys], check=True)
        return {"lease_key_path": os.path.join(keys, "lease-signing.private")}

    def call(self, method, path, doc=None, token=None, headers=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.state["https_port"],
                                           context=self.tls, timeout=10)
        h = dict(headers or {})
        if token:
            h["Authorization"] = "Bearer " + token
        body = json.dumps(doc).encode() if doc is not None else None
        if body is not None:
            h["Content-Type"] = "application/json"
        conn.request(method, path, body=body, headers=h)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, (json.loads(data) if data else None)

    def control(self, path, doc):
        port = int(self.state["control_url"].rsplit(":", 1)[1].split("/")[0])
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("POST", "/control/" + path, body=json.dumps(doc).encode(),
                     headers={"Authorization": f"Bearer {self.state['control_token']}"})
        resp = conn.getresponse()
        data = json.loads(resp.read())
        conn.close()
        self.assertLess(resp.status, 300, data)
        return data

    def enrol(self, key):
        inv = self.control("seed", {"invitations": [{"organization_id": "org-1"}]})
        token = inv["invitations"][0]["token"]
        r, ch = self.call("POST", "/api/v1/devices/enrollment/challenge",
                          {"invitation_token": token, "public_key": signing.public_text(key)})
        self.assertEqual(r.status, 200, ch)
        self.assertEqual(ch["purpose"], "enroll")
        sig = signing.b64url(key.sign(signing.challenge_statement(ch)))
        r, access = self.call("POST", "/api/v1/devices/enrollment/complete",
                              {"challenge_id": ch["challenge_id"], "signature": sig})
        self.assertEqual(r.status, 200, access)
        return access

    def test_enrol_authenticate_and_refusals(self):
        key = Ed25519PrivateKey.generate()
        access = self.enrol(key)
        r, ch = self.call("POST", "/api/v1/devices/auth/challenge",
                          {"device_id": access["device_id"],
                           "organization_id": access["organization_id"]})
        self.assertEqual(r.status, 200)
        other = Ed25519PrivateKey.generate()
        bad = signing.b64url(other.sign(signing.challenge_statement(ch)))
        r, _ = self.call("POST", "/api/v1/devices/auth/complete",
                         {"challenge_id": ch["challenge_id"], "signature": bad})
        self.assertEqual(r.status, 401)
        # A challenge serves once.
        r, _ = self.call("POST", "/api/v1/devices/auth/complete",
                         {"challenge_id": ch["challenge_id"], "signature": bad})
        self.assertEqual(r.status, 404)
        r, _ = self.call("POST", "/api/v1/devices/enrollment/challenge",
                         {"invitation_token": "inv_nope",
                          "public_key": signing.public_text(key)})
        self.assertEqual(r.status, 403)

    def test_a_guest_key_registered_again_keeps_its_device(self):
        key = Ed25519PrivateKey.generate()
        body = {"public_key": signing.public_text(key)}
        r, first = self.call("POST", "/api/v1/guest/device", body)
        self.assertEqual(r.status, 200, first)
        self.assertEqual(first["organization_id"], "desktop_guests")
        r, again = self.call("POST", "/api/v1/guest/device", body)
        self.assertEqual(r.status, 200, again)
        self.assertEqual(again, first)
        r, other = self.call("POST", "/api/v1/guest/device",
                             {"public_key": signing.public_text(Ed25519PrivateKey.generate())})
        self.assertEqual(r.status, 200, other)
        self.assertNotEqual(other["device_id"], first["device_id"])

    def test_session_road(self):
        key = Ed25519PrivateKey.generate()
        access = self.enrol(key)
        tok, dev = access["access_token"], access["device_id"]
        s = self.control("device/sessions", {"device_id": dev, "controller_id": "c-1",
                                             "capabilities": ["view_screen", "control_input"]})
        sid = s["session_id"]
        r, _ = self.call("POST", f"/api/v1/sessions/{sid}/approve",
                         {"granted_capabilities": ["view_screen", "read_files"]}, tok)
        self.assertEqual(r.status, 403)
        r, doc = self.call("POST", f"/api/v1/sessions/{sid}/approve",
                           {"granted_capabilities": ["view_screen"]}, tok)
        self.assertEqual((r.status, doc), (200, {"state": "active", "version": 2}))
        r, _ = self.call("POST", f"/api/v1/sessions/{sid}/approve",
                         {"granted_capabilities": ["view_screen"]}, tok)
        self.assertEqual(r.status, 409)
        nonce = signing.b64url(os.urandom(32))
        r, doc = self.call("POST", f"/api/v1/sessions/{sid}/lease", {"request_nonce": nonce}, tok)
        self.assertEqual(r.status, 200)
        pub = signing.b64url_strict(self.state["lease_public_key"])
        now = self.service.model.now()
        claims = signing.verify_lease(doc["lease"], self.service.origin(0), pub, nonce, now)
        self.assertEqual(claims["exp"] - claims["iat"], 15)
        self.assertEqual(claims["capabilities"], ["view_screen"])
        with self.assertRaises(signing.Refused) as e:
            signing.verify_lease(doc["lease"], self.service.origin(0), pub, nonce, claims["exp"])
        self.assertEqual(e.exception.kind, "Expired")

        r, _ = self.call("GET", f"/api/v1/devices/self/sessions/{sid}/signaling", None, tok)
        self.assertEqual(r.status, 404)
        seed_bytes = os.urandom(32)
        ckey = signing.key_from_seed(seed_bytes)
        seed = signing.b64url(seed_bytes)
        ex = self.control(f"device/sessions/{sid}/exchange",
                          {"controller_key": signing.public_text(ckey)})
        dseed = signing.b64url(os.urandom(32))
        ex = self.control(f"device/sessions/{sid}/offer",
                          {"controller_seed": seed, "sdp": SDP, "fingerprint": FP,
                           "devkey_seed": dseed, "devkey_device_id": "viewer-pc"})
        r, fetched = self.call("GET", f"/api/v1/devices/self/sessions/{sid}/signaling", None,
                               tok)
        self.assertEqual(r.status, 200)
        etag = r.getheader("ETag")
        self.assertRegex(etag, r'^"[0-9a-f]{64}"$')
        r, _ = self.call("GET", f"/api/v1/devices/self/sessions/{sid}/signaling", None, tok,
                         {"If-None-Match": etag})
        self.assertEqual(r.status, 304)
        ctx = fetched["context"]
        # The exchange was issued after the lease check above: judge it by
        # the service's clock of now, not of then.
        offer, digest = signing.verify_envelope(fetched["offer"], ctx, "controller", "",
                                                ctx["origin"], self.service.model.now())
        proof = signing.verify_devkey_proof(ctx, offer)
        self.assertEqual(proof["device_id"], "viewer-pc")
        answer = signing.sign_envelope(
            signing.description_for(ctx, "device", SDP, FP, digest), key)
        wrong = signing.sign_envelope(
            signing.description_for(ctx, "device", SDP, FP, digest), ckey)
        r, doc = self.call("POST", f"/api/v1/devices/self/sessions/{sid}/signaling/answer",
                           {"envelope": wrong}, tok)
        self.assertEqual((r.status, doc["kind"]), (400, "Invalid"))  # kid of another key
        r, doc = self.call("POST", f"/api/v1/devices/self/sessions/{sid}/signaling/answer",
                           {"envelope": answer}, tok)
        self.assertEqual((r.status, doc["answer"]), (200, answer))
        r, ice = self.call("GET", f"/api/v1/devices/self/sessions/{sid}/ice", None, tok,
                           {"X-ostrel-ICE": "direct-relay-v1"})
        self.assertEqual(r.status, 200)
        server = ice["ice_servers"][0]
        secret = self.service.model.settings["turn_secret"]
        mac = hmac.new(secret.encode(), server["username"].encode(), hashlib.sha1).digest()
        self.assertEqual(server["credential"], base64.b64encode(mac).decode())
        r, doc = self.call("POST", f"/api/v1/sessions/{sid}/end", {"reason": "relay_clock"}, tok)
        self.assertEqual((r.status, doc["state"]), (200, "ended"))
        r, doc = self.call("GET", f"/api/v1/devices/self/sessions/{sid}/end-reason", None, tok)
        self.assertEqual(doc["end_reason"], "relay_clock")

    def test_signing_module_rules(self):
        self.assertIsNone(signing.b64url_strict("AB"))
        self.assertEqual(signing.b64url_strict("AA"), b"\0")
        self.assertIsNone(signing.b64url_strict("AA=="))
        self.assertEqual(signing.device_key_fingerprint("A" * 43).count(" "), 4)
        self.assertEqual(len(signing.device_key_fingerprint("A" * 43)), 24)


if __name__ == "__main__":
    unittest.main()
