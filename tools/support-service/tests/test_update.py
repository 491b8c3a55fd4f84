"""Tests of the usage-event and update routes (routes_update.py)."""
import base64
import hashlib
import http.client
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)

from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric.ed25519 import (  # noqa: E402
    Ed25519PrivateKey, Ed25519PublicKey)

from service_case import ServiceCase  # noqa: E402

EVENT = b'{"event":"self_test","platform":"windows","reason":"ok","run":"AbC-_0123456","version":"0.2.21"}'


class UpdateRoutesTest(ServiceCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        key = Ed25519PrivateKey.generate()
        path = os.path.join(cls.tmp.name, "update-signing.private")
        with open(path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        cls.service.update_key_path = path
        cls.public = key.public_key()

    def setUp(self):
        super().setUp()
        self.control("POST", "usage/clear", {})
        self.control("POST", "update/clear", {})

    def request(self, method, path, body=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.state["https_port"],
                                           context=self.tls, timeout=10)
        conn.request(method, path, body=body, headers={"Content-Type": "application/json"})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, data

    def control(self, method, path, doc=None):
        port = int(self.state["control_url"].rsplit(":", 1)[1].split("/")[0])
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        body = json.dumps(doc).encode() if doc is not None else None
        conn.request(method, "/control/" + path, body=body,
                     headers={"Authorization": f"Bearer {self.state['control_token']}"})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, (json.loads(data) if data else None)

    def test_events_are_kept_only_in_their_exact_form(self):
        self.assertEqual(self.request("POST", "/api/v1/desktop-events", EVENT)[0], 204)
        refused = [
            EVENT.replace(b'":"', b'": "', 1),                     # not compact
            EVENT.replace(b'"reason":"ok"', b'"reason":"/home/a"'),  # not a snake_case tag
            EVENT.replace(b'"run":"AbC-_0123456"', b'"run":"short"'),
            b'{"platform":"windows","event":"self_test","reason":"ok","run":"AbC-_0123456","version":"0.2.21"}',
            b'{"event":"self_test"}',
            b'not json',
        ]
        for body in refused:
            with self.subTest(body=body):
                self.assertEqual(self.request("POST", "/api/v1/desktop-events", body)[0], 400)
        status, doc = self.control("GET", "usage/events")
        self.assertEqual(doc["events"], [json.loads(EVENT)])

    def test_offer_is_signed_and_its_package_served(self):
        self.assertEqual(self.request("GET", "/api/download/update/linux")[0], 404)
        package = b"#!/bin/sh\nexit 0\n"
        status, reply = self.control("POST", "update/offer", {
            "version": "0.2.22", "package_base64": base64.b64encode(package).decode(),
            "package_extra_base64": base64.b64encode(b"!").decode()})
        self.assertEqual(status, 200)
        status, body = self.request("GET", "/api/download/update/linux")
        self.assertEqual(status, 200)
        manifest = json.loads(body)
        self.assertEqual(sorted(manifest), ["platform", "sha256", "signature", "size", "version"])
        self.assertEqual(manifest["size"], len(package))
        self.assertEqual(manifest["sha256"], hashlib.sha256(package).hexdigest())
        message = "\n".join(["kavrin-update-v1", "linux", "0.2.22", str(len(package)),
                             manifest["sha256"]]).encode()
        self.public.verify(base64.b64decode(manifest["signature"]), message)
        status, served = self.request("GET", "/api/download/linux/ostrel-0.2.22-linux-x64")
        self.assertEqual((status, served), (200, package + b"!"))
        self.assertEqual(self.request("GET", "/api/download/linux/ostrel-0.2.21-linux-x64")[0],
                         404)
        self.assertEqual(self.request("GET", "/api/download/update/windows")[0], 404)
        self.assertEqual(
            self.request("GET", "/api/download/windows/ostrel-0.2.22-windows-x64.exe")[0], 404)

    def test_an_offer_for_the_windows_program(self):
        package = b"MZ"
        self.control("POST", "update/offer", {
            "version": "0.2.22", "package_base64": base64.b64encode(package).decode(),
            "target": "windows"})
        status, body = self.request("GET", "/api/download/update/windows")
        self.assertEqual((status, json.loads(body)["platform"]), (200, "windows"))
        status, served = self.request("GET", "/api/download/windows/ostrel-0.2.22-windows-x64.exe")
        self.assertEqual((status, served), (200, package))
        self.assertEqual(self.request("GET", "/api/download/update/linux")[0], 404)
        self.assertEqual(self.control("POST", "update/offer", {
            "version": "0.2.22", "package_base64": "", "target": "mac"})[0], 400)

    def test_bent_offers(self):
        _, reply = self.control("POST", "update/offer", {
            "version": "0.3.0", "package_base64": "", "key": "other", "size": 0,
            "omit": ["platform"], "members": {"extra": 1}})
        manifest = reply["manifest"]
        self.assertNotIn("platform", manifest)
        self.assertEqual(manifest["extra"], 1)
        self.assertEqual(manifest["size"], 0)
        message = "\n".join(["kavrin-update-v1", "linux", "0.3.0", "0",
                             hashlib.sha256(b"").hexdigest()]).encode()
        with self.assertRaises(Exception):
            self.public.verify(base64.b64decode(manifest["signature"]), message)
        _, state = self.control("GET", "update/state")
        raw = self.public.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        self.assertEqual(state["public_key"], base64.urlsafe_b64encode(raw).rstrip(b"=").decode())
        self.assertIsInstance(Ed25519PublicKey.from_public_bytes(raw), Ed25519PublicKey)


if __name__ == "__main__":
    unittest.main()
