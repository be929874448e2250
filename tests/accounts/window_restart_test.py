"""A person stays signed in across runs of `make run`: the stand-ins end and start again with the application.

Under Xvfb through WebKitWebDriver, against the stand-ins as their own process (`standins.py serve`, what
`make run` starts beside the application), all in private temporary folders:
- a new person signs up by clicks and keys, enters the e-mailed code and, with this computer set up, reaches the
  home screen;
- the application closes and the stand-ins end as `make run` ends them; their accounts are kept in the user's data
  folder, enterable by its owner only;
- new stand-ins start (other ports, other processes) and the application again: the person is signed in, verified
  and onboarded (the home screen, no sign-in, no code asked for).

Usage: window_restart_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import os
import shutil
import stat
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # the shared real-window driver
from standins import ACCOUNT_USERS_FILE, EMULATOR_EXPORT, StandinsProcess
from window_steps import mark_onboarded, set_up_computer, sign_up, wait_for
from window_driver import Driver

EMAIL = "returning.person@example.com"
SCREENS_OF_A_SIGNED_OUT_PERSON = ("sign-in-screen", "email-verification-screen", "onboarding")


class RestartWindowTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="reelvane-restart-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.session = set_up_computer(window_driver.private_session_env(os.path.join(self.root, "person")))
        self.log = os.path.join(self.root, "standins.log")

    def start_standins(self):
        services = StandinsProcess(self.session, self.log)
        services.start()
        self.addCleanup(services.stop)
        return services

    def open_window(self, services):
        driver = Driver(services.env())
        self.addCleanup(driver.close)
        driver.wait_for_interface()
        return driver

    def test_a_signed_in_person_stays_signed_in_when_the_standins_restart_too(self):
        services = self.start_standins()
        # The accounts live in the user's data folder, beside the application's data.
        self.assertEqual(services.data_dir, os.path.join(self.session["XDG_DATA_HOME"], "reelvane-standins"))
        driver = self.open_window(services)
        wait_for(driver, "[data-testid=sign-in-screen]")
        sign_up(driver, services, EMAIL, "a-good-password-2")
        wait_for(driver, "[data-testid=onboarding]")
        mark_onboarded(driver, services, EMAIL)
        uid = services.uid(EMAIL)
        driver.close()
        self.assertEqual(services.stop(), 0, "the stand-ins did not end cleanly")

        # What they kept: the emulator's accounts and the verified users, readable by their owner only.
        data = services.data_dir
        self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)
        users_file = os.path.join(data, ACCOUNT_USERS_FILE)
        self.assertEqual(stat.S_IMODE(os.stat(users_file).st_mode), 0o600)
        with open(users_file) as kept:
            self.assertIn(uid, kept.read())
        self.assertTrue(os.path.isfile(os.path.join(data, EMULATOR_EXPORT, "firebase-export-metadata.json")))

        again = self.start_standins()
        self.assertNotEqual(
            again.settings["REELVANE_FIREBASE_AUTH_EMULATOR"], services.settings["REELVANE_FIREBASE_AUTH_EMULATOR"]
        )
        driver = self.open_window(again)
        wait_for(driver, "[data-testid=home-screen]")
        window_driver.save_screenshot(driver, "restart-home")
        shown = driver.run(
            "return arguments[0].filter(function (id) {"
            "  return document.querySelector('[data-testid=' + id + ']') !== null; });",
            list(SCREENS_OF_A_SIGNED_OUT_PERSON),
        )
        self.assertEqual(shown, [])
        # The new stand-ins took the token the application stored: the account service saw it accepted.
        self.assertEqual(window_driver.wait_until(lambda: again.uid(EMAIL), timeout=90), uid)


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_restart_test.py <path to reelvane>")
    unittest.main()
