"""The steps of the real-window tests, through the real interface (WebKitWebDriver: real clicks and key presses),
on the driver of window_driver.py and the stand-in services of standins.py.

    import window_driver
    from standins import Standins
    from window_steps import WindowSteps, click_text, sign_up, wait_for

    class SomeWindowTest(WindowSteps, unittest.TestCase):
        SHOTS_PREFIX = "some-"                        # the screenshots' names (REELVANE_WINDOW_SHOTS)
        def setUp(self):
            self.services = Standins(root).start()     # root: a private temporary folder of the test
            self.driver = window_driver.Driver(self.services.env(window_driver.private_session_env(root)))
            self.driver.wait_for_interface()
        def test_something(self):
            sign_up(self.driver, self.services, "person@example.com", "a-good-password")  # ends on onboarding
            self.wait_text("Welcome")

Every wait here is for a state that lasts until the test acts (a screen that passes by on its own may be gone
before a loaded machine looks), with room for a slow machine.
"""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import media_kit
import window_driver
from standins import Standins
from window_driver import Driver, answer_file_dialog, free_port, save_screenshot, visible_windows, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The speech model a set-up computer holds, below the models folder.
SPEECH_MODEL = os.path.join("whisper", "local", "Systran--faster-whisper-medium")


class WindowSteps:
    """What a window test (a unittest.TestCase whose `driver` is a window_driver.Driver) does with the window's
    text and its screenshots."""

    SHOTS_PREFIX = ""  # put before each screenshot's name

    @classmethod
    def start_shared_services(cls, prefix):
        """For a suite whose tests share the stand-in services: a folder of the class (`cls.shared`, named with
        `prefix`) and the services started in it (`cls.services`), both gone when the class ends."""
        cls.shared = tempfile.mkdtemp(prefix=prefix)
        cls.addClassCleanup(shutil.rmtree, cls.shared, ignore_errors=True)
        cls.services = Standins(cls.shared).start()
        cls.addClassCleanup(cls.services.stop)

    def own_computer(self, prefix, dialogs_in_a_folder=True, own_services=False):
        """A folder of the test's own (`self.root`, named with `prefix`, gone at the test's end) holding a computer set
        up against the stand-ins (`self.services`): its environment, `self.env`, which it returns. With
        `dialogs_in_a_folder` the save and folder dialogs start in a folder of it; with `own_services` the test gets
        stand-ins of its own, started in the folder and stopped at its end."""
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        if own_services:
            self.services = Standins(self.root).start()
            self.addCleanup(self.services.stop)
        env = set_up_computer(self.services.env(window_driver.private_session_env(os.path.join(self.root, "session"))))
        self.env = window_driver.dialogs_start_in_a_folder(env) if dialogs_in_a_folder else env
        return self.env

    def open_window(self, env=None):
        """Starts the application on `env` (default `self.env`), closed at the test's end, and waits for its
        interface: `self.driver`, which it returns."""
        self.driver = Driver(env or self.env)
        self.addCleanup(self.driver.close)
        self.driver.wait_for_interface()
        return self.driver

    def shot(self, name):
        """Saves what the window shows as <SHOTS_PREFIX><name>.png in $REELVANE_WINDOW_SHOTS, when it names a folder."""
        save_screenshot(self.driver, self.SHOTS_PREFIX + name)

    def step(self, name, timeout=120):
        """Waits for onboarding's step `name` and takes its screenshot."""
        wait_for(self.driver, "[data-testid=step-%s]" % name, timeout)
        self.shot(name)

    def text(self):
        """The window's text ("" while the driver cannot read it); an open alert fails the test (the page shows its
        errors in alerts)."""
        return self._shown_text() or ""

    def wait_text(self, text, timeout=60, gone=False):
        """Waits until the window shows `text` (with `gone`, until it shows a text without it)."""

        def there():
            shown = self._shown_text()
            return shown is not None and (text in shown) != gone

        if not wait_until(there, timeout=timeout):
            self.fail("%r %s in:\n%s" % (text, "still" if gone else "not", self.text()[:3000]))

    def _shown_text(self):
        """The window's text, or None when the driver answered with an error (while the page changes)."""
        shown = self.driver.run("return document.body.innerText")
        if not isinstance(shown, dict):
            return shown or ""
        alert = self.driver.session_request("GET", "/alert/text")
        if shown.get("error") == "unexpected alert open" or isinstance(alert, str):
            self.fail("the window answers %r; alert: %r" % (shown, alert))
        return None


