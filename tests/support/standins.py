"""Local stand-ins of the remote services, for the real-window tests and for `make run` without settings.

Starts on 127.0.0.1:
  - the sign-in service's Auth emulator (npm firebase-tools, deps/standins) with the "demo-reelvane" project;
  - the account service and Google sign-in stand-in (tests/fakes/account_service.py), which checks every sign-in
    token with that emulator.
and gives the application the environment that points it at them (`Standins.env`): the interface's sign-in
configuration and account service address (handed to the page at start-up), the native account service and the
native Google sign-in endpoints.

In a window test (see tests/accounts/window_sign_in_test.py):

    from standins import Standins, sign_up
    with Standins(root) as services:                 # root: a private temporary folder of the test
        env = services.env(private_session_env(root))
        driver = Driver(env); driver.wait_for_interface()
        sign_up(driver, services, "person@example.com", "a-good-password")   # clicks and keys, code included
        # the window now shows onboarding (a new user); sign_in(driver, email, password) for a returning one

`Standins(root, google_account="person@example.com")` approves every Google sign-in at once with that address;
`services.fake_browser_env(env)` then puts an `xdg-open` first on PATH that follows the authorization address the
way a browser would, so "Continue with Google" completes without a browser.

As a program (what `make run` does when no service setting is given):

    standins.py run EXECUTABLE [arguments...]

starts the stand-ins, runs the application with their environment, prints each e-mail verification code to the
terminal, and stops them when the application ends. Accounts are kept between runs in $REELVANE_STANDINS_DATA
(default build/standins/).
"""

import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))

from account_service import AUTHORIZE_PATH, TOKEN_PATH, AccountService  # noqa: E402
from window_driver import answer_file_dialog, visible_windows, wait_until  # noqa: E402  (beside this file)

FIREBASE_CLI = os.path.join(ROOT, "deps", "standins", "node_modules", "firebase-tools", "lib", "bin", "firebase.js")
PROJECT_ID = "demo-reelvane"
# The web configuration of the demo project (the emulator checks none of it; a real project's values never go here).
DEMO_CONFIG = {
    "REELVANE_FIREBASE_API_KEY": "AIzaDemoReelvaneLocalSignInProjectKey00",
    "REELVANE_FIREBASE_AUTH_DOMAIN": PROJECT_ID + ".firebaseapp.com",
    "REELVANE_FIREBASE_PROJECT_ID": PROJECT_ID,
    "REELVANE_FIREBASE_APP_ID": "1:000000000000:web:0000000000000000000000",
}
# Any of these in the environment means the run was given its services: `make run` then starts no stand-in.
SETTING_VARIABLES = ("REELVANE_ACCOUNT_API_URL", "REELVANE_API_BASE", "REELVANE_FIREBASE_AUTH_EMULATOR",
                     "REELVANE_GOOGLE_AUTHORIZE_URL", "REELVANE_GOOGLE_TOKEN_URL") + tuple(DEMO_CONFIG) + (
                     "VITE_FIREBASE_API_KEY", "VITE_FIREBASE_PROJECT_ID", "VITE_FIREBASE_AUTH_EMULATOR",
                     "VITE_ACCOUNT_SERVICE_BASE")
