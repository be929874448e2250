"""The real application window under Xvfb, driven through WebKitWebDriver.

Starts build/reelvane with --automation in temporary XDG folders and checks, through window.__REELVANE__, the
command answers and their error texts, events (a menu accelerator reaching a page listener as "menu-event"),
Select All (Ctrl+A) selecting text only inside the focused field,
the refusal of calls from a sub-frame and of facilities outside the allow-list, the policy header and its effect
on loads, local-media seeking, the native dialogs, file drags from the desktop, the window settings and icon, a
small endless animation redrawing only its own rectangle of the window, the close request, a second start handing
over, the session log header and its rotation; then takes a screenshot and destroys the window. Separately, a close
request that no page listens to ends the application, the page is told when the window is minimised and shown
again, and SIGTERM, SIGHUP and SIGINT end a started application with exit code 0, also one whose page does not
let its window go.

Usage: window_test.py <path to reelvane> <path to rv_drag_source>   (run it under tests/support/xvfb.sh)
"""
import contextlib
import functools
import http.server
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import window_driver
import x11_capture
from media_kit import make_still, make_test_video
from window_driver import LISTEN, Driver, main_window, private_session_env, wait_until

DRAG_SOURCE = None
ROTATE_BYTES = 5 * 1024 * 1024
HEADER = ["[INFO] === Reelvane session started ===", "[INFO] Reelvane app starting"]

# Loads `url` as a fetch, a video or an image and reports how it went and which policy directives refused it.
# A load that is certainly refused follows each probe: once its report arrived, any report of the probe has too.
PROBE = """var done = arguments[arguments.length - 1], kind = arguments[0], url = arguments[1];
var marker = 'http://127.0.0.1:9/policy-marker-' + Math.random(), refused = {};
function onViolation(event) {
  (refused[event.blockedURI] = refused[event.blockedURI] || []).push(event.violatedDirective);
  if (event.blockedURI === marker) {
    document.removeEventListener('securitypolicyviolation', onViolation);
    done({outcome: outcome, refused: refused[url] || []});
  }
}
document.addEventListener('securitypolicyviolation', onViolation);
var outcome = null;
function settled(value) { outcome = value; fetch(marker).catch(function () {}); }
if (kind === 'fetch') {
  fetch(url).then(function () { settled('loaded'); }, function () { settled('failed'); });
} else {
  var element = document.createElement(kind === 'video' ? 'video' : 'img');
  element.muted = true;
  element.onerror = function () { settled('failed'); element.remove(); };
  element[kind === 'video' ? 'onloadedmetadata' : 'onload'] = function () { settled('loaded'); element.remove(); };
  element.src = url;
  document.body.appendChild(element);
}"""