# ---- Signing in through the real interface (WebKitWebDriver: real clicks and key presses) ----------------------


def _element(driver, css, timeout=60.0, enabled=False):
    """The first element matching `css` that is displayed (and, with `enabled`, not disabled), waited for."""
    found = {}

    def probe():
        answer = driver.request(
            "POST", "/session/%s/elements" % driver.session, {"using": "css selector", "value": css}
        )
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
            raise AssertionError(
                "no %selement %r in the window (last driver error: %r), which shows:\n%s"
                % ("enabled " if enabled else "", css, found.get("error"), _page_text(driver))
            )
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
    answer = driver.session_request("POST", "/execute/async", {"script": STILL, "args": [{ELEMENT_KEY: reference}]})
    return answer is True


def _page_text(driver):
    try:
        return (driver.run("return document.body.innerText") or "")[:2000]
    except Exception as error:  # the message must still be raised when the page cannot answer
        return "(page text unavailable: %s)" % error


def _act_on(driver, css, action, body, what, timeout, enabled=False, still=False):
    """Looks the first element matching `css` up (displayed, and enabled or standing still if asked) and posts
    `action` to it with `body`. A stale reference (the page drew the element anew after the look-up, as when the live
    screen takes the start picture's place; nothing was done) is looked up again."""
    deadline = time.monotonic() + timeout
    while True:
        element = _element(driver, css, max(deadline - time.monotonic(), 0.0), enabled=enabled)
        if still and not _still(driver, element):
            if time.monotonic() > deadline:
                raise AssertionError("%r never stood still" % css)
            continue
        answer = driver.session_request("POST", "/element/%s/%s" % (element, action), body)
        if not (isinstance(answer, dict) and answer.get("error")):
            return
        if answer.get("error") != "stale element reference" or time.monotonic() > deadline:
            raise AssertionError("%s %r: %r" % (what, css, answer))


def click(driver, css, timeout=60.0):
    """Clicks the first displayed, enabled element matching `css` once it stands still."""
    _act_on(driver, css, "click", {}, "click on", timeout, enabled=True, still=True)


def type_into(driver, css, text, timeout=60.0):
    """Types `text` into the first element matching `css`."""
    _act_on(driver, css, "value", {"text": text}, "typing into", timeout)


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


def click_with_the_pointer(driver, css, timeout=60.0):
    """Clicks the first displayed, enabled element matching `css` with the display's own pointer (XTest, as a
    person's mouse does: the toolkit sees the press and the release), at its centre once it stands still."""
    deadline = time.monotonic() + timeout
    while True:
        element = _element(driver, css, max(deadline - time.monotonic(), 0.0), enabled=True)
        if _still(driver, element):
            break
        if time.monotonic() > deadline:
            raise AssertionError("%r never stood still" % css)
    centre = driver.run(
        "var r = arguments[0].getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];",
        {ELEMENT_KEY: element},
    )
    view = driver.call("shell:window.inner_position")  # the web view's top left corner on the screen
    subprocess.run(
        ["xdotool", "mousemove", "--sync", str(round(view["x"] + centre[0])), str(round(view["y"] + centre[1]))],
        check=True,
        timeout=60,
    )
    # The press goes down once the page has the pointer over the element.
    if not wait_until(
        lambda: driver.run("return arguments[0].matches(':hover')", {ELEMENT_KEY: element}) is True,
        timeout=max(deadline - time.monotonic(), 10.0),
    ):
        raise AssertionError("the pointer at the centre of %r is not over it" % css)
    subprocess.run(["xdotool", "click", "1"], check=True, timeout=60)


