"""Updates in the real application window, under Xvfb through WebKitWebDriver.

The application runs from a copy in a temporary install folder, pointed at the loopback HTTPS stand-in of the
update service (tests/fakes/update_server.py, its test CA trusted only through the application's setting) with a
public key made for this test. The manifest offers 1.0.57, whose package is a small stand-in build that records
that it was started. Through the interface: the banner offers the update, "Install update" downloads it (its
events reach the page over a channel) and stages it beside the executable without touching the running build,
and "Restart now" (no project open: nothing to ask) restarts the application, whose start swaps the staged build
in and runs it.

Usage: window_update_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "support")]
import window_driver  # noqa: E402
from window_driver import Driver, wait_until  # noqa: E402

SERVER = os.path.join(HERE, "..", "fakes", "update_server.py")

CLICK = """var label = arguments[0];
var button = Array.from(document.querySelectorAll('button')).find(function (b) {
  return b.textContent.trim() === label && !b.disabled;
});
if (!button) return false;
button.click();
return true;"""

PAGE_TEXT = "return document.body ? document.body.innerText : ''"


def digest(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


class UpdateWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="reelvane-update-")
        service, keys, certs = (os.path.join(cls.root, name) for name in ("service", "keys", "certs"))
        cls.install = os.path.join(cls.root, "install")
        for folder in (service, keys, certs, cls.install):
            os.makedirs(folder)

        # The installed build: a copy, so the update replaces only this test's file.
        cls.executable = os.path.join(cls.install, "reelvane")
        shutil.copy2(window_driver.EXECUTABLE, cls.executable)
        window_driver.EXECUTABLE = cls.executable
        cls.installed_digest = digest(cls.executable)

        # The new build: records its start and its arguments, then ends.
        cls.marker = os.path.join(cls.root, "started.txt")
        cls.package = os.path.join(service, "reelvane-1.0.57")
        with open(cls.package, "w") as out:
            out.write('#!/bin/sh\necho "1.0.57 $*" > "$REELVANE_TEST_UPDATE_MARKER"\n')
        public, secret = os.path.join(keys, "release.pub"), os.path.join(keys, "release.key")
        subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", secret, "-m", cls.package, "-x", cls.package + ".minisig"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(cls.package + ".minisig") as source:
            signature = source.read()

        cls.server = subprocess.Popen(["/usr/bin/python3", SERVER, service, certs], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)
        port = int(cls.server.stdout.readline())
        base = "https://127.0.0.1:%d" % port
        manifest = {"version": "1.0.57", "notes": "Faster exports", "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {"linux-x86_64": {"signature": signature, "url": base + "/reelvane-1.0.57"}}}
        with open(os.path.join(service, "manifest.json"), "w") as out:
            json.dump(manifest, out)

        cls.env = window_driver.private_session_env(os.path.join(cls.root, "session"))
        with open(public, "rb") as source:
            cls.env["REELVANE_UPDATE_PUBLIC_KEY"] = base64.b64encode(source.read()).decode()
        cls.env["REELVANE_UPDATE_MANIFEST_URL"] = base + "/manifest.json"
        cls.env["REELVANE_UPDATE_CA_FILE"] = os.path.join(certs, "ca.pem")
        cls.env["REELVANE_TEST_UPDATE_MARKER"] = cls.marker
        cls.driver = Driver(cls.env)
        cls.driver.wait_for_interface()

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.server.stdin.close()
        cls.server.terminate()
        cls.server.wait(timeout=30)
        shutil.rmtree(cls.root, ignore_errors=True)

    def page_text(self):
        try:
            return self.driver.run(PAGE_TEXT) or ""
        except (OSError, TypeError):
            return ""

    def click(self, label):
        self.assertTrue(wait_until(lambda: self.driver.run(CLICK, label), timeout=60), "no button %r" % label)

    def test_update_is_offered_staged_and_swapped_in_at_restart(self):
        offered = wait_until(lambda: "Update available" in self.page_text() and "v1.0.57" in self.page_text(),
                             timeout=90)
        self.assertTrue(offered, "the banner did not offer 1.0.57: %r" % self.page_text())

        self.click("Install update")
        ready = wait_until(lambda: "Update ready" in self.page_text(), timeout=120)
        self.assertTrue(ready, "the update was not installed: %r" % self.page_text())
        staged = os.path.join(self.install, "reelvane.update")
        with open(self.package, "rb") as source, open(staged, "rb") as target:
            self.assertEqual(source.read(), target.read())
        with open(os.path.join(self.install, "reelvane.update-version")) as source:
            self.assertEqual(source.read(), "1.0.57\n")
        self.assertEqual(digest(self.executable), self.installed_digest, "the running build was replaced early")
        self.assertFalse(os.path.exists(self.marker))

        self.click("Restart now")
        started = wait_until(lambda: os.path.exists(self.marker) and os.path.getsize(self.marker) > 0, timeout=120)
        self.assertTrue(started, "the updated build did not start")
        with open(self.marker) as source:
            self.assertTrue(source.read().startswith("1.0.57 "))
        self.assertEqual(digest(self.executable), digest(self.package))
        self.assertEqual(sorted(os.listdir(self.install)), ["reelvane"])


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_update_test.py <path to reelvane>")
    unittest.main()
