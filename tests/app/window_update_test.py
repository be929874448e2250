"""Updates in the real application window, under Xvfb through WebKitWebDriver.

The application runs from a copy in a temporary install folder, pointed at the loopback HTTPS stand-in of the
update service (tests/fakes/update_server.py, its test CA trusted only through the application's setting) with a
public key made for this test. The manifest offers 1.0.57, whose package is a small stand-in build that records
that it was started. Through the interface: the banner offers the update, "Install update" downloads it (its
events reach the page over a channel) and stages it beside the executable without touching the running build,
and "Restart now" (no project open: nothing to ask) restarts the application, whose start swaps the staged build
in and runs it.

With a project that has unsaved changes (signed in against the local stand-ins of tests/support/standins.py, a
new project given a source through the real file dialog), "Restart now" asks first: Cancel keeps the application
running with the project still unsaved and the old build in place; asked again, Save writes the project through
the real save dialog before the updated build starts.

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
import window_driver
from installed_copy import JOB_HOLDER, install_application
from standins import Standins
from window_steps import (
    click,
    click_text,
    click_with_the_pointer,
    import_through_the_file_dialog,
    make_video_with_sound,
    mark_onboarded,
    set_up_computer,
    sign_up,
    wait_for,
)
from window_driver import (
    Driver,
    answer_file_dialog,
    application_pid,
    is_gone,
    visible_windows,
    save_screenshot,
    wait_until,
    window_title,
)

SERVER = os.path.join(HERE, "..", "fakes", "update_server.py")

CLICK = """var label = arguments[0];
var button = Array.from(document.querySelectorAll('button')).find(function (b) {
  return b.textContent.trim() === label && !b.disabled;
});
if (!button) return false;
button.click();
return true;"""

PAGE_TEXT = "return document.body ? document.body.innerText : ''"
ASKED = "Save changes to your project?"  # the unsaved-work question
BUILT = None  # the application as built (each test installs a copy)


def digest(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


class UpdateWindowCase(unittest.TestCase):
    """An installed copy of the application, the update service offering 1.0.57, and the run's environment; each
    test starts the application itself (self.start)."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="reelvane-update-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        service, keys, certs = (os.path.join(self.root, name) for name in ("service", "keys", "certs"))
        self.install = os.path.join(self.root, "install")
        for folder in (service, keys, certs, self.install):
            os.makedirs(folder)

        # The installed build: a copy, so the update replaces only this test's file.
        self.executable = install_application(BUILT, self.install, copy=True)
        window_driver.EXECUTABLE = self.executable
        self.installed_digest = digest(self.executable)

        # The new build: records its start and its arguments, then ends.
        self.marker = os.path.join(self.root, "started.txt")
        self.package = os.path.join(service, "reelvane-1.0.57")
        with open(self.package, "w") as out:
            out.write('#!/bin/sh\necho "1.0.57 $*" > "$REELVANE_TEST_UPDATE_MARKER"\n')
        public, secret = os.path.join(keys, "release.pub"), os.path.join(keys, "release.key")
        subprocess.run(
            ["minisign", "-G", "-W", "-p", public, "-s", secret],
            check=True,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
        )
        subprocess.run(
            ["minisign", "-S", "-s", secret, "-m", self.package, "-x", self.package + ".minisig"],
            check=True,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
        )
        with open(self.package + ".minisig") as source:
            signature = source.read()

        self.server = subprocess.Popen(
            ["/usr/bin/python3", SERVER, service, certs], stdin=subprocess.PIPE, stdout=subprocess.PIPE
        )
        self.addCleanup(self.stop_server)
        port = int(self.server.stdout.readline())
        base = "https://127.0.0.1:%d" % port
        manifest = {
            "version": "1.0.57",
            "notes": "Faster exports",
            "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"linux-x86_64": {"signature": signature, "url": base + "/reelvane-1.0.57"}},
        }
        with open(os.path.join(service, "manifest.json"), "w") as out:
            json.dump(manifest, out)

        self.env = window_driver.private_session_env(os.path.join(self.root, "session"))
        with open(public, "rb") as source:
            self.env["REELVANE_UPDATE_PUBLIC_KEY"] = base64.b64encode(source.read()).decode()
        self.env["REELVANE_UPDATE_MANIFEST_URL"] = base + "/manifest.json"
        self.env["REELVANE_UPDATE_CA_FILE"] = os.path.join(certs, "ca.pem")
        self.env["REELVANE_TEST_UPDATE_MARKER"] = self.marker
        self.driver = None

    def stop_server(self):
        self.server.stdin.close()
        self.server.terminate()
        self.server.wait(timeout=30)
        self.server.stdout.close()

    def start(self):
        self.driver = Driver(self.env)
        self.addCleanup(self.driver.close)
        self.driver.wait_for_interface()
        return self.driver

    def page_text(self):
        try:
            return self.driver.run(PAGE_TEXT) or ""
        except (OSError, TypeError):
            return ""

    def click(self, label):
        self.assertTrue(wait_until(lambda: self.driver.run(CLICK, label), timeout=60), "no button %r" % label)

    def install_through_the_banner(self):
        """The banner offers 1.0.57; "Install update" stages it beside the running build, which stays as it is."""
        offered = wait_until(
            lambda: "Update available" in self.page_text() and "v1.0.57" in self.page_text(), timeout=90
        )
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

    def assert_updated_build_started(self):
        started = wait_until(lambda: os.path.exists(self.marker) and os.path.getsize(self.marker) > 0, timeout=120)
        self.assertTrue(started, "the updated build did not start")
        with open(self.marker) as source:
            self.assertTrue(source.read().startswith("1.0.57 "))
        self.assertEqual(digest(self.executable), digest(self.package))
        # Nothing staged is left: the swapped-in build and the job holder installed beside it.
        self.assertEqual(sorted(os.listdir(self.install)), ["reelvane", JOB_HOLDER])


