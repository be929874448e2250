"""Signing up and in through the real application window, against the local stand-ins of tests/support/standins.py
(the sign-in service's Auth emulator and the account-service and Google stand-in), under Xvfb through
WebKitWebDriver.

- The run's service settings reach the page (window.__REELVANE__.settings, frozen) and its policy lets it reach
  the loopback services.
- E-mail sign-up by clicks and keys: create the account, the code the account service "e-mailed" is typed in,
  the verified view, then onboarding (a new user). After a restart the user is still signed in.
- The sign-up steps of the window tests hold on a loaded machine: a sign-up waits for a sign-in emulator that does
  not answer yet (paused) before it asks anything of it, and ends on onboarding when the welcome between the code
  and onboarding was gone before the test looked (the test's look-ups held back until then).
- The start page's sign-in screen is the interface's own markup, which the interface takes over in place: in a frame
  of the window's page that holds the start page with its entry module held back, an address typed and "Create one"
  clicked by real keys and clicks before any of the interface's scripts ran are there and done once the entry module
  is let in, with no node drawn anew (WebKitGTK's own hydration of the markup).
- Google: "Continue with Google" runs the native sign-in against the Google stand-in (a browser stand-in follows
  the authorization address), the interface asks a new Google user to finish creating the account, and the
  verified Google address goes straight to onboarding.

Usage: window_sign_in_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import os
import shutil
import signal
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # the shared real-window driver
from standins import Standins
from window_steps import click, click_text, held_start_page, sign_up, type_into, wait_for
from window_driver import Driver, wait_until

GOOGLE_ADDRESS = "google.person@example.com"


class SignInWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="reelvane-signin-")
        cls.services = Standins(cls.root, google_account=GOOGLE_ADDRESS).start()

    @classmethod
    def tearDownClass(cls):
        cls.services.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def open_window(self, name):
        """The application in its own private folders (`name` keeps two runs of one user together)."""
        folder = os.path.join(self.root, name)
        if os.path.isdir(folder):
            env = dict(self.session_envs[name])
        else:
            os.makedirs(folder)
            env = self.services.fake_browser_env(self.services.env(window_driver.private_session_env(folder)))
            self.session_envs[name] = env
        driver = Driver(env)
        self.addCleanup(driver.close)
        driver.wait_for_interface()
        return driver

    session_envs = {}

    def test_an_email_sign_up_reaches_onboarding_and_stays_signed_in(self):
        driver = self.open_window("email")
        settings = driver.run(
            "var s = window.__REELVANE__.settings;"
            "return {s: s, frozen: Object.isFrozen(s) && Object.isFrozen(s.firebase)};"
        )
        self.assertEqual(settings["s"]["firebaseAuthEmulator"], self.services.emulator_url)
        self.assertEqual(settings["s"]["accountServiceBase"], self.services.account.base)
        self.assertEqual(settings["s"]["firebase"]["projectId"], "demo-reelvane")
        self.assertTrue(settings["frozen"])

        wait_for(driver, "[data-testid=sign-in-screen]")
        sign_up(driver, self.services, "new.person@example.com", "a-good-password-1")
        wait_for(driver, "[data-testid=onboarding]")
        paths = [path for _, path in self.services.account.requests]
        for path in ("/auth/status", "/auth/send-verification", "/auth/verify-email"):
            self.assertIn(path, paths)
        driver.close()

        # A restart keeps the user signed in (the sign-in service's session lives in the web view's storage).
        again = self.open_window("email")
        wait_for(again, "[data-testid=onboarding]")
        self.assertEqual(again.run("return document.querySelector('[data-testid=sign-in-screen]') === null"), True)

    def test_a_sign_up_waits_for_a_sign_in_emulator_that_does_not_answer_yet(self):
        driver = self.open_window("paused")
        wait_for(driver, "[data-testid=sign-in-screen]")
        services, asked, outcome = self.services, threading.Event(), {}

        class Noting:
            """The stand-ins, noting when the sign-up asks whether the emulator answers."""

            def __getattr__(self, name):
                return getattr(services, name)

            def wait_until_answering(self):
                asked.set()
                services.wait_until_answering()

        def sign_up_now():
            try:
                sign_up(driver, Noting(), "paused.person@example.com", "a-good-password-1")
                outcome["done"] = True
            except BaseException as error:  # handed to the test
                outcome["error"] = error

        emulator = self.services.emulator.pid
        os.killpg(emulator, signal.SIGSTOP)
        self.addCleanup(os.killpg, emulator, signal.SIGCONT)
        signing_up = threading.Thread(target=sign_up_now, daemon=True)
        signing_up.start()
        # A sign-up that does not wait sends the page's request to the paused emulator and fails on its answer.
        self.assertTrue(wait_until(lambda: asked.is_set() or not signing_up.is_alive(), timeout=600), outcome)
        self.assertTrue(asked.is_set(), outcome.get("error"))
        self.assertIn("Create one", driver.run("return document.body.innerText"))
        os.killpg(emulator, signal.SIGCONT)
        signing_up.join(timeout=600)
        self.assertEqual(outcome, {"done": True})
        wait_for(driver, "[data-testid=onboarding]")

    def test_a_sign_up_ends_on_onboarding_when_the_welcome_passed_before_the_test_looked(self):
        driver = self.open_window("late")
        wait_for(driver, "[data-testid=sign-in-screen]")
        # The code's Enter is answered only once the page shows onboarding: every look-up of the sign-up after it
        # comes after the welcome, as on a machine too busy to look while it stood.
        asked = driver.session_request

        def late(method, path, body=None):
            answer = asked(method, path, body)
            if method == "POST" and path.endswith("/value") and str((body or {}).get("text")).endswith("\ue007"):
                onboarding = "return document.querySelector('[data-testid=onboarding]') !== null"
                self.assertTrue(
                    wait_until(lambda: driver.run(onboarding) is True, timeout=300),
                    driver.run("return document.body.innerText"),
                )
            return answer

        driver.session_request = late
        sign_up(driver, self.services, "late.person@example.com", "a-good-password-1")
        self.assertEqual(driver.run("return window.__welcomeShown"), True)

    def test_typing_and_a_click_before_the_interface_runs_survive_its_take_over_of_the_start_page(self):
        driver = self.open_window("held-start")
        wait_for(driver, "[data-testid=sign-in-screen]")
        held_start_page(driver)
        held_markup = "return document.querySelector('#root > [data-start-picture]') !== null"
        self.assertIs(driver.run(held_markup), True)

        type_into(driver, "[data-start-picture] input[type=email]", "sam@example.com")
        click_text(driver, "button", "Create one")
        # Nothing of the interface has run: the markup is still the start page's, the screen unchanged.
        self.assertIs(driver.run(held_markup), True)
        self.assertEqual(driver.run("return document.querySelector('h1').textContent"), "Welcome back")
        field = driver.run("return document.querySelector('input[type=email]')")

        driver.run("releaseEntry()")
        wait_until(lambda: driver.run("return document.querySelector('h1').textContent") == "Create your account")
        self.assertEqual(driver.run("return document.querySelector('h1').textContent"), "Create your account")
        # The same field, taken over with its text, which the screen holds as typed.
        self.assertIs(driver.run("return arguments[0].isConnected", field), True)
        self.assertEqual(driver.run("return arguments[0].value", field), "sam@example.com")
        self.assertTrue(
            driver.run(
                "return Object.keys(arguments[0]).some(function (key) { return key.indexOf('__react') === 0; })", field
            )
        )
        self.assertEqual(
            driver.run("return loggedErrors.filter(function (e) { return e.indexOf('[startup]') === 0; })"), []
        )

    def test_google_sign_in_through_the_native_flow_reaches_onboarding(self):
        driver = self.open_window("google")
        wait_for(driver, "[data-testid=sign-in-screen]")
        click_text(driver, "button", "Continue with Google")
        # A new Google user confirms the terms and creates the account with the same credential.
        notice = "Google account confirmed for %s." % GOOGLE_ADDRESS
        wait_for(driver, "[data-testid=sign-in-screen]")
        self.assertTrue(
            window_driver.wait_until(
                lambda: notice in (driver.run("return document.body.innerText") or ""), timeout=90
            ),
            driver.run("return document.body.innerText"),
        )
        click(driver, ".auth-terms input[type=checkbox]")
        click_text(driver, "button", "Create Reelvane account")
        # Google reports the address verified: no code is asked for.
        wait_for(driver, "[data-testid=onboarding]")
        self.assertIsNone(self.services.account.verification_code(GOOGLE_ADDRESS))
        methods = [entry for entry in self.services.account.requests if entry[1] == "/token"]
        self.assertEqual(methods, [("POST", "/token")])


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_sign_in_test.py <path to reelvane>")
    unittest.main()
