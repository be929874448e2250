"""A person's first run on engines installed by `make deps`, in the real application window under Xvfb
(WebKitWebDriver), by clicks and key presses only.

The engines' step of `make deps` (deps/engines.py) installs the engines' stand-ins from a loopback package index
(tests/fakes/package_index.py) into a fresh runtime folder's python/, beside a copy of the application; nothing is
put on PYTHONPATH and no file is placed in the run's home. The person signs up against the local sign-in
stand-ins, onboarding reads the computer and downloads the speech model and a local language model through the
application's own downloads (the installed model hub stand-in answers them), a spoken video is imported through
the real file dialog and processed on this computer (the installed speech and language-model stand-ins, the real
render), and Review shows the clips.

Usage: window_first_run_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "support"), os.path.join(ROOT, "tests", "fakes"), HERE]
import package_index  # the loopback package index of the engines' stand-ins
import window_driver  # the shared real-window driver
from installed_copy import install_application
from standins import Standins
from window_steps import (
    WindowSteps,
    click_text,
    import_through_the_file_dialog,
    onboard_on_this_computer,
    sign_up,
    wait_for,
)
from window_driver import Driver, free_port, wait_until
from media_kit import make_spoken_video

EMAIL = "first.run@example.com"
RUNTIME_PARTS = ("ffmpeg", "node", "hyperframes", "chrome", "yt-dlp")


def application_folder(root, executable):
    """A fresh folder with the application (and its job holder) and a runtime folder whose python/ is still to be installed; the other
    runtime parts are the build's."""
    app = os.path.join(root, "app")
    os.makedirs(os.path.join(app, "runtime"))
    copy = install_application(executable, app)
    built = os.path.join(os.path.dirname(executable), "runtime")
    for part in RUNTIME_PARTS:
        if not os.path.lexists(os.path.join(built, part)):
            raise RuntimeError("the build's runtime folder has no %s" % part)
        os.symlink(os.path.join(built, part), os.path.join(app, "runtime", part))
    return copy


class FirstRunWindowTest(WindowSteps, unittest.TestCase):
    SHOTS_PREFIX = "first-run-"

    @classmethod
    def setUpClass(cls):
        window_driver.require_tools("espeak-ng", "ffmpeg", "WebKitWebDriver", "xdotool")
        cls.root = tempfile.mkdtemp(prefix="reelvane-first-run-")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)

        # `make deps`'s engines step against the loopback index, into the fresh runtime folder.
        window_driver.EXECUTABLE = application_folder(cls.root, window_driver.EXECUTABLE)
        cls.python_env = os.path.join(cls.root, "app", "runtime", "python")
        with package_index.PackageIndex(package_index.build_wheels(os.path.join(cls.root, "wheels"))) as index:
            installed = package_index.run_installer(cls.python_env, index.url)
        if "deps: engines installed" not in installed.stdout:
            raise RuntimeError("the engines were not installed: %s%s" % (installed.stdout, installed.stderr))

        cls.services = Standins(cls.root).start()
        cls.addClassCleanup(cls.services.stop)
        env = cls.services.env(window_driver.private_session_env(os.path.join(cls.root, "s")))
        env.pop("PYTHONPATH", None)
        env = window_driver.dialogs_start_in_a_folder(env)
        # The installed model hub stand-in answers as it does for `make run` (no script); it logs its calls.
        env["FAKE_HF_LOG"] = os.path.join(cls.root, "hub.log")
        env["REELVANE_LOCAL_AI_PORT"] = str(free_port())
        cls.env = env
        cls.video = make_spoken_video(cls.root)
        cls.driver = Driver(env)
        cls.addClassCleanup(cls.driver.close)
        cls.driver.wait_for_interface()

    def test_a_new_person_reaches_clips_in_review_on_the_installed_engines(self):
        driver = self.driver
        sign_up(driver, self.services, EMAIL, "a-good-password-1")
        wait_for(driver, "[data-testid=onboarding]")

        # Onboarding's local path: both downloads through the application, on the installed hub stand-in.
        onboard_on_this_computer(driver, self.step, 300)
        click_text(driver, "button", "Start creating")
        wait_for(driver, "[data-testid=home-screen]")
        self.wait_text("Where did you hear about Reelvane?")
        click_text(driver, "button", "Skip")
        self.wait_text("Where did you hear about Reelvane?", gone=True)
        self.shot("home")

        # A new project: the spoken video through the file dialog, default style, processing on this computer.
        click_text(driver, "button", "New Project")
        import_through_the_file_dialog(driver, self.video)
        self.wait_text("Long talk é.mp4", timeout=120)
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=style-select]")
        self.shot("style")
        click_text(driver, "button", "Start processing")
        wait_for(driver, "[data-testid=processing-page]")
        ended = wait_until(
            lambda: driver.run(
                "return document.querySelector('[data-testid=processing-complete]') ? 'complete' :"
                " document.querySelector('[data-testid=processing-heading].is-error') ? 'failed' : ''"
            ),
            timeout=900,
        )
        self.shot("processing-" + (ended or "unfinished"))
        self.assertEqual(ended, "complete", str(self.text())[:3000])
        click_text(driver, "button", "Review clips")
        wait_for(driver, "[data-testid=clip-editor]", timeout=120)
        self.shot("review")
        listed = re.search(r"(\d+) of (\d+) selected", str(self.text()))
        self.assertTrue(listed, str(self.text())[:3000])
        self.assertGreaterEqual(int(listed.group(2)), 1)

        # The clips were made on the installed engines: both downloads went through the hub stand-in installed in
        # the runtime's python, and the session log names that runtime's interpreter.
        log_path = os.path.join(self.env["XDG_CONFIG_HOME"], "reelvane", "logs", "reelvane.log")
        with open(log_path, encoding="utf-8") as log:
            text = log.read()
        self.assertIn(os.path.join(self.root, "app", "runtime", "python", "bin", "python3"), text)
        with open(self.env["FAKE_HF_LOG"], encoding="utf-8") as handle:
            calls = [json.loads(line)["call"] for line in handle if line.strip()]
        self.assertIn("snapshot_download", calls)
        self.assertIn("hf_hub_download", calls)
        clips = [
            os.path.join(folder, name)
            for folder, _, names in os.walk(os.path.join(self.root, "s"))
            for name in names
            if os.path.basename(folder) == "clips" and name.endswith(".mp4")
        ]
        self.assertEqual(
            len([name for name in clips if os.path.basename(name).startswith("clip_")]), int(listed.group(2)), clips
        )


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_first_run_test.py <path to reelvane>")
    unittest.main(verbosity=2)
