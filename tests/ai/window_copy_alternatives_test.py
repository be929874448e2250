"""Post-copy alternatives in the real application window, under Xvfb through WebKitWebDriver.

The providers are the fake of tests/fakes on 127.0.0.1. Through window.__REELVANE__:
generate_clip_copy_alternatives answers three alternatives in tone order from the fake provider, sends the key
only in the request header (never on a command line or in the log), and leaves no hand-off files behind; a
refusal of the provider reaches the page with the worker's message.

Usage: window_copy_alternatives_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "fakes")]
import providers_window  # beside this file
import window_driver
from fake_llm_providers import Reply

KEY = "sk-window-copy-7731"
ALTERNATIVES = [
    {"tone": "bold", "headline": "Meetings are a waste of time", "post_caption": "Change my mind. #work #a #b"},
    {"tone": "direct", "headline": "Save an hour every single working day", "post_caption": "Here is how."},
    {"tone": "curiosity", "headline": "The habit nobody talks about", "post_caption": "Wait for the end."},
]


class CopyAlternativesWindowTest(providers_window.ProvidersWindowTest):
    PREFIX = "reelvane-copy-"

    def generate(self, **extra):
        request = {
            "transcript": "we cut every meeting to fifteen minutes and saved an hour a day",
            "currentHeadline": "Shorter meetings",
            "spokenHook": "We cut every meeting",
            "apiKey": KEY,
            "provider": "openai",
        }
        request.update(extra)
        return self.driver.invoke("generate_clip_copy_alternatives", request)

    def test_three_alternatives_through_the_fake_provider(self):
        self.fake.script(
            "openai", [Reply(answer="Sure:\n```json\n" + json.dumps({"alternatives": ALTERNATIVES}) + "\n```")]
        )
        answer = self.generate()
        self.assertIn("ok", answer, answer)
        self.assertEqual(
            answer["ok"],
            [
                {"tone": "direct", "headline": "Save an hour every single working day", "post_caption": "Here is how."},
                {"tone": "curiosity", "headline": "The habit nobody talks about", "post_caption": "Wait for the end."},
                {
                    "tone": "bold",
                    "headline": "Meetings are a waste of time",
                    "post_caption": "Change my mind. #work #a",
                },
            ],
        )
        (_, method, path, headers, body) = self.fake.requests_to("openai")[-1]
        self.assertEqual((method, path, headers["authorization"]), ("POST", "/v1/chat/completions", "Bearer " + KEY))
        prompt = body["messages"][0]["content"]
        self.assertIn("Current headline: Shorter meetings", prompt)
        self.assertIn("Exact spoken opening: We cut every meeting", prompt)
        # The request's hand-off folder is gone; the key is in no log line.
        folder = os.path.join(self.session, "copy-generation")
        self.assertEqual(os.listdir(folder), [])
        log_path = os.path.join(self.env["XDG_CONFIG_HOME"], "reelvane", "logs", "reelvane.log")
        with open(log_path, encoding="utf-8") as handle:
            log = handle.read()
        self.assertIn("Generated 3 posting-copy alternatives", log)
        self.assertNotIn(KEY, log)

    def test_failures_reach_the_page_with_their_texts(self):
        self.assertEqual(
            self.generate(transcript=" \n ")["error"], "This clip has no transcript to generate copy from."
        )
        self.fake.script("openai", [Reply(answer=json.dumps({"alternatives": ALTERNATIVES[:2]}))])
        self.assertEqual(self.generate()["error"], "AI response was missing required alternatives: curiosity")


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_copy_alternatives_test.py <path to reelvane>")
    unittest.main(verbosity=2)
