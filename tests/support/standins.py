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

With `data_dir` the stand-ins keep their accounts between runs, so the sign-in a run's application stored stays
good in the next: the emulator's accounts are exported there (after each verified address and when it stops) and
imported at start, keeping each account's valid-since time so tokens issued before the restart still pass; the
account-service stand-in keeps its verified users in a file there. The folder holds passwords of local accounts and
is enterable by its owner only. A kept export that the emulator refuses to import (a truncated or garbled file) is
set aside as it is, beside it, and the stand-ins start with no accounts, saying so in one line; so is a damaged
users file of the account-service stand-in.

As a program (what `make run` does when no service setting is given):

    standins.py run EXECUTABLE [arguments...]

starts the stand-ins, runs the application with their environment, prints each e-mail verification code to the
terminal, and stops them when the application ends (or this program gets SIGINT, SIGTERM or SIGHUP). The
application's standard error reaches the terminal without the web engine's notice about a missing subtitle encoder
(QUIET_LINES).

    standins.py serve

starts them, prints the environment that points an application at them as one JSON line, and serves until SIGINT
or SIGTERM (a test that restarts the stand-ins as `make run` does).

Both keep the accounts in $REELVANE_STANDINS_DATA, by default `reelvane-standins/` in the user's data folder
($XDG_DATA_HOME, else ~/.local/share), beside the application's own data that holds the stored sign-in.
"""

import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))

from account_service import AUTHORIZE_PATH, TOKEN_PATH, AccountService  # noqa: E402
from window_driver import answer_file_dialog, visible_windows  # noqa: E402  (beside this file)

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
READY_LINE = b"All emulators ready"  # what the emulator prints once started, kept accounts imported
STOP_TIMEOUT = 120.0  # the emulator writes its accounts out before it ends
EMULATOR_EXPORT = "auth-emulator"           # in data_dir: the emulator's export (its import/export format)
ACCOUNT_USERS_FILE = "account-service.json"  # in data_dir: the account-service stand-in's verified users
# The speech model a set-up computer holds, below the models folder.
SPEECH_MODEL = os.path.join("whisper", "local", "Systran--faster-whisper-medium")


def default_data_dir(env=None):
    """Where `make run` keeps the local accounts: beside the application's data in the user's data folder."""
    env = os.environ if env is None else env
    base = env.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(os.path.abspath(base), "reelvane-standins")


def _private_folder(folder):
    """Creates `folder` (and its parents) and makes it enterable by its owner only; refuses another user's."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    info = os.lstat(folder)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid():
        raise RuntimeError("%s is not a folder of this user" % folder)
    if stat.S_IMODE(info.st_mode) != 0o700:
        os.chmod(folder, 0o700)
    return folder


