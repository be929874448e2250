"""Clip finding in the real application window, under Xvfb through WebKitWebDriver.

The providers are the fake of tests/fakes on 127.0.0.1 (the application's environment points every provider
at it). Through window.__REELVANE__: find_clips on the transcript fixture gives a valid clips.json in the
project's cache folder, its progress events and the FindClipsResult; cancel_clip_finding mid-call leaves no
worker running; and each family of failures reaches the page with its text.

Usage: window_clip_finding_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [
    os.path.join(HERE, "..", "support"),
    os.path.join(HERE, "..", "fakes"),
    os.path.join(HERE, "..", "scripts"),
]
import window_driver
import providers_window  # beside this file
from fake_llm_providers import Reply
from transcript_fixture import write_talk_transcript
from window_driver import LISTEN, wait_until

KEY = "sk-window-test-5150"
START = """window.__findAnswer = undefined;
window.__REELVANE__.invoke('find_clips', arguments[0]).then(
  function (value) { window.__findAnswer = {ok: value}; },
  function (error) { window.__findAnswer = {error: String(error)}; });"""


def worker_processes(marker):
    """Process ids whose command line runs analyze_llm.py on a path containing `marker`."""
    return [
        process.pid
        for process in window_driver.processes()
        if any(argument.endswith("analyze_llm.py") for argument in process.argv)
        and any(marker in argument for argument in process.argv)
    ]


class ClipFindingWindowTest(providers_window.ProvidersWindowTest):
    PREFIX = "reelvane-clipfind-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.transcript = write_talk_transcript(os.path.join(cls.root, "transcription.json"))

    def setUp(self):
        self.fake.scripts = {provider: [] for provider in self.fake.scripts}
        self.fake.cancelled.clear()
        self.fake.release.clear()

    def find(self, **args):
        request = {
            "transcriptPath": self.transcript,
            "duration": 863.24,
            "apiKey": KEY,
            "provider": "openai",
            "numClips": 5,
        }
        request.update(args)
        return self.driver.invoke("find_clips", {key: value for key, value in request.items() if value is not None})

    def test_find_clips_writes_clips_json_and_reports_progress(self):
        self.assertIn("ok", self.driver.run_async(LISTEN, "clip-analysis-progress"))
        answer = self.find(genre="keynote", clipLength="medium", autoHook=True, promptText="the founding ideas")
        self.assertIn("ok", answer, answer)
        result = answer["ok"]
        self.assertEqual(sorted(result), ["clips", "clips_found", "provider"])
        self.assertEqual(result["provider"], "openai")
        self.assertEqual(result["clips_found"], len(result["clips"]))
        self.assertGreater(result["clips_found"], 0)
        with open(os.path.join(self.session, "clips.json"), encoding="utf-8") as handle:
            stored = json.load(handle)
        self.assertEqual(
            [(clip["start"], clip["end"], clip["title"]) for clip in stored],
            [(clip["start"], clip["end"], clip["title"]) for clip in result["clips"]],
        )
        for clip in result["clips"]:
            self.assertLessEqual({"start", "end", "duration", "title", "hook", "content_type"}, set(clip))
            self.assertEqual(len(clip["zoom_moments"]), 4)
        events = wait_until(
            lambda: [
                record["payload"]["status"]
                for record in self.driver.run("return window.__received['clip-analysis-progress']")
                if "status" in record.get("payload", {})
            ]
            and self.driver.run("return window.__received['clip-analysis-progress']")
        )
        statuses = [record["payload"]["status"] for record in events]
        self.assertEqual(statuses[0], "loading_transcript")
        self.assertIn("calling_ai", statuses)
        self.assertEqual(statuses[-1], "complete")
        prompt = self.fake.requests_to("openai")[-1][4]["messages"][0]["content"]
        self.assertIn("USER SPECIFICALLY WANTS: the founding ideas", prompt)
        self.assertIn("CONTEXT: This is a keynote or talk.", prompt)
        log_path = os.path.join(self.env["XDG_CONFIG_HOME"], "reelvane", "logs", "reelvane.log")
        with open(log_path, encoding="utf-8") as handle:
            log = handle.read()
        self.assertIn(
            'Starting AI clip analysis (provider: openai, model: "(default)", clip_length: Some("medium"), '
            'genre: Some("keynote"), auto_hook: Some(true), prompt: true)',
            log,
        )
        self.assertIn("AI clip analysis complete", log)
        self.assertNotIn(KEY, log)

    def test_cancel_mid_call_leaves_no_worker(self):
        self.fake.script("openai", [Reply(answer="[]", delay=120)])
        self.driver.run(
            START,
            {"transcriptPath": self.transcript, "duration": 863.24, "apiKey": KEY, "provider": "openai", "numClips": 5},
        )
        self.assertTrue(wait_until(lambda: self.fake.requests_to("openai"), timeout=60), "the model was never called")
        self.assertTrue(worker_processes(self.transcript))
        self.assertIsNone(self.driver.call("cancel_clip_finding"))
        answer = wait_until(lambda: self.driver.run("return window.__findAnswer"), timeout=60)
        self.assertIn("error", answer, answer)
        self.assertIn("AI analysis process exited unexpectedly (killed by signal 9; provider=openai;", answer["error"])
        self.assertTrue(wait_until(lambda: not worker_processes(self.transcript), timeout=20))
        self.fake.release.set()

    def test_each_failure_family_reaches_the_page_with_its_text(self):
        earlier = os.path.join(self.session, "clips.json")
        with open(earlier, "w", encoding="utf-8") as handle:
            handle.write('[{"start": 1, "end": 2, "title": "earlier run"}]')
        short = os.path.join(self.root, "short.json")
        with open(short, "w", encoding="utf-8") as handle:
            json.dump({"words": [{"word": "Hi.", "start": 0.0, "end": 0.4}], "language": "en"}, handle)
        cases = [
            (
                "provider key refused",
                {"openai": [Reply(status=401, body={"error": {"message": "bad key"}})]},
                {},
                "AI analysis failed: The AI provider rejected this API key. Check that the key is valid, active, and "
                "belongs to the selected provider.",
            ),
            (
                "credit exhausted",
                {"claude": [Reply(status=400, body={"error": {"message": "Your credit balance is too " "low"}})]},
                {"provider": "claude"},
                "AI analysis failed: Your Anthropic account has run out of API credit or quota",
            ),
            (
                "rate limit too long",
                {"groq": [Reply(status=429, body={"error": {"message": "try again in 2h"}})]},
                {"provider": "groq"},
                "AI analysis failed: The AI provider rate limit was reached and it asks to wait " "about 120 minutes.",
            ),
            (
                "no key",
                {},
                {"apiKey": "   "},
                "AI analysis failed: openai API key required. Save it in Reelvane " "Settings and try again.",
            ),
            (
                "too little speech",
                {},
                {"transcriptPath": short, "duration": 12},
                "[source_too_short] This video has only 12 seconds of speech.",
            ),
            (
                "local model missing",
                {},
                {"provider": "local", "apiKey": None},
                "The selected local AI model is missing. Open Settings and download it again. (Code: "
                "local_model_missing)",
            ),
            (
                "unreadable transcript",
                {},
                {"transcriptPath": os.path.join(self.root, "none.json")},
                "The transcript could not be read (No such file or directory).",
            ),
            (
                "unknown provider",
                {},
                {"provider": "acme"},
                "AI analysis process exited unexpectedly (exit code 2; " "provider=acme; category=",
            ),
        ]
        for name, scripts, args, text in cases:
            with self.subTest(name):
                self.setUp()
                for provider, replies in scripts.items():
                    self.fake.script(provider, replies)
                if args.get("provider") == "local":
                    self.fake.health = dict(self.fake.health, status="no_model")
                try:
                    answer = self.find(**args)
                finally:
                    self.fake.health = dict(self.fake.health, status="ready")
                self.assertIn("error", answer, answer)
                self.assertTrue(answer["error"].startswith(text), answer["error"])
                self.assertNotIn(KEY, answer["error"])
        with open(earlier, encoding="utf-8") as handle:  # no failure touched the earlier run's file
            self.assertEqual(handle.read(), '[{"start": 1, "end": 2, "title": "earlier run"}]')


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_clip_finding_test.py <path to reelvane>")
    unittest.main(verbosity=2)
