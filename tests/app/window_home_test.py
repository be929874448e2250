"""The home screen, the import page and crash recovery through the real interface, in the real application window
under Xvfb (WebKitWebDriver), signed in against the local stand-ins of tests/support/standins.py.

One user's day: sign up, land on home (no recent project); New Project; the Import page's zone opens the real file
dialog, which the test answers with the path of a small fixture; the card shows its thumbnail and duration;
Continue records the source and opens Style (the project is now dirty); Save As through the real save dialog
(Ctrl+Shift+S); Ctrl+W closes it; the recent list offers it and a click reopens it with its source. Then a second
project is started and the application is killed with SIGKILL: at the next start the home screen offers the
session back, and Open brings it back.

Usage: window_home_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # noqa: E402  (the shared real-window driver)
from standins import (Standins, click, click_text, import_through_the_file_dialog, mark_onboarded, set_up_computer,  # noqa: E402
                      sign_up, wait_for)
from window_driver import (Driver, answer_file_dialog, application_pid, is_gone, press_keys,  # noqa: E402
                           visible_windows, wait_until, window_title)

EMAIL = "home.person@example.com"
SHOTS = os.environ.get("REELVANE_WINDOW_SHOTS")  # a folder: screenshots of each screen reached


def make_video(path):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=15",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                    "-c:a", "aac", "-shortest", path], check=True, timeout=120)


class HomeWindowTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="reelvane-home-")
        self.services = Standins(self.root).start()
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.addCleanup(self.services.stop)
        env = window_driver.private_session_env(os.path.join(self.root, "session"))
        self.env = window_driver.dialogs_start_in_a_folder(set_up_computer(self.services.env(env)))
        self.videos = os.path.join(self.root, "my videos")
        os.makedirs(self.videos)
        self.video = os.path.join(self.videos, "talk take 1.mp4")
        make_video(self.video)
        self.driver = None

    def start(self):
        self.driver = Driver(self.env)
        self.driver.wait_for_interface()
        return self.driver

    def stop(self):
        if self.driver is not None:
            self.driver.close()
            self.driver = None

    def shot(self, name):
        if SHOTS:
            self.driver.save_screenshot(os.path.join(SHOTS, name + ".png"))

    def text(self):
        return self.driver.run("return document.body.innerText") or ""

    def wait_text(self, text, timeout=60):
        self.assertTrue(wait_until(lambda: text in self.text(), timeout=timeout), "no %r in:\n%s" % (text, self.text()))

    def import_through_the_dialog(self):
        import_through_the_file_dialog(self.driver, self.video)
        # The card: the blurred thumbnail, the picture and the facts, the duration among them.
        wait_for(self.driver, ".import-card img.import-thumb")
        card = self.driver.run("var img = document.querySelector('.import-card img.import-thumb');"
                               "return {src: img.src.slice(0, 22), loaded: img.complete && img.naturalWidth > 0,"
                               " text: document.querySelector('.import-card').innerText};")
        self.assertEqual(card["src"], "data:image/jpeg;base64")
        self.assertTrue(card["loaded"], card)
        self.assertIn("DURATION\n0m 4s", card["text"])
        self.assertIn("talk take 1.mp4", card["text"])

    def test_a_project_is_saved_closed_reopened_and_recovered_after_a_kill(self):
        driver = self.start()
        sign_up(driver, self.services, EMAIL, "a-good-password-1")
        mark_onboarded(driver, self.services, EMAIL)
        self.wait_text("No recent projects yet.")
        self.shot("home-empty")

        click_text(driver, "button", "New Project")
        wait_for(driver, "[data-testid=workflow-frame]")
        self.import_through_the_dialog()
        self.shot("import-card")
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=page-style]")
        self.assertTrue(wait_until(lambda: window_title().startswith("\u25cf ")), window_title())

        target = os.path.join(self.root, "Demo.reelvane")
        before = visible_windows()
        press_keys("ctrl+shift+s")
        answer_file_dialog(before, target, save=True)
        self.assertTrue(wait_until(lambda: window_title() == "Demo - Reelvane", timeout=60), window_title())
        self.assertTrue(os.path.isfile(target))

        press_keys("ctrl+w")
        wait_for(driver, "[data-testid=home-screen]")
        wait_for(driver, ".recent-card")
        self.assertEqual(driver.run("return document.querySelector('.recent-card .recent-name').textContent"), "Demo")
        self.shot("home-recent")
        click(driver, ".recent-card")
        wait_for(driver, "[data-testid=workflow-frame]")
        self.assertTrue(wait_until(lambda: window_title() == "Demo - Reelvane"), window_title())
        # Reopened with its source: the Import page shows the recorded video again.
        wait_for(driver, ".import-card img.import-thumb")
        self.wait_text("talk take 1.mp4")
        press_keys("ctrl+w")
        wait_for(driver, "[data-testid=home-screen]")

        # A new project with a source, then the application dies.
        click_text(driver, "button", "New Project")
        wait_for(driver, "[data-testid=workflow-frame]")
        self.import_through_the_dialog()
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=page-style]")
        pid = application_pid(driver)
        self.assertIsNotNone(pid)
        os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: is_gone(pid), timeout=30))
        self.stop()

        driver = self.start()
        wait_for(driver, "[data-testid=home-screen]")
        self.wait_text("1 unsaved session from a previous crash, click to review")
        self.shot("home-recovery")
        click(driver, ".recovery-button")
        self.wait_text("Unsaved project recovered")
        click_text(driver, "button", "Open")
        wait_for(driver, "[data-testid=workflow-frame]")
        wait_for(driver, ".import-card img.import-thumb")
        self.wait_text("talk take 1.mp4")
        self.stop()


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_home_test.py <path to reelvane>")
    unittest.main()