# Puts the start page, as the application serves it, in a frame of the window's page, with a script ahead of the
# page's own that holds back the modules the page adds to its head until `releaseEntry()`, and keeps what the page
# logs as an error in `loggedErrors`. The frame has no bridge of its own (the application gives it to the top page);
# with `start_screen`, it is given the top page's, as the application would have started with that start note.
HELD_START_PAGE = """
var done = arguments[arguments.length - 1];
var startScreen = arguments[0];
fetch('/index.html').then(function (answer) { return answer.text(); }).then(function (page) {
  var hold = '<script>' +
    'window.loggedErrors = [];' +
    'var logError = console.error;' +
    'console.error = function () { loggedErrors.push([].join.call(arguments, " ")); logError.apply(console, arguments); };' +
    (startScreen ? 'window.__REELVANE__ = Object.create(parent.__REELVANE__, {startScreen: {value: ' +
      JSON.stringify(startScreen) + '}, startHome: {value: null}});' : '') +
    'var held = [];' +
    'var append = Element.prototype.append;' +
    'document.head.append = function () { held.push(arguments); };' +
    'window.releaseEntry = function () {' +
    '  delete document.head.append;' +
    '  held.forEach(function (nodes) { append.apply(document.head, nodes); });' +
    '};' +
    '<' + '/script>';
  var frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;border:0;z-index:100000';
  frame.srcdoc = page.replace('<head>', '<head>' + hold);
  frame.onload = function () { done(true); };
  document.body.append(frame);
}, function (error) { done(String(error)); });
"""


def held_start_page(driver, start_screen=None):
    """Opens the start page in a frame, its entry module held back (HELD_START_PAGE), and switches `driver` to it."""
    assert driver.run_async(HELD_START_PAGE, start_screen) is True
    frame = driver.run("return document.querySelector('iframe')")
    driver.session_request("POST", "/frame", {"id": frame})


def make_video_with_sound(path, seconds=4.0, size="320x240", rate=25):
    """Writes `seconds` of picture and a tone to `path`: the import page takes only a video with sound."""
    return media_kit.make_test_video(path, seconds, size=size, rate=rate, picture="testsrc", preset=None, timeout=120)


def import_through_the_file_dialog(driver, path, pointer=False):
    """On the Import page: clicks the drop zone (with `pointer`, with the display's own pointer) and answers the
    real file dialog it opens with `path` (the run's env must have gone through
    window_driver.dialogs_start_in_a_folder)."""
    wait_for(driver, "[data-testid=import-zone]")
    before = visible_windows()
    (click_with_the_pointer if pointer else click)(driver, "[data-testid=import-zone]")
    answer_file_dialog(before, path)


# Notes in the page whether the welcome of a verified address was drawn (it stands for a moment only).
NOTE_THE_WELCOME = """window.__welcomeShown = false;
new MutationObserver(function (changes, observer) {
  if (document.querySelector('[data-testid=email-verified]')) { window.__welcomeShown = true; observer.disconnect(); }
}).observe(document.body, {childList: true, subtree: true});"""


def sign_up(driver, services, email, password, timeout=90.0):
    """Creates an account on the sign-in screen and enters the e-mailed code, once the sign-in emulator answers;
    returns when the gate has moved past the verification to onboarding, where a new user stays until the test
    acts. The welcome between them passes by on its own (a loaded machine may look only after it): the page notes
    that it was drawn."""
    services.wait_until_answering()
    click_text(driver, "button", "Create one", timeout)
    type_into(driver, "input[placeholder='Email']", email)
    type_into(driver, "input[placeholder='Password (8+ characters)']", password, timeout)
    click(driver, ".auth-terms input[type=checkbox]")
    click(driver, "form button[type=submit]")
    wait_for(driver, "[data-testid=email-verification-screen]", timeout)
    code = services.verification_code(email, timeout)
    if not code:
        raise AssertionError("no verification code was sent to %s" % email)
    driver.run(NOTE_THE_WELCOME)
    type_into(driver, "input[aria-label='Verification code']", code + "\ue007")  # and Enter
    wait_for(driver, "[data-testid=onboarding]", timeout)
    if driver.run("return window.__welcomeShown === true") is not True:
        raise AssertionError("onboarding came without the welcome of a verified address")


def onboard_on_this_computer(driver, step, download_timeout):
    """Walks onboarding's local path by clicks, from its first step to the ready screen: the default models folder,
    the speech model and the recommended local model, both downloaded by the application. `step(name, timeout)`
    waits for the step of that name (and may take its screenshot); each download may take `download_timeout`."""
    step("specs", 120)
    click_text(driver, "button", "Continue")
    step("storage", 120)
    keep_the_models_on_the_system_drive(driver)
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