class UpdateWindowTest(UpdateWindowCase):
    def test_update_is_offered_staged_and_swapped_in_at_restart(self):
        self.start()
        self.install_through_the_banner()
        self.click("Restart now")
        self.assert_updated_build_started()


class UpdateWithUnsavedProjectWindowTest(UpdateWindowCase):
    """Signed in against the local stand-ins, with a project that has unsaved changes."""

    def setUp(self):
        super().setUp()
        self.services = Standins(self.root).start()
        self.addCleanup(self.services.stop)
        self.env = window_driver.dialogs_start_in_a_folder(set_up_computer(self.services.env(self.env)))
        self.video = make_video_with_sound(os.path.join(self.root, "clip source.mp4"), 2, "160x120", rate=10)

    def test_restarting_for_the_update_asks_first_and_saves_the_project(self):
        driver = self.start()
        # The banner comes once the check answers, and the screens then end above it: the sign-in column moves up
        # under the pointer. The clicks below wait for it, so that none is aimed at where a control was.
        wait_for(driver, "[data-testid=update-banner] button[aria-label='Remind me later']", timeout=90)
        sign_up(driver, self.services, "update.person@example.com", "a-good-password-1")
        mark_onboarded(driver, self.services, "update.person@example.com")
        # A new project given a source: unsaved changes. The banner that offers the update stands beside the page's
        # Continue button, never over it: the display's pointer clicks Continue itself. Then the banner is put away
        # ("Remind me later") and brought back by the header's indicator.
        click_text(driver, "button", "New Project")
        wait_for(driver, "[data-testid=import-zone]")
        wait_for(driver, "[data-testid=update-banner] button[aria-label='Remind me later']")
        import_through_the_file_dialog(driver, self.video)
        wait_for(driver, ".import-footer .btn-primary")
        save_screenshot(driver, "update-banner-beside-continue")
        overlap = driver.run(
            """var a = document.querySelector('.import-footer .btn-primary').getBoundingClientRect();
            var b = document.querySelector('[data-testid=update-banner]').getBoundingClientRect();
            return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;"""
        )
        self.assertFalse(overlap, "the update banner lies over Import's Continue button")
        click_with_the_pointer(driver, ".import-footer .btn-primary")
        wait_for(driver, "[data-testid=page-style]")
        click(driver, "[data-testid=update-banner] button[aria-label='Remind me later']", timeout=90)
        self.assertTrue(wait_until(lambda: window_title().startswith("\u25cf ")), window_title())

        click(driver, "button.update-indicator")
        self.install_through_the_banner()
        application = application_pid(driver)
        # Restarting asks first; Cancel keeps the application, the project and the running build as they were.
        self.click("Restart now")
        self.assertTrue(wait_until(lambda: ASKED in self.page_text()), self.page_text())
        save_screenshot(driver, "update-asks-first")
        click_text(driver, "button", "Cancel")
        self.assertTrue(wait_until(lambda: ASKED not in self.page_text()), self.page_text())
        self.assertFalse(is_gone(application))
        self.assertTrue(window_title().startswith("\u25cf "), window_title())
        self.assertEqual(digest(self.executable), self.installed_digest)
        self.assertFalse(os.path.exists(self.marker))

        # Asked again, Save: the save dialog names the project's file, which is written before the restart.
        target = os.path.join(self.root, "Kept.reelvane")
        self.click("Restart now")
        self.assertTrue(wait_until(lambda: ASKED in self.page_text()), self.page_text())
        before = visible_windows()
        click_text(driver, "button", "Save")
        answer_file_dialog(before, target, save=True)
        self.assert_updated_build_started()
        with open(target, encoding="utf-8") as source:
            saved = json.load(source)
        self.assertEqual(saved.get("source_video_path"), self.video, saved)


if __name__ == "__main__":
    BUILT = window_driver.executable_from_argv("usage: window_update_test.py <path to reelvane>")
    unittest.main()
