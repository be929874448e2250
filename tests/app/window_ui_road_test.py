"""The whole product as a user drives it, in the real application window under Xvfb (WebKitWebDriver), by clicks
and key presses only: sign up against the local sign-in stand-ins, go through onboarding's API key path (the key
lands in the real Secret Service of a private D-Bus session), create a project, import a spoken video through the
real file dialog, choose a caption style, process it with the stand-in speech engine and the fake provider, open
clip 1 in the editor, trim it, change a caption word and the headline, export it with captions through the real
save dialog, connect YouTube in Settings against the fake YouTube server (its consent page answered by the
stand-in browser of tests/fakes/browser) and post the clip with the editor's post button.

Checked: the exported file (1080x1920, the trimmed length, captions and headline in the picture at the edited
word's moment, against the clean preview), the edited word and the headline in the clip's stored files, and the
bytes the fake YouTube server received (the exported file itself, under the headline as its title), and that no
file of the run holds the provider key or the YouTube tokens (they live in the Secret Service).

The native file dialogs are answered with key presses (xdotool). REELVANE_WINDOW_SHOTS=<folder> saves a
screenshot of every page.

Usage: window_ui_road_test.py <path to reelvane>   (run it under xvfb.sh and secret_service.sh keyring)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
FAKES = os.path.join(ROOT, "tests", "fakes")
sys.path[:0] = [os.path.join(ROOT, "tests", "support"), FAKES, HERE]
import window_driver  # the shared real-window driver
from fake_llm_providers import FakeProviders, Reply
from fake_youtube import endpoint_environment
from standins import Standins
from window_steps import (
    WindowSteps,
    click,
    click_text,
    import_through_the_file_dialog,
    keep_the_models_on_the_system_drive,
    one_clip_answer,
    set_up_computer,
    sign_up,
    stand_in_speech_model,
    type_into,
    wait_for,
)
from window_driver import Driver, answer_file_dialog, visible_windows, wait_until
from media_kit import TALK, differing_pixels, frame, make_spoken_video, probe

EMAIL = "road.person@example.com"
PASSWORD = "a-good-password-1"
KEY = "sk-proj-ui-road-0123456789abcdef"
CLIP = {"start": 12.0, "end": 21.0}  # the one clip the fake provider answers with
EDITED_WORD = "REELVANE"
HEADLINE = "Cut a talk"
KEYS = {"ArrowRight": "\ue014", "ArrowLeft": "\ue012", "Enter": "\ue007", "Control": "\ue009"}


# Review's clip controls on and taking input.
CONTROLS_LIVE = "var p = document.querySelector('[data-testid=clip-controls]'); return Boolean(p) && !p.disabled"
# Answers once the page has drawn two frames.
TWO_FRAMES = (
    "var done = arguments[arguments.length - 1]; "
    "requestAnimationFrame(function () { requestAnimationFrame(function () { done(true); }); });"
)


class FakeYoutube:
    """tests/fakes/fake_youtube.py serving on a free port, recording into `record`."""

    def __init__(self, record):
        self.record = record
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(FAKES, "fake_youtube.py"), "serve", "--port", "0", "--record", record],
            stdout=subprocess.PIPE,
            text=True,
        )
        line = self.process.stdout.readline().strip()
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError("the fake YouTube server did not start: %r" % line)
        self.base = line[len("listening on ") :]

    def requests(self):
        path = os.path.join(self.record, "requests.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as handle:
            return [json.loads(line) for line in handle if line.strip()]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()


class UiRoadWindowTest(WindowSteps, unittest.TestCase):
    SHOTS_PREFIX = "road-"

    @classmethod
    def setUpClass(cls):
        window_driver.require_tools("espeak-ng", "ffmpeg", "ffprobe", "WebKitWebDriver", "xdotool")
        cls.root = tempfile.mkdtemp(prefix="reelvane-ui-road-")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.services = Standins(cls.root).start()
        cls.addClassCleanup(cls.services.stop)
        cls.fake = FakeProviders()
        cls.fake.start()
        cls.addClassCleanup(cls.fake.stop)
        cls.youtube = FakeYoutube(os.path.join(cls.root, "youtube"))
        cls.addClassCleanup(cls.youtube.stop)
        env = window_driver.private_session_env(os.path.join(cls.root, "s"))
        env = window_driver.dialogs_start_in_a_folder(set_up_computer(cls.services.env(env)))
        env.update(cls.fake.environment())
        # Google's consent and token pages and the YouTube API on the fake (the e-mail sign-in needs neither).
        env.update(endpoint_environment(cls.youtube.base))
        # The stand-in speech engine, and the stand-in browser that answers the consent page.
        env["PYTHONPATH"] = FAKES
        env["PATH"] = os.pathsep.join(
            [os.path.join(FAKES, "browser"), os.path.join(FAKES, "bin"), env.get("PATH", "/usr/bin:/bin")]
        )
        stand_in_speech_model(env, {"words_every": 0.4, "word_texts": TALK.split()})
        cls.env = env
        cls.video = make_spoken_video(cls.root)
        cls.exports = os.path.join(cls.root, "exports")
        os.makedirs(cls.exports)
        cls.driver = Driver(env)
        cls.addClassCleanup(cls.driver.close)
        cls.driver.wait_for_interface()

    def press(self, *keys):
        """Presses the keys together (the first ones held), as a person would."""
        values = [KEYS.get(key, key) for key in keys]
        actions = [{"type": "keyDown", "value": v} for v in values] + [
            {"type": "keyUp", "value": v} for v in reversed(values)
        ]
        self.driver.session_request(
            "POST", "/actions", {"actions": [{"type": "key", "id": "keys", "actions": actions}]}
        )

    def drag(self, handle, bar, fraction):
        """Drags `handle` with the mouse to `fraction` of the width of `bar`."""
        target = self.driver.session_request("GET", "/element/%s/rect" % wait_for(self.driver, bar))
        element = {"element-6066-11e4-a52e-4f735466cecf": wait_for(self.driver, handle)}
        x, y = target["x"] + target["width"] * fraction, target["y"] + target["height"] / 2
        self.driver.session_request(
            "POST",
            "/actions",
            {
                "actions": [
                    {
                        "type": "pointer",
                        "id": "mouse",
                        "parameters": {"pointerType": "mouse"},
                        "actions": [
                            {"type": "pointerMove", "origin": element, "x": 0, "y": 0},
                            {"type": "pointerDown", "button": 0},
                            {"type": "pointerMove", "origin": "viewport", "x": int(x), "y": int(y), "duration": 200},
                            {"type": "pointerUp", "button": 0},
                        ],
                    }
                ]
            },
        )

    def replace_text(self, css, text):
        """Clicks into the field, selects its text with Ctrl+A and types `text` over it."""
        click(self.driver, css)
        self.press("Control", "a")
        type_into(self.driver, css, text)

    def test_a_long_video_becomes_a_posted_clip_through_the_pages(self):
        self.sign_up_and_onboard()
        self.import_and_process()
        captions_file, at = self.edit_clip_one()
        output = self.export_clip_one()
        self.check_export(output, captions_file, at)
        self.post_clip_one(output)

    def sign_up_and_onboard(self):
        driver = self.driver
        # Sign up, then onboarding's API path with the fake provider's key (kept in the real Secret Service).
        sign_up(driver, self.services, EMAIL, PASSWORD)
        wait_for(driver, "[data-testid=onboarding]")
        wait_for(driver, "[data-testid=step-specs]", timeout=120)
        self.shot("onboarding")
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=step-storage]")
        keep_the_models_on_the_system_drive(driver)
        wait_for(driver, "[data-testid=step-whisper-intro]")
        self.wait_text("Transcription engine is ready", timeout=120)
        click(driver, "[data-testid=step-whisper-intro] .btn-primary")
        wait_for(driver, "[data-testid=step-ai-setup]")
        click(driver, "[data-testid=step-ai-setup] .onb-choice:nth-child(2)")  # "Use your own API key"
        click(driver, ".check-row input[type=checkbox]")  # the API key disclaimer, read and acknowledged
        click_text(driver, "button", "I understand, continue")
        click_text(driver, "button", "OpenAI")
        type_into(driver, "input[placeholder='Paste your OpenAI API key']", KEY)
        self.shot("onboarding-key")
        click_text(driver, "button", "Continue with OpenAI")
        wait_for(driver, "[data-testid=home-screen]", timeout=120)
        # The discovery survey greets a new user: skipped.
        self.wait_text("Where did you hear about Reelvane?")
        click_text(driver, "button", "Skip")
        self.wait_text("Where did you hear about Reelvane?", gone=True)
        self.shot("home")

    def import_and_process(self):
        driver = self.driver
        # A new project; the spoken video through the file dialog.
        click_text(driver, "button", "New Project")
        import_through_the_file_dialog(driver, self.video)
        self.wait_text("Long talk é.mp4", timeout=120)
        self.shot("import")
        click_text(driver, "button", "Continue")

        # Style: karaoke captions, then processing with the fake provider's one clip.
        wait_for(driver, "[data-testid=style-select]")
        click(driver, "[data-style=karaoke]")
        self.shot("style")
        self.fake.script("openai", [Reply(answer=one_clip_answer(CLIP))])
        click_text(driver, "button", "Start processing")
        wait_for(driver, "[data-testid=processing-page]")
        self.shot("processing")
        wait_for(driver, "[data-testid=processing-complete]", timeout=600)
        self.shot("processing-complete")
        click_text(driver, "button", "Review clips")

    def edit_clip_one(self):
        """Trims clip 1 by keys, edits one of its caption words and turns a boxed headline on. Returns the clip's
        caption file and the edited word's position."""
        driver = self.driver
        wait_for(driver, "[data-testid=clip-editor]")
        wait_for(driver, "[data-testid=caption-words] .caption-word")
        # The project's folder (among the run's private folders) holds clip 1's stored captions.
        captions_file = wait_until(
            lambda: next(
                (
                    os.path.join(folder, name)
                    for folder, _, names in os.walk(self.root)
                    for name in names
                    if os.path.basename(folder) == "captions"
                    and name == "clip_1.json"
                    and "saved-state" not in folder.split(os.sep)
                ),
                None,
            ),
            timeout=30,
        )
        self.assertTrue(captions_file, "no caption file of clip 1 under %s" % self.root)
        with open(captions_file, encoding="utf-8") as handle:
            words = json.load(handle)["words"]
        # The trim handles show once the clip's own trim is read; the keys set no point before that.
        wait_for(driver, "[data-testid=trim-in]")
        # A key counts only once the clip's controls are on screen and live (one made before does nothing): they are
        # live, and a frame drawn after that has reached the screen.
        self.assertTrue(wait_until(lambda: driver.run(CONTROLS_LIVE) is True, timeout=60), "the controls stayed off")
        driver.session_request("POST", "/execute/async", {"script": TWO_FRAMES, "args": []})
        for key in ("ArrowRight", "i"):  # five seconds on, then the in point there
            self.press(key)
        self.wait_text("(trimmed)", timeout=30)
        # The out point dragged to three quarters of the clip: a short export.
        self.drag("[data-testid=trim-out]", "[data-testid=trim-bar]", 0.75)
        self.assertTrue(wait_until(lambda: "Out 0:22" not in self.text(), timeout=30), self.text())
        # A word spoken inside the trim, unique in the clip.
        texts = [word["word"].strip() for word in words]
        at = next(
            index
            for index, word in enumerate(words)
            if 5.6 <= word["start"] <= 7.5 and texts[index].isalpha() and texts.count(texts[index]) == 1
        )
        click_text(driver, "div[@data-testid='caption-words']//button", texts[at])
        self.shot("caption-word")
        self.replace_text("input[aria-label='Caption word']", EDITED_WORD + KEYS["Enter"])
        self.wait_text(EDITED_WORD, timeout=30)
        # The paused player's caption overlay draws the edited captions at the playhead (the in point), not at 0.
        overlay = wait_for(driver, "[data-testid=caption-overlay] iframe")
        driver.session_request("POST", "/frame", {"id": {"element-6066-11e4-a52e-4f735466cecf": overlay}})
        try:
            shown = wait_until(
                lambda: abs(
                    (
                        driver.run(
                            "var tl = window.__timelines && window.__timelines.main;" "return tl ? tl.time() : -1;"
                        )
                        or 0
                    )
                    - 5.0
                )
                < 0.05,
                timeout=30,
            )
            drawn = driver.run("return window.__timelines.main.time()")
        finally:
            driver.session_request("POST", "/frame/parent", {})
        self.assertTrue(shown, "the overlay shows the captions at %r s" % drawn)
        switch = "button[role=switch][aria-label=Headline]"
        click(driver, switch)
        # The switch itself says it is on before its fields are looked for: a click that went elsewhere fails here.
        self.assertTrue(
            wait_until(
                lambda: driver.run(
                    "return document.querySelector(arguments[0])" ".getAttribute('aria-checked')", switch
                )
                == "true"
            ),
            "the Headline switch is still off after the click",
        )
        self.replace_text("input[aria-label='Headline text']", HEADLINE)
        click_text(driver, "button", "Boxed")
        self.shot("editor")
        return captions_file, at

    def export_clip_one(self):
        output = os.path.join(self.exports, "01_road.mp4")
        before = visible_windows()
        click_text(self.driver, "button", "Export this clip")
        answer_file_dialog(before, output, save=True)
        self.wait_text("Exporting...", timeout=30)
        self.shot("exporting")
        self.wait_text("Exporting...", timeout=600, gone=True)
        self.assertTrue(os.path.isfile(output), os.listdir(self.exports))
        # The first export asks again where the user heard of the application (skipped once at sign-up).
        self.wait_text("Where did you hear about Reelvane?")
        self.shot("exported")
        click_text(self.driver, "button", "Skip")
        self.wait_text("Where did you hear about Reelvane?", gone=True)
        return output

    def check_export(self, output, captions_file, at):
        cache = os.path.dirname(os.path.dirname(captions_file))
        with open(captions_file, encoding="utf-8") as handle:
            stored = json.load(handle)
        self.assertEqual(stored["words"][at]["word"].strip(), EDITED_WORD)
        with open(os.path.join(cache, "headlines", "clip_1.json"), encoding="utf-8") as handle:
            headline = json.load(handle)
        self.assertEqual((headline["enabled"], headline["text"], headline["style"]), (True, HEADLINE, "boxed"))
        with open(os.path.join(cache, "trims", "clip_1.json"), encoding="utf-8") as handle:
            trim = json.load(handle)
        self.assertEqual(trim["start_offset"], 5.0)

        info = probe(output)
        streams = {s["codec_type"]: s for s in info["streams"]}
        self.assertEqual((streams["video"]["width"], streams["video"]["height"]), (1080, 1920))
        previews = [
            name
            for name in os.listdir(os.path.join(cache, "clips"))
            if name.startswith("clip_1_") and name.endswith(".mp4")
        ]
        self.assertEqual(len(previews), 1, previews)
        preview = os.path.join(cache, "clips", previews[0])
        length = float(probe(preview)["format"]["duration"])
        self.assertAlmostEqual(
            float(info["format"]["duration"]), length - trim["start_offset"] - trim["end_offset"], delta=0.3
        )
        # At the edited word's moment the export differs from the clean preview in the caption band and in the
        # headline's box.
        word = stored["words"][at]
        moment = (word["start"] + word["end"]) / 2
        exported = frame(output, moment - trim["start_offset"])
        clean = frame(preview, moment)
        self.assertGreater(differing_pixels(exported, clean, 1000, 1800), 500)  # the captions' band
        self.assertGreater(differing_pixels(exported, clean, 120, 330), 500)  # the headline's box

    def post_clip_one(self, output):
        driver = self.driver
        post = "button[aria-label='Post this clip to YouTube']"
        # Not connected yet: the post dialog sends the user to Settings, where Social accounts connects YouTube.
        click(driver, post)
        self.wait_text("YouTube isn't connected yet.")
        self.shot("post-not-connected")
        click_text(driver, "button", "Open Settings")
        wait_for(driver, "[data-testid=settings-panel]")
        click_text(driver, "button", "Social accounts")
        wait_for(driver, "[data-testid=social-section]")
        self.wait_text("Not connected")
        click_text(driver, "section[@data-testid='social-section']//button", "Connect")
        self.wait_text("Connected as Fake Channel", timeout=120)
        self.shot("settings-connected")
        click(driver, "button.settings-back")
        wait_for(driver, "[data-testid=clip-editor]")

        click(driver, post)
        click_text(driver, "button", "Post to YouTube", timeout=60)
        self.shot("posting")
        self.wait_text("Posted to YouTube", timeout=300)
        self.shot("posted")

        uploads = [entry for entry in self.youtube.requests() if entry["method"] == "PUT"]
        self.assertEqual(len(uploads), 1, uploads)
        received = os.path.join(self.youtube.record, "uploads", uploads[0]["path"].rsplit("/", 1)[1] + ".bin")
        with open(received, "rb") as got, open(output, "rb") as exported:
            self.assertTrue(got.read() == exported.read(), "the upload is not the exported file")
        self.assertEqual(uploads[0]["body_bytes"], os.path.getsize(output))
        started = [
            entry
            for entry in self.youtube.requests()
            if entry["method"] == "POST" and entry["path"] == "/upload/youtube/v3/videos"
        ]
        self.assertEqual(len(started), 1, started)
        self.assertEqual(json.loads(started[0]["body"])["snippet"]["title"], HEADLINE)
        # The provider key and the YouTube tokens went to the Secret Service: no file of the run's folders holds one.
        secrets = (KEY.encode(), b"fake-refresh-token", b"fake-access-token")
        for folder, _, names in os.walk(os.path.join(self.root, "s")):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and os.path.getsize(path) < (8 << 20):
                    with open(path, "rb") as handle:
                        content = handle.read()
                    self.assertFalse([s for s in secrets if s in content], path)


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_ui_road_test.py <path to reelvane>")
    unittest.main(verbosity=2)
