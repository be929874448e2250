"""The home screen, the import page and crash recovery through the real interface, in the real application window
under Xvfb (WebKitWebDriver), signed in against the local stand-ins of tests/support/standins.py.

One user's day: sign up, land on home (no recent project); New Project; the Import page's zone opens the real file
dialog, which the test answers with the path of a small fixture; the card shows its thumbnail and duration;
Continue records the source and opens Style (the project is now dirty); Save As through the real save dialog
(Ctrl+Shift+S); Ctrl+W closes it, and once Home is up the page's process collects, once a close, what the
project's screens held; the recent list offers it and a click reopens it with its source. Then a second
project is started and the application is killed with SIGKILL: at the next start the home screen offers the
session back, and Open brings it back; saved as the save dialog proposes, it is "Untitled" in the person's
documents folder.

A new project after "Don't save" starts empty: neither the card of a video the Import page read nor the one the
earlier project recorded shows there, and nothing of it reaches the new project's record. A quit (Ctrl+Q) with a
clean project ends the window without a question and closes the project: an untitled one is gone, a saved one's
session is left closed, so the next start offers nothing back as a crash and reopens the saved one where it stands;
a changed project still asks first. An end by SIGTERM, SIGHUP or SIGINT is a quit without questions: a clean
untitled project is gone, a changed one's session stays and the next start offers it back. So it is when the page
cannot answer: Ctrl+C in a terminal (SIGINT to the application and its web engine's processes at once), a desktop
session's end (SIGTERM followed at once by SIGHUP), and the display going away with its X server (a line in the log
says so); and so it is for a project the page has not heard of yet. A recovered untitled project is "Untitled" in the
title and the close question.

Usage: window_home_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import contextlib
import itertools
import json
import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # the shared real-window driver
from window_steps import (
    WindowSteps,
    click,
    click_text,
    held_start_page,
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
    application_pid,
    is_gone,
    press_keys,
    processes_below,
    visible_windows,
    wait_until,
    window_title,
)

EMAIL = "home.person.%d@example.com"  # each test signs up a person of its own
# Endings that the page cannot answer: Ctrl+C in the terminal signals the whole foreground process group, so the web
# engine's processes die of the same SIGINT; a desktop session's end sends SIGTERM and SIGHUP back to back.
CTRL_C = "SIGINT to the process group"
SESSION_END = "SIGTERM then SIGHUP"
# The display goes away with its X server (Ctrl+C in a terminal that started the server in its own group): nothing
# can be shown or asked, as when the page cannot answer.
DISPLAY_LOST = "the X server ending"

# What a reopening start's page shows: which start picture its inline script chose ("backdrop first": Home's
# backdrop, "Home's picture"), the live Home, the workflow frame.
REOPEN_SEEN = """var seen = [];
var first = document.documentElement.dataset.start;
seen.push(first === 'backdrop' ? 'backdrop first' : first === 'home' ? "Home's picture" : 'first ' + first);
var home = document.querySelector('[data-testid=home-screen]');
if (home && home.getClientRects().length > 0) seen.push('Home');
if (document.querySelector('[data-testid=workflow-frame]')) seen.push('frame');
return seen;"""


def visible_windows_of(pid):
    """The visible windows of the application's process."""
    found = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True, timeout=60
    )
    return found.stdout.split()


