"""Tests of the browser sign-in page and its code route (the page's script
itself runs in Chromium in the C++ end-to-end test)."""
import http.client
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from service_case import ServiceCase  # noqa: E402
from ostrel_service.model_controller import s256  # noqa: E402


class SignInPageTest(ServiceCase):
    def call(self, method, path, doc=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.state["https_port"],
                                           context=self.tls, timeout=10)
        body = json.dumps(doc).encode() if doc is not None else None
        conn.request(method, path, body=body)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, resp.getheader("Content-Type"), data

    def test_the_page_only_for_the_program(self):
        status, ctype, body = self.call("GET", "/?sayfa=uygulama")
        self.assertEqual(status, 200)
        self.assertEqual(ctype, "text/html; charset=utf-8")
        self.assertIn(b"/web/app-sign-in", body)
        self.assertIn(b"const auto = null;", body)
        self.assertEqual(self.call("GET", "/")[0], 404)
        self.assertEqual(self.call("GET", "/?sayfa=x")[0], 404)

    def test_the_code_is_bound_to_the_challenge(self):
        self.service.model.seed({"accounts": [{"email": "a@example.com", "password": "pw",
                                               "user_id": "u1"}]})
        verifier = "v" * 43
        status, _, body = self.call("POST", "/web/app-sign-in",
                                    {"email": "a@example.com", "password": "no",
                                     "code_challenge": s256(verifier)})
        self.assertEqual(status, 401)
        self.assertEqual(self.call("POST", "/web/app-sign-in", {"email": "a@example.com"})[0], 400)
        status, _, body = self.call("POST", "/web/app-sign-in",
                                    {"email": "a@example.com", "password": "pw",
                                     "code_challenge": s256(verifier)})
        self.assertEqual(status, 200)
        code = json.loads(body)["code"]
        self.assertIsNotNone(self.service.model.take_app_code(code, verifier))
        self.assertIsNone(self.service.model.take_app_code(code, verifier))

    def test_auto_sign_in_is_escaped_into_the_script(self):
        self.service.browser_auto_sign_in = {"email": "</script><b>", "password": "p"}
        try:
            body = self.call("GET", "/?sayfa=uygulama")[2]
        finally:
            self.service.browser_auto_sign_in = None
        self.assertNotIn(b"</script><b>", body)
        self.assertIn(b"\\u003c/script>", body)


if __name__ == "__main__":
    unittest.main()
