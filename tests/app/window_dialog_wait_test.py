"""A file dialog on its way, in the real application window under Xvfb (WebKitWebDriver): the key that asks for it
shows at once that it was taken, and asking again meanwhile starts nothing more.

The page's process is stopped (SIGSTOP) to stand for a page that a loaded machine leaves no time to answer: Ctrl+S on
an untitled project must then still show the busy cursor over the page (the cursor theme's "wait", whatever cursor
the page had set), a second Ctrl+S must not reach the page, and once the page runs again exactly one save dialog
comes; when it is answered the busy cursor goes and the page's own cursor is back.

Usage: window_dialog_wait_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import os
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # the shared real-window driver
from window_steps import WindowSteps, click_text, mark_onboarded, sign_up, wait_for
from window_driver import (
    FILE_DIALOG_AREA,
    application_pid,
    main_window,
    press_keys,
    visible_windows,
    wait_until,
    web_view_processes,
    window_size,
)
from x11_capture import Screen

EMAIL = "dialog.wait@example.com"
MENU_EVENT = "menu-event"


class DialogWaitWindowTest(WindowSteps, unittest.TestCase):
    SHOTS_PREFIX = "dialog-wait-"

    def setUp(self):
        window_driver.require_tools("WebKitWebDriver", "xdotool")
        self.start_shared_services("reelvane-dialog-wait-")
        self.own_computer("reelvane-dialog-wait-")
        self.open_window()
        self.screen = Screen()
        self.addCleanup(self.screen.close)

    def new_dialogs(self, before):
        return [
            window
            for window in visible_windows() - before
            if window_size(window)[0] * window_size(window)[1] >= FILE_DIALOG_AREA
        ]

    def test_a_save_key_shows_the_busy_cursor_until_its_one_dialog_answers(self):
        driver = self.driver
        sign_up(driver, self.services, EMAIL, "a-good-password-1")
        mark_onboarded(driver, self.services, EMAIL)
        click_text(driver, "button", "New Project")
        wait_for(driver, "[data-testid=workflow-frame]")
        driver.wait_for_first_render()
        driver.run_async(window_driver.LISTEN, MENU_EVENT)  # counts the menu choices the page hears

        waiting = self.screen.theme_cursor_pictures("wait")
        self.assertTrue(waiting, "the cursor theme has no wait cursor")
        window = int(main_window())
        size = window_size(str(window))
        self.screen.move_pointer(window, size[0] // 2, size[1] // 2)
        # The page sets its own cursor over what lies under the pointer once it has seen the pointer there.
        self.assertTrue(wait_until(lambda: self.screen.cursor()[0] != "", timeout=60), self.screen.cursor()[0])
        page_cursor = self.screen.cursor()
        self.assertNotIn(page_cursor[1], waiting)

        pages = web_view_processes(application_pid(driver))
        self.assertTrue(pages)
        before = visible_windows()
        for pid in pages:
            os.kill(pid, signal.SIGSTOP)
        try:
            press_keys("ctrl+s")
            shown = wait_until(lambda: self.screen.cursor()[1] in waiting, timeout=60)
            self.assertTrue(shown, "no busy cursor while the save dialog is on its way: %r" % self.screen.cursor()[0])
            press_keys("ctrl+s")  # asked again while the first one's dialog is still on its way
            self.assertIn(self.screen.cursor()[1], waiting)
        finally:
            for pid in pages:
                os.kill(pid, signal.SIGCONT)

        dialogs = wait_until(lambda: self.new_dialogs(before), timeout=120)
        self.assertEqual(len(dialogs or []), 1, "one save dialog expected")
        # Every call the page made has been answered, the dialog's own among them not: the page heard one Save.
        driver.run_async(window_driver.AFTER_QUEUED_TASKS)
        self.assertEqual(driver.run("return window.__received[arguments[0]].length", MENU_EVENT), 1)

        press_keys_to(dialogs[0], "Escape")
        self.assertTrue(wait_until(lambda: not self.new_dialogs(before), timeout=60), "the save dialog stayed")
        self.assertTrue(
            wait_until(lambda: self.screen.cursor()[0] == page_cursor[0], timeout=60),
            "the busy cursor stayed after the dialog answered: %r" % self.screen.cursor()[0],
        )
        self.assertEqual(len(self.new_dialogs(before)), 0)


def press_keys_to(window, *keys):
    """Real key presses into the window `window` (an X id), focused first."""
    subprocess.run(
        ["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers"] + list(keys), check=True, timeout=60
    )


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_dialog_wait_test.py <path to reelvane>")
    unittest.main()