class HomeWindowTest(WindowSteps, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The stand-in services and the video are the same for every test: each test signs its own person up on a
        # computer of its own (its session's folders).
        cls.start_shared_services("reelvane-home-")
        cls.videos = os.path.join(cls.shared, "my videos")
        os.makedirs(cls.videos)
        cls.video = make_video_with_sound(os.path.join(cls.videos, "talk take 1.mp4"))
        cls.people = itertools.count(1)

    def setUp(self):
        self.own_computer("reelvane-home-")
        self.email = EMAIL % next(self.people)
        self.driver = None
        # A test that fails with its application up ends it: the next test's window is then the only one.
        self.addCleanup(self.stop)

    def start(self):
        self.driver = Driver(self.env)
        self.driver.wait_for_interface()
        return self.driver

    def start_signed_up(self):
        """Starts the application, signs a new user up on this set-up computer and waits for the empty home screen."""
        driver = self.start()
        sign_up(driver, self.services, self.email, "a-good-password-1")
        mark_onboarded(driver, self.services, self.email)
        self.wait_text("No recent projects yet.")
        return driver

    def stop(self):
        if self.driver is not None:
            self.driver.close()
            self.driver = None

    def import_through_the_dialog(self):
        import_through_the_file_dialog(self.driver, self.video)
        # The card: the blurred thumbnail, the picture and the facts, the duration among them.
        wait_for(self.driver, ".import-card img.import-thumb")
        card = self.driver.run(
            "var img = document.querySelector('.import-card img.import-thumb');"
            "return {src: img.src.slice(0, 22), loaded: img.complete && img.naturalWidth > 0,"
            " text: document.querySelector('.import-card').innerText};"
        )
        self.assertEqual(card["src"], "data:image/jpeg;base64")
        self.assertTrue(card["loaded"], card)
        self.assertIn("DURATION\n0m 4s", card["text"])
        self.assertIn("talk take 1.mp4", card["text"])

    def sessions(self):
        """The session folders under the recovery root, and which of them are marked open."""
        recovery = os.path.join(self.env["XDG_DATA_HOME"], "Reelvane", "recovery")
        folders = (
            sorted(os.path.join(recovery, name) for name in os.listdir(recovery)) if os.path.isdir(recovery) else []
        )
        return folders, [folder for folder in folders if os.path.exists(os.path.join(folder, ".running"))]

    def collections(self):
        """The log's lines of the page's process collecting its garbage, and of it failing to."""
        path = os.path.join(self.env["XDG_CONFIG_HOME"], "reelvane", "logs", "reelvane.log")
        try:
            with open(path, errors="replace") as log:
                lines = log.read().splitlines()
        except FileNotFoundError:
            lines = []
        done = [line for line in lines if "The page's process collected its garbage" in line]
        failed = [line for line in lines if "The page's process did not collect its garbage" in line]
        return done, failed

    def wait_for_collections(self, count):
        """Waits until the page's process has collected `count` times in all, none of them failed."""
        self.assertTrue(wait_until(lambda: len(self.collections()[0]) >= count, timeout=60), self.collections())
        self.assertEqual(len(self.collections()[0]), count, self.collections())
        self.assertEqual(self.collections()[1], [])

    def wait_for_one_new_session(self, earlier):
        """The single session folder of the project that replaced `earlier`, once the window names it clean."""
        self.assertTrue(
            wait_until(lambda: self.sessions()[0] != [earlier] and len(self.sessions()[0]) == 1, timeout=60),
            self.sessions(),
        )
        self.assertTrue(wait_until(lambda: window_title() == "Untitled - Reelvane", timeout=60), window_title())
        return self.sessions()[0][0]

    def test_new_project_pressed_before_the_interface_runs_shows_import_at_once_and_is_taken_over_in_place(self):
        # The start page as a signed-in start shows it, its entry module held back: Home's markup, the interface's own.
        driver = self.start_signed_up()
        held_start_page(driver, "home")
        home_markup = "return document.querySelector('#root > [data-start-home-picture]') !== null"
        import_markup = "return document.querySelector('#root > [data-start-import-picture]')"
        self.assertIs(driver.run(home_markup), True)
        sessions = self.sessions()[0]
        click_text(driver, "button", "New Project")
        # Nothing of the interface has run: the Import page's markup in Home's place at once, no project made yet.
        frame = driver.run(import_markup)
        self.assertIsNotNone(frame)
        self.assertIs(driver.run(home_markup), False)
        self.assertTrue(driver.run("return document.querySelector('[data-testid=import-zone]').checkVisibility()"))
        self.assertEqual(self.sessions()[0], sessions)

        driver.run("releaseEntry()")
        wait_until(lambda: driver.run(import_markup) is None, timeout=60)
        wait_for(driver, "[data-testid=page-import]")
        # Taken over in place: the same element, the interface's own, and nothing drawn anew.
        self.assertTrue(
            driver.run(
                "return Object.keys(arguments[0]).some(function (key) { return key.indexOf('__react') === 0; })",
                frame,
            )
        )
        self.assertEqual(
            driver.run("return loggedErrors.filter(function (e) { return e.indexOf('[startup]') === 0; })"), []
        )
        # One project made for the press.
        self.assertTrue(wait_until(lambda: len(self.sessions()[0]) == len(sessions) + 1, timeout=60), self.sessions())

    def test_a_new_project_after_dont_save_starts_empty(self):
        driver = self.start_signed_up()
        click_text(driver, "button", "New Project")
        wait_for(driver, "[data-testid=workflow-frame]")
        first = self.sessions()[0]
        self.assertEqual(len(first), 1, first)

        # A video read on the Import page and not yet handed on; File > New Project (Ctrl+N), "Don't save".
        self.import_through_the_dialog()
        self.assertTrue(wait_until(lambda: window_title().startswith("\u25cf ")), window_title())
        press_keys("ctrl+n")
        self.wait_text("Save before starting a new project?")
        click_text(driver, "button", "Don't save")
        second = self.wait_for_one_new_session(first[0])
        wait_for(driver, "[data-testid=import-zone]")
        self.assertEqual(driver.run("return document.querySelectorAll('.import-card').length"), 0, self.text())
        self.assertNotIn("talk take 1.mp4", self.text())

        # A video the project recorded (Continue), shown again on the Import page; New Project, "Don't save".
        self.import_through_the_dialog()
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=page-style]")
        click_text(driver, "button", "Import")
        wait_for(driver, ".import-card img.import-thumb")
        self.wait_text("talk take 1.mp4")
        with open(os.path.join(second, "project.json")) as record:
            self.assertEqual(json.load(record).get("source_video_path"), self.video)
        press_keys("ctrl+n")
        self.wait_text("Save before starting a new project?")
        click_text(driver, "button", "Don't save")
        third = self.wait_for_one_new_session(second)
        wait_for(driver, "[data-testid=import-zone]")
        self.assertEqual(driver.run("return document.querySelectorAll('.import-card').length"), 0, self.text())
        self.assertNotIn("talk take 1.mp4", self.text())
        self.assertEqual(
            driver.run(
                "return [...document.querySelectorAll('button')]"
                ".filter(function (b) { return b.textContent.trim() === 'Continue'; }).length"
            ),
            0,
        )
        with open(os.path.join(third, "project.json")) as record:
            self.assertIsNone(json.load(record).get("source_video_path"))
        self.shot("new-project-empty")
        self.stop()

    def quit_by_keys(self):
        """Ctrl+Q; returns once the window has gone and the application has ended by itself (its last tasks may take
        a while on a loaded machine)."""
        pid = application_pid(self.driver)
        self.assertIsNotNone(pid)
        press_keys("ctrl+q")
        if not wait_until(lambda: not visible_windows_of(pid), timeout=60):
            self.fail("the window stayed open, showing:\n%s" % self.text())
        started = time.monotonic()
        self.assertTrue(wait_until(lambda: is_gone(pid), timeout=600), "the application did not end")
        print("the application ended %.1f s after its window" % (time.monotonic() - started), file=sys.stderr)
        self.stop()

    def test_a_quit_with_a_clean_project_is_not_offered_back_as_a_crash(self):
        driver = self.start_signed_up()

        # An untitled project holding nothing: the quit asks nothing and discards it.
        click_text(driver, "button", "New Project")
        wait_for(driver, "[data-testid=import-zone]")
        self.assertTrue(wait_until(lambda: window_title() == "Untitled - Reelvane"), window_title())
        self.assertEqual(len(self.sessions()[1]), 1, self.sessions())
        self.quit_by_keys()
        self.assertEqual(self.sessions(), ([], []))

        driver = self.start()
        wait_for(driver, "[data-testid=home-screen]")
        self.assertEqual(driver.call("check_crash_recovery"), {"untitled_recoveries": []})
        self.wait_text("No recent projects yet.")
        self.assertNotIn("previous crash", self.text())

        # A changed project asks first; Cancel keeps the window. Saved, it is clean: the quit only closes it.
        click_text(driver, "button", "New Project")
        self.import_through_the_dialog()
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=page-style]")
        self.assertTrue(wait_until(lambda: window_title().startswith("\u25cf ")), window_title())
        press_keys("ctrl+q")
        self.wait_text("Save changes to your project?")
        click_text(driver, "button", "Cancel")
        self.assertTrue(wait_until(lambda: "Save changes to your project?" not in self.text()), self.text())
        target = os.path.join(self.root, "Kept.reelvane")
        before = visible_windows()
        press_keys("ctrl+shift+s")
        answer_file_dialog(before, target, save=True)
        self.assertTrue(wait_until(lambda: window_title() == "Kept - Reelvane", timeout=60), window_title())
        session = self.sessions()[0]
        self.assertEqual(len(session), 1, session)
        self.quit_by_keys()
        self.assertEqual(self.sessions(), (session, []))

        # The next start reopens the saved project (its session open again); quitting it clean closes it again. Its
        # start page shows Home's backdrop, not Home's picture, and no Home comes before the project's page.
        driver = self.start()
        shown = set()

        def frame_up():
            shown.update(driver.run(REOPEN_SEEN))
            return "frame" in shown

        self.assertTrue(wait_until(frame_up, timeout=60), shown)
        self.assertEqual(shown, {"backdrop first", "frame"})
        self.assertTrue(wait_until(lambda: window_title() == "Kept - Reelvane", timeout=60), window_title())
        wait_for(driver, "[data-testid=workflow-frame]")
        self.assertEqual(self.sessions(), (session, session))
        # It lands where it stands, as the recent list opens it: its video's card on the Import page.
        wait_for(driver, ".import-card img.import-thumb")
        self.wait_text("talk take 1.mp4")
        self.quit_by_keys()
        self.assertEqual(self.sessions(), (session, []))

    def end_by(self, ending):
        """Ends the application by `ending` (a signal, CTRL_C or SESSION_END); returns once it has ended by itself."""
        pid = application_pid(self.driver)
        self.assertIsNotNone(pid)
        if ending == CTRL_C:
            group = os.getpgid(pid)
            targets = [pid]
            for process in processes_below(pid):
                try:
                    if os.getpgid(process.pid) == group:
                        targets.append(process.pid)
                except ProcessLookupError:
                    pass
            names = [
                os.path.basename(process.argv[0])
                for process in processes_below(pid)
                if process.pid in targets and process.argv
            ]
            self.assertIn("WebKitWebProcess", names, "no web process in the application's group")
            for target in targets:
                os.kill(target, signal.SIGINT)
        elif ending == SESSION_END:
            os.kill(pid, signal.SIGTERM)
            os.kill(pid, signal.SIGHUP)
        elif ending == DISPLAY_LOST:
            self.display.end()
        else:
            os.kill(pid, ending)
        name = getattr(ending, "name", ending)
        self.assertTrue(wait_until(lambda: is_gone(pid), timeout=600), "the application did not end on %s" % name)
        self.stop()

    def test_an_end_by_signal_is_a_quit_without_questions(self):
        self.start_signed_up()
        # A session logging out, a terminal closing, Ctrl+C, the display going away: a clean untitled project leaves
        # nothing to offer back, also when the page cannot answer.
        for ending in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, CTRL_C, SESSION_END, DISPLAY_LOST):
            # The display to take away is one of the application's own.
            display = window_driver.PrivateDisplay(self.env) if ending == DISPLAY_LOST else contextlib.nullcontext()
            with self.subTest(getattr(ending, "name", ending)), display as self.display:
                try:
                    if self.driver is None:
                        self.start()
                        wait_for(self.driver, "[data-testid=home-screen]")
                    earlier = self.sessions()[0]
                    click_text(self.driver, "button", "New Project")
                    wait_for(self.driver, "[data-testid=import-zone]")
                    self.assertTrue(wait_until(lambda: window_title() == "Untitled - Reelvane"), window_title())
                    folders, marked = self.sessions()
                    new = [folder for folder in folders if folder not in earlier]
                    self.assertEqual(len(new), 1, self.sessions())
                    self.assertIn(new[0], marked)
                    self.end_by(ending)
                    self.assertEqual(self.sessions()[0], earlier, _log_tail(self.env))
                    if ending == DISPLAY_LOST:
                        self.assertIn(
                            "The connection to the display was lost (its X server ended); ending", _log_tail(self.env)
                        )
                finally:
                    self.stop()  # a step that failed leaves no application behind for the next

        # A project the native side opened and the page has not heard of yet (a New Project under way when the signal
        # came) is clean too: nothing of it is left to offer back, whether the page answers the ending or cannot.
        for ending in (signal.SIGTERM, SESSION_END):
            with self.subTest("not yet heard of, " + getattr(ending, "name", ending)):
                try:
                    self.start()
                    wait_for(self.driver, "[data-testid=home-screen]")
                    earlier = self.sessions()[0]
                    created = self.driver.call("create_untitled_project")["path"]
                    self.assertIn(created, self.sessions()[1])
                    self.end_by(ending)
                    self.assertEqual(self.sessions()[0], earlier)
                finally:
                    self.stop()

        # A changed project is not asked about: its session stays, and the next start offers it back.
        driver = self.start()
        wait_for(driver, "[data-testid=home-screen]")
        self.assertEqual(driver.call("check_crash_recovery"), {"untitled_recoveries": []})
        click_text(driver, "button", "New Project")
        self.import_through_the_dialog()
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=page-style]")
        self.assertTrue(wait_until(lambda: window_title().startswith("\u25cf ")), window_title())
        self.end_by(signal.SIGTERM)
        self.assertEqual(len(self.sessions()[1]), 1, self.sessions())
        driver = self.start()
        wait_for(driver, "[data-testid=home-screen]")
        self.wait_text("1 unsaved session from a previous crash, click to review")

        # So it is when the page cannot answer.
        for kept, ending in enumerate((CTRL_C, SESSION_END), start=2):
            with self.subTest("changed, " + ending):
                click_text(driver, "button", "New Project")
                self.import_through_the_dialog()
                self.assertTrue(wait_until(lambda: window_title().startswith("\u25cf ")), window_title())
                self.end_by(ending)
                self.assertEqual(len(self.sessions()[1]), kept, self.sessions())
                driver = self.start()
                wait_for(driver, "[data-testid=home-screen]")
                self.wait_text("%d unsaved sessions from a previous crash, click to review" % kept)
        self.stop()

    def test_a_project_is_saved_closed_reopened_and_recovered_after_a_kill(self):
        # The person's own folders, as their session names them: save dialogs open there, never in the folder the
        # application was started from.
        home = os.path.join(self.root, "home")
        documents = os.path.join(home, "Papers")
        os.makedirs(documents)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as out:
            out.write('XDG_DOCUMENTS_DIR="$HOME/Papers"\n')
        self.env["HOME"] = home
        driver = self.start_signed_up()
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

        # Home in the place of the project: the page's process collects what the project's screens held, once.
        self.assertEqual(self.collections(), ([], []))
        press_keys("ctrl+w")
        wait_for(driver, "[data-testid=home-screen]")
        self.wait_for_collections(1)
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
        self.wait_for_collections(2)
        # Asked directly, the page's process answers once it has collected.
        self.assertIsNone(driver.call("collect_page_garbage"))
        self.wait_for_collections(3)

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
        # Its name is "Untitled" wherever the person reads it, never its session folder's id: the title, and the
        # question before closing it. It holds work from the moment it is opened, and the title marks it changed.
        self.assertTrue(wait_until(lambda: window_title() == "\u25cf Untitled - Reelvane", timeout=60), window_title())
        press_keys("ctrl+w")
        self.wait_text("Untitled has unsaved changes.")
        self.shot("recovered-close-question")
        click_text(driver, "button", "Cancel")
        self.assertTrue(wait_until(lambda: "has unsaved changes" not in self.text()), self.text())

        # Saved as the save dialog proposes: "Untitled" (not the session's internal id), in the documents folder.
        before = visible_windows()
        press_keys("ctrl+s")
        answer_file_dialog(before, None, save=True)
        self.assertTrue(wait_until(lambda: window_title() == "Untitled - Reelvane", timeout=60), window_title())
        self.assertEqual(os.listdir(documents), ["Untitled.reelvane"])
        self.stop()


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_home_test.py <path to reelvane>")
    unittest.main()
