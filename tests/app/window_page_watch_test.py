"""A page that stops answering or keeps dying is not a dead end, in the real application window under Xvfb
(WebKitWebDriver), signed in against the local stand-ins of tests/support/standins.py.

An untitled project with a video recorded in it (changed, on the Style page); then the web view's process is
stopped (SIGSTOP) and a key pressed, which it cannot answer. The engine reports it unresponsive, and a few seconds
later the application ends it and loads the interface again in a new one: the project is still open and entered
where it stands (Import with its video's card), still changed (the title's mark), never offered back as a crash,
and one line says what happened. Then the new process is killed (a crash of the page's process), and the one that
follows too, as soon as it has come up: the application outlives both, the interface comes back the same way and
the line says so. Crashes that follow one another within a minute stop the loads: the window asks in a native
message, loads nothing meanwhile, and its Try Again loads the interface again, as Escape does; asked again, Quit ends
the application, and the changed project's session stays for the next start.

A saved project changed since its last save and kept so (Quit on that message; then a kill) comes back at each next
start with its change, under its own name and marked changed, its file untouched until the person saves it.

The dialogs a page asked for (a save dialog, a question) close when its process dies, and the page loaded next gets
the answers of its own.

Behind the message about a page that keeps crashing, the window shows the dead page as gone, read from the display's
pixels: nothing of its last picture's colours and light words, until the page loaded again draws in colour.

Usage: window_page_watch_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import re
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # the shared real-window driver
from window_steps import (
    WindowSteps,
    click_text,
    import_through_the_file_dialog,
    make_video_with_sound,
    mark_onboarded,
    sign_up,
    wait_for,
)
from window_driver import (
    Driver,
    _log_tail,
    answer_file_dialog,
    answer_message_box,
    application_pid,
    is_gone,
    message_boxes,
    press_keys,
    process_environment,
    grab_display,
    main_window,
    save_display_picture,
    visible_windows,
    wait_until,
    web_view_process_reported,
    web_view_processes,
    window_title,
)

EMAIL = "watch.person@example.com"
UNRESPONSIVE_LINE = "The window stopped responding, so Reelvane reloaded it. Your project is still open."
CRASHED_LINE = "The window's page stopped unexpectedly, so Reelvane reloaded it. Your project is still open."
# The native message that a page which keeps crashing gets instead of one more load (src/app/page_watch.h): its
# title, and how many crashes within a minute bring it.
ASKING_TITLE = "Reelvane"
CRASHES_BEFORE_ASKING = 3
# A pixel whose channels lie further apart than this wears a colour; a grey one's lie within a rounding of each other.
COLOURED = 12
# The titles of the dialogs the page asks for.
SAVE_TITLE = "Save the clip"
ASK_TITLE = "Keep the clip?"


def windows_titled(title):
    """The visible windows whose title is exactly `title`."""
    return subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
        capture_output=True,
        text=True,
        timeout=60,
    ).stdout.split()


def window_geometry(window):
    """(x, y, width, height) of an X window on the display."""
    geometry = subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], check=True, capture_output=True, text=True, timeout=60
    ).stdout
    size = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    return int(size["X"]), int(size["Y"]), int(size["WIDTH"]), int(size["HEIGHT"])


def survey(area, leave_out=None, step=2):
    """What the display shows in `area` (x, y, width, height), every `step`-th pixel each way, leaving out the rectangle
    `leave_out` (x, y, width, height on the display): how many of those pixels wear a colour (their channels more than
    COLOURED apart) and the lightness (the largest channel) of the lightest."""
    x, y, width, height = area
    raw = memoryview(grab_display(area))
    coloured, lightest = 0, 0
    for row in range(0, height, step):
        for column in range(0, width, step):
            if leave_out is not None:
                lx, ly, lw, lh = leave_out
                if lx <= x + column < lx + lw and ly <= y + row < ly + lh:
                    continue
            at = (row * width + column) * 3
            red, green, blue = raw[at], raw[at + 1], raw[at + 2]
            high, low = max(red, green, blue), min(red, green, blue)
            coloured += high - low > COLOURED
            lightest = max(lightest, high)
    return coloured, lightest


def text_margins(area, light=170):
    """How far from the top and from the left edge of `area` (x, y, width, height) its first light pixel (a letter of
    its text) lies: the box's own spacing around its text."""
    x, y, width, height = area
    raw = memoryview(grab_display(area))
    top, left = height, width
    for row in range(height):
        for column in range(width):
            at = (row * width + column) * 3
            if max(raw[at], raw[at + 1], raw[at + 2]) >= light:
                top, left = min(top, row), min(left, column)
    return top, left


