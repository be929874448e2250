"""The clip editor in the real application window under Xvfb (WebKitWebDriver), signed in against the local
stand-ins of tests/support/standins.py, on a saved project whose two clips the real render worker rendered.

Through the interface: the recent list opens the project in the editor; clip 2 is trimmed with its keys, one of
its caption words and its headline are edited; Ctrl+S saves and Ctrl+W closes the project, whose media players leave
the web view's process with it; the recent list opens it again, and every edit is back on screen and in the
project's files, while clip 1's files are byte for byte what they were.

Edits kept while unsaved: clip 2's trim, headline switch and post caption are edited in the reopened project and
stored in its session, then the application is killed. Its saved file is byte for byte what it was, all along; the next start
brings the project back in Review, marked changed, with every edit; Ctrl+S then writes the file and the edits' saved
state, and a caption word changed just before Ctrl+Q marks the project changed and is stored and saved with "Save"
before the window goes. The same edits and a caption word given up with "Don't save" on Ctrl+W leave the saved file
and every edit file as they were saved, and the session without its mark of unsaved changes; opened again, the
project shows what was saved, and a headline given up with "Don't save" on quitting goes the same way.

A clip's title, reframe mode and caption style: changed, saved with Ctrl+S and quit, the next start shows all three as
set and the project clean; saved as a copy whose clip is renamed and saved, the original opened again is as it was
saved.

Input made before a clip was on the screen: with the page's process held (stopped), clip 2's number is clicked and,
in the same breath, its headline switch, Set In and Set Out, the pencil of its title with letters typed after it and
Export this clip, then the I and O keys, by the display's own pointer and keyboard. Once the page runs again and has
taken all of it, clip 2 is shown with its controls on and none of the chain acted on it: its files are as they
were, its title too, and no save dialog was asked for. A press and a key made then act: the headline goes on, the
out-point is set, the pencil renames clip 2 and Export this clip exports it.

Usage: window_clip_editor_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import calendar
import hashlib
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
from media_kit import make_test_video
from window_steps import (
    WindowSteps,
    click,
    click_text,
    click_with_the_pointer,
    mark_onboarded,
    sign_up,
    type_into,
    wait_for,
)
from window_driver import (
    FILE_DIALOG_AREA,
    Driver,
    answer_file_dialog,
    application_pid,
    is_gone,
    main_window,
    press_keys,
    visible_windows,
    wait_until,
    window_size,
    window_title,
)

EMAIL = "editor.person@example.com"
WORDS = "[data-testid=caption-words] .caption-word"  # the shown clip's caption words
READOUT = "return document.querySelector('[data-testid=trim-readout]').innerText"
HEADLINE_SWITCH = "button[role=switch][aria-label=Headline]"
CLIP_2_NUMBER = ".editor-top button:not([aria-label])[aria-current=false]"  # while clip 1 is shown
SET_IN = ".editor-transport button:nth-last-of-type(2)"
SET_OUT = ".editor-transport button:nth-last-of-type(1)"
TITLE = "button.editor-title"  # the shown clip's title, with its pencil
TITLE_SHOWN = "return document.querySelector('button.editor-title').innerText.trim()"
EXPORT_ONE = "button.editor-export-one"  # Export this clip
# The shown clip's controls take input.
CONTROLS_LIVE = "var p = document.querySelector('[data-testid=clip-controls]'); return Boolean(p) && !p.disabled"
POST_CAPTION = "textarea#post-caption"
SOURCE_S = 14.0
WORD_EVERY = 0.5
SPOKEN = (
    "Short clips need a strong start and a clean end so people stay until the last word and "
    "share it with friends who care about the same things today"
).split()
# What clip finding would have written: clip 2 is long enough for a 5 s step and an out-point before its end.
CLIPS = [
    {
        "title": "Strong start",
        "hook": "Short clips need a strong start",
        "post_caption": "Start strong.",
        "start": 0.5,
        "end": 3.5,
        "duration": 3.0,
    },
    {
        "title": "Clean ending",
        "hook": "people stay until the last word",
        "post_caption": "End clean.",
        "start": 4.0,
        "end": 11.0,
        "duration": 7.0,
    },
]


def make_source(path):
    make_test_video(path, SOURCE_S, rate=5, timeout=120)


def transcript():
    """What transcription would have written: one word every half second."""
    words = [
        {"word": text, "start": round(at * WORD_EVERY, 3), "end": round(at * WORD_EVERY + 0.4, 3)}
        for at, text in enumerate(SPOKEN)
    ]
    return {"words": words, "word_count": len(words), "duration": SOURCE_S, "language": "en", "time_offset": 0}


def held(pid):
    """True once the process `pid` is stopped (or gone)."""
    process = window_driver.process_now(pid)
    return process is None or process.state in ("T", "t")


def digests(folder):
    """sha256 of every file under `folder`, by path relative to it; hidden files (the open session's marker) other
    than the temporary files of saves, and the frame strip's scratch runs (written and removed while the editor
    shows a clip), aside."""
    found = {}
    for directory, folders, names in os.walk(folder):
        folders[:] = [name for name in folders if not (directory == folder and name == "trim_frames")]
        for name in names:
            if name.startswith(".") and not name.endswith(".tmp"):
                continue
            path = os.path.join(directory, name)
            try:
                with open(path, "rb") as handle:
                    found[os.path.relpath(path, folder)] = hashlib.sha256(handle.read()).hexdigest()
            except FileNotFoundError:  # a save's temporary file, renamed into place meanwhile
                continue
    return found


def settled_digests(folder, timeout=30.0):
    """digests(folder) once no save is in flight (no temporary file of an atomic write is left)."""

    def settled():
        found = digests(folder)
        return found if not any(path.endswith(".tmp") for path in found) else None

    found = wait_until(settled, timeout=timeout)
    if found is None:
        raise AssertionError("a save under %s did not finish" % folder)
    return found


class ClipEditorWindowTest(WindowSteps, unittest.TestCase):
    SHOTS_PREFIX = "editor-"

    def setUp(self):
        window_driver.require_tools("ffmpeg", "xdotool", "WebKitWebDriver")
        self.own_computer("reelvane-editor-", dialogs_in_a_folder=False, own_services=True)
        self.source = os.path.join(self.root, "talk.mp4")
        make_source(self.source)
        self.open_window()

    # ---- helpers ----------------------------------------------------------------------------------------------

    def run_js(self, script, *args):
        return self.driver.run(script, *args)

    def wait_shown(self, what, script, expected, timeout=60):
        """Waits until `script` (run in the page) returns `expected`."""
        self.assertTrue(
            wait_until(lambda: self.run_js(script) == expected, timeout=timeout),
            "%s: %r, not %r" % (what, self.run_js(script), expected),
        )

    def replace_text(self, css, text):
        """Clicks the field `css`, empties it with Ctrl+A and Backspace and types `text` into it, as a person would.
        Each key waits for the one before it to show: the window hands Ctrl+A to the page only after the page has
        passed on it, so a quick Backspace could overtake it."""
        field = "var f = document.querySelector(arguments[0]); return f === document.activeElement && "
        click(self.driver, css)
        press_keys("ctrl+a")
        self.assertTrue(
            wait_until(
                lambda: self.run_js(field + "f.selectionStart === 0 && " "f.selectionEnd === f.value.length", css)
            ),
            css,
        )
        press_keys("BackSpace")
        self.assertTrue(wait_until(lambda: self.run_js(field + "f.value === ''", css)), css)
        type_into(self.driver, css, text)

    def rendered_project(self):
        """A saved, closed project whose two clips the real render worker rendered, from what transcription and
        clip finding would have left in its folder; returns the saved file and the project's folder."""
        project = self.driver.call("create_untitled_project")
        cache = project["cache_folder"]
        self.driver.call("set_active_project_cache", {"cacheFolder": cache})
        self.driver.call("set_source_video_path", {"cacheFolder": cache, "path": self.source})
        for name, value in (("transcription.json", transcript()), ("clips.json", CLIPS)):
            with open(os.path.join(cache, name), "w", encoding="utf-8") as out:
                json.dump(value, out)
        # Kept at the source's size: a vertical frame would only make the render slower.
        summary = self.driver.call(
            "render_clips",
            {
                "filePath": self.source,
                "clipsJson": json.dumps(CLIPS),
                "vertical": False,
                "captionStyle": "karaoke",
                "reframeMode": "full",
            },
        )
        self.assertEqual((summary["total_clips"], summary["successful"]), (2, 2), summary)
        target = os.path.join(self.root, "Editing.reelvane")
        self.driver.call("save_project_as", {"currentFolder": cache, "targetPath": target})
        self.driver.call("close_project", {"path": target, "discardIfUntitled": False})
        self.driver.call("set_active_project_cache", {"cacheFolder": ""})
        return target, cache

    def open_clip_2_from_the_recent_list(self):
        driver = self.driver
        wait_for(driver, "[data-testid=home-screen]")
        wait_for(driver, ".recent-card")
        self.assertEqual(
            self.run_js("return document.querySelector('.recent-card .recent-name').textContent"), "Editing"
        )
        click(driver, ".recent-card")
        wait_for(driver, "[data-testid=clip-editor]")
        self.assertTrue(wait_until(lambda: window_title().endswith("Editing - Reelvane")), window_title())
        self.show_clip_2()

    def show_clip_2(self):
        driver = self.driver
        click(driver, ".editor-top button:not([aria-label])[aria-current=false]")  # the number of clip 2
        self.wait_shown(
            "the shown clip", "return document.querySelector('.editor-top [aria-current=true]').innerText", "2"
        )
        wait_for(driver, WORDS)

    def play_button_follows_the_player(self):
        """Plays clip 2 with the play button and pauses it with the same button, then plays and pauses it with Space
        (a start without the button): the button reads "Pause" while the clip plays, "Play (Space)" once paused."""
        button = ".editor-transport button:nth-child(2)"
        # The element's state and the button's title, read together.
        seen = (
            "var v = document.querySelector('[data-testid=clip-editor] video'); "
            "return [v.paused ? 'paused' : 'playing', document.querySelector(arguments[0]).title]"
        )
        # While it plays, each of the element's time updates notes the button's title once the clip has moved half a
        # second on: a loaded machine may be slow to answer the driver, and the 7 s clip may end before it looks.
        watch = (
            "var v = document.querySelector('[data-testid=clip-editor] video'), from = v.currentTime, "
            "b = arguments[0]; window.titlesWhilePlaying = []; "
            "v.ontimeupdate = function () { if (!v.paused && v.currentTime > from + 0.5) "
            "window.titlesWhilePlaying.push(document.querySelector(b).title); }"
        )
        titles = "return window.titlesWhilePlaying"
        time_now = "return document.querySelector('[data-testid=clip-editor] video').currentTime"
        self.assertEqual(self.run_js(seen, button), ["paused", "Play (Space)"])
        for toggle in (lambda: click(self.driver, button), lambda: press_keys("space")):
            press_keys("Home")  # from the in-point: the whole clip to play
            self.wait_shown("the playhead", time_now, 0)
            self.run_js(watch, button)
            toggle()
            shown = wait_until(lambda: len(self.run_js(titles)) > 0)
            self.assertTrue(shown, "while the clip plays: %r" % self.run_js(seen, button))
            self.assertEqual(set(self.run_js(titles)), {"Pause"})
            toggle()
            shown = wait_until(lambda: self.run_js(seen, button) == ["paused", "Play (Space)"])
            self.assertTrue(shown, "once the clip is paused: %r" % self.run_js(seen, button))
        self.run_js("document.querySelector('[data-testid=clip-editor] video').ontimeupdate = null")
        press_keys("Home")  # back to the in-point, where the trim below starts
        self.wait_shown("the playhead", time_now, 0)

    def words_shown(self):
        return self.run_js("return [...document.querySelectorAll(arguments[0])].map(b => b.innerText)", WORDS)

    def stored(self, cache, kind):
        path = os.path.join(cache, kind, "clip_2.json")
        try:
            with open(path, encoding="utf-8") as handle:
                return json.load(handle)
        except (OSError, ValueError):
            return None

    def saved_state(self, cache, target):
        """The folder of the clip edits' saved state that the saved file names: its modified_at as seconds.nanos."""
        stamp = json.loads(self.saved_file(target))["modified_at"]
        whole, _, rest = stamp.rstrip("Zz").partition(".")
        seconds = calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S"))
        return os.path.join(cache, "saved-state", "%d.%s" % (seconds, (rest + "000000000")[:9]))

    @staticmethod
    def edit_files(folder):
        """The bytes of every clip's edit file under `folder` (a project's folder, or its saved state), by path."""
        found = {}
        for kind in ("trims", "captions", "headlines", "copy", "settings"):
            try:
                names = os.listdir(os.path.join(folder, kind))
            except FileNotFoundError:
                continue
            for name in names:
                if not name.startswith("."):
                    with open(os.path.join(folder, kind, name), "rb") as handle:
                        found[kind + "/" + name] = handle.read()
        return found

    # ---- the test ---------------------------------------------------------------------------------------------

    def test_edits_of_clip_2_survive_closing_and_reopening_and_clip_1_stays_untouched(self):
        driver = self.driver
        sign_up(driver, self.services, EMAIL, "a-good-password-1")
        target, cache = self.rendered_project()
        before = settled_digests(cache)
        clip_1_files = sorted(
            path
            for path in before
            if not path.startswith("saved-state/")
            and (
                os.path.basename(path).split(".")[0] in ("clip_1", "thumb_1")
                or os.path.basename(path).startswith("clip_1_")
            )
        )
        self.assertEqual([os.path.dirname(path) for path in clip_1_files], ["captions", "clips", "clips"])
        stored_words = self.stored(cache, "captions")["words"]
        self.assertIn("stay", [word["word"] for word in stored_words])
        mark_onboarded(driver, self.services, EMAIL)

        self.open_clip_2_from_the_recent_list()
        readout = "return document.querySelector('[data-testid=trim-readout]').innerText"
        self.wait_shown("clip 2's trim", readout, "In 0:04 \u00b7 Out 0:11 \u00b7 7.0s")
        # Its controls and keys take input once its view is on screen and the window answered what came before.
        self.wait_shown(
            "clip 2's controls taking input",
            "var p = document.querySelector('[data-testid=clip-controls]'); return Boolean(p) && !p.disabled",
            True,
        )
        self.assertEqual(self.words_shown(), [word["word"] for word in stored_words])
        self.shot("clip-2")
        self.play_button_follows_the_player()

        # Trim by keys: 5 s on, then the out-point there.
        press_keys("Right", "o")
        self.wait_shown("the trimmed clip", readout, "In 0:04 \u00b7 Out 0:09 \u00b7 5.0s (trimmed)")
        # A caption word: a click opens its field, Enter keeps the new text.
        click_text(driver, "div[@data-testid='caption-words']//button", "stay")
        self.replace_text("input[aria-label='Caption word']", "remain\ue007")
        self.assertTrue(wait_until(lambda: "remain" in self.words_shown()), self.words_shown())
        # The headline: on, new text, boxed.
        click(driver, "button[role=switch][aria-label=Headline]")
        self.replace_text("input[aria-label='Headline text']", "Stay to the end")
        click_text(driver, "button", "Boxed")
        self.wait_shown(
            "the headline over the player",
            "var h = document.querySelector('[data-testid=headline-overlay]'); return h && h.innerText",
            "Stay to the end",
        )
        self.shot("edited")

        # Stored as the edits happen; then saved and closed with the keys.
        expected_words = [dict(word, word="remain") if word["word"] == "stay" else word for word in stored_words]
        self.assertTrue(
            wait_until(lambda: (self.stored(cache, "trims") or {}).get("end_offset") == 2.0, timeout=30),
            self.stored(cache, "trims"),
        )
        self.assertTrue(
            wait_until(lambda: (self.stored(cache, "captions") or {}).get("words") == expected_words, timeout=30),
            self.stored(cache, "captions"),
        )
        self.assertTrue(
            wait_until(lambda: (self.stored(cache, "headlines") or {}).get("style") == "boxed", timeout=30),
            self.stored(cache, "headlines"),
        )
        press_keys("ctrl+s")
        self.assertTrue(wait_until(lambda: window_title() == "Editing - Reelvane"), window_title())
        press_keys("ctrl+w")
        wait_for(driver, "[data-testid=home-screen]")
        self.assertEqual(self.run_js("return document.querySelectorAll('[data-testid=clip-editor]').length"), 0)
        # The closed project's players went with it: none is left in the web view's process, where one per visit of
        # Review would pile up for as long as the page's garbage is not collected.
        web_views = window_driver.web_view_processes(window_driver.application_pid(driver))
        players = lambda: {pid: window_driver.media_players(pid) for pid in web_views}
        self.assertTrue(web_views)
        self.assertTrue(wait_until(lambda: set(players().values()) == {0}, timeout=60), players())

        # Reopened: every edit is on screen again.
        self.open_clip_2_from_the_recent_list()
        self.wait_shown("clip 2's trim after reopening", readout, "In 0:04 \u00b7 Out 0:09 \u00b7 5.0s (trimmed)")
        self.assertEqual(self.words_shown(), [word["word"] for word in expected_words])
        # The headline's controls show once its file is read.
        self.wait_shown(
            "the headline switch after reopening",
            "var s = document.querySelector('button[role=switch][aria-label=Headline]'); "
            "return s && s.getAttribute('aria-checked')",
            "true",
        )
        self.assertEqual(
            self.run_js("return document.querySelector(\"input[aria-label='Headline text']\").value"), "Stay to the end"
        )
        self.assertEqual(
            self.run_js(
                "return [...document.querySelectorAll('button[aria-pressed=true]')]"
                ".map(b => b.innerText).filter(t => ['Bold', 'Clean', 'Boxed'].includes(t))"
            ),
            ["Boxed"],
        )
        self.wait_shown(
            "the headline over the player after reopening",
            "var h = document.querySelector('[data-testid=headline-overlay]'); return h && h.innerText",
            "Stay to the end",
        )
        self.shot("reopened")

        # And in the project's files: clip 2's edits, nothing else changed, clip 1's files byte for byte.
        self.assertEqual(self.stored(cache, "trims"), {"start_offset": 0.0, "end_offset": 2.0})
        self.assertEqual(self.stored(cache, "captions")["words"], expected_words)
        self.assertEqual(
            {key: self.stored(cache, "headlines")[key] for key in ("enabled", "text", "style")},
            {"enabled": True, "text": "Stay to the end", "style": "boxed"},
        )
        after = settled_digests(cache)
        changed = sorted(
            path
            for path in set(before) | set(after)
            if before.get(path) != after.get(path) and not path.startswith("saved-state/")
        )
        self.assertEqual(
            changed, ["captions/clip_2.json", "headlines/clip_2.json", "project.json", "trims/clip_2.json"]
        )
        # Beside them, their saved state is what Ctrl+S saved.
        saved_state = self.edit_files(self.saved_state(cache, target))
        for kind in ("captions", "headlines", "trims"):
            edit = "%s/clip_2.json" % kind
            self.assertEqual(saved_state.get(edit), self.edit_files(cache)[edit], edit)
        self.assertEqual(
            {path: after.get(path) for path in clip_1_files}, {path: before[path] for path in clip_1_files}
        )

    @staticmethod
    def saved_file(target):
        with open(target, "rb") as saved:
            return saved.read()

    def edit_clip_2_of_a_saved_project(self, password):
        """Opens the saved project from the recent list and edits clip 2 (its trim, its headline switch, its post
        caption), each edit stored in the session and auto-saved there; returns the saved file, the project's folder
        and the file's bytes as the open left them, which no edit changed."""
        driver = self.driver
        sign_up(driver, self.services, EMAIL, password)
        target, cache = self.rendered_project()
        mark_onboarded(driver, self.services, EMAIL)
        self.open_clip_2_from_the_recent_list()
        # The file as the open left it (it notes when the project was opened), and clip 2's edit files as saved.
        saved_bytes = self.saved_file(target)
        self.as_saved = self.edit_files(cache)
        self.wait_shown("clip 2's trim", READOUT, "In 0:04 \u00b7 Out 0:11 \u00b7 7.0s")
        self.wait_shown(
            "clip 2's controls taking input",
            "var p = document.querySelector('[data-testid=clip-controls]'); return Boolean(p) && !p.disabled",
            True,
        )
        self.assertEqual(window_title(), "Editing - Reelvane")

        press_keys("Right", "o")
        self.wait_shown("the trimmed clip", READOUT, "In 0:04 \u00b7 Out 0:09 \u00b7 5.0s (trimmed)")
        self.assertTrue(wait_until(lambda: window_title() == "\u25cf Editing - Reelvane"), window_title())
        self.assertTrue(
            wait_until(lambda: (self.stored(cache, "trims") or {}).get("end_offset") == 2.0, timeout=30),
            self.stored(cache, "trims"),
        )
        self.assertEqual(self.saved_file(target), saved_bytes)
        click(driver, HEADLINE_SWITCH)
        self.assertTrue(
            wait_until(lambda: (self.stored(cache, "headlines") or {}).get("enabled") is True, timeout=30),
            self.stored(cache, "headlines"),
        )
        self.assertEqual(self.saved_file(target), saved_bytes)
        self.replace_text(POST_CAPTION, "Stay for the end.")
        self.assertTrue(
            wait_until(
                lambda: (self.stored(cache, "copy") or {}).get("post_caption") == "Stay for the end.", timeout=30
            ),
            self.stored(cache, "copy"),
        )
        self.assertEqual(self.saved_file(target), saved_bytes)
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(cache, ".unsaved"))), os.listdir(cache))
        self.assertEqual(window_title(), "\u25cf Editing - Reelvane")
        return target, cache, saved_bytes

    def test_edits_auto_saved_and_killed_come_back_changed_with_the_saved_file_untouched_until_saved(self):
        target, cache, saved_bytes = self.edit_clip_2_of_a_saved_project("a-good-password-2")
        unsaved_mark = os.path.join(cache, ".unsaved")
        driver = self.driver
        self.shot("kept-edited")

        # Killed without a save.
        application = application_pid(driver)
        self.assertIsNotNone(application, "application process not found")
        os.kill(application, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: is_gone(application), timeout=60), "the application did not end")
        driver.close()
        self.assertEqual(self.saved_file(target), saved_bytes)
        self.assertTrue(os.path.exists(unsaved_mark))

        # The next start brings it back in Review, changed, with every edit, and the saved file as it was.
        driver = self.driver = Driver(self.env)
        self.addCleanup(driver.close)
        driver.wait_for_interface()
        wait_for(driver, "[data-testid=clip-editor]")
        self.assertTrue(wait_until(lambda: window_title() == "\u25cf Editing - Reelvane", timeout=90), window_title())
        self.show_clip_2()
        self.wait_shown("clip 2's trim after the kill", READOUT, "In 0:04 \u00b7 Out 0:09 \u00b7 5.0s (trimmed)")
        self.wait_shown(
            "the headline switch after the kill",
            "var s = document.querySelector(%r); return s && s.getAttribute('aria-checked')" % HEADLINE_SWITCH,
            "true",
        )
        self.wait_shown(
            "the post caption after the kill",
            "return document.querySelector(%r).value" % POST_CAPTION,
            "Stay for the end.",
        )
        self.assertEqual(self.saved_file(target), saved_bytes)
        self.shot("kept-back")

        # Saved: the file holds the session's record, and the project is clean.
        edits_before_save = self.edit_files(cache)
        press_keys("ctrl+s")
        self.assertTrue(wait_until(lambda: window_title() == "Editing - Reelvane", timeout=60), window_title())
        self.assertTrue(wait_until(lambda: not os.path.exists(unsaved_mark)), os.listdir(cache))
        with open(os.path.join(cache, "project.json"), encoding="utf-8") as record:
            session_record = json.load(record)
        written = json.loads(self.saved_file(target))
        self.assertEqual(written, session_record)
        self.assertGreater(written["modified_at"], json.loads(saved_bytes)["modified_at"])

        self.assertEqual(self.edit_files(self.saved_state(cache, target)), edits_before_save)

        # A caption word changed and the application quit at once: the word marks the project changed, and "Save"
        # stores and saves it before the window goes, though the editor's own write would have come only after the
        # window had gone.
        application = application_pid(driver)
        click_text(driver, "div[@data-testid='caption-words']//button", "stay")
        self.replace_text("input[aria-label='Caption word']", "linger\ue007")
        self.assertTrue(wait_until(lambda: window_title() == "\u25cf Editing - Reelvane"), window_title())
        press_keys("ctrl+q")
        self.wait_text("Editing has unsaved changes.")
        click_text(driver, "button", "Save")
        self.assertTrue(wait_until(lambda: is_gone(application), timeout=600), "the application did not end")
        self.assertIn("linger", [word["word"] for word in self.stored(cache, "captions")["words"]])
        self.assertEqual(self.edit_files(self.saved_state(cache, target)), self.edit_files(cache))
        self.assertFalse(os.path.exists(unsaved_mark))

    def test_edits_auto_saved_then_given_up_with_dont_save_leave_the_saved_file_as_it_was(self):
        target, cache, saved_bytes = self.edit_clip_2_of_a_saved_project("a-good-password-3")
        driver = self.driver
        # A caption word too, which marks the project changed as any edit does.
        click_text(driver, "div[@data-testid='caption-words']//button", "stay")
        self.replace_text("input[aria-label='Caption word']", "howdy\ue007")
        self.assertTrue(
            wait_until(lambda: "howdy" in [word["word"] for word in self.stored(cache, "captions")["words"]]),
            self.stored(cache, "captions"),
        )
        press_keys("ctrl+w")
        self.wait_text("Editing has unsaved changes.")
        click_text(driver, "button", "Don't save")
        wait_for(driver, "[data-testid=home-screen]")
        self.assertEqual(self.saved_file(target), saved_bytes)
        self.assertFalse(os.path.exists(os.path.join(cache, ".unsaved")))
        # Every edit of clip 2 is given up: its files are the project's as it was last saved.
        self.assertEqual(self.edit_files(cache), self.as_saved)

        # Opened again, it shows what was saved, clean; a headline typed and given up on quitting goes the same way.
        self.open_clip_2_from_the_recent_list()
        self.wait_shown("clip 2's saved trim", READOUT, "In 0:04 \u00b7 Out 0:11 \u00b7 7.0s")
        saved_bytes = self.saved_file(target)  # the open notes when the project was opened
        self.assertIn("stay", self.words_shown())
        self.assertEqual(window_title(), "Editing - Reelvane")
        self.wait_shown(
            "clip 2's controls taking input",
            "var p = document.querySelector('[data-testid=clip-controls]'); return Boolean(p) && !p.disabled",
            True,
        )
        click(driver, HEADLINE_SWITCH)
        self.replace_text("input[aria-label='Headline text']", "BIG NEWS")
        self.assertTrue(
            wait_until(lambda: (self.stored(cache, "headlines") or {}).get("text") == "BIG NEWS", timeout=30),
            self.stored(cache, "headlines"),
        )
        application = application_pid(driver)
        press_keys("ctrl+q")
        self.wait_text("Editing has unsaved changes.")
        click_text(driver, "button", "Don't save")
        self.assertTrue(wait_until(lambda: is_gone(application), timeout=600), "the application did not end")
        self.assertEqual(self.saved_file(target), saved_bytes)
        self.assertEqual(self.edit_files(cache), self.as_saved)

    def pressed(self, label):
        """Whether the button whose text is `label` shows as chosen."""
        return self.run_js(
            "var b = [...document.querySelectorAll('button')].find(b => b.innerText.trim() === arguments[0]); "
            "return b ? b.getAttribute('aria-pressed') : null",
            label,
        )

    def rename_shown_clip(self, title):
        click(self.driver, "button.editor-title")
        self.replace_text("input[aria-label='Clip title']", title + "\ue007")
        self.wait_shown(
            "the clip's title", "return document.querySelector('button.editor-title').innerText.trim()", title
        )

    def test_a_clips_title_reframe_mode_and_caption_style_are_saved_and_save_as_parts_the_copies(self):
        # Save As answers its save dialog with a path of the test's own.
        self.driver.close()
        driver = self.open_window(window_driver.dialogs_start_in_a_folder(self.env))
        sign_up(driver, self.services, EMAIL, "a-good-password-6")
        target, cache = self.rendered_project()
        mark_onboarded(driver, self.services, EMAIL)
        wait_for(driver, ".recent-card")
        click(driver, ".recent-card")
        wait_for(driver, "[data-testid=clip-editor]")
        self.wait_shown("clip 1's controls taking input", CONTROLS_LIVE, True)
        self.assertEqual(self.pressed("Karaoke"), "true")

        # Clip 1 renamed with the pencil, set to the full frame and to Popline: each marks the project changed.
        self.rename_shown_clip("Renamed talk")
        self.assertTrue(wait_until(lambda: window_title() == "\u25cf Editing - Reelvane"), window_title())
        click_text(driver, "button", "Full frame")
        click_text(driver, "button", "Popline")
        self.assertTrue(wait_until(lambda: self.pressed("Popline") == "true"), self.pressed("Popline"))
        settings = os.path.join(cache, "settings", "clip_1.json")

        def kept():
            try:
                with open(settings, encoding="utf-8") as handle:
                    stored = json.load(handle)
                with open(os.path.join(cache, "captions", "clip_1.json"), encoding="utf-8") as handle:
                    style = json.load(handle)["style_preset"]
            except (OSError, ValueError):
                return None
            return (stored.get("title"), stored.get("reframe_mode"), style)

        self.assertTrue(wait_until(lambda: kept() == ("Renamed talk", "full", "popline"), timeout=30), repr(kept()))
        press_keys("ctrl+s")
        self.assertTrue(wait_until(lambda: window_title() == "Editing - Reelvane", timeout=60), window_title())

        # Quit, clean: no question. The next start shows the three as set, and the project clean.
        application = application_pid(driver)
        press_keys("ctrl+q")
        self.assertTrue(wait_until(lambda: is_gone(application), timeout=600), "the application did not end")
        driver.close()
        driver = self.driver = Driver(window_driver.dialogs_start_in_a_folder(self.env))
        self.addCleanup(driver.close)
        driver.wait_for_interface()
        wait_for(driver, "[data-testid=clip-editor]")
        self.wait_shown("clip 1's controls taking input", CONTROLS_LIVE, True)
        self.wait_shown(
            "clip 1's title", "return document.querySelector('button.editor-title').innerText.trim()", "Renamed talk"
        )
        self.assertEqual(self.pressed("Full frame"), "true")
        self.assertEqual(self.pressed("Popline"), "true")
        self.assertEqual(self.pressed("Karaoke"), "false")
        self.assertTrue(wait_until(lambda: window_title() == "Editing - Reelvane", timeout=60), window_title())
        self.shot("kept-settings")

        # Saved as a copy, whose clip is renamed and saved: the original, opened again, is as it was saved.
        copy = os.path.join(self.root, "Editing copy.reelvane")
        before = window_driver.visible_windows()
        press_keys("ctrl+shift+s")
        window_driver.answer_file_dialog(before, copy, save=True)
        self.assertTrue(wait_until(lambda: window_title() == "Editing copy - Reelvane", timeout=60), window_title())
        self.wait_shown("the copy's controls taking input", CONTROLS_LIVE, True)
        self.rename_shown_clip("Only in the copy")
        self.assertTrue(wait_until(lambda: window_title() == "\u25cf Editing copy - Reelvane"), window_title())
        press_keys("ctrl+s")
        self.assertTrue(wait_until(lambda: window_title() == "Editing copy - Reelvane", timeout=60), window_title())
        press_keys("ctrl+w")
        wait_for(driver, "[data-testid=home-screen]")
        # The original's card, among the copy's: marked so that a click can be aimed at it.
        self.assertTrue(
            wait_until(
                lambda: self.run_js(
                    "var c = [...document.querySelectorAll('.recent-card')].find("
                    "c => c.querySelector('.recent-name').textContent === 'Editing'); "
                    "if (c) c.setAttribute('data-original', ''); return Boolean(c)"
                )
            )
        )
        click(driver, ".recent-card[data-original]")
        wait_for(driver, "[data-testid=clip-editor]")
        self.assertTrue(wait_until(lambda: window_title() == "Editing - Reelvane", timeout=60), window_title())
        self.wait_shown(
            "the original's title",
            "return document.querySelector('button.editor-title').innerText.trim()",
            "Renamed talk",
        )
        self.assertEqual(self.pressed("Popline"), "true")
        with open(settings, encoding="utf-8") as handle:
            self.assertEqual(json.load(handle)["title"], "Renamed talk")

    def centre_on_screen(self, css):
        """The screen position of the centre of the first element matching `css`."""
        centre = self.run_js(
            "var r = document.querySelector(arguments[0]).getBoundingClientRect(); "
            "return [r.x + r.width / 2, r.y + r.height / 2];",
            css,
        )
        view = self.driver.call("shell:window.inner_position")  # the web view's top left corner on the screen
        return [str(round(view["x"] + centre[0])), str(round(view["y"] + centre[1]))]

    @staticmethod
    def area(window):
        """The size of an X window in pixels; 0 once it has gone."""
        width, height = window_size(window)
        return width * height

    def test_a_chain_of_input_made_while_the_page_was_held_leaves_the_clip_it_brought_untouched(self):
        driver = self.driver
        sign_up(driver, self.services, EMAIL, "a-good-password-4")
        target, cache = self.rendered_project()
        mark_onboarded(driver, self.services, EMAIL)
        wait_for(driver, ".recent-card")
        click(driver, ".recent-card")
        wait_for(driver, "[data-testid=clip-editor]")
        self.wait_shown("clip 1's controls taking input", CONTROLS_LIVE, True)
        # The display stamps its input with the page's clock: each press and key is known by when it was made.
        self.assertIs(driver.call("shell:window.input_times_on_page_clock"), True)
        # Clip 2's edit files, not the copy of them kept as the project was last saved.
        clip_2 = {
            path: digest
            for path, digest in settled_digests(cache).items()
            if os.path.basename(path) == "clip_2.json" and not path.startswith("saved-state/")
        }
        self.assertEqual(sorted(clip_2), ["captions/clip_2.json"])
        # Where clip 2's number, its headline switch, its trim buttons, its title's pencil and Export this clip stand
        # (the same for every clip: the two titles are about as long).
        aims = (CLIP_2_NUMBER, HEADLINE_SWITCH, SET_IN, SET_OUT, TITLE, EXPORT_ONE)
        places = {css: self.centre_on_screen(css) for css in aims}
        self.assertEqual(self.run_js(TITLE_SHOWN), "Strong start")
        self.assertEqual(
            [
                self.run_js("return document.querySelector(arguments[0]).innerText", css).split()[1:3]
                for css in (SET_IN, SET_OUT)
            ],
            [["Set", "In"], ["Set", "Out"]],
        )
        self.run_js(
            "window.inputSeen = []; ['pointerup', 'keyup'].forEach(function (kind) { window.addEventListener(kind, "
            "function () { window.inputSeen.push(kind); }, true); });"
        )
        subprocess.run(["xdotool", "windowfocus", "--sync", main_window()], check=True, timeout=60)

        # The page's process held while the person clicks clip 2's number and, in the same breath, its headline
        # switch, Set In, Set Out and the pencil of its title, types a word, clicks Export this clip, then presses the
        # I and O keys: all of it waits in the queues, made before clip 2 was on the screen, and reaches the page once
        # it runs again, after clip 2's controls may have come on.
        pages = window_driver.web_view_processes(application_pid(driver))
        self.assertTrue(pages)
        windows = visible_windows()
        chain = ["xdotool"]
        for css in aims:
            chain += ["mousemove", "--sync", *places[css], "click", "1"]
            if css == TITLE:
                chain += ["key", "z", "a", "p"]  # a word typed after the pencil
        chain += ["key", "i", "key", "o"]
        try:
            for page in pages:
                os.kill(page, signal.SIGSTOP)
            self.assertTrue(wait_until(lambda: all(held(page) for page in pages)), "the page's process was not held")
            subprocess.run(chain, check=True, timeout=60)
        finally:
            for page in pages:
                os.kill(page, signal.SIGCONT)

        # Once the page has taken every press and key of the chain: clip 2 is shown, its controls are on, and none of
        # the chain acted on it.
        self.assertTrue(
            wait_until(
                lambda: sorted(self.run_js("return window.inputSeen")) == ["keyup"] * 5 + ["pointerup"] * 6,
                timeout=120,
            ),
            self.run_js("return window.inputSeen"),
        )
        self.wait_shown(
            "the shown clip", "return document.querySelector('.editor-top [aria-current=true]').innerText", "2"
        )
        self.wait_shown("clip 2's controls taking input", CONTROLS_LIVE, True)
        self.assertEqual(self.run_js(READOUT), "In 0:04 \u00b7 Out 0:11 \u00b7 7.0s")
        self.assertEqual(
            self.run_js("return document.querySelector(arguments[0]).getAttribute('aria-checked')", HEADLINE_SWITCH),
            "false",
        )
        # Its title as it was, with no field open to type into, and no save dialog asked for: Export this clip shows
        # from its click until the dialog answers that it waits for one.
        self.assertEqual(self.run_js(TITLE_SHOWN), "Clean ending")
        self.assertIsNone(self.run_js("return document.querySelector(\"input[aria-label='Clip title']\")"))
        self.assertIsNone(
            self.run_js("return document.querySelector(arguments[0]).getAttribute('aria-busy')", EXPORT_ONE)
        )
        self.assertEqual(
            [window for window in visible_windows() - windows if self.area(window) >= FILE_DIALOG_AREA], []
        )
        self.assertIsNone(self.stored(cache, "settings"))

        # A press made now acts: the headline goes on and is stored; clip 2's other files are as they were.
        click_with_the_pointer(driver, HEADLINE_SWITCH)
        self.assertTrue(
            wait_until(lambda: (self.stored(cache, "headlines") or {}).get("enabled") is True, timeout=30),
            self.stored(cache, "headlines"),
        )
        after = settled_digests(cache)
        self.assertEqual({path: after.get(path) for path in clip_2}, clip_2)
        self.assertIsNone(self.stored(cache, "trims"))
        # And a key made now: the out-point at the playhead.
        press_keys("o")
        self.wait_shown("the trimmed clip", READOUT, "In 0:04 \u00b7 Out 0:04 \u00b7 0.5s (trimmed)")
        # The pencil renames clip 2, and Export this clip exports it.
        self.rename_shown_clip("Clean close")
        self.assertTrue(
            wait_until(lambda: (self.stored(cache, "settings") or {}).get("title") == "Clean close", timeout=30),
            self.stored(cache, "settings"),
        )
        output = os.path.join(self.root, "clip-2.mp4")
        windows = visible_windows()
        click_with_the_pointer(driver, EXPORT_ONE)
        answer_file_dialog(windows, output, save=True)
        self.assertTrue(
            wait_until(lambda: os.path.isfile(output) and "Exporting..." not in self.text(), timeout=600),
            os.listdir(self.root),
        )


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_clip_editor_test.py <path to reelvane>")
    unittest.main(verbosity=2)
