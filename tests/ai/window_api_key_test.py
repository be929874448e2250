"""A provider key saved through the interface's API key dialog lands in the real Secret Service and is listed
after a restart: the real application window under Xvfb (WebKitWebDriver), a private D-Bus session served by
gnome-keyring (tests/support/secret_service.sh), signed in against the local stand-ins, and a stand-in of the
provider's model list on 127.0.0.1 for the key check.

Usage: window_api_key_test.py <path to reelvane>   (run it under xvfb.sh and secret_service.sh keyring)
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # the shared real-window driver
from standins import Standins
from window_steps import (
    click,
    click_text,
    mark_onboarded,
    set_up_computer,
    sign_up,
    type_into,
    wait_for,
)
from window_driver import Driver, wait_until

EMAIL = "keys.person@example.com"
PASSWORD = "a-good-password-1"
KEY = "sk-proj-window-test-0123456789abcdef"


class ProviderModels(http.server.BaseHTTPRequestHandler):
    """The provider's model list: 200 for the test's key, 401 for any other."""

    seen = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        ProviderModels.seen.append((self.path, self.headers.get("Authorization")))
        good = self.path == "/v1/models" and self.headers.get("Authorization") == "Bearer " + KEY
        body = json.dumps({"data": [{"id": "gpt-4o-mini"}]} if good else {"error": "bad key"}).encode()
        self.send_response(200 if good else 401)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class ApiKeyWindowTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="reelvane-keys-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.services = Standins(self.root).start()
        self.addCleanup(self.services.stop)
        provider = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ProviderModels)
        threading.Thread(target=provider.serve_forever, daemon=True).start()
        self.addCleanup(provider.server_close)
        self.addCleanup(provider.shutdown)
        env = set_up_computer(self.services.env(window_driver.private_session_env(os.path.join(self.root, "s"))))
        env["REELVANE_OPENAI_API_BASE"] = "http://127.0.0.1:%d" % provider.server_address[1]
        self.env = env
        self.driver = None

    def start(self):
        self.driver = Driver(self.env)
        self.addCleanup(self.stop)
        self.driver.wait_for_interface()
        return self.driver

    def stop(self):
        if self.driver is not None:
            self.driver.close()
            self.driver = None

    def open_key_dialog(self, driver, first_time):
        click(driver, "button[aria-label=Settings]")
        wait_for(driver, "[data-testid=ai-settings]")
        click(driver, "[data-testid=ai-settings] [role=tab]:nth-child(2)")
        if first_time:
            click(driver, ".check-row input[type=checkbox]")
            click_text(driver, "button", "I understand, continue")
        self.assertTrue(wait_until(lambda: "API provider & key" in driver.run("return document.body.innerText")))

    def test_a_key_saved_in_the_dialog_is_in_the_keyring_after_a_restart(self):
        driver = self.start()
        sign_up(driver, self.services, EMAIL, PASSWORD)
        mark_onboarded(driver, self.services, EMAIL)
        self.open_key_dialog(driver, first_time=True)
        click_text(driver, "button", "OpenAI")
        type_into(driver, "input[aria-label='OpenAI API key']", KEY)
        click_text(driver, "button", "Save")
        wait_for(driver, ".key-saved")
        self.assertEqual(ProviderModels.seen, [("/v1/models", "Bearer " + KEY)])
        # The key lives in the Secret Service only: not in the page's storage.
        stored = driver.run(
            "var all = ''; for (var i = 0; i < localStorage.length; i++) {"
            " all += localStorage.key(i) + '=' + localStorage.getItem(localStorage.key(i)); }"
            " return all;"
        )
        self.assertNotIn(KEY, stored)
        # The keyring holds one unlocked item for (reelvane, openai), found over D-Bus without the application.
        lookup = subprocess.run(
            [
                "gdbus",
                "call",
                "--session",
                "--dest",
                "org.freedesktop.secrets",
                "--object-path",
                "/org/freedesktop/secrets",
                "--method",
                "org.freedesktop.Secret.Service.SearchItems",
                "{'service': 'reelvane', 'account': 'openai'}",
            ],
            capture_output=True,
            text=True,
            timeout=60,
        )
        self.assertEqual(lookup.returncode, 0, lookup.stderr)
        self.assertRegex(lookup.stdout, r"^\(\[objectpath '/org/freedesktop/secrets/collection/[^']+'\], ")
        self.stop()

        driver = self.start()
        wait_for(driver, "[data-testid=home-screen]")
        self.open_key_dialog(driver, first_time=False)
        # Listed: OpenAI carries the saved mark and its key shows as saved.
        wait_for(driver, ".provider-button[aria-pressed=true] .provider-check")
        wait_for(driver, ".key-saved")
        self.assertEqual(
            driver.invoke("list_api_key_providers")["ok"],
            [
                {"provider": "openai", "has_key": True},
                {"provider": "claude", "has_key": False},
                {"provider": "gemini", "has_key": False},
                {"provider": "groq", "has_key": False},
                {"provider": "openrouter", "has_key": False},
            ],
        )
        self.assertEqual(driver.invoke("load_api_key", {"provider": "openai"})["ok"], KEY)


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_api_key_test.py <path to reelvane>")
    unittest.main()