def attach_again(earlier, application):
    """A driver with a new session on the running application. The engine ends an automation session whose page's
    process crashed or hung ("session deleted because of page crash or hang"), and the driver that started the
    application keeps it as its one session; a second driver takes a new one through the application's automation
    server, whose address the first gave it at start."""
    address = next(
        (
            entry.split(b"=", 1)[1].decode()
            for entry in process_environment(application) or []
            if entry.startswith(b"WEBKIT_INSPECTOR_SERVER=")
        ),
        None,
    )
    if address is None:
        raise AssertionError("the application was started without an automation server address")
    driver = Driver.__new__(Driver)
    driver.env = earlier.env
    driver._start_driver(earlier.env)
    answer = driver.request(
        "POST", "/session", {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"targetAddress": address}}}}
    )
    if "sessionId" not in answer.get("value", {}):
        driver.process.kill()
        raise AssertionError("no new session on the application: %r" % answer)
    driver.session = answer["value"]["sessionId"]
    return driver


class PageWatchWindowTest(WindowSteps, unittest.TestCase):
    SHOTS_PREFIX = "page-watch-"

    @classmethod
    def setUpClass(cls):
        # The stand-in services and the video serve both tests; each runs the application on folders of its own.
        cls.start_shared_services("reelvane-watch-")
        cls.video = make_video_with_sound(os.path.join(cls.shared, "talk take 1.mp4"))
        cls.second_video = make_video_with_sound(os.path.join(cls.shared, "talk take 2.mp4"))

    def setUp(self):
        self.own_computer("reelvane-watch-")
        self.stopped = []
        self.driver = self.first = Driver(self.env)
        self.addCleanup(self.first.close)
        self.addCleanup(self.release_stopped)
        self.driver.wait_for_interface()

    def release_stopped(self):
        """A stopped process that the application did not end goes with the test."""
        for pid in self.stopped:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def sessions(self):
        recovery = os.path.join(self.env["XDG_DATA_HOME"], "Reelvane", "recovery")
        return sorted(os.listdir(recovery)) if os.path.isdir(recovery) else []

    def project_taken_up(self, application, line):
        """The interface, loaded again, shows the project where it stands, still changed, and `line`."""
        driver = self.driver = attach_again(self.first, application)
        self.addCleanup(driver.close)  # the application is the first driver's: it ends with that one
        driver.wait_for_interface()
        wait_for(driver, "[data-testid=video-import] .import-card img.import-thumb")
        self.wait_text("talk take 1.mp4")
        self.wait_text(line)
        self.assertEqual(driver.run("return document.querySelectorAll('[data-testid=reload-notice]').length"), 1)
        self.assertTrue(wait_until(lambda: window_title() == "\u25cf Untitled - Reelvane", timeout=60), window_title())
        self.assertNotIn("previous crash", self.text())
        self.assertEqual(len(self.sessions()), 1, self.sessions())

    def crash_page_process(self, application, earlier=()):
        """Kills the page's processes (those not among `earlier`) as soon as each has come up; returns them. Killed
        while the web engine still starts it, a process would take the application with it (it is the engine's
        fatal error, which nothing outlives)."""
        found = wait_until(lambda: [pid for pid in web_view_processes(application) if pid not in earlier], timeout=120)
        self.assertTrue(found, "no web view process below the application")
        for pid in found:
            self.assertTrue(
                wait_until(lambda: web_view_process_reported(pid), timeout=120),
                "web view process %d never reported to the application" % pid,
            )
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: all(is_gone(pid) for pid in found), timeout=60))
        return found

    def crash_until_asked(self, application, before):
        """Kills the page's process, then each that follows as soon as it has come up, until the window asks (a
        message box not among the windows `before`) instead of loading the interface again; returns how many
        crashes it took."""

        def asking():
            return bool(message_boxes(before, ASKING_TITLE))

        killed = []
        for crashes in range(1, CRASHES_BEFORE_ASKING + 1):
            killed += self.crash_page_process(application, killed)
            if not wait_until(
                lambda: asking() or [pid for pid in web_view_processes(application) if pid not in killed], timeout=120
            ):
                self.fail(
                    "after %d crashes neither a new page nor the message; the log ended with:\n%s"
                    % (crashes, _log_tail(self.env))
                )
            if asking():
                return crashes
        self.fail("%d crashes in a row and the window did not ask" % CRASHES_BEFORE_ASKING)

    def test_a_page_that_stops_answering_is_loaded_again_with_its_project(self):
        driver = self.driver
        sign_up(driver, self.services, EMAIL, "a-good-password-4")
        mark_onboarded(driver, self.services, EMAIL)
        self.wait_text("No recent projects yet.")
        click_text(driver, "button", "New Project")
        import_through_the_file_dialog(driver, self.video)
        wait_for(driver, ".import-card img.import-thumb")
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=page-style]")
        self.assertTrue(wait_until(lambda: window_title() == "\u25cf Untitled - Reelvane", timeout=60), window_title())
        self.assertEqual(driver.run("return document.querySelectorAll('[data-testid=reload-notice]').length"), 0)
        session = self.sessions()
        self.assertEqual(len(session), 1, session)

        # The page's process stops answering; a key press goes unanswered. Nothing is asked of the page until it
        # has been loaded again.
        application = application_pid(driver)
        self.stopped = web_view_processes(application)
        self.assertTrue(self.stopped, "no web view process below the application")
        for pid in self.stopped:
            os.kill(pid, signal.SIGSTOP)
        press_keys("shift")
        if not wait_until(lambda: any(is_gone(pid) for pid in self.stopped), timeout=180):
            self.fail(
                "the stopped web view process was not ended; the application's log ended with:\n%s"
                % _log_tail(self.env)
            )
        for pid in self.stopped:  # any other one goes on
            if not is_gone(pid):
                os.kill(pid, signal.SIGCONT)
        self.stopped = []
        self.assertIn("The web view's process did not answer for 30 s; ending it", _log_tail(self.env, lines=200))
        self.project_taken_up(application, UNRESPONSIVE_LINE)
        self.assertEqual(self.sessions(), session)
        self.shot("after-unresponsive")

        # A crash of the page's process keeps the project the same way, also when the process that follows it
        # crashes too as soon as it has come up.
        crashed = self.crash_page_process(application)
        crashed += self.crash_page_process(application, crashed)
        self.project_taken_up(application, CRASHED_LINE)
        self.assertEqual(self.sessions(), session)

        # The person goes on in the project that stayed open.
        click_text(self.driver, "button", "Continue")
        wait_for(self.driver, "[data-testid=page-style]")

        # A page that keeps crashing is not loaded again and again: the window asks, and nothing loads meanwhile.
        before = visible_windows()
        self.assertLessEqual(self.crash_until_asked(application, before), CRASHES_BEFORE_ASKING)
        self.assertEqual(web_view_processes(application), [])
        self.assertIn("The web view's process crashed 3 times within 60 s", _log_tail(self.env))
        # Try Again loads it, and so does Escape: only Quit ends the application.
        answer_message_box(before, ASKING_TITLE, "Return")
        self.project_taken_up(application, CRASHED_LINE)
        self.assertEqual(self.sessions(), session)
        before = visible_windows()
        self.crash_until_asked(application, before)
        answer_message_box(before, ASKING_TITLE, "Escape")
        self.project_taken_up(application, CRASHED_LINE)
        self.assertFalse(is_gone(application))
        self.assertEqual(self.sessions(), session)

        # Asked again, Quit ends the application; the changed project's session stays for the next start.
        before = visible_windows()
        self.crash_until_asked(application, before)
        answer_message_box(before, ASKING_TITLE, "alt+q")
        self.assertTrue(wait_until(lambda: is_gone(application), timeout=120), "the application did not end")
        self.assertIn("The person chose to quit while the page's process kept crashing", _log_tail(self.env))
        self.assertEqual(self.sessions(), session)
        self.assertTrue(
            os.path.exists(os.path.join(self.env["XDG_DATA_HOME"], "Reelvane", "recovery", session[0], ".running"))
        )

    def test_behind_the_message_about_a_page_that_keeps_crashing_the_page_shows_gone(self):
        driver = self.driver
        application = application_pid(driver)
        self.wait_text("Welcome back")
        # The web view fills the window below its menu bar.
        inner_width, inner_height = driver.run("return [window.innerWidth, window.innerHeight]")
        x, y, width, height = window_geometry(main_window())
        view = (x, y + height - inner_height, inner_width, inner_height)
        # The pointer, which the display's pictures show, is put beside the window.
        subprocess.run(["xdotool", "mousemove", str(x + width + 20), str(y + height + 20)], check=True, timeout=60)
        # The live page: its glows and its violet button wear colours, and its words are light.
        alive = wait_until(lambda: (lambda seen: seen if seen[0] > 1000 and seen[1] > 200 else None)(survey(view)))
        self.assertTrue(alive, "the sign-in screen's colours are not on the display: %r" % (survey(view),))

        # The page's process is killed each time the page loaded again has drawn in its colours (until then the
        # dead page shows gone), until the window asks instead of loading it again.
        before = visible_windows()
        killed = []
        while not message_boxes(before, ASKING_TITLE):
            self.assertLess(len(killed), 3 * CRASHES_BEFORE_ASKING, "the window never asked")
            if not wait_until(lambda: survey(view)[0] > alive[0] // 2, timeout=120):
                self.fail("the page loaded again stayed grey: %r, alive %r" % (survey(view), alive))
            killed += self.crash_page_process(application, killed)
            wait_until(
                lambda: message_boxes(before, ASKING_TITLE)
                or [pid for pid in web_view_processes(application) if pid not in killed],
                timeout=120,
            )
        boxes = message_boxes(before, ASKING_TITLE)
        self.assertTrue(boxes, "the message went before it was looked at")
        bx, by, bw, bh = window_geometry(boxes[-1])
        margin = 8
        beside_the_box = (bx - margin, by - margin, bw + 2 * margin, bh + 2 * margin)

        # Around the message, nothing of the dead page's picture looks alive: none of its colours, none of its light.
        def shows_gone():
            coloured, lightest = survey(view, beside_the_box)
            return coloured == 0 and lightest <= alive[1] // 2

        if not wait_until(shows_gone, timeout=60):
            save_display_picture("page-watch-not-gone")
            self.fail(
                "the dead page looks alive behind the message: %r, alive %r" % (survey(view, beside_the_box), alive)
            )
        save_display_picture("page-watch-gone")
        # The message's text keeps as far from the box's top edge as from its sides, also where the toolkit does not
        # draw the box's title bar itself.
        top, left = text_margins((bx, by, bw, bh // 2))
        self.assertGreaterEqual(top, left * 3 // 4, "the message's text lies %d px below the box's top edge" % top)

        # Try Again: the page loaded again draws over it in its colours.
        answer_message_box(before, ASKING_TITLE, "Return")
        if not wait_until(lambda: survey(view)[0] > alive[0] // 2, timeout=120):
            self.fail("the page loaded again stayed grey: %r, alive %r" % (survey(view), alive))

    def start_again(self):
        """Starts the application again on the same folders, once the one before has ended."""
        self.driver = Driver(self.env)
        self.addCleanup(self.driver.close)
        self.driver.wait_for_interface()
        return self.driver

    def test_a_changed_saved_project_that_an_end_kept_comes_back_with_its_change(self):
        driver = self.driver
        # An account of its own: the stand-in services, and the accounts made on them, serve every test of the class.
        email = "kept.changes@example.com"
        sign_up(driver, self.services, email, "a-good-password-5")
        mark_onboarded(driver, self.services, email)
        self.wait_text("No recent projects yet.")
        click_text(driver, "button", "New Project")
        wait_for(driver, "[data-testid=import-zone]")
        # Saved as Talk before it holds a video; then a video is recorded in it, a change not saved yet.
        target = os.path.join(self.root, "Talk.reelvane")
        before = visible_windows()
        press_keys("ctrl+shift+s")
        answer_file_dialog(before, target, save=True)
        self.assertTrue(wait_until(lambda: window_title() == "Talk - Reelvane", timeout=60), window_title())
        with open(target, "rb") as saved:
            saved_bytes = saved.read()
        self.assertIsNone(json.loads(saved_bytes).get("source_video_path"))
        import_through_the_file_dialog(driver, self.second_video)
        wait_for(driver, ".import-card img.import-thumb")
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=page-style]")
        self.assertTrue(wait_until(lambda: window_title() == "\u25cf Talk - Reelvane", timeout=60), window_title())
        session = os.path.join(self.env["XDG_DATA_HOME"], "Reelvane", "recovery", self.sessions()[0])

        def session_video():
            with open(os.path.join(session, "project.json")) as record:
                return json.load(record).get("source_video_path")

        self.assertTrue(wait_until(lambda: session_video() == self.second_video, timeout=60), session_video())

        # The page keeps crashing; the person quits on the window's message.
        application = application_pid(driver)
        before = visible_windows()
        self.crash_until_asked(application, before)
        answer_message_box(before, ASKING_TITLE, "alt+q")
        self.assertTrue(wait_until(lambda: is_gone(application), timeout=120), "the application did not end")
        self.assertIn("kept the session of a project holding work", _log_tail(self.env, lines=200))
        driver.close()

        # Each next start brings it back changed, with its video, until it is saved: also after a kill that came
        # before the person did anything with it.
        for start in ("after the quit", "after a kill"):
            driver = self.start_again()
            self.assertTrue(
                wait_until(lambda: window_title() == "\u25cf Talk - Reelvane", timeout=90),
                "%s: %s" % (start, window_title()),
            )
            wait_for(driver, ".import-card img.import-thumb")
            self.wait_text("talk take 2.mp4")
            self.assertNotIn("previous crash", self.text())
            self.assertEqual(session_video(), self.second_video)
            with open(target, "rb") as saved:
                self.assertEqual(saved.read(), saved_bytes, start)
            self.assertIn("Opening the project's kept session", _log_tail(self.env, lines=200))
            if start == "after the quit":
                self.shot("kept-changes-back")
                application = application_pid(driver)
                os.kill(application, signal.SIGKILL)
                self.assertTrue(wait_until(lambda: is_gone(application), timeout=60))
                driver.close()

        # Saved, the file holds the change and the title its name alone.
        press_keys("ctrl+s")
        self.assertTrue(wait_until(lambda: window_title() == "Talk - Reelvane", timeout=60), window_title())
        with open(target) as saved:
            self.assertEqual(json.load(saved).get("source_video_path"), self.second_video)

    def test_the_dialogs_of_a_page_whose_process_died_close_with_it(self):
        driver = self.driver
        application = application_pid(driver)
        driver.start_command("save", "shell:dialog.save", {"title": SAVE_TITLE, "defaultPath": "clip.mp4"})
        driver.start_command("ask", "shell:dialog.ask", {"title": ASK_TITLE, "message": "Keep the clip?"})

        def both_up():
            save, ask = windows_titled(SAVE_TITLE), windows_titled(ASK_TITLE)
            return save + ask if save and ask else None

        dialogs = wait_until(both_up)
        self.assertTrue(dialogs, "the page's dialogs did not both come up")

        # The page's process dies with its dialogs up: they close with it, rather than stay over the page loaded next
        # with answers that would go nowhere.
        # Waited for by the native side's note that it closes them: on a loaded machine the window list was once read
        # without the dialogs before that note was written.
        self.crash_page_process(application)
        closing = "Closing 2 dialog(s) of the page that ended"
        wait_until(lambda: closing in _log_tail(self.env, lines=200), timeout=60)
        self.assertIn(closing, _log_tail(self.env, lines=200))
        if not wait_until(lambda: not set(dialogs) & visible_windows(), timeout=60):
            self.fail("the dead page's dialogs stayed up; the log ended with:\n%s" % _log_tail(self.env))

        # The page loaded next asks for a dialog of its own, and its answer reaches it.
        driver = self.driver = attach_again(self.first, application)
        self.addCleanup(driver.close)
        wait_for(driver, "#root > *")  # the new page drawn: until then the session's scripts reach no page
        driver.wait_for_interface()
        self.assertEqual(windows_titled(SAVE_TITLE) + windows_titled(ASK_TITLE), [])
        target = os.path.join(self.root, "clip kept.mp4")
        before = visible_windows()
        driver.start_command("save-again", "shell:dialog.save", {"title": SAVE_TITLE, "defaultPath": "clip.mp4"})
        answer_file_dialog(before, target, save=True)
        self.assertEqual(driver.command_answer("save-again", timeout=60), {"ok": target})


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_page_watch_test.py <path to reelvane>")
    unittest.main()