START_TIMEOUT = 120.0


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _node():
    for candidate in ("/usr/bin/node", shutil.which("node")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("node is missing (make deps)")


class Standins:
    """The Auth emulator and the account-service stand-in, for as long as the object lives (or the `with`)."""

    def __init__(self, root, google_account=None, data_dir=None, log=None):
        self.root = os.path.join(root, "standins")
        self.google_account = google_account
        self.data_dir = data_dir
        self.log = log
        self.emulator = None
        self.emulator_url = None
        self.account = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- life ---------------------------------------------------------------------------------------------------

    def start(self):
        if not os.path.isfile(FIREBASE_CLI):
            raise RuntimeError("the Auth emulator is missing: %s (make deps installs deps/standins)" % FIREBASE_CLI)
        for folder in ("emulator", "home", "tmp"):
            os.makedirs(os.path.join(self.root, folder), mode=0o700, exist_ok=True)
        try:
            self._start_emulator()
            self.account = AccountService(self.emulator_url, google_account=self.google_account,
                                          log=self.log).start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_emulator(self):
        port = _free_port()
        config = {"emulators": {"auth": {"host": "127.0.0.1", "port": port}, "ui": {"enabled": False},
                                "hub": {"host": "127.0.0.1"}, "logging": {"host": "127.0.0.1"}}}
        folder = os.path.join(self.root, "emulator")
        with open(os.path.join(folder, "firebase.json"), "w") as out:
            json.dump(config, out)
        command = [_node(), FIREBASE_CLI, "emulators:start", "--only", "auth", "--project", PROJECT_ID]
        if self.data_dir:
            os.makedirs(self.data_dir, exist_ok=True)
            if os.path.isfile(os.path.join(self.data_dir, "firebase-export-metadata.json")):
                command += ["--import", self.data_dir]
            command += ["--export-on-exit", self.data_dir]
        # A private home and temporary folder: the CLI's own settings, and the hub's locator file (named by the
        # project), stay apart from every other run; no update check or usage report is attempted.
        env = dict(os.environ, HOME=os.path.join(self.root, "home"), TMPDIR=os.path.join(self.root, "tmp"),
                   XDG_CONFIG_HOME=os.path.join(self.root, "home", ".config"), NO_UPDATE_NOTIFIER="1",
                   FIREBASE_CLI_EXPERIMENTS="", CI="true")
        self.emulator_log = os.path.join(self.root, "emulator.log")
        with open(self.emulator_log, "wb") as log:
            self.emulator = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                             stderr=subprocess.STDOUT, start_new_session=True)
        url = "http://127.0.0.1:%d" % port
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if self.emulator.poll() is not None:
                raise RuntimeError("the Auth emulator ended at start-up:\n" + self._emulator_output())
            try:
                with urllib.request.urlopen(url + "/", timeout=5) as response:
                    if json.loads(response.read()).get("authEmulator", {}).get("ready"):
                        break
            except (OSError, ValueError):
                pass
            if time.monotonic() > deadline:
                raise RuntimeError("the Auth emulator was not ready within %d s:\n%s"
                                   % (START_TIMEOUT, self._emulator_output()))
            time.sleep(0.2)
        self.emulator_url = url

    def _emulator_output(self):
        try:
            with open(self.emulator_log, "rb") as log:
                return log.read()[-4000:].decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self):
        if self.account is not None:
            self.account.stop()
            self.account = None
        if self.emulator is not None and self.emulator.poll() is None:
            # SIGINT is the emulator's own clean shutdown (it writes the accounts out when asked to keep them).
            try:
                os.killpg(self.emulator.pid, signal.SIGINT)
                self.emulator.wait(timeout=30)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.emulator.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.emulator.wait()
        self.emulator = None

    # ---- what the application gets -------------------------------------------------------------------------------

    def env(self, base=None):
        """`base` (default: this process's environment) plus the variables that point a run at the stand-ins."""
        env = dict(os.environ if base is None else base)
        env.update(DEMO_CONFIG)
        env.update({
            "REELVANE_FIREBASE_AUTH_EMULATOR": self.emulator_url,
            "REELVANE_ACCOUNT_API_URL": self.account.base,
            "REELVANE_GOOGLE_AUTHORIZE_URL": self.account.base + AUTHORIZE_PATH,
            "REELVANE_GOOGLE_TOKEN_URL": self.account.base + TOKEN_PATH,
        })
        return env

    def fake_browser_env(self, env):
        """`env` with an `xdg-open` first on PATH that follows an address's redirects (curl) as a browser would."""
        folder = os.path.join(self.root, "browser")
        os.makedirs(folder, exist_ok=True)
        opener = os.path.join(folder, "xdg-open")
        with open(opener, "w") as out:
            out.write('#!/bin/sh\nexec curl -s -L -o /dev/null --max-time 30 "$1"\n')
        os.chmod(opener, os.stat(opener).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        env = dict(env)
        env["PATH"] = folder + os.pathsep + env.get("PATH", "")
        return env

    def uid(self, email):
        """The sign-in service's user id of `email`, once the application has used that user's token here."""
        with self.account.lock:
            return self.account.uids.get(email)

    def verification_code(self, email, timeout=60.0):
        """The last e-mail code the stand-in sent to `email` (waits for it)."""
        deadline = time.monotonic() + timeout
        while True:
            code = self.account.verification_code(email)
            if code or time.monotonic() > deadline:
                return code
            time.sleep(0.1)


# ---- Signing in through the real interface (WebKitWebDriver: real clicks and key presses) ----------------------


def _element(driver, css, timeout=60.0, enabled=False):
    """The first element matching `css` that is displayed (and, with `enabled`, not disabled), waited for."""
    found = {}

    def probe():
        answer = driver.request("POST", "/session/%s/elements" % driver.session,
                                {"using": "css selector", "value": css})
        if isinstance(answer.get("value"), dict):  # the driver's error (it gives one while the page changes)
            found["error"] = answer["value"]
            return False
        for element in answer.get("value") or []:
            reference = next(iter(element.values()))
            if _usable(driver, reference, enabled):
                found["element"] = reference
                return True
        return False

    deadline = time.monotonic() + timeout
    while not probe():
        if time.monotonic() > deadline:
            raise AssertionError("no %selement %r in the window (last driver error: %r), which shows:\n%s"
                                 % ("enabled " if enabled else "", css, found.get("error"), _page_text(driver)))
        time.sleep(0.1)
    return found["element"]


def _usable(driver, reference, enabled):
    """Whether an element is displayed and, when `enabled` is asked, takes clicks: a control the page has not yet
    enabled (a button waiting for a tick in a box, on a loaded machine) would swallow a click."""
    if driver.session_request("GET", "/element/%s/displayed" % reference) is not True:
        return False
    return not enabled or driver.session_request("GET", "/element/%s/enabled" % reference) is True


def _page_text(driver):
    try:
        return (driver.run("return document.body.innerText") or "")[:2000]
    except Exception as error:  # the message must still be raised when the page cannot answer
        return "(page text unavailable: %s)" % error


def click(driver, css, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        element = _element(driver, css, max(deadline - time.monotonic(), 0.0), enabled=True)
        answer = driver.session_request("POST", "/element/%s/click" % element, {})
        if not (isinstance(answer, dict) and answer.get("error")):
            return
        # A stale reference (the page drew the element anew after the look-up) is looked up again.
        if answer.get("error") != "stale element reference" or time.monotonic() > deadline:
            raise AssertionError("click on %r: %r" % (css, answer))


def type_into(driver, css, text, timeout=60.0):
    element = _element(driver, css, timeout)
    answer = driver.session_request("POST", "/element/%s/value" % element, {"text": text})
    if isinstance(answer, dict) and answer.get("error"):
        raise AssertionError("typing into %r: %r" % (css, answer))


def click_text(driver, tag, text, timeout=60.0):
    """Clicks the displayed, enabled `tag` element whose text is exactly `text`."""
    xpath = "//%s[normalize-space(.)=%s]" % (tag, json.dumps(text))
    deadline = time.monotonic() + timeout
    while True:
        answer = driver.request("POST", "/session/%s/elements" % driver.session, {"using": "xpath", "value": xpath})
        # A driver's error answer (while the page changes) is no element yet.
        for element in answer.get("value") if isinstance(answer.get("value"), list) else []:
            reference = next(iter(element.values()))
            if _usable(driver, reference, True):
                answer = driver.session_request("POST", "/element/%s/click" % reference, {})
                if not (isinstance(answer, dict) and answer.get("error")):
                    return
                # The page drew the element anew between the look-up and the click (a stale reference): look again.
        if time.monotonic() > deadline:
            raise AssertionError("no enabled %s %r in the window, which shows:\n%s" % (tag, text, _page_text(driver)))
        time.sleep(0.1)


def wait_for(driver, css, timeout=90.0):
    return _element(driver, css, timeout)


def import_through_the_file_dialog(driver, path):
    """On the Import page: clicks the drop zone and answers the real file dialog it opens with `path` (the run's
    env must have gone through window_driver.dialogs_start_in_a_folder)."""
    wait_for(driver, "[data-testid=import-zone]")
    before = visible_windows()
    click(driver, "[data-testid=import-zone]")
    answer_file_dialog(before, path)


def sign_up(driver, services, email, password, timeout=90.0):
    """Creates an account on the sign-in screen and enters the e-mailed code; returns when the gate moved past the
    verification (a new user then sees onboarding: `[data-testid=onboarding]`)."""
    # Seen on loaded machines: a click landing right after start-up left the screen in its sign-in form. A person
    # clicks again; so does this.
    password_field = "input[placeholder='Password (8+ characters)']"
    for _ in range(3):
        click_text(driver, "button", "Create one", timeout)
        if wait_until(lambda: driver.run("return document.querySelector(arguments[0]) !== null", password_field),
                      timeout=20):
            break
    type_into(driver, "input[placeholder='Email']", email)
    type_into(driver, password_field, password)
    click(driver, ".auth-terms input[type=checkbox]")
    click(driver, "form button[type=submit]")
    wait_for(driver, "[data-testid=email-verification-screen]", timeout)
    code = services.verification_code(email, timeout)
    if not code:
        raise AssertionError("no verification code was sent to %s" % email)
    type_into(driver, "input[aria-label='Verification code']", code + "\ue007")  # and Enter
    wait_for(driver, "[data-testid=email-verified]", timeout)


def set_up_computer(env):
    """Puts stand-in files of the speech model and of a local language model into the run's models folder (under
    its XDG_DATA_HOME), so an onboarded user's start-up check finds this computer set up (it only looks for the
    files) instead of sending the user back to onboarding."""
    models = os.path.join(env["XDG_DATA_HOME"], "reelvane", "models")
    speech = os.path.join(models, "whisper", "local", "Systran--faster-whisper-medium")
    os.makedirs(speech, exist_ok=True)
    for name in ("config.json", "model.bin", "tokenizer.json", "vocabulary.txt"):
        with open(os.path.join(speech, name), "w") as out:
            out.write("{}" if name.endswith(".json") else "stand-in")
    # A sparse file: a model counts as present from 100 MB on, which takes no room here.
    with open(os.path.join(models, "Qwen2.5-3B-Instruct-Q4_K_M.gguf"), "wb") as out:
        out.write(b"GGUF" + (3).to_bytes(4, "little") + bytes(16))
        out.truncate(120 * 1000 * 1000)
    return env


def mark_onboarded(driver, services, email, timeout=90.0):
    """Records onboarding as done on this computer for `email`'s user (local AI) and the discovery survey as
    answered, and reloads the page, which then shows the home screen (with `set_up_computer` done for the run's
    folders)."""
    uid = services.uid(email)
    if not uid:
        raise AssertionError("the stand-ins have not seen %s signed in" % email)
    # Onboarding done with local AI, and the discovery survey answered (it would stand over the home screen).
    driver.run("localStorage.setItem('reelvane_ai_mode', 'local');"
               "localStorage.setItem('reelvane_onboarded_' + arguments[0], 'true');"
               "localStorage.setItem('reelvane_discovery_survey_v2_' + arguments[0], 'submitted');", uid)
    driver.session_request("POST", "/refresh", {})
    driver.wait_for_interface()
    wait_for(driver, "[data-testid=home-screen]", timeout)


def sign_in(driver, email, password, timeout=90.0):
    """Signs a returning user in on the sign-in screen."""
    type_into(driver, "input[placeholder='Email']", email, timeout)
    type_into(driver, "input[placeholder='Password']", password)
    click(driver, "form button[type=submit]")


# ---- make run ------------------------------------------------------------------------------------------------------


def given_settings(env):
    return [name for name in SETTING_VARIABLES if (env.get(name) or "").strip()]


def run(argv):
    if not argv:
        sys.exit("usage: standins.py run EXECUTABLE [arguments...]")
    given = given_settings(os.environ)
    if given:
        print("reelvane: service settings given (%s); no local stand-ins" % ", ".join(given), flush=True)
        os.execv(argv[0], argv)
    data = os.environ.get("REELVANE_STANDINS_DATA") or os.path.join(os.path.dirname(os.path.abspath(argv[0])),
                                                                    "standins")
    root = tempfile.mkdtemp(prefix="reelvane-standins-")
    services = Standins(root, data_dir=data,
                        log=lambda line: print(line, file=sys.stderr, flush=True))
    try:
        services.start()
        print("reelvane: local stand-ins: sign-in emulator %s, account service %s (accounts kept in %s)"
              % (services.emulator_url, services.account.base, data), flush=True)
        application = subprocess.Popen(argv, env=services.env())
        try:
            return application.wait()
        except KeyboardInterrupt:
            application.send_signal(signal.SIGINT)
            return application.wait()
    finally:
        services.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "run":
        sys.exit(run(sys.argv[2:]))
    sys.exit("usage: standins.py run EXECUTABLE [arguments...]")
