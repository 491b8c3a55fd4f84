"""Tests of the support service core: control interface, scripts, request
log, route table and the offers page. Run with
  /usr/bin/python3 -m unittest discover -s tools/support-service/tests
"""
import http.client
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)

from service_case import ServiceCase  # noqa: E402

TOKEN = "dvt_" + "A" * 43


class ServiceTest(ServiceCase):
    # helpers
    def request(self, method, path, body=None, headers=None, scheme="https"):
        port = self.state[f"{scheme}_port"]
        if scheme == "https":
            conn = http.client.HTTPSConnection("127.0.0.1", port, context=self.tls, timeout=10)
        else:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, data

    def control(self, method, path, doc=None, token=None):
        port = int(self.state["control_url"].rsplit(":", 1)[1].split("/")[0])
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        body = json.dumps(doc).encode() if doc is not None else None
        conn.request(method, "/control/" + path, body=body, headers={
            "Authorization": f"Bearer {token or self.state['control_token']}"})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, (json.loads(data) if data else None)

    # tests
    def test_control_needs_the_token(self):
        status, _ = self.control("GET", "state", token="wrong")
        self.assertEqual(status, 401)
        status, doc = self.control("GET", "state")
        self.assertEqual(status, 200)
        self.assertEqual(doc["https_origin"], self.state["https_origin"])
        self.assertIn("routes_device", doc["route_modules"])

    def test_count_limited_and_persistent_scripts(self):
        self.control("POST", "script", {"path": "/test/echo", "status": 503, "times": 2,
                                        "retry_after": "9"})
        for _ in range(2):
            resp, _ = self.request("GET", "/test/echo")
            self.assertEqual(resp.status, 503)
            self.assertEqual(resp.getheader("Retry-After"), "9")
        resp, _ = self.request("GET", "/test/echo")
        self.assertEqual(resp.status, 200)
        self.control("POST", "script", {"path_regex": "/test/.*", "status": 418, "times": None})
        for _ in range(3):
            self.assertEqual(self.request("GET", "/test/anything")[0].status, 418)
        self.control("POST", "scripts/clear")
        self.assertEqual(self.request("GET", "/test/echo")[0].status, 200)

    def test_script_matches_method_and_query(self):
        self.control("POST", "script", {"method": "POST", "path": "/test/echo",
                                        "query": "a=1", "status": 409, "times": None})
        self.assertEqual(self.request("GET", "/test/echo?a=1")[0].status, 200)
        self.assertEqual(self.request("POST", "/test/echo?a=2", b"")[0].status, 200)
        self.assertEqual(self.request("POST", "/test/echo?a=1", b"")[0].status, 409)

    def test_body_forms(self):
        cases = [
            ({"body": "abc"}, b"abc"),
            ({"body_base64": "AAEC"}, b"\x00\x01\x02"),
            ({"body_json": {"b": 1, "a": [2]}}, b'{"b":1,"a":[2]}'),
            ({"body_size": 5, "body_fill": "xy"}, b"xyxyx"),
            ({"body_json": {}, "pad_to": 6}, b"{}    "),
        ]
        for spec, expected in cases:
            with self.subTest(spec=spec):
                self.control("POST", "script", dict(spec, path="/test/b", status=200))
                resp, data = self.request("GET", "/test/b")
                self.assertEqual(data, expected)
                self.assertEqual(resp.getheader("Content-Length"), str(len(expected)))

    def test_date_forms(self):
        self.control("POST", "script", {"path": "/test/echo", "date": "Sun, 06 Nov 1994 08:49:37 GMT"})
        resp, _ = self.request("GET", "/test/echo")
        self.assertEqual(resp.status, 200)  # a decorating script keeps the route's reply
        self.assertEqual(resp.getheader("Date"), "Sun, 06 Nov 1994 08:49:37 GMT")
        self.control("POST", "script", {"path": "/test/echo", "date": None})
        self.assertIsNone(self.request("GET", "/test/echo")[0].getheader("Date"))
        self.control("POST", "clock", {"skew_seconds": 86400 * 365})
        year = time.gmtime(time.time() + 86400 * 365).tm_year
        self.assertIn(str(year), self.request("GET", "/test/echo")[0].getheader("Date"))

    def test_redirect_and_status_without_body(self):
        self.control("POST", "script", {"path": "/x", "redirect": "https://elsewhere/", "status": 307})
        resp, _ = self.request("GET", "/x")
        self.assertEqual(resp.status, 307)
        self.assertEqual(resp.getheader("Location"), "https://elsewhere/")
        self.control("POST", "script", {"path": "/x", "status": 204, "body": "ignored"})
        resp, data = self.request("GET", "/x")
        self.assertEqual((resp.status, data), (204, b""))

    def test_stall_ends_when_the_client_gives_up(self):
        import threading
        for scheme in ("https", "http"):
            with self.subTest(scheme=scheme):
                baseline = threading.active_count()
                self.control("POST", "script", {"path": "/stall", "stall": True})
                port = self.state[f"{scheme}_port"]
                # Connecting and the TLS handshake get a generous time-out (a
                # loaded machine may be slow); only the wait for the answer is
                # short, and that is where the client gives up.
                if scheme == "https":
                    conn = http.client.HTTPSConnection("127.0.0.1", port, context=self.tls,
                                                       timeout=30)
                else:
                    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                conn.request("GET", "/stall")
                conn.sock.settimeout(0.3)
                with self.assertRaises(OSError):
                    conn.getresponse()
                conn.close()
                # The stall would last two minutes; it must end well before.
                deadline = time.monotonic() + 20
                while threading.active_count() > baseline and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertLessEqual(threading.active_count(), baseline)

    def test_request_log_is_exact(self):
        self.request("POST", "/test/echo?q=1", b"\x00body", {"X-Thing": "v\tw"}, scheme="http")
        _, doc = self.control("GET", "log")
        (entry,) = doc["requests"]
        self.assertEqual(entry["scheme"], "http")
        self.assertEqual(entry["method"], "POST")
        self.assertEqual(entry["target"], "/test/echo?q=1")
        self.assertIn(["X-Thing", "v\tw"], entry["headers"])
        self.assertEqual(entry["body_base64"], "AGJvZHk=")
        _, doc = self.control("GET", f"log?since={entry['id']}")
        self.assertEqual(doc["requests"], [])
        self.control("POST", "log/clear")
        self.assertEqual(self.control("GET", "log")[1]["requests"], [])

    def test_unknown_route_and_method(self):
        self.assertEqual(self.request("GET", "/nope")[0].status, 404)
        resp, _ = self.request("POST", "/api/v1/devices/self/offers?after=", b"")
        self.assertEqual(resp.status, 405)
        self.assertEqual(resp.getheader("Allow"), "GET")

    def test_offers_pages(self):
        status, made = self.control("POST", "seed", {
            "devices": [{"id": "dev-1", "organization_id": "org-1", "access_token": TOKEN},
                        {"id": "dev-2", "organization_id": "org-1"}],
            "offers": [{"target_device_id": "dev-1", "session_id": s} for s in ("s-b", "s-a", "s-c")]
            + [{"target_device_id": "dev-2", "session_id": "s-0"}],
            "settings": {"offers_page_size": 2},
        })
        self.assertEqual(status, 200)
        self.assertTrue(made["devices"][1]["access_token"].startswith("dvt_"))
        self.assertEqual(len(made["devices"][1]["access_token"]), 47)
        auth = {"Authorization": f"Bearer {TOKEN}"}
        self.assertEqual(self.request("GET", "/api/v1/devices/self/offers?after=")[0].status, 401)
        resp, data = self.request("GET", "/api/v1/devices/self/offers?after=", headers=auth)
        self.assertEqual(resp.status, 200)
        page = json.loads(data)
        self.assertEqual([o["session_id"] for o in page["offers"]], ["s-a", "s-b"])
        self.assertEqual(page["next_cursor"], "s-b")
        self.assertEqual(sorted(page["offers"][0]), sorted([
            "protocol_version", "session_id", "organization_id", "controller_id",
            "target_device_id", "requested_capabilities", "expires_at"]))
        page = json.loads(self.request("GET", "/api/v1/devices/self/offers?after=s-b",
                                       headers=auth)[1])
        self.assertEqual([o["session_id"] for o in page["offers"]], ["s-c"])
        self.assertEqual(page["next_cursor"], "")
        self.assertEqual(
            self.request("GET", "/api/v1/devices/self/offers?after=a.b", headers=auth)[0].status,
            400)

    def test_reset_empties_the_model(self):
        self.control("POST", "seed", {"devices": [{"id": "d", "organization_id": "o"}]})
        self.assertEqual(len(self.control("GET", "model")[1]["devices"]), 1)
        self.control("POST", "reset")
        self.assertEqual(self.control("GET", "model")[1]["devices"], [])


class ProcessTest(unittest.TestCase):
    def test_starts_writes_state_and_stops_on_sigterm(self):
        with tempfile.TemporaryDirectory() as tmp:
            state_file = os.path.join(tmp, "state.json")
            env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
            proc = subprocess.Popen(
                [sys.executable, os.path.join(ROOT, "support_service.py"),
                 "--state-file", state_file], stdout=subprocess.DEVNULL, env=env)
            try:
                deadline = time.monotonic() + 30
                while not os.path.exists(state_file):
                    self.assertIsNone(proc.poll())
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)
                with open(state_file) as f:
                    state = json.load(f)
                self.assertEqual(state["pid"], proc.pid)
                self.assertTrue(state["https_origin"].startswith("https://127.0.0.1:"))
                self.assertTrue(os.path.exists(state["ca_file"]))
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=10), 0)
                self.assertFalse(os.path.exists(state_file))
                self.assertFalse(os.path.exists(state["ca_file"]))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()


if __name__ == "__main__":
    unittest.main()
