"""Projects and crash recovery in the real application window, under Xvfb through WebKitWebDriver.

Creates an untitled project through window.__REELVANE__, writes into its session folder, saves it as a
.reelvane file, closes and reopens it and sees the same state and the recent list; then kills the application
while a project is open and sees the session offered back by check_crash_recovery at the next start.

Usage: window_projects_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import window_driver
from window_driver import Driver, application_pid, is_gone, wait_until


class ProjectsWindowTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="reelvane-projects-")
        self.env = window_driver.private_session_env(self.root)
        self.recovery = os.path.join(self.env["XDG_DATA_HOME"], "Reelvane", "recovery")
        self.driver = None

    def tearDown(self):
        if self.driver is not None:
            self.driver.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self):
        self.driver = Driver(self.env)
        self.driver.wait_for_interface()

    def test_save_close_reopen_and_recover_after_a_kill(self):
        self.start()
        created = self.driver.call("create_untitled_project")
        session = created["cache_folder"]
        self.assertEqual(os.path.dirname(session), self.recovery)
        self.assertEqual(created["name"], "Untitled")
        # What the workers would have written into the session folder.
        with open(os.path.join(session, "transcription.json"), "w") as out:
            out.write("{}")
        with open(os.path.join(session, "clips.json"), "w") as out:
            json.dump([{"title": "Opening", "start": 0, "end": 12.5, "duration": 12.5}], out)
        os.makedirs(os.path.join(session, "clips"))
        with open(os.path.join(session, "clips", "clip_1_opening.mp4"), "wb") as out:
            out.write(b"video")
        before = self.driver.call("inspect_project_state", {"cacheFolder": session})
        self.assertEqual(before["last_phase"], "editor")

        target = os.path.join(self.root, "Shows", "Episode")
        saved = self.driver.call("save_project_as", {"currentFolder": session, "targetPath": target})
        self.assertEqual(saved["path"], target + ".reelvane")
        self.assertFalse(saved["untitled"])
        self.assertIsNone(self.driver.call("close_project", {"path": saved["path"], "discardIfUntitled": True}))
        self.assertFalse(os.path.exists(os.path.join(session, ".running")))

        reopened = self.driver.call("open_project", {"path": saved["path"]})
        self.assertEqual(reopened["cache_folder"], session)
        self.assertEqual(reopened["project_id"], created["project_id"])
        self.assertEqual(reopened["name"], "Episode")
        self.assertEqual(self.driver.call("inspect_project_state", {"cacheFolder": session}), before)
        recents = self.driver.call("list_recent_projects")
        self.assertEqual(recents[0]["path"], saved["path"])
        self.assertEqual(recents[0]["name"], "Episode")

        # The application dies while the project is open.
        pid = application_pid(self.driver)
        self.assertIsNotNone(pid, "application process not found")
        os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: is_gone(pid), timeout=30), "the application did not end")
        self.driver.close()
        self.driver = None
        self.assertTrue(os.path.exists(os.path.join(session, ".running")))

        self.start()
        recovery = self.driver.call("check_crash_recovery")
        folders = [entry["folder"] for entry in recovery["untitled_recoveries"]]
        self.assertEqual(folders, [session])
        self.assertTrue(recovery["untitled_recoveries"][0]["modified_at"].endswith("Z"))


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_projects_test.py <path to reelvane>")
    unittest.main(verbosity=2)
