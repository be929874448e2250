"""Onboarding's local path in the real application window under Xvfb (WebKitWebDriver): a new user signed up
against the local stand-ins goes from the hardware read of this computer through the storage step, the speech
model download and the local model download (the model hub stand-in of tests/fakes answers both) to the ready
screen, and "Start creating" opens the home screen. Both models are then on disk in the run's models folder.
REELVANE_WINDOW_SHOTS=<folder> saves a screenshot of every step.

Usage: window_onboarding_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.abspath(os.path.join(HERE, "..", "fakes"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # the shared real-window driver
from standins import Standins
from window_steps import WindowSteps, click_text, onboard_on_this_computer, sign_up, wait_for
from window_driver import Driver, save_screenshot

EMAIL = "onboarding.person@example.com"


class OnboardingWindowTest(WindowSteps, unittest.TestCase):
    SHOTS_PREFIX = "onboarding-"

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="reelvane-onboarding-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.services = Standins(self.root).start()
        self.addCleanup(self.services.stop)
        env = self.services.env(window_driver.private_session_env(os.path.join(self.root, "s")))
        hub = os.path.join(self.root, "hub.json")
        # Every download succeeds: the speech model's default small files, and each catalogue model as a file
        # just above the 100 MB from which a local model counts as present.
        models = [
            "Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf",
            "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf",
            "Qwen2.5-14B-Instruct-Q4_K_M.gguf",
            "Qwen2.5-3B-Instruct-Q4_K_M.gguf",
            "Qwen2.5-7B-Instruct-Q4_K_M.gguf",
            "gemma-2-2b-it-Q4_K_M.gguf",
            "gemma-2-9b-it-Q4_K_M.gguf",
        ]
        with open(hub, "w") as out:
            json.dump(
                {
                    "files": dict(
                        {name: 100_100_000 for name in models},
                        **{"config.json": 2048, "model.bin": 262144, "tokenizer.json": 4096, "vocabulary.txt": 1024},
                    ),
                    "attempts": [{"write": ["config.json", "model.bin", "tokenizer.json", "vocabulary.txt"]}],
                },
                out,
            )
        env["PYTHONPATH"] = FAKES
        env["FAKE_HF_SCRIPT"] = hub
        env["FAKE_HF_LOG"] = os.path.join(self.root, "hub.log")
        self.env = env
        self.driver = Driver(env)
        self.addCleanup(self.driver.close)
        self.driver.wait_for_interface()

    def test_the_local_path_ends_at_the_ready_screen_with_both_models_on_disk(self):
        driver = self.driver
        sign_up(driver, self.services, EMAIL, "a-good-password-1")
        wait_for(driver, "[data-testid=onboarding]")
        onboard_on_this_computer(driver, self.step, 180)
        self.assertIn("Reelvane is ready", driver.run("return document.body.innerText"))
        click_text(driver, "button", "Start creating")
        wait_for(driver, "[data-testid=home-screen]")
        save_screenshot(self.driver, "home-after-onboarding")

        # Both downloads went through the hub stand-in into the run's own models folder.
        models = os.path.join(self.env["XDG_DATA_HOME"], "reelvane", "models")
        speech = os.path.join(models, "whisper", "local", "Systran--faster-whisper-medium")
        self.assertTrue(os.path.isfile(os.path.join(speech, "model.bin")), os.listdir(models))
        self.assertTrue([name for name in os.listdir(models) if name.endswith(".gguf")], os.listdir(models))
        self.assertEqual(driver.run("return localStorage.getItem('reelvane_ai_mode')"), "local")
        self.assertEqual(driver.invoke("check_local_ai_model")["ok"]["found"], True)


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_onboarding_test.py <path to reelvane>")
    unittest.main()
