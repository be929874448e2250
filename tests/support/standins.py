"""Local stand-ins of the remote services, for the real-window tests and for `make run` without settings.

Starts on 127.0.0.1:
  - the sign-in service's Auth emulator (npm firebase-tools, deps/standins) with the "demo-reelvane" project;
  - the account service and Google sign-in stand-in (tests/fakes/account_service.py), which checks every sign-in
    token with that emulator.
and gives the application the environment that points it at them (`Standins.env`): the interface's sign-in
configuration and account service address (handed to the page at start-up), the native account service and the
native Google sign-in endpoints.

In a window test (see tests/accounts/window_sign_in_test.py; the clicks are window_steps.py's):

    from standins import Standins
    from window_steps import sign_up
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

from account_service import AUTHORIZE_PATH, TOKEN_PATH, AccountService
from free_ports import free_ports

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
SETTING_VARIABLES = (
    (
        "REELVANE_ACCOUNT_API_URL",
        "REELVANE_API_BASE",
        "REELVANE_FIREBASE_AUTH_EMULATOR",
        "REELVANE_GOOGLE_AUTHORIZE_URL",
        "REELVANE_GOOGLE_TOKEN_URL",
    )
    + tuple(DEMO_CONFIG)
    + ("VITE_FIREBASE_API_KEY", "VITE_FIREBASE_PROJECT_ID", "VITE_FIREBASE_AUTH_EMULATOR", "VITE_ACCOUNT_SERVICE_BASE")
)
START_TIMEOUT = 120.0
READY_LINE = b"All emulators ready"  # what the emulator prints once started, kept accounts imported
STOP_TIMEOUT = 120.0  # the emulator writes its accounts out before it ends
EMULATOR_EXPORT = "auth-emulator"  # in data_dir: the emulator's export (its import/export format)
ACCOUNT_USERS_FILE = "account-service.json"  # in data_dir: the account-service stand-in's verified users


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
    request = urllib.request.Request(
        url,
        data=json.dumps(body).encode(),
        method="POST",
        headers=dict({"Content-Type": "application/json"}, **(headers or {})),
    )
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return json.loads(response.read() or b"null")


def _wait_for_sign_in_api(emulator_url, timeout=START_TIMEOUT, ended=lambda: None):
    """Waits until the emulator answers the sign-in API the way the page and the account-service stand-in call it:
    a sign-up of an address it refuses (no account is made) and a look-up of a token it refuses. The emulator says
    it is ready before it has served a request, and its first request of each kind takes it far longer than the
    next (seconds on a loaded machine, more than the page's sign-in library waits before it reports the servers
    unreachable). `ended` names why the emulator can no longer answer (None while it runs)."""
    base = "%s/identitytoolkit.googleapis.com/v1/accounts:" % emulator_url
    key = "?key=" + DEMO_CONFIG["REELVANE_FIREBASE_API_KEY"]
    deadline = time.monotonic() + timeout
    for path, body in (
        ("signUp", {"email": "not-an-address", "password": "", "returnSecureToken": True}),
        ("lookup", {"idToken": "not-a-token"}),
    ):
        while True:
            try:
                _post_json(base + path + key, body, timeout=max(deadline - time.monotonic(), 1.0))
                break
            except urllib.error.HTTPError as refused:  # its answer to a request it refuses: it answers
                refused.close()
                break
            except (OSError, ValueError) as error:
                why = ended()
                if why:
                    raise RuntimeError(why) from None
                if time.monotonic() > deadline:
                    raise RuntimeError(
                        "the Auth emulator did not answer %s within %d s: %s" % (path, timeout, error)
                    ) from None
                time.sleep(0.2)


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
            self.wait_until_answering()
            self.account = AccountService(
                self.emulator_url,
                google_account=self.google_account,
                log=self.log,
                users_file=users_file,
                on_verified=(lambda uid: self.export_accounts()) if users_file else None,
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
                self.log(
                    "[stand-ins] the kept sign-in accounts could not be imported (%s); kept as %s, starting "
                    "with no accounts" % (ended.reason, aside)
                )
            return
        if imported:
            self._keep_tokens_valid(imported)

    def _launch_emulator(self, imported, export):
        """Starts the emulator, importing `imported` (None: no accounts) and exporting to `export` when it stops;
        _EmulatorEnded when it ends before it is ready."""
        # Every port the emulator listens on is this run's own: its log server's fixed default port, taken by the
        # stand-ins of another run beside this one, makes it end right after it says it is ready.
        port, hub_port, logging_port = free_ports(3)
        config = {
            "emulators": {
                "auth": {"host": "127.0.0.1", "port": port},
                "ui": {"enabled": False},
                "hub": {"host": "127.0.0.1", "port": hub_port},
                "logging": {"host": "127.0.0.1", "port": logging_port},
            }
        }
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
        env = dict(
            os.environ,
            HOME=os.path.join(self.root, "home"),
            TMPDIR=os.path.join(self.root, "tmp"),
            XDG_CONFIG_HOME=os.path.join(self.root, "home", ".config"),
            NO_UPDATE_NOTIFIER="1",
            FIREBASE_CLI_EXPERIMENTS="",
            CI="true",
        )
        self.emulator_log = os.path.join(self.root, "emulator.log")
        with open(self.emulator_log, "wb") as log:
            self.emulator = subprocess.Popen(
                command,
                cwd=folder,
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
                start_new_session=True,
            )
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
                raise RuntimeError(
                    "the Auth emulator was not ready within %d s:\n%s" % (START_TIMEOUT, self._emulator_output())
                )
            time.sleep(0.2)
        self.emulator_url = url
        self.hub_url = "http://127.0.0.1:%d" % hub_port

    def wait_until_answering(self):
        """Returns once the emulator answers the sign-in API at once (what a sign-up through the page needs)."""
        _wait_for_sign_in_api(
            self.emulator_url,
            ended=lambda: None
            if self.emulator.poll() is None
            else "the Auth emulator ended:\n" + self._emulator_output(),
        )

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
            _post_json(
                "%s/identitytoolkit.googleapis.com/v1/projects/%s/accounts:update" % (self.emulator_url, PROJECT_ID),
                {"localId": user["localId"], "validSince": user["validSince"]},
                headers={"Authorization": "Bearer owner"},
            )

    def export_accounts(self):
        """Writes the emulator's accounts to data_dir now (the emulator also does when it stops)."""
        if not self.data_dir or self.hub_url is None:
            return
        with self.export_lock:
            try:
                _post_json(
                    self.hub_url + "/_admin/export",
                    {"path": os.path.join(self.data_dir, EMULATOR_EXPORT), "initiatedBy": "standins"},
                    timeout=STOP_TIMEOUT,
                )
            except (OSError, ValueError) as error:
                if self.log:
                    self.log(
                        "[stand-ins] the sign-in emulator's accounts were not saved now (%s); "
                        "they are when it stops" % error
                    )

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
        env.update(
            {
                "REELVANE_FIREBASE_AUTH_EMULATOR": self.emulator_url,
                "REELVANE_ACCOUNT_API_URL": self.account.base,
                "REELVANE_GOOGLE_AUTHORIZE_URL": self.account.base + AUTHORIZE_PATH,
                "REELVANE_GOOGLE_TOKEN_URL": self.account.base + TOKEN_PATH,
            }
        )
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
            self.process = subprocess.Popen(
                [sys.executable, os.path.abspath(__file__), "serve"],
                env=self.base_env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=log,
            )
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

    def wait_until_answering(self):
        _wait_for_sign_in_api(self.settings["REELVANE_FIREBASE_AUTH_EMULATOR"])

    def verification_code(self, email, timeout=60.0):
        deadline = time.monotonic() + timeout
        while True:
            code = self._ask("verification-code", email).get("code")
            if code or time.monotonic() > deadline:
                return code
            time.sleep(0.1)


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
QUIET_LINES = (
    b"WebKit wasn't able to find a WebVTT encoder. Subtitles handling will be degraded unless "
    b"gst-plugins-bad is installed.",
)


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
        print(
            "reelvane: local stand-ins: sign-in emulator %s, account service %s (accounts kept in %s)"
            % (services.emulator_url, services.account.base, data),
            flush=True,
        )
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
        names = (
            "REELVANE_FIREBASE_AUTH_EMULATOR",
            "REELVANE_ACCOUNT_API_URL",
            "REELVANE_GOOGLE_AUTHORIZE_URL",
            "REELVANE_GOOGLE_TOKEN_URL",
        ) + tuple(DEMO_CONFIG)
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