# Starts a shell dialog call whose answer lands in window.__dialogAnswer.
START_DIALOG = """window.__dialogAnswer = undefined;
window.__REELVANE__.invoke(arguments[0], arguments[1]).then(
  function (value) { window.__dialogAnswer = {ok: value}; },
  function (error) { window.__dialogAnswer = {error: String(error)}; });"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class DragSource:
    """rv_drag_source at (x, y) offering `paths`; expect() waits for the next line it prints ("ready",
    "drag-begin", "drag-end")."""

    def __init__(self, x, y, paths):
        self.process = subprocess.Popen([DRAG_SOURCE, str(x), str(y)] + list(paths), stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def expect(self, line, timeout=120):
        try:
            said = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the drag source did not say %r within %d s" % (line, timeout)) from None
        if said != line:
            raise AssertionError("the drag source said %r where %r was expected" % (said, line))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()


class AppWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="reelvane-window-")
        cls.env = private_session_env(cls.root)
        # A log one byte past the rotation size, and an older generation that it must replace.
        cls.logs = os.path.join(cls.env["XDG_CONFIG_HOME"], "reelvane", "logs")
        os.makedirs(cls.logs)
        with open(os.path.join(cls.logs, "reelvane.log"), "wb") as log:
            log.write(b"x" * (ROTATE_BYTES + 1))
        with open(os.path.join(cls.logs, "reelvane.log.old"), "wb") as old:
            old.write(b"older generation\n")
        # Folders that an earlier build left 0755: the start tightens them.
        for folder in (
            os.path.join(cls.env["XDG_DATA_HOME"], "Reelvane"),
            os.path.join(cls.env["XDG_DATA_HOME"], "reelvane", "localstorage"),
        ):
            os.makedirs(folder, mode=0o755)
            os.chmod(folder, 0o755)
        cls.socket_path = os.path.join(cls.env["XDG_RUNTIME_DIR"], "com.reelvane.app.sock")
        cls.driver = Driver(cls.env)
        cls.driver.wait_for_interface()
        # The interface's own listeners (its close-request handler above all) are in place before any check runs.
        cls.driver.wait_for_first_render()

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def listen(self, event):
        answer = self.driver.run_async(LISTEN, event)
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def received(self, event, timeout=30):
        return wait_until(
            lambda: self.driver.run("return (window.__received || {})[arguments[0]] || []", event), timeout=timeout
        )

    def test_commands_answer_or_fail_with_their_texts(self):
        cases = [
            # (name, args, expected key, expected value or None to only check the kind)
            ("get_memory_status", {"requiredHeadroomGb": 1}, "ok", None),
            ("nope_not_a_command", {}, "error", "Command nope_not_a_command not found"),
            (
                "get_memory_status",
                {"requiredHeadroomGb": "x"},
                "error",
                'invalid args `requiredHeadroomGb` for command `get_memory_status`: invalid type: string "x", '
                "expected f64",
            ),
            (
                "path_file_size",
                {},
                "error",
                "invalid args `path` for command `path_file_size`: command path_file_size missing required key path",
            ),
            ("shell:app.version", {}, "ok", "1.0.56"),
            ("shell:window.set_size", {}, "error", "Command shell:window.set_size not allowed by ACL"),
            (
                "shell:opener.open_url",
                {"url": "file:///etc/passwd"},
                "error",
                "the opener only opens http, https, mailto and tel addresses",
            ),
            ("shell:fs.read_text_file", {"path": "/etc/hostname"}, "error", "forbidden path: /etc/hostname"),
        ]
        for name, args, key, expected in cases:
            with self.subTest(name=name, args=args):
                answer = self.driver.invoke(name, args)
                self.assertIn(key, answer, answer)
                if expected is not None:
                    self.assertEqual(answer[key], expected)
        status = self.driver.invoke("get_memory_status", {"requiredHeadroomGb": 1})["ok"]
        self.assertEqual(status["required_headroom_bytes"], 1 << 30)
        self.assertGreater(status["total_bytes"], 0)

    def test_an_asynchronous_command_answers(self):
        folder = os.path.join(self.root, "not-a-recovery-session")
        answer = self.driver.invoke("discard_recovery_session", {"folder": folder})
        self.assertTrue("ok" in answer or ("error" in answer and answer["error"]), answer)
        self.assertNotIn("not found", answer.get("error", ""))

    def test_menu_accelerator_reaches_a_page_listener_as_menu_event(self):
        self.listen("menu-event")
        # A real key press through the X server, as a user's: it reaches the window's accelerators.
        window = main_window()
        subprocess.run(
            ["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", "ctrl+shift+s"],
            check=True,
            timeout=60,
        )
        records = self.received("menu-event")
        self.assertTrue(records, "no menu-event arrived")
        self.assertEqual(records[0]["event"], "menu-event")
        self.assertEqual(records[0]["payload"], "file_save_as")

    def test_select_all_selects_text_only_inside_a_field(self):
        # Real Ctrl+A presses through the X server, each followed by a Shift press whose keydown reads what is selected
        # then: the window's accelerator acts before the next key reaches the page.
        self.driver.run(
            """var words = document.createElement('p'); words.id = 'rv-words'; words.textContent = 'Words out of any field';
            var field = document.createElement('input'); field.id = 'rv-field'; field.value = 'words in a field';
            document.body.append(words, field);
            window.__selectedAtShift = [];
            window.__readSelection = function (event) {
              if (event.key !== 'Shift') return;
              window.__selectedAtShift.push({outside: String(window.getSelection()), focused: document.activeElement === field,
                                             start: field.selectionStart, end: field.selectionEnd});
            };
            document.addEventListener('keydown', window.__readSelection, true);
            if (document.activeElement) document.activeElement.blur();
            window.getSelection().removeAllRanges();"""
        )
        try:

            def selected_at_shift(count):
                return wait_until(
                    lambda: self.driver.run(
                        "return window.__selectedAtShift.length >= arguments[0] ? window.__selectedAtShift : null",
                        count,
                    )
                )

            window_driver.press_keys("ctrl+a", "shift")
            nothing_focused = selected_at_shift(1)[0]
            self.assertEqual(nothing_focused["outside"], "", nothing_focused)
            self.assertFalse(nothing_focused["focused"])
            self.driver.run(
                "var field = document.getElementById('rv-field'); field.focus(); field.setSelectionRange(0, 0)"
            )
            window_driver.press_keys("ctrl+a", "shift")
            in_field = selected_at_shift(2)[1]
            self.assertEqual((in_field["focused"], in_field["start"], in_field["end"]), (True, 0, 16), in_field)
        finally:
            self.driver.run(
                """document.removeEventListener('keydown', window.__readSelection, true);
                document.getElementById('rv-words').remove(); document.getElementById('rv-field').remove();"""
            )

    def test_page_emitted_event_reaches_page_listeners(self):
        listener = self.listen("window-test-ping")
        self.assertEqual(
            self.driver.invoke("shell:event.emit", {"event": "window-test-ping", "payload": {"n": 1}}), {"ok": None}
        )
        records = self.received("window-test-ping")
        self.assertEqual(records, [{"event": "window-test-ping", "id": listener, "payload": {"n": 1}}])

    def test_every_character_crosses_the_bridge(self):
        # A page's strings as JSON escapes spell them: NUL and the other controls, DEL and C1, Latin-1, the line
        # and paragraph separators, a byte order mark, U+FFFD and U+FFFF, private use, astral characters (U+10FFFF
        # too), quotes, a backslash and a closing script tag; and lone surrogates: a high one, a low one, a pair in
        # the wrong order, one at the end. Each crosses whole in arguments (values and keys), answers, error texts
        # and events; a lone surrogate arrives as U+FFFD, as a page's strings can hold one but UTF-8 cannot.
        spelled = (
            r"Big \ud83d news a\u0000b \udc00 \ud83d\ude00 \u0001\u001f\t\n\r\u007f\u0085\u00e9\u20ac"
            r"\u2028\u2029\ufeff\ufffd\uffff\ue000 \udfff\udbff \udbff\udfff \" \u0027 \\ </script> z\ud800"
        )
        whole = re.sub("[\ud800-\udfff]", "\ufffd", json.loads('"%s"' % spelled))
        self.assertIn("\x00", whole)
        self.assertIn("\U0010FFFF", whole)
        listener = self.listen("window-test-characters")
        session = self.driver.invoke("create_untitled_project")["ok"]["cache_folder"]
        answer = self.driver.run_async(
            """var done = arguments[arguments.length - 1], folder = arguments[1];