def keep_the_models_on_the_system_drive(driver):
    """On onboarding's storage step: picks this computer's system drive when one is listed (the default folder,
    under the run's private data folder; with none listed the default location is used as well) and goes on."""
    system = driver.run(
        "return [...document.querySelectorAll('[data-testid=step-storage] .onb-choice')]"
        ".findIndex(b => b.textContent.includes('(system drive)'))"
    )
    if system >= 0:
        click(driver, "[data-testid=step-storage] .onb-choice:nth-child(%d)" % (system + 1))
    click(driver, "[data-testid=step-storage] .btn-primary")


def one_clip_answer(clip):
    """What the language model stand-in answers to find clips in media_kit's talk: one moment, from clip["start"]
    to clip["end"] (seconds)."""
    return json.dumps(
        [
            {
                "title": "How we cut a talk",
                "hook": "Today I want to show you how we cut a talk into clips",
                "post_caption": "From a long talk to a short clip. #editing",
                "content_type": "story",
                "segments": [{"start": clip["start"], "end": clip["end"], "reason": "opens the idea"}],
            }
        ]
    )


def stand_in_speech_model(env, script=None):
    """Puts the files of a stand-in speech model into the run's models folder (under its XDG_DATA_HOME), with the
    stand-in engine's `script` (tests/fakes/faster_whisper) when given. Returns the model's folder."""
    speech = os.path.join(env["XDG_DATA_HOME"], "reelvane", "models", SPEECH_MODEL)
    os.makedirs(speech, exist_ok=True)
    for name in ("config.json", "model.bin", "tokenizer.json", "vocabulary.txt"):
        with open(os.path.join(speech, name), "w") as out:
            out.write("{}" if name.endswith(".json") else "stand-in")
    if script is not None:
        with open(os.path.join(speech, "fake-engine.json"), "w") as out:
            json.dump(script, out)
    return speech


def set_up_computer(env):
    """Puts stand-in files of the speech model and of a local language model into the run's models folder (under
    its XDG_DATA_HOME), so an onboarded user's start-up check finds this computer set up (it only looks for the
    files) instead of sending the user back to onboarding."""
    stand_in_speech_model(env)
    models = os.path.join(env["XDG_DATA_HOME"], "reelvane", "models")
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
    env["REELVANE_LOCAL_AI_PORT"] = str(free_port())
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
    driver.run(
        "localStorage.setItem('reelvane_ai_mode', 'local');"
        "localStorage.setItem('reelvane_onboarded_' + arguments[0], 'true');"
        "localStorage.setItem('reelvane_discovery_survey_v2_' + arguments[0], 'submitted');",
        uid,
    )
    driver.session_request("POST", "/refresh", {})
    driver.wait_for_interface()
    wait_for(driver, "[data-testid=home-screen]", timeout)


def sign_in(driver, email, password, timeout=90.0):
    """Signs a returning user in on the sign-in screen."""
    type_into(driver, "input[placeholder='Email']", email, timeout)
    type_into(driver, "input[placeholder='Password']", password)
    click(driver, "form button[type=submit]")


class StandinsWindowTest(unittest.TestCase):
    """A test class with one application window for all its tests, signed out, on this computer's set-up, against
    stand-ins of its own, its save and folder dialogs starting in a folder; all of it under `cls.root`, a new folder
    whose name starts with ROOT_PREFIX, removed at the end."""

    ROOT_PREFIX = "reelvane-window-"

    @classmethod
    def setUpClass(cls):
        window_driver.require_tools("ffmpeg", "WebKitWebDriver", "xdotool")
        cls.root = tempfile.mkdtemp(prefix=cls.ROOT_PREFIX)
        cls.services = Standins(cls.root).start()
        env = window_driver.private_session_env(os.path.join(cls.root, "session"))
        cls.env = window_driver.dialogs_start_in_a_folder(set_up_computer(cls.services.env(env)))
        cls.driver = Driver(cls.env)
        cls.driver.wait_for_interface()

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.services.stop()
        shutil.rmtree(cls.root, ignore_errors=True)