def _post_json(url, body, headers=None, timeout=60):
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers=dict({"Content-Type": "application/json"}, **(headers or {})))
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return json.loads(response.read() or b"null")


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _node():
    for candidate in ("/usr/bin/node", shutil.which("node")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("node is missing (make deps)")


class _EmulatorEnded(Exception):
    """The emulator ended before it was ready; `reason` is its own word for why, when it gave one."""

    def __init__(self, output):
        super().__init__("the Auth emulator ended at start-up:\n" + output)
        found = re.search(r'"message":\s*"((?:[^"\\]|\\.)*)"', output)
        if found:
            self.reason = found.group(1)
        else:
            errors = [line.strip() for line in output.splitlines() if line.strip().startswith("Error:")]
            self.reason = errors[-1] if errors else "the emulator ended at start-up"


def _free_name(path):
    """`path`, or `path-N` with the first N that names nothing yet."""
    candidate, number = path, 1
    while os.path.lexists(candidate):
        number += 1
        candidate = "%s-%d" % (path, number)
    return candidate


class Standins:
    """The Auth emulator and the account-service stand-in, for as long as the object lives (or the `with`)."""

    def __init__(self, root, google_account=None, data_dir=None, log=None):
        self.root = os.path.join(root, "standins")
        self.google_account = google_account
        self.data_dir = os.path.abspath(data_dir) if data_dir else None
        self.log = log
        self.emulator = None
        self.emulator_url = None
        self.hub_url = None
        self.account = None
        self.export_lock = threading.Lock()  # one export of the emulator's accounts at a time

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
        users_file = None
        if self.data_dir:
            _private_folder(self.data_dir)
            users_file = os.path.join(self.data_dir, ACCOUNT_USERS_FILE)
        try:
            self._start_emulator()
            self.account = AccountService(self.emulator_url, google_account=self.google_account, log=self.log,
                                          users_file=users_file,
                                          on_verified=(lambda uid: self.export_accounts()) if users_file else None
                                          ).start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_emulator(self):
        export = os.path.join(self.data_dir, EMULATOR_EXPORT) if self.data_dir else None
        imported = export if export and os.path.isfile(os.path.join(export, "firebase-export-metadata.json")) else None
        try:
            self._launch_emulator(imported, export)
        except _EmulatorEnded as ended:
            if not imported:
                raise RuntimeError(str(ended)) from None
            # The kept export was refused (a truncated or garbled file): set it aside, untouched, and start without
            # accounts. When the emulator ends without it as well, the export was not the cause: it goes back.
            aside = _free_name(imported + ".unreadable-%d" % int(time.time()))
            os.rename(imported, aside)
            try:
                self._launch_emulator(None, export)
            except BaseException:
                if not os.path.lexists(imported):
                    os.rename(aside, imported)
                raise
            if self.log:
                self.log("[stand-ins] the kept sign-in accounts could not be imported (%s); kept as %s, starting "
                         "with no accounts" % (ended.reason, aside))
            return
        if imported:
            self._keep_tokens_valid(imported)

    def _launch_emulator(self, imported, export):
        """Starts the emulator, importing `imported` (None: no accounts) and exporting to `export` when it stops;
        _EmulatorEnded when it ends before it is ready."""
        port, hub_port = _free_port(), _free_port()
        config = {"emulators": {"auth": {"host": "127.0.0.1", "port": port}, "ui": {"enabled": False},
                                "hub": {"host": "127.0.0.1", "port": hub_port}, "logging": {"host": "127.0.0.1"}}}
        folder = os.path.join(self.root, "emulator")
        with open(os.path.join(folder, "firebase.json"), "w") as out:
            json.dump(config, out)
        command = [_node(), FIREBASE_CLI, "emulators:start", "--only", "auth", "--project", PROJECT_ID]
        if imported:
            command += ["--import", imported]
        if export:
            command += ["--export-on-exit", export]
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
                raise _EmulatorEnded(self._emulator_output())
            # Its address answers as soon as it listens, before it has imported the kept accounts: the emulator's
            # own word that it is safe to connect comes after that.
            if self._emulator_printed(READY_LINE):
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
        self.hub_url = "http://127.0.0.1:%d" % hub_port

    def _keep_tokens_valid(self, export):
        """The emulator's import marks every account valid only from the import on, which turns each token issued
        before (the one the application stored) into TOKEN_EXPIRED. Give each account back the valid-since time it
        was exported with."""
        try:
            with open(os.path.join(export, "auth_export", "accounts.json"), "rb") as source:
                users = json.load(source).get("users") or []
        except (OSError, ValueError, AttributeError, RecursionError):
            return
        for user in users:
            if not (isinstance(user, dict) and user.get("localId") and user.get("validSince")):
                continue
            _post_json("%s/identitytoolkit.googleapis.com/v1/projects/%s/accounts:update"
                       % (self.emulator_url, PROJECT_ID),
                       {"localId": user["localId"], "validSince": user["validSince"]},
                       headers={"Authorization": "Bearer owner"})

    def export_accounts(self):
        """Writes the emulator's accounts to data_dir now (the emulator also does when it stops)."""
        if not self.data_dir or self.hub_url is None:
            return
        with self.export_lock:
            try:
                _post_json(self.hub_url + "/_admin/export",
                           {"path": os.path.join(self.data_dir, EMULATOR_EXPORT), "initiatedBy": "standins"},
                           timeout=STOP_TIMEOUT)
            except (OSError, ValueError) as error:
                if self.log:
                    self.log("[stand-ins] the sign-in emulator's accounts were not saved now (%s); "
                             "they are when it stops" % error)

    def _emulator_printed(self, text):
        try:
            with open(self.emulator_log, "rb") as log:
                return text in log.read()
        except OSError:
            return False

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
                self.emulator.wait(timeout=STOP_TIMEOUT)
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


class StandinsProcess:
    """The stand-ins as their own process (`standins.py serve`), as `make run` runs them beside the application:
    `stop()` ends the process the way `make run` ends its stand-ins, and a new one started with the same
    environment finds the accounts the first kept (in the user's data folder of `env`). Offers what sign_up and
    mark_onboarded use of a Standins."""

    def __init__(self, env, log_path):
        self.base_env = dict(env)
        self.log_path = log_path
        self.process = None
        self.settings = None
        self.data_dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve"], env=self.base_env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
        line = self.process.stdout.readline()  # one line once serving (or nothing when it failed)
        if not line:
            self.process.wait()
            with open(self.log_path, "rb") as log:
                raise RuntimeError("the stand-ins did not start:\n" + log.read()[-4000:].decode("utf-8", "replace"))
        answer = json.loads(line)
        self.settings, self.data_dir = answer["env"], answer["data"]
        self.account_base = self.settings["REELVANE_ACCOUNT_API_URL"]
        return self

    def stop(self):
        """SIGTERM, as when the terminal of `make run` ends it; returns the process's exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=STOP_TIMEOUT + 60)
        self.process.stdout.close()
        self.process = None
        return status

    def env(self, base=None):
        env = dict(self.base_env if base is None else base)
        env.update(self.settings)
        return env

    def _ask(self, path, email):
        url = "%s/standin/%s?%s" % (self.account_base, path, urllib.parse.urlencode({"email": email}))
        try:
            with urllib.request.urlopen(url, timeout=30) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError:
            return {}

    def uid(self, email):
        return self._ask("user", email).get("uid")

    def verification_code(self, email, timeout=60.0):
        deadline = time.monotonic() + timeout
        while True:
            code = self._ask("verification-code", email).get("code")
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


# Whether an element stands still where it will be clicked: brought into view first (as the driver would, only
# after this check), then its box the same over two frames of the page, and no animation with an end on it or on
# a box around it. Screens slide in (the sign-in column rises 12 px as it fades in), and a control below the fold
# of a scrolled panel moves when the panel scrolls to it; the driver aims a click at the centre it measured, and a
# box that moves in between takes the click elsewhere.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"  # how WebDriver names an element in a script's arguments
STILL = """var element = arguments[0], done = arguments[arguments.length - 1];
function box() { var r = element.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); }
element.scrollIntoView({block: "nearest", inline: "nearest"});
var before = box();
requestAnimationFrame(function () { requestAnimationFrame(function () {
  var moving = document.getAnimations().some(function (animation) {
    var target = animation.effect && animation.effect.target;
    return animation.playState === "running" && target && target.contains(element) &&
           isFinite(animation.effect.getComputedTiming().endTime);
  });
  done(!moving && box() === before);
}); });"""


def _still(driver, reference):
    answer = driver.session_request("POST", "/execute/async",
                                    {"script": STILL, "args": [{ELEMENT_KEY: reference}]})
    return answer is True


def _page_text(driver):
    try:
        return (driver.run("return document.body.innerText") or "")[:2000]
    except Exception as error:  # the message must still be raised when the page cannot answer
        return "(page text unavailable: %s)" % error


def click(driver, css, timeout=60.0):
    """Clicks the first displayed, enabled element matching `css` once it stands still."""
    deadline = time.monotonic() + timeout
    while True:
        element = _element(driver, css, max(deadline - time.monotonic(), 0.0), enabled=True)
        if not _still(driver, element):
            if time.monotonic() > deadline:
                raise AssertionError("%r never stood still" % css)
            continue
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
    """Clicks the displayed, enabled `tag` element whose text is exactly `text`, once it stands still."""
    xpath = "//%s[normalize-space(.)=%s]" % (tag, json.dumps(text))
    deadline = time.monotonic() + timeout
    while True:
        answer = driver.request("POST", "/session/%s/elements" % driver.session, {"using": "xpath", "value": xpath})
        # A driver's error answer (while the page changes) is no element yet.
        for element in answer.get("value") if isinstance(answer.get("value"), list) else []:
            reference = next(iter(element.values()))
            if _usable(driver, reference, True) and _still(driver, reference):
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
    click_text(driver, "button", "Create one", timeout)
    type_into(driver, "input[placeholder='Email']", email)
    type_into(driver, "input[placeholder='Password (8+ characters)']", password, timeout)
    click(driver, ".auth-terms input[type=checkbox]")
    click(driver, "form button[type=submit]")
    wait_for(driver, "[data-testid=email-verification-screen]", timeout)
    code = services.verification_code(email, timeout)
    if not code:
        raise AssertionError("no verification code was sent to %s" % email)
    type_into(driver, "input[aria-label='Verification code']", code + "\ue007")  # and Enter
    wait_for(driver, "[data-testid=email-verified]", timeout)


def onboard_on_this_computer(driver, step, download_timeout):
    """Walks onboarding's local path by clicks, from its first step to the ready screen: the default models folder,
    the speech model and the recommended local model, both downloaded by the application. `step(name, timeout)`
    waits for the step of that name (and may take its screenshot); each download may take `download_timeout`."""
    step("specs", 120)
    click_text(driver, "button", "Continue")
    step("storage", 120)
    # This computer's system drive when one is listed (the default folder, under the run's private data folder);
    # with none listed the default location is used as well.
    system = driver.run("return [...document.querySelectorAll('[data-testid=step-storage] .onb-choice')]"
                        ".findIndex(b => b.textContent.includes('(system drive)'))")
    if system >= 0:
        click(driver, "[data-testid=step-storage] .onb-choice:nth-child(%d)" % (system + 1))
    click(driver, "[data-testid=step-storage] .btn-primary")
    step("whisper-intro", 120)
    click(driver, "[data-testid=step-whisper-intro] input[type=checkbox]")
    click_text(driver, "button", "Download transcription engine")
    step("ai-setup", download_timeout)
    click(driver, "[data-testid=step-ai-setup] .onb-choice")  # "Run AI on this computer (free, private)"
    click_text(driver, "button", "Continue")
    step("model-picker", 120)
    wait_for(driver, "[data-testid=step-model-picker] .onb-choice.chosen")
    click_text(driver, "button", "Download and continue")
    step("ready", download_timeout)


def set_up_computer(env):
    """Puts stand-in files of the speech model and of a local language model into the run's models folder (under
    its XDG_DATA_HOME), so an onboarded user's start-up check finds this computer set up (it only looks for the
    files) instead of sending the user back to onboarding."""
    models = os.path.join(env["XDG_DATA_HOME"], "reelvane", "models")
    speech = os.path.join(models, SPEECH_MODEL)
    os.makedirs(speech, exist_ok=True)
    for name in ("config.json", "model.bin", "tokenizer.json", "vocabulary.txt"):
        with open(os.path.join(speech, name), "w") as out:
            out.write("{}" if name.endswith(".json") else "stand-in")
    # A sparse file: a model counts as present from 100 MB on, which takes no room here.
    with open(os.path.join(models, "Qwen2.5-3B-Instruct-Q4_K_M.gguf"), "wb") as out:
        out.write(b"GGUF" + (3).to_bytes(4, "little") + bytes(16))
        out.truncate(120 * 1000 * 1000)
    return env


def use_stand_in_engines(env, root):
    """Points the run's environment `env` at the stand-in engines of tests/fakes (speech, language model) and gives
    it a local AI port of its own. Returns the paths of the files that script them: the speech engine's in the
    stand-in speech model's folder (`set_up_computer`), the language-model engine's in `root`; write them before the
    application runs its engines."""
    fakes = os.path.join(ROOT, "tests", "fakes")
    env["PYTHONPATH"] = fakes
    env["PATH"] = os.path.join(fakes, "bin") + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env["REELVANE_LOCAL_AI_PORT"] = str(_free_port())
    speech_script = os.path.join(env["XDG_DATA_HOME"], "reelvane", "models", SPEECH_MODEL, "fake-engine.json")
    llm_script = os.path.join(root, "llm-engine.json")
    env["FAKE_LLAMA_SCRIPT"] = llm_script
    return speech_script, llm_script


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


class _Stop(Exception):
    """SIGTERM or SIGHUP arrived: stop the stand-ins (keeping their accounts) and end."""


def _stop_on_signals(*numbers):
    def handler(number, frame):
        raise _Stop(number)
    for number in numbers:
        signal.signal(number, handler)


def _open_standins(log, executable=None):
    given = os.environ.get("REELVANE_STANDINS_DATA")
    data = os.path.abspath(given or default_data_dir())
    if not given and executable:
        _adopt_accounts_of_the_build_folder(data, executable)
    root = tempfile.mkdtemp(prefix="reelvane-standins-")
    return Standins(root, data_dir=data, log=log), root, data


def _close_standins(services, root):
    # Further signals must not cut the emulator's export short.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)
    services.stop()
    shutil.rmtree(root, ignore_errors=True)


def _adopt_accounts_of_the_build_folder(data, executable):
    """Earlier runs kept the emulator's accounts in standins/ beside the executable: take them over once."""
    old = os.path.join(os.path.dirname(os.path.abspath(executable)), "standins")
    target = os.path.join(data, EMULATOR_EXPORT)
    if os.path.isfile(os.path.join(old, "firebase-export-metadata.json")) and not os.path.exists(target):
        _private_folder(data)
        shutil.copytree(old, target)