var bridge = window.__REELVANE__, text = JSON.parse('"' + arguments[0] + '"'), result = {};
var headline = {enabled: true, text: text, style: 'boxed', position: 'bottom', font_size: 64,
                text_color: '#ffffff', accent_color: '#09090B'};
var payload = {text: text};
payload[text] = [text];
var calls = [
  ['written', 'write_clip_headline', {cacheFolder: folder, clipIndex: 1, headline: headline}],
  ['read', 'read_clip_headline', {cacheFolder: folder, clipIndex: 1}],
  ['unknown', 'no_such_command ' + text, {}],
  ['lone', 'set_active_project_cache', {cacheFolder: '\\ud800'}],
  ['emitted', 'shell:event.emit', {event: 'window-test-characters', payload: payload}]];
function next(index) {
  if (index === calls.length) { done(JSON.stringify(result)); return; }
  var call = calls[index];
  bridge.invoke(call[1], call[2]).then(function (value) { result[call[0]] = {ok: value}; },
                                       function (error) { result[call[0]] = {error: error}; })
    .then(function () { next(index + 1); });
}
next(0);""",
            spelled,
            session,
        )
        headline = {
            "enabled": True,
            "text": whole,
            "style": "boxed",
            "position": "bottom",
            "font_size": 64,
            "text_color": "#ffffff",
            "accent_color": "#09090B",
        }
        self.assertEqual(
            json.loads(answer),
            {
                "written": {"ok": None},
                "read": {"ok": headline},
                "unknown": {"error": "Command no_such_command %s not found" % whole},
                "lone": {"error": "path must be absolute: \ufffd"},
                "emitted": {"ok": None},
            },
        )
        with open(os.path.join(session, "headlines", "clip_1.json"), encoding="utf-8") as stored:
            self.assertEqual(json.load(stored)["text"], whole)
        records = wait_until(
            lambda: self.driver.run(
                "var r = (window.__received || {})[arguments[0]];" "return r && r.length ? JSON.stringify(r) : null",
                "window-test-characters",
            )
        )
        self.assertEqual(
            json.loads(records),
            [{"event": "window-test-characters", "id": listener, "payload": {"text": whole, whole: [whole]}}],
        )

    def test_a_string_answer_crosses_whole(self):
        # An answer that is one string crosses as it stands (the page parses nothing): every character a log line
        # can hold arrives, NUL, controls, separators, quotes, a backslash, "</script>" and astral ones included.
        text = (
            "Big \U0001F4F0 news a\x00b \ufffd \U0001F600 \x01\x1f\t\x7f\x85\u00e9\u20ac\u2028\u2029\ufeff"
            "\uffff\ue000 \U0010FFFF \" ' \\ </script> \\u0041 1:0 z"
        )
        with open(os.path.join(self.logs, "reelvane.log"), "a", encoding="utf-8") as log:
            log.write("[string answer] " + text + "\n")
        answer = self.driver.run_async(
            """var done = arguments[arguments.length - 1];
window.__REELVANE__.invoke('get_crash_log', {}).then(
  function (value) { done({type: typeof value, ok: value}); }, function (error) { done({error: String(error)}); });"""
        )
        self.assertEqual(answer.get("type"), "string", answer.get("error"))
        self.assertIn("[string answer] " + text, answer["ok"].split("\n"))

    def test_a_million_keys_and_elements_cross_the_bridge(self):
        # An argument object of a million keys and an array of a million elements: read in linear time off the
        # window's thread (a search per key froze the window for more than ten minutes). The limit only guards
        # against a hang on a loaded machine; it measures nothing.
        limit = 600
        script = """var done = arguments[arguments.length - 1], count = 1000000, keys = {}, items = new Array(count);
for (var i = 0; i < count; i++) { keys['k' + i] = i; items[i] = i; }
window.__REELVANE__.invoke('get_temp_dir', {keys: keys, items: items})
  .then(function (value) { done({ok: value}); }, function (error) { done({error: String(error)}); });"""
        self.driver.session_request("POST", "/timeouts", {"script": limit * 1000})
        try:
            answer = self.driver.request(
                "POST",
                "/session/%s/execute/async" % self.driver.session,
                {"script": script, "args": []},
                timeout=limit + 60,
            )["value"]
        finally:
            self.driver.session_request("POST", "/timeouts", {"script": 30000})
        self.assertEqual(answer, {"ok": os.path.join(self.env["TMPDIR"], "reelvane")})

    def test_sub_frame_cannot_reach_commands_or_facilities(self):
        script = """var done = arguments[arguments.length - 1], name = arguments[0];
var frame = document.createElement('iframe');
frame.srcdoc = '<p>frame</p>';
frame.onload = function () {
  var w = frame.contentWindow, d = w.document;
  var direct = typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.reelvane);
  d.addEventListener('reelvane-bridge:reply', function (e) {
    done({reply: e.detail, bridge: typeof w.__REELVANE__, handler: direct});
    frame.remove();
  });
  d.dispatchEvent(new w.CustomEvent('reelvane-bridge:call',
      {detail: '1:' + JSON.stringify({name: name, args: {requiredHeadroomGb: 0}})}));
};
document.body.appendChild(frame);"""
        for name in ("get_memory_status", "shell:app.version"):
            with self.subTest(name=name):
                answer = self.driver.run_async(script, name)
                self.assertEqual(answer["bridge"], "undefined")
                self.assertEqual(answer["handler"], "undefined")
                self.assertEqual(answer["reply"], "1:0Command %s not allowed by ACL" % name)

    def test_pages_carry_the_content_security_policy(self):
        policy = self.driver.run_async(
            """var done = arguments[arguments.length - 1];
