"""The start that the real-window tests of the cloud providers share: one application window on a private session
whose providers all point at the stand-in of tests/fakes (fake_llm_providers.py), with an untitled project open.

A test class derives from ProvidersWindowTest and finds `root` (the session's folder), `fake` (the providers),
`env`, `driver` and `session` (the open project's cache folder) on the class. The test's own file puts
tests/support and tests/fakes on the import path before importing this.
"""
import shutil
import tempfile
import unittest

import window_driver
from fake_llm_providers import FakeProviders
from window_driver import Driver


class ProvidersWindowTest(unittest.TestCase):
    PREFIX = "reelvane-providers-"  # of the session's folder

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix=cls.PREFIX)
        cls.fake = FakeProviders()
        cls.fake.start()
        cls.env = window_driver.private_session_env(cls.root)
        cls.env.update(cls.fake.environment())
        cls.driver = Driver(cls.env)
        cls.driver.wait_for_interface()
        cls.session = cls.driver.open_untitled_project()

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.fake.stop()
        shutil.rmtree(cls.root, ignore_errors=True)
