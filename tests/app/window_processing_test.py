"""Processing through the real interface, in the real application window under Xvfb (WebKitWebDriver), by clicks
only: signed in against the local stand-ins, a spoken video of about a minute (espeak-ng + ffmpeg, made here) is
imported through the real file dialog, a caption style chosen, and "Start processing" runs the whole pipeline
with the stand-in speech engine and the stand-in language-model engine behind the real local AI server: the
page ends on "1 clip ready" and "Review clips" opens the editor on the clip, whose player plays it with the caption
overlay following and holding where it was paused. A second run of the same source is
stopped in its middle (while the local AI server and the clip finder work): the page goes back to Style and no
worker process of the application's is left (every process that carries this run's private folders in its
environment, the application's own and its web engine's aside, is looked up in /proc).

Usage: window_processing_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "support"), os.path.join(ROOT, "tests", "fakes"), HERE]
import window_driver  # the shared real-window driver
from standins import Standins
from window_steps import (
    WindowSteps,
    click,
    click_text,
    import_through_the_file_dialog,
    mark_onboarded,
    set_up_computer,
    sign_up,
    use_stand_in_engines,
    wait_for,
)
from window_driver import Driver, save_screenshot, wait_until
from media_kit import TALK, make_spoken_video

EMAIL = "processing.person@example.com"
# The one clip the language-model stand-in answers with, streamed in pieces.
ANSWER = json.dumps(
    [
        {
            "title": "How we cut a talk",
            "hook": "Today I want to show you how we cut a talk into clips",
            "post_caption": "From a long talk to a short clip. #editing",
            "content_type": "story",
            "segments": [{"start": 12.0, "end": 21.0, "reason": "opens the idea"}],
        }
    ]
)


def process_table():
    """pid -> (executable, command line, environment) of every process this test may read."""
    table = {}
    for process in window_driver.live_processes():
        environ = window_driver.process_environment(process.pid)
        executable = window_driver.process_executable(process.pid)
        if environ is not None and executable is not None:
            table[process.pid] = (executable, " ".join(process.argv).strip(), environ)
    return table


class ProcessingWindowTest(WindowSteps, unittest.TestCase):
    def setUp(self):
        window_driver.require_tools("espeak-ng", "ffmpeg", "WebKitWebDriver", "xdotool")
        self.root = tempfile.mkdtemp(prefix="reelvane-processing-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.services = Standins(self.root).start()
        self.addCleanup(self.services.stop)
        env = window_driver.private_session_env(os.path.join(self.root, "session"))
        env.pop("REELVANE_LOCAL_API_BASE", None)
        env = window_driver.dialogs_start_in_a_folder(set_up_computer(self.services.env(env)))
        # The stand-in engines (speech, language model) and a local AI port of this run's own.
        self.speech_script, self.llm_script = use_stand_in_engines(env, self.root)
        self.engines(speech={}, llm={})
        self.env = env
        # The marker by which this run's processes are told from every other process of the machine.
        self.marker = ("TMPDIR=" + env["TMPDIR"]).encode()
        self.video = make_spoken_video(self.root)
        self.driver = Driver(env)
        self.addCleanup(self.driver.close)
        self.driver.wait_for_interface()

    def engines(self, speech, llm):
        with open(self.speech_script, "w") as out:
            json.dump(dict({"words_every": 0.4, "word_texts": TALK.split()}, **speech), out)
        with open(self.llm_script, "w") as out:
            json.dump(dict({"chunks": [ANSWER[i : i + 40] for i in range(0, len(ANSWER), 40)]}, **llm), out)

    def workers(self):
        """This run's processes other than the application, its web engine and the driver: "pid command" lines.
        (The job holders carry an empty environment, without the run's mark.)"""
        application = os.path.realpath(window_driver.EXECUTABLE)
        found = []
        for pid, (executable, command, environ) in process_table().items():
            if self.marker not in environ or executable == application or pid == self.driver.process.pid:
                continue
            if "webkit" in executable.lower() or os.path.basename(executable) in ("bwrap", "xdg-dbus-proxy"):
                continue
            found.append("%d %s" % (pid, command))
        return sorted(found)

    def play_and_pause(self):
        """Plays the shown clip for a while and pauses it; returns what went wrong (nothing when all was well)."""
        driver, video = self.driver, "[data-testid=clip-editor] video"
        at = "return document.querySelector(arguments[0]).currentTime"
        overlay = wait_for(driver, "[data-testid=caption-overlay] iframe")

        def overlay_time():
            driver.session_request("POST", "/frame", {"id": {"element-6066-11e4-a52e-4f735466cecf": overlay}})
            try:
                return driver.run("var tl = window.__timelines && window.__timelines.main; return tl ? tl.time() : -1;")
            finally:
                driver.session_request("POST", "/frame/parent", {})

        faults = []
        start, drawn = self.driver.run(at, video), overlay_time()
        click(driver, "button[aria-label='Play (Space)']")
        if not wait_until(lambda: driver.run(at, video) > start + 1.0, timeout=60):
            faults.append("the player stayed at %r s after Play (from %r s)" % (driver.run(at, video), start))
        if not wait_until(lambda: overlay_time() > drawn + 1.0, timeout=60):
            faults.append("the overlay stayed at %r s while the clip played (from %r s)" % (overlay_time(), drawn))
        click(driver, "button[aria-label='Pause']")
        if not wait_until(lambda: driver.run("return document.querySelector(arguments[0]).paused", video), timeout=60):
            faults.append("the player did not pause")
        if not wait_until(lambda: abs(overlay_time() - driver.run(at, video)) < 0.05, timeout=60):
            faults.append("paused at %r s, the overlay shows %r s" % (driver.run(at, video), overlay_time()))
        return faults

    def start_processing(self):
        wait_for(self.driver, "[data-testid=style-select]")
        click(self.driver, "[data-style=karaoke]")
        click_text(self.driver, "button", "Start processing")
        wait_for(self.driver, "[data-testid=processing-page]")

    def test_a_spoken_video_is_processed_into_clips_and_a_stopped_run_leaves_no_worker(self):
        driver = self.driver
        sign_up(driver, self.services, EMAIL, "a-good-password-1")
        mark_onboarded(driver, self.services, EMAIL)
        # The start-up checks' workers have ended: from here on, any worker is the pipeline's.
        self.assertTrue(wait_until(lambda: not self.workers(), timeout=60), self.workers())

        # Import through the file dialog, Style, then the whole pipeline.
        click_text(driver, "button", "New Project")
        import_through_the_file_dialog(driver, self.video)
        self.wait_text("Long talk é.mp4", timeout=120)
        click_text(driver, "button", "Continue")
        self.start_processing()
        save_screenshot(self.driver, "processing-running")
        wait_for(driver, "[data-testid=processing-complete]", timeout=600)
        self.wait_text("1 clip ready")
        save_screenshot(self.driver, "processing-complete")
        click_text(driver, "button", "Review clips")
        wait_for(driver, "[data-testid=clip-editor]")
        self.wait_text("How we cut a talk")
        # Review's player plays the clip and the caption overlay's frame follows it; paused, the overlay holds at
        # the playhead.
        self.assertEqual(self.play_and_pause(), [])

        # A second run of the same source, its language model holding its answer: stopped while it analyses the
        # transcript (an answer that came to its end by itself on a loaded machine would leave nothing to stop).
        hold = os.path.join(self.root, "llm-holds")
        open(hold, "w").close()
        self.engines(speech={}, llm={"hold_while": hold})
        click_text(driver, "button", "Import")
        wait_for(driver, "[data-testid=video-import]")
        click_text(driver, "button", "Continue")
        self.start_processing()
        self.wait_text("Stop AI analysis", timeout=300)
        running = wait_until(lambda: [w for w in self.workers() if "llm_server" in w] and self.workers(), timeout=120)
        self.assertTrue(running, "no worker while the analysis ran: %r" % self.workers())
        save_screenshot(self.driver, "processing-analysing")
        click_text(driver, "button", "Stop AI analysis")
        wait_for(driver, "[data-testid=style-select]")
        left = wait_until(lambda: not self.workers(), timeout=30)
        self.assertTrue(left, "worker processes left after Stop: %r (while running: %r)" % (self.workers(), running))


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_processing_test.py <path to reelvane>")
    unittest.main(verbosity=2)