fetch('/index.html').then(function (r) { done(r.headers.get('content-security-policy')); },
                          function (e) { done('failed: ' + e); });"""
        )
        self.assertIn("object-src 'none';", policy)
        self.assertIn("connect-src 'self' reelvane: http://127.0.0.1:11435 https:", policy)
        media_origin = self.driver.run("return new URL(window.__REELVANE__.mediaUrl('/x')).origin")
        self.assertIn("media-src 'self' reelvane: %s blob: data:;" % media_origin, policy)
        # The window loads the start page from its markup, at its own address, with the same policy first in its head.
        shown = self.driver.run(
            """var meta = document.head.firstElementChild;
return [document.URL, location.origin, meta.getAttribute('http-equiv'), meta.content];"""
        )
        self.assertEqual(
            shown, ["reelvane://localhost/index.html", "reelvane://localhost", "Content-Security-Policy", policy]
        )

    def make_video(self):
        folder = os.path.join(self.root, "media: clips")
        os.makedirs(folder, exist_ok=True)
        video = os.path.join(folder, "clip one\\take 1.mp4")  # a space, a colon and a backslash
        if not os.path.exists(video):
            make_test_video(video, 6, size="160x120", picture="testsrc", tone=None, gop=10, preset=None, timeout=120)
        return video

    def test_local_media_address_plays_and_seeks(self):
        video = self.make_video()
        base = self.driver.run("return window.__REELVANE__.mediaUrl('x').slice(0, -2)")
        answer = self.driver.run_async(
            """var done = arguments[arguments.length - 1];