# What the web engine prints on the terminal for every video it plays when GStreamer's subtitle encoder (of the
# large "bad" plug-in set) is missing. The application's videos carry no subtitle streams, so playback loses
# nothing: `make run` keeps the line off the terminal. Every other line passes as it comes.
QUIET_LINES = (b"WebKit wasn't able to find a WebVTT encoder. Subtitles handling will be degraded unless "
               b"gst-plugins-bad is installed.",)


def _relay_output(source, target):
    """Copies the application's standard error to `target` line by line, without the lines of QUIET_LINES, until
    every process that shares it (the application, its web engine and helpers) has ended."""
    for line in iter(source.readline, b""):
        if line.rstrip(b"\r\n") in QUIET_LINES:
            continue
        target.write(line)
        target.flush()
    source.close()


def run(argv):
    if not argv:
        sys.exit("usage: standins.py run EXECUTABLE [arguments...]")
    given = given_settings(os.environ)
    if given:
        print("reelvane: service settings given (%s); no local stand-ins" % ", ".join(given), flush=True)
        os.execv(argv[0], argv)
    services, root, data = _open_standins(lambda line: print(line, file=sys.stderr, flush=True), argv[0])
    application = None
    _stop_on_signals(signal.SIGTERM, signal.SIGHUP)
    try:
        services.start()
        print("reelvane: local stand-ins: sign-in emulator %s, account service %s (accounts kept in %s)"
              % (services.emulator_url, services.account.base, data), flush=True)
        application = subprocess.Popen(argv, env=services.env(), stderr=subprocess.PIPE)
        relay = threading.Thread(target=_relay_output, args=(application.stderr, sys.stderr.buffer), daemon=True)
        relay.start()
        try:
            application.wait()
        except KeyboardInterrupt:  # Ctrl+C, which the application got from the terminal as well
            application.send_signal(signal.SIGINT)
            application.wait()
        except _Stop:  # the application is asked to quit as the desktop asks it
            application.send_signal(signal.SIGTERM)
            application.wait()
        # What the application printed last, and what its helpers print as they end; a helper that outlives it
        # keeps `make run` no longer than that.
        relay.join(timeout=5)
        # The shell's way of telling an end by a signal.
        return 128 - application.returncode if application.returncode < 0 else application.returncode
    except (KeyboardInterrupt, _Stop):  # while the stand-ins were starting
        return 130
    finally:
        _close_standins(services, root)


def serve():
    services, root, data = _open_standins(lambda line: print(line, file=sys.stderr, flush=True))
    _stop_on_signals(signal.SIGTERM, signal.SIGHUP)
    try:
        services.start()
        names = ("REELVANE_FIREBASE_AUTH_EMULATOR", "REELVANE_ACCOUNT_API_URL", "REELVANE_GOOGLE_AUTHORIZE_URL",
                 "REELVANE_GOOGLE_TOKEN_URL") + tuple(DEMO_CONFIG)
        env = services.env()
        print(json.dumps({"env": {name: env[name] for name in names}, "data": data}), flush=True)
        while True:
            signal.pause()
    except (KeyboardInterrupt, _Stop):
        return 0
    finally:
        _close_standins(services, root)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "run":
        sys.exit(run(sys.argv[2:]))
    if len(sys.argv) == 2 and sys.argv[1] == "serve":
        sys.exit(serve())
    sys.exit("usage: standins.py run EXECUTABLE [arguments...] | standins.py serve")
