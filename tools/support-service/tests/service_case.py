"""The shared base of the service's own tests: one started support service per
test class, reset before every test, with a TLS context that trusts its CA."""
import os
import ssl
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)

from ostrel_service.core import Service  # noqa: E402


class ServiceCase(unittest.TestCase):
    @classmethod
    def service_options(cls, tmp):
        """Further keyword arguments for the Service, given its folder."""
        return {}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.service = Service(cls.tmp.name, **cls.service_options(cls.tmp.name))
        cls.service.start()
        cls.state = cls.service.state()
        cls.tls = ssl.create_default_context(cafile=cls.state["ca_file"])

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.service.reset()