var video = document.createElement('video');
video.muted = true; video.preload = 'auto';
video.onerror = function () { done({error: video.error ? video.error.code : -1, src: video.src}); };
video.onloadedmetadata = function () {
  var seekable = video.seekable.length ? video.seekable.end(0) : 0;
  video.onseeked = function () {
    done({src: video.src, duration: video.duration, seekable: seekable, time: video.currentTime});
    video.remove();
  };
  video.currentTime = 4;
};
video.src = window.__REELVANE__.mediaUrl(arguments[0]);
document.body.appendChild(video);""",
            video,
        )
        self.assertNotIn("error", answer, answer)
        self.assertEqual(answer["src"], base + "/" + urllib.request.quote(video, safe="!~*'()"))
        self.assertAlmostEqual(answer["duration"], 6.0, delta=0.3)
        self.assertAlmostEqual(answer["seekable"], 6.0, delta=0.3)
        self.assertAlmostEqual(answer["time"], 4.0, delta=0.3)

    def test_local_media_answers_ranges_only_with_its_token_and_host(self):
        video = self.make_video()
        with open(video, "rb") as source:
            content = source.read()
        url = self.driver.run("return window.__REELVANE__.mediaUrl(arguments[0])", video)
        request = urllib.request.Request(url, headers={"Range": "bytes=100-199"})
        with urllib.request.urlopen(request, timeout=60) as response:
            self.assertEqual(response.status, 206)
            self.assertEqual(response.headers["Content-Range"], "bytes 100-199/%d" % len(content))
            self.assertEqual(response.headers["Content-Type"], "video/mp4")
            self.assertEqual(response.read(), content[100:200])
        for address in (url, url + "?v=3"):  # the clip editor appends a counter to force a reload
            with urllib.request.urlopen(address, timeout=60) as response:
                self.assertEqual(response.status, 200)
                self.assertEqual(response.read(), content)
        origin, _, rest = url.partition("://")[2].partition("/")
        token, _, encoded = rest.partition("/")
        refused = [
            ("http://%s/%s/%s" % (origin, "0" * len(token), encoded), {}),  # wrong token
            (url, {"Host": "evil.example:%s" % origin.split(":")[1]}),  # another host name
            ("http://%s/%s/%s" % (origin, token, urllib.request.quote(os.path.dirname(video), safe="")), {}),
        ]
        for address, headers in refused:
            with self.subTest(address=address, headers=headers):
                with self.assertRaises(urllib.error.HTTPError) as failure:
                    urllib.request.urlopen(urllib.request.Request(address, headers=headers), timeout=60)
                self.assertEqual(failure.exception.code, 404)

    def test_policy_is_applied_to_the_page(self):
        video = self.make_video()
        picture = os.path.join(os.path.dirname(video), "thumb.png")
        if not os.path.exists(picture):
            make_still(picture, "red", "8x8")
        # Another plain-http server on loopback, serving the same files: not the media listener.
        handler = functools.partial(QuietHandler, directory=os.path.dirname(video))
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=other.serve_forever, daemon=True).start()
        try:
            elsewhere = "http://127.0.0.1:%d/" % other.server_address[1]
            media = lambda path: self.driver.run("return window.__REELVANE__.mediaUrl(arguments[0])", path)
            cases = [
                # (kind, address, outcome or None when it does not matter, directives that refused it)
                ("fetch", elsewhere + "thumb.png", "failed", ["connect-src"]),
                ("video", elsewhere + urllib.request.quote(os.path.basename(video)), "failed", ["media-src"]),
                ("img", elsewhere + "thumb.png", "failed", ["img-src"]),
                ("fetch", "http://127.0.0.1:11435/health", None, []),  # the local model server
                ("video", media(video), "loaded", []),
                ("img", media(picture), "loaded", []),
            ]
            for kind, address, outcome, refused in cases:
                with self.subTest(kind=kind, address=address):
                    answer = self.driver.run_async(PROBE, kind, address)
                    self.assertEqual(answer["refused"], refused, answer)
                    if outcome is not None:
                        self.assertEqual(answer["outcome"], outcome, answer)
        finally:
            other.shutdown()
            other.server_close()
        evaluated = self.driver.run("try { return eval('1 + 1'); } catch (error) { return String(error); }")
        self.assertIn("EvalError", str(evaluated))

    def run_dialog(self, name, args, keys):
        """Calls a dialog operation, answers the dialog with xdotool `keys` and returns the call's answer."""
        self.driver.run(START_DIALOG, name, args)
        title = args["title"]
        found = wait_until(
            lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                capture_output=True,
                text=True,
                timeout=60,
            ).stdout.split()
        )
        self.assertTrue(found, "the dialog %r did not appear" % title)
        for key in keys:
            subprocess.run(["xdotool", "windowfocus", "--sync", found[-1], "key", key], check=True, timeout=60)
        answer = wait_until(lambda: self.driver.run("return window.__dialogAnswer || null"), timeout=60)
        if not answer:  # never leave a modal dialog over the window for the other tests
            subprocess.run(["xdotool", "windowfocus", "--sync", found[-1], "key", "Escape"], timeout=60)
        self.assertTrue(answer, "the dialog %r gave no answer" % title)
        return answer

    def test_dialogs_answer_the_choice_or_null_when_cancelled(self):
        video = self.make_video()
        target = os.path.join(os.path.dirname(video), "exported clip.mp4")
        video_filter = [{"name": "Video", "extensions": ["mp4", "mov"]}]
        cases = [
            ("shell:dialog.open", {"title": "Open cancelled", "filters": video_filter}, ["Escape"], None),
            ("shell:dialog.save", {"title": "Save cancelled", "defaultPath": "clip-1.mp4"}, ["Escape"], None),
            # The default path preselects the file, or names the folder and the file to save.
            (
                "shell:dialog.open",
                {"title": "Open chosen", "defaultPath": video, "filters": video_filter},
                ["Return"],
                video,
            ),
            (
                "shell:dialog.save",
                {"title": "Save chosen", "defaultPath": target, "filters": video_filter},
                ["Return"],
                target,
            ),
            (
                "shell:dialog.ask",
                {"title": "Ask declined", "message": "Discard?", "kind": "warning"},
                ["Escape"],
                False,
            ),
            (
                "shell:dialog.ask",
                {
                    "title": "Ask accepted",
                    "message": "Discard?",
                    "kind": "warning",
                    "okLabel": "Discard",
                    "cancelLabel": "Keep",
                },
                ["Return"],
                True,
            ),
        ]
        for name, args, keys, expected in cases:
            with self.subTest(title=args["title"]):
                self.assertEqual(self.run_dialog(name, args, keys), {"ok": expected})

    def drag(self, source, source_point, points):
        """Presses on the drag source, moves through `points` (waiting at each until the page heard the pointer
        there, when it is over the window: entered or moved over) and releases; returns once the source let go of
        the drag. The pointer leaves the source only after the drag holds it: a motion the source read before the
        drag began would never reach the drag."""

        def xdotool(*args):
            subprocess.run(["xdotool"] + [str(arg) for arg in args], check=True, timeout=60)

        xdotool("mousemove", "--sync", *source_point)
        xdotool("mousedown", 1)
        try:
            # A move on the source itself starts the drag, as a user's hand does.
            xdotool("mousemove", "--sync", source_point[0] - 30, source_point[1])
            source.expect("drag-begin")
            for x, y, over_window in points:
                xdotool("mousemove", "--sync", x, y)
                if over_window:
                    heard = lambda: any(
                        record["event"] in ("reelvane://drag-enter", "reelvane://drag-over")
                        and record["payload"]["position"]["x"] == x
                        for record in self.drags()
                    )
                    self.assertTrue(wait_until(heard, timeout=120), "no drag-over at %d,%d" % (x, y))
        finally:
            xdotool("mouseup", 1)
        # Until then the source holds the pointer: a press for the next drag would go to this one.
        source.expect("drag-end")

    def drags(self):
        return self.driver.run("return window.__drags || []")

    def test_files_dragged_from_the_desktop_arrive_as_drag_events(self):
        names = [
            "reelvane://drag-enter",
            "reelvane://drag-over",
            "reelvane://drag-drop",
            "reelvane://drag-leave",
            "reelvane://drag-cancelled",
        ]
        answer = self.driver.run_async(
            """var done = arguments[arguments.length - 1], bridge = window.__REELVANE__;
window.__drags = [];
var handler = bridge.registerCallback(function (record) { window.__drags.push(record); });
Promise.all(arguments[0].map(function (name) {
  return bridge.invoke('shell:event.listen', {event: name, handler: handler});
})).then(function (ids) { done({ok: ids}); }, function (error) { done({error: String(error)}); });""",
            names,
        )
        self.assertIn("ok", answer, answer)
        video = self.make_video()
        notes = os.path.join(os.path.dirname(video), "notes #1.txt")
        with open(notes, "w", encoding="utf-8") as out:
            out.write("notes\n")
        page = self.driver.run("return location.href")
        source = DragSource(1300, 100, [video, notes])
        try:
            source.expect("ready")
            source_point = (1400, 200)
            # Into the window and back out: entered, moved over, left.
            self.drag(source, source_point, [(1100, 300, True), (900, 300, True), (1400, 250, False)])
            self.assertTrue(wait_until(lambda: self.drags() and self.drags()[-1]["event"] == "reelvane://drag-leave"))
            records = self.drags()
            self.assertEqual(records[0]["event"], "reelvane://drag-enter")
            self.assertEqual(records[0]["payload"]["paths"], [video, notes])
            self.assertEqual({record["event"] for record in records[1:-1]}, {"reelvane://drag-over"})
            self.assertIsNone(records[-1]["payload"])
            # Into the window and dropped: one drop event with both paths, and the page stays where it was.
            self.driver.run("window.__drags = []")
            self.drag(source, source_point, [(1100, 300, True), (600, 400, True)])
            dropped = lambda: [r for r in self.drags() if r["event"] == "reelvane://drag-drop"]
            self.assertTrue(wait_until(dropped))
            records = self.drags()
            self.assertEqual(records[0]["event"], "reelvane://drag-enter")
            self.assertEqual(records[-1]["event"], "reelvane://drag-drop")
            self.assertEqual(len(dropped()), 1)
            self.assertEqual(records[-1]["payload"]["paths"], [video, notes])
            position = records[-1]["payload"]["position"]
            self.assertEqual(position["x"], 600)
            self.assertGreater(position["y"], 300)
            self.assertLessEqual(position["y"], 400)
            self.assertFalse([r for r in records if r["event"] in names[3:]], records)
            self.assertEqual(self.driver.run("return location.href"), page)
        finally:
            source.stop()

    def test_window_opens_maximized_with_its_restore_and_minimum_sizes(self):
        hints = subprocess.run(
            ["xprop", "-id", main_window(), "WM_NORMAL_HINTS", "_NET_WM_STATE"],
            check=True,
            capture_output=True,
            text=True,
            timeout=60,
        ).stdout
        self.assertIn("program specified minimum size: 900 by 600", hints)
        self.assertNotIn("maximum size", hints)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", hints)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", hints)
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN", hints)
        self.assertNotIn("_NET_WM_STATE_ABOVE", hints)
        # Xvfb runs no window manager, so the maximize request stays a request and the window keeps the size it
        # returns to when restored.
        scale = self.driver.invoke("shell:window.scale_factor")["ok"]
        self.assertEqual(
            self.driver.invoke("shell:window.outer_size"), {"ok": {"width": 1200 * scale, "height": 800 * scale}}
        )
        for query, expected in (
            ("title", "Reelvane"),
            ("is_decorated", True),
            ("is_resizable", True),
            ("is_visible", True),
            ("is_fullscreen", False),
            ("is_always_on_top", False),
        ):
            with self.subTest(query=query):
                self.assertEqual(self.driver.invoke("shell:window." + query), {"ok": expected})

    def test_a_small_animation_redraws_only_its_own_rectangle(self):
        # An 8 px dot pulsing without end, as the update indicator's does. Drawn by software, each of its frames
        # must cost a small rectangle of the window, not the whole view.
        self.driver.run(
            """var dot = document.createElement('div');
dot.id = 'pulse-probe';
dot.style.cssText = 'position:fixed;left:40px;top:40px;width:8px;height:8px;border-radius:50%;'
  + 'background:#ef4444;z-index:100000';
document.body.appendChild(dot);
dot.animate([{transform: 'scale(0.85)'}, {transform: 'scale(1)'}, {transform: 'scale(0.85)'}],
            {duration: 1600, iterations: Infinity});"""
        )
        try:
            with x11_capture.Screen() as screen:
                rectangles = screen.damaged_rectangles(int(main_window(), 0), count=40, timeout=120)
        finally:
            self.driver.run("document.getElementById('pulse-probe').remove()")
        self.assertEqual(len(rectangles), 40, "the window drew %d rectangles while the dot pulsed" % len(rectangles))
        large = [rectangle for rectangle in rectangles if rectangle[2] * rectangle[3] > 64 * 64]
        self.assertEqual(large, [], "the window redrew large parts for a pulsing 8 px dot")

    def test_window_shows_the_product_mark_as_its_icon(self):
        icon = subprocess.run(
            ["xprop", "-id", main_window(), "-f", "_NET_WM_ICON", "32c", " = $0+\n", "_NET_WM_ICON"],
            check=True,
            capture_output=True,
            text=True,
            timeout=60,
        ).stdout
        values = [int(value) for value in icon.partition("=")[2].split(",")]
        self.assertEqual(values[:2], [16, 16])
        self.assertEqual(len(values), 2 + 16 * 16)
        pixels = values[2:]
        self.assertEqual(pixels[0] >> 24, 0)  # a transparent corner
        self.assertEqual(pixels[4 * 16 + 3], 0xFF5F59E7)  # opaque violet inside the mark (ARGB)

    def test_close_request_reaches_the_page_and_the_window_stays(self):
        detach_close_listeners(self.driver)
        self.listen("reelvane://close-requested")
        self.assertEqual(self.driver.invoke("shell:window.close"), {"ok": None})
        records = self.received("reelvane://close-requested")
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["payload"], None)
        self.assertEqual(self.driver.invoke("shell:window.title"), {"ok": "Reelvane"})

    def test_second_start_hands_over_and_exits_zero(self):
        second = subprocess.run([window_driver.EXECUTABLE], env=self.env, timeout=120, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(self.driver.invoke("shell:app.version"), {"ok": "1.0.56"})

    def test_session_log_was_rotated_and_has_the_header(self):
        with open(os.path.join(self.logs, "reelvane.log.old"), "rb") as old:
            self.assertEqual(len(old.read()), ROTATE_BYTES + 1)
        with open(os.path.join(self.logs, "reelvane.log"), encoding="utf-8") as log:
            lines = log.read().splitlines()
        self.assertGreaterEqual(len(lines), 3)
        for line, expected in zip(lines, HEADER):
            self.assertTrue(line.startswith("[") and line.endswith(expected), line)
        self.assertTrue(
            lines[2].endswith("[INFO] Diagnostic dir: " + os.path.join(self.env["TMPDIR"], "reelvane", "debug")),
            lines[2],
        )

    def test_scripts_are_unpacked_below_the_temporary_data_folder(self):
        folder = os.path.join(self.env["XDG_DATA_HOME"], "Reelvane", "runtime-scripts") + os.sep
        with open(os.path.join(self.logs, "reelvane.log"), encoding="utf-8") as log:
            lines = [line for line in log.read().splitlines() if "[INFO] Embedded scripts " in line]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(" " + folder, lines[0])

    def test_the_persons_data_and_sign_in_folders_are_private(self):
        data, cache = self.env["XDG_DATA_HOME"], self.env["XDG_CACHE_HOME"]
        folders = [
            os.path.join(data, "Reelvane"),
            os.path.join(data, "Reelvane", "runtime-scripts"),
            os.path.join(data, "reelvane"),
            os.path.join(data, "reelvane", "localstorage"),
            os.path.join(data, "reelvane", "databases", "indexeddb"),
            os.path.join(cache, "reelvane"),
            os.path.join(cache, "reelvane", "WebKitCache"),
        ]
        self.maxDiff = None
        modes = {folder: oct(os.stat(folder).st_mode & 0o777) for folder in folders}
        self.assertEqual(modes, {folder: oct(0o700) for folder in folders})

    def test_start_page_loads_its_own_fonts(self):
        answer = self.driver.run_async(
            """var done = arguments[arguments.length - 1];
document.fonts.ready.then(function () {
  var faces = [];
  document.fonts.forEach(function (f) {
    faces.push({family: f.family.replace(/"/g, ''), weight: String(f.weight), status: f.status});
  });
  var files = performance.getEntriesByType('resource').map(function (e) { return e.name; })
    .filter(function (name) { return /\\.(woff2?|ttf|otf)(\\?|$)/.test(name); });
  done({faces: faces, files: files, body: getComputedStyle(document.body).fontFamily});
});"""
        )
        self.assertTrue(answer["body"].replace('"', "").startswith("Geist,"), answer)
        loaded = sorted(f["weight"] for f in answer["faces"] if f["family"] == "Geist" and f["status"] == "loaded")
        self.assertTrue(loaded, answer)
        # Every font file the page fetched is one of the package's own.
        for name in answer["files"]:
            self.assertRegex(name, r"^reelvane://localhost/fonts/Geist-\w+\.woff2$")

    def test_window_screenshot(self):
        png = self.driver.screenshot()
        self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertGreater(len(png), 1000)
        artifacts = os.path.join(os.environ.get("RV_BINARY_DIR", self.root), "test-artifacts")
        os.makedirs(artifacts, exist_ok=True)
        with open(os.path.join(artifacts, "app_window.png"), "wb") as out:
            out.write(png)


# Detaches the listeners of an event whose ids are 1 to arguments[1], all asked at once; answers once every one has
# been answered (an id that listens to nothing answers too).
UNLISTEN_ALL = """var done = arguments[arguments.length - 1], event = arguments[0], asked = [];
for (var id = 1; id <= arguments[1]; id++) {
  asked.push(window.__REELVANE__.invoke('shell:event.unlisten', {event: event, id: id}).catch(function () {}));
}
Promise.all(asked).then(function () { done(asked.length); });"""


def detach_close_listeners(driver):
    """Detaches every listener of the close request (ids are small sequential numbers), the interface's own
    handler included (it closes the window when nothing is unsaved), so that the test decides what happens."""
    answered = driver.run_async(UNLISTEN_ALL, "reelvane://close-requested", 63)
    if answered != 63:
        raise AssertionError("detaching the close request's listeners answered %r" % answered)


class AppMinimiseTest(unittest.TestCase):
    """On an application of its own: the window, unmapped and mapped again from outside, is left unable to draw
    for the tests that would follow."""

    def test_the_page_is_told_when_the_window_is_minimised_and_shown_again(self):
        root = tempfile.mkdtemp(prefix="reelvane-minimise-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        driver = Driver(private_session_env(root))
        self.addCleanup(driver.close)
        driver.wait_for_interface()
        driver.wait_for_first_render()
        # What a window manager does to minimise a window: it unmaps it (Xvfb runs none, so the test does).
        state = "return [document.visibilityState, " "document.documentElement.hasAttribute('data-window-hidden')]"
        window = main_window()
        subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True, timeout=60)
        try:
            hidden = wait_until(lambda: driver.run(state) == ["hidden", True], timeout=60)
            self.assertTrue(hidden, "minimised, the page shows %r" % driver.run(state))
        finally:
            subprocess.run(["xdotool", "windowmap", "--sync", window], check=True, timeout=60)
        shown = wait_until(lambda: driver.run(state) == ["visible", False], timeout=60)
        self.assertTrue(shown, "shown again, the page shows %r" % driver.run(state))


@contextlib.contextmanager
def application_of_its_own(prefix):
    """A run of the application on a private session of its own, once its interface's first render has registered
    its close handler; yields the driver, the session's environment and the single-instance socket's path. The run
    is ended and its folders removed afterwards."""
    root = tempfile.mkdtemp(prefix=prefix)
    driver = None
    try:
        env = private_session_env(root)
        driver = Driver(env)
        driver.wait_for_interface()
        driver.wait_for_first_render()
        yield driver, env, os.path.join(env["XDG_RUNTIME_DIR"], "com.reelvane.app.sock")
    finally:
        if driver is not None:
            driver.close()
        shutil.rmtree(root, ignore_errors=True)


class AppUnderAnotherNameTest(unittest.TestCase):
    """Started through a link under another name (a launcher's, a package's), the application keeps the web view's
    stores, the sign-in state among them, where it always does: the person stays signed in."""

    def test_the_web_views_stores_keep_their_folders_whatever_the_executable_is_called(self):
        root = tempfile.mkdtemp(prefix="reelvane-named-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        link = os.path.join(root, "launcher-name")
        os.symlink(window_driver.EXECUTABLE, link)
        built, window_driver.EXECUTABLE = window_driver.EXECUTABLE, link
        self.addCleanup(setattr, window_driver, "EXECUTABLE", built)
        env = private_session_env(os.path.join(root, "session"))
        driver = Driver(env)
        self.addCleanup(driver.close)
        driver.wait_for_interface()
        for user_folder in (env["XDG_DATA_HOME"], env["XDG_CACHE_HOME"]):
            folders = os.listdir(user_folder)
            self.assertIn("reelvane", folders)
            self.assertNotIn("launcher-name", folders)
        self.assertTrue(os.path.isdir(os.path.join(env["XDG_DATA_HOME"], "reelvane", "localstorage")))


class AppCloseTest(unittest.TestCase):
    """A close request that no page listens to ends the application (its own run, as it ends it)."""

    def test_close_request_without_a_listener_ends_the_application(self):
        with application_of_its_own("reelvane-close-") as (driver, _, socket_path):
            self.assertTrue(os.path.exists(socket_path))
            detach_close_listeners(driver)
            driver.invoke("shell:window.close")
            self.assertTrue(
                wait_until(lambda: not os.path.exists(socket_path), timeout=60), "the application did not end"
            )


class AppSignalTest(unittest.TestCase):
    """SIGTERM, SIGHUP and SIGINT end the application through its exit clean-up, with exit code 0, also when the
    page does not let the window go."""

    def test_terminate_hang_up_and_interrupt_end_the_application_cleanly(self):
        for name, number in (("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP), ("SIGINT", signal.SIGINT)):
            with self.subTest(signal=name):
                root = tempfile.mkdtemp(prefix="reelvane-signal-")
                try:
                    env = private_session_env(root)
                    socket_path = os.path.join(env["XDG_RUNTIME_DIR"], "com.reelvane.app.sock")
                    log_path = os.path.join(env["XDG_CONFIG_HOME"], "reelvane", "logs", "reelvane.log")
                    app = subprocess.Popen(
                        [window_driver.EXECUTABLE], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
                    )
                    try:
                        # The set-up hook has run once the script store reports; the main loop then serves signals.
                        started = wait_until(
                            lambda: os.path.exists(socket_path)
                            and os.path.exists(log_path)
                            and "Embedded scripts" in open(log_path, encoding="utf-8").read()
                        )
                        self.assertTrue(started, "the application did not start")
                        app.send_signal(number)
                        _, errors = app.communicate(timeout=120)
                    finally:
                        if app.poll() is None:
                            app.kill()
                            app.wait()
                    self.assertEqual(app.returncode, 0, errors)
                    self.assertFalse(os.path.exists(socket_path), "the single-instance guard was left behind")
                finally:
                    shutil.rmtree(root, ignore_errors=True)

    def test_a_page_that_keeps_the_window_open_does_not_hold_an_ending(self):
        with application_of_its_own("reelvane-signal-") as (driver, env, socket_path):
            # The page hears the close request and never lets the window go.
            detach_close_listeners(driver)
            self.assertIn("ok", driver.run_async(LISTEN, "reelvane://close-requested"))
            pid = window_driver.application_pid(driver)
            self.assertIsNotNone(pid)
            os.kill(pid, signal.SIGTERM)
            self.assertTrue(wait_until(lambda: window_driver.is_gone(pid), timeout=120), "the application did not end")
            self.assertFalse(os.path.exists(socket_path), "the single-instance guard was left behind")
            with open(
                os.path.join(env["XDG_CONFIG_HOME"], "reelvane", "logs", "reelvane.log"), encoding="utf-8"
            ) as log:
                self.assertIn("[INFO] Ending on a signal; closing the project", log.read())


if __name__ == "__main__":
    usage = "usage: window_test.py <path to reelvane> <path to rv_drag_source>"
    window_driver.executable_from_argv(usage)
    if len(sys.argv) < 2:
        sys.exit(usage)
    DRAG_SOURCE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
