"""Transcription in the real application window, under Xvfb through WebKitWebDriver.

The application runs the real worker (scripts/transcribe.py, unpacked from the executable) on a spoken video
made with espeak-ng and ffmpeg; the speech engine is the stand-in package of tests/fakes, put on the worker's
import path through PYTHONPATH. Checks the reply, transcription.json and the progress events in order, that a
second run cancels the first, that cancelling leaves no worker process, that a worker which dies after writing
its output is recovered, and that a missing engine is reported as an incomplete runtime.

Usage: window_transcribe_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import media_kit
import window_driver
from window_driver import LISTEN, Driver, application_pid, wait_until
from window_steps import stand_in_speech_model

FAKES = os.path.join(ROOT, "tests", "fakes")

# Starts a command whose answer lands in window.__answers[key].
START = """window.__answers = window.__answers || {};
var key = arguments[2];
window.__answers[key] = undefined;
window.__REELVANE__.invoke(arguments[0], arguments[1]).then(
  function (value) { window.__answers[key] = {ok: value}; },
  function (error) { window.__answers[key] = {error: String(error)}; });"""


def make_spoken_video(folder):
    """A navy 160x120 picture under a sentence espeak-ng reads at its own pace."""
    return media_kit.make_spoken_video(
        folder,
        "Short clips start with a good sentence. This one is spoken for the transcription test.",
        name="spoken talk.mp4",
        words_per_minute=None,
        size="160x120",
        picture="color=c=navy",
    )


def worker_pids(app_pid):
    """Live transcription workers below the application."""
    return [
        process.pid
        for process in window_driver.processes_below(app_pid)
        if process.state != "Z" and any(argument.endswith("transcribe.py") for argument in process.argv)
    ]


class TranscribeWindowTest(unittest.TestCase):
    def setUp(self):
        for tool in ("espeak-ng", "ffmpeg", "WebKitWebDriver"):
            self.assertIsNotNone(shutil.which(tool), "%s is required" % tool)
        self.root = tempfile.mkdtemp(prefix="reelvane-transcribe-")
        self.env = window_driver.private_session_env(self.root)
        self.env.pop("PYTHONPATH", None)
        self.env["PATH"] = os.path.join(FAKES, "bin") + os.pathsep + self.env.get("PATH", "/usr/bin:/bin")
        self.model = stand_in_speech_model(self.env, {"words_every": 0.5})
        self.output = os.path.join(self.env["TMPDIR"], "reelvane", "transcription.json")
        self.video = make_spoken_video(self.root)
        self.driver = None

    def tearDown(self):
        if self.driver is not None:
            self.driver.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def engine(self, script):
        with open(os.path.join(self.model, "fake-engine.json"), "w") as handle:
            json.dump(script, handle)

    def start(self, with_engine=True):
        if with_engine:
            self.env["PYTHONPATH"] = FAKES
        self.driver = Driver(self.env)
        self.driver.wait_for_interface()
        self.assertIn("ok", self.driver.run_async(LISTEN, "transcription-progress"))

    def events(self):
        records = self.driver.run("return (window.__received || {})['transcription-progress'] || []")
        return [record["payload"] for record in records]

    def begin(self, key, args):
        self.driver.run(START, "transcribe", args, key)

    def answer(self, key, timeout=120):
        return wait_until(
            lambda: self.driver.run("return (window.__answers || {})[arguments[0]]", key), timeout=timeout
        )

    def test_transcription_runs_cancels_and_recovers(self):
        self.start()

        # A full run: the reply, the file and the progress events in the worker's order.
        answer = self.driver.invoke("transcribe", {"filePath": self.video, "language": " en "})
        self.assertIn("ok", answer, answer)
        reply = answer["ok"]
        self.assertEqual(set(reply), {"words", "word_count", "duration", "language"})  # the driver sorts keys
        self.assertEqual(reply["language"], "en")
        self.assertEqual(reply["word_count"], len(reply["words"]))
        self.assertGreater(reply["word_count"], 5)
        with open(self.output, encoding="utf-8") as handle:
            written = json.load(handle)
        self.assertEqual(written["words"], reply["words"])
        self.assertEqual(written["time_offset"], 0.0)
        statuses = [event.get("status") for event in self.events()]
        self.assertEqual(statuses[:3], ["extracting_audio", "audio_ready", "loading_model"])
        self.assertEqual(statuses[-2:], ["output_written", "complete"])
        for earlier, later in (
            ("audio_ready", "model_ready"),
            ("model_ready", "heard_language"),
            ("heard_language", "transcription_iterator_ready"),
        ):
            self.assertLess(statuses.index(earlier), statuses.index(later))
        progress = [event["progress"] for event in self.events() if event.get("status") == "transcribing"]
        self.assertEqual(progress, sorted(progress))

        # A refused language is refused before anything happens to the last transcript.
        refused = self.driver.invoke("transcribe", {"filePath": self.video, "language": "RU"})
        self.assertEqual(refused, {"error": "Unsupported transcription language: RU"})
        self.assertTrue(os.path.exists(self.output))

        # A second run cancels the first, whose worker is gone afterwards.
        app = application_pid(self.driver)
        self.assertIsNotNone(app)
        self.engine({"words_every": 0.5, "segment_delay": 2.0})
        self.begin("first", {"filePath": self.video})
        self.assertTrue(
            wait_until(
                lambda: worker_pids(app) and "model_ready" in [e.get("status") for e in self.events()][len(statuses) :],
                timeout=60,
            )
        )
        first_worker = worker_pids(app)
        self.engine({"words_every": 0.5})
        second = self.driver.invoke("transcribe", {"filePath": self.video})
        self.assertIn("ok", second, second)
        self.assertEqual(self.answer("first"), {"error": "Transcription cancelled."})
        for pid in first_worker:
            self.assertNotIn(pid, worker_pids(app))

        # cancel_transcription ends the worker and leaves none behind.
        self.engine({"words_every": 0.5, "segment_delay": 2.0})
        self.begin("cancelled", {"filePath": self.video})
        self.assertTrue(wait_until(lambda: worker_pids(app), timeout=60))
        self.assertEqual(self.driver.invoke("cancel_transcription"), {"ok": None})
        self.assertEqual(self.answer("cancelled"), {"error": "Transcription cancelled."})
        self.assertEqual(worker_pids(app), [])

        # A worker that dies after writing a complete output file still gives the transcript.
        self.engine({"words_every": 0.5, "crash_after_output": True})
        before = len(self.events())
        recovered = self.driver.invoke("transcribe", {"filePath": self.video})
        self.assertIn("ok", recovered, recovered)
        last = self.events()[-1]
        self.assertGreater(len(self.events()), before)
        self.assertEqual(last["status"], "transcription_recovered")
        self.assertEqual(last["native_exit"], "terminated by signal 6 (SIGABRT)")

    def test_missing_speech_engine_is_an_incomplete_runtime(self):
        self.start(with_engine=False)
        answer = self.driver.invoke("transcribe", {"filePath": self.video})
        self.assertIn("error", answer, answer)
        self.assertTrue(
            answer["error"].startswith("[runtime_incomplete] Reelvane's transcription runtime is incomplete."), answer
        )
        self.assertEqual(self.events(), [])


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_transcribe_test.py <path to reelvane>")
    unittest.main(verbosity=2)
