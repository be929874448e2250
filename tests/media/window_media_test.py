"""Media import in the real application window, under Xvfb through WebKitWebDriver.

Imports a local video the way the import screen does (detect_source, extract_thumbnail, get_video_base64 on a
file whose path has spaces and non-ASCII letters), then imports a link end to end: the runtime folder's real
yt-dlp fetches it from an HTTP server of this test on 127.0.0.1, the page receives the stage and progress events
in order, and the file lands in the active project's cache folder. Both a direct video link and a page that
carries a <video> tag are imported.

yt-dlp reaches the loopback server the way a person's proxy setting would send it anywhere: the session's
environment names the server as the HTTP proxy, and the links' host (loopback.twitch.tv) passes the application's
own link check while yt-dlp reads it with its generic extractor. yt-dlp configuration files in the session's
private HOME and XDG_CONFIG_HOME, and in the application's working folder, would each run a command, put the file
elsewhere and send yt-dlp to a proxy that leads nowhere; none of them may change the import.

Usage: window_media_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import base64
import http.server
import os
import shutil
import sys
import tempfile
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import window_driver
from media_kit import make_test_video
from window_driver import Driver

STAGE_EVENT = "online-video-import-stage"
PROGRESS_EVENT = "online-video-download-progress"

# One list for both import events, so their order across the two names is kept.
LISTEN_IMPORT = """var done = arguments[arguments.length - 1];
window.__importEvents = [];
function listen(name) {
  var handler = window.__REELVANE__.registerCallback(function (record) { window.__importEvents.push(record); });
  return window.__REELVANE__.invoke('shell:event.listen', {event: name, handler: handler});
}
Promise.all([listen(arguments[0]), listen(arguments[1])]).then(
  function () { done({ok: true}); }, function (error) { done({error: String(error)}); });"""


def make_video(ffmpeg, path, seconds):
    make_test_video(path, seconds, size="320x240", rate=25, tone=500, sample_rate=48000, ffmpeg=ffmpeg, timeout=120)


class LoopbackSite(http.server.BaseHTTPRequestHandler):
    """Answers proxy requests for the test's two links and the video that the page names."""

    video = b""
    requests = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        LoopbackSite.requests.append(self.path)
        path = urllib.parse.urlsplit(self.path).path
        if path in ("/videos/111111", "/media/loop.mp4"):
            body, kind = LoopbackSite.video, "video/mp4"
        elif path == "/videos/222222":
            body = (
                b"<!doctype html><html><head><title>Loopback talk</title></head><body>"
                b'<video controls src="/media/loop.mp4"></video></body></html>'
            )
            kind = "text/html"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # yt-dlp reads only the start of a direct video link while it looks at what it is


class MediaWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="reelvane-media-")
        cls.env = window_driver.private_session_env(cls.root)
        cls.env["HOME"] = os.path.join(cls.root, "home")
        os.makedirs(cls.env["HOME"], mode=0o700)
        runtime = os.path.join(os.path.dirname(window_driver.EXECUTABLE), "runtime")
        cls.ffmpeg = os.path.join(runtime, "ffmpeg", "ffmpeg")
        if not os.path.exists(os.path.join(runtime, "yt-dlp")):
            raise RuntimeError("the runtime folder has no yt-dlp")

        cls.videos = os.path.join(cls.root, "My vidéos 日本")
        os.makedirs(cls.videos)
        cls.local = os.path.join(cls.videos, "talk clip é.mp4")
        make_video(cls.ffmpeg, cls.local, 7)
        LoopbackSite.video = open(cls.local, "rb").read()

        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), LoopbackSite)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        proxy = "http://127.0.0.1:%d" % cls.server.server_address[1]
        cls.env.update(
            http_proxy=proxy, HTTP_PROXY=proxy, no_proxy="127.0.0.1,localhost,::1", NO_PROXY="127.0.0.1,localhost,::1"
        )

        cls.elsewhere = os.path.join(cls.root, "elsewhere")
        cls.working = os.path.join(cls.root, "working")
        os.makedirs(cls.elsewhere)
        os.makedirs(cls.working)
        cls.configs = {
            "home": os.path.join(cls.env["HOME"], ".config", "yt-dlp", "config"),
            "xdg": os.path.join(cls.env["XDG_CONFIG_HOME"], "yt-dlp", "config"),
            "working": os.path.join(cls.working, "yt-dlp.conf"),
        }
        for name, path in cls.configs.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as out:
                out.write(
                    '--exec "touch %s"\n-P %s\n-o "%s/%%(id)s.%%(ext)s"\n--proxy http://127.0.0.1:9\n'
                    % (cls.marker(name), cls.elsewhere, cls.elsewhere)
                )

        # The application (and so yt-dlp) starts in the working folder that holds a yt-dlp.conf.
        cls.started_in = os.getcwd()
        os.chdir(cls.working)
        try:
            cls.driver = Driver(cls.env)
        finally:
            os.chdir(cls.started_in)
        cls.driver.wait_for_interface()

    @classmethod
    def marker(cls, name):
        return os.path.join(cls.root, "ran-" + name)

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_local_video_is_probed_pictured_and_previewed(self):
        info = self.driver.call("detect_source", {"filePath": self.local})
        self.assertEqual((info["width"], info["height"], info["fps"]), (320, 240, 25))
        self.assertEqual(
            (info["codec"], info["audio_codec"], info["audio_channels"], info["audio_sample_rate"]),
            ("h264", "aac", 1, 48000),
        )
        self.assertEqual(info["duration_display"], "0m 7s")
        self.assertEqual(info["file_name"], "talk clip é.mp4")
        self.assertEqual(info["file_path"], self.local)

        thumbnail = self.driver.call("extract_thumbnail", {"filePath": self.local})
        self.assertTrue(thumbnail.startswith("data:image/jpeg;base64,"))
        self.assertEqual(base64.b64decode(thumbnail.split(",", 1)[1])[:2], b"\xff\xd8")
        folder = os.path.join(self.env["TMPDIR"], "reelvane-thumbnails")
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)

        preview = self.driver.call("get_video_base64", {"path": self.local})
        self.assertTrue(preview.startswith("data:video/mp4;base64,"))
        self.assertEqual(base64.b64decode(preview.split(",", 1)[1]), LoopbackSite.video)

        missing = self.driver.invoke("detect_source", {"filePath": os.path.join(self.videos, "gone.mp4")})
        self.assertEqual(missing, {"error": "Source file not found at: " + os.path.join(self.videos, "gone.mp4")})
        self.assertEqual(
            self.driver.invoke("detect_source", {}),
            {
                "error": "invalid args `filePath` for command `detect_source`: command detect_source "
                "missing required key filePath"
            },
        )

    def import_link(self, link):
        answer = self.driver.run_async(LISTEN_IMPORT, STAGE_EVENT, PROGRESS_EVENT)
        self.assertEqual(answer, {"ok": True})
        video = self.driver.call("import_online_video", {"url": link})
        events = self.driver.run("return window.__importEvents")
        return video, events

    def check_events(self, events):
        names = [(record["event"], record["payload"].get("stage")) for record in events]
        self.assertEqual(names[0], (STAGE_EVENT, "metadata"), names)
        downloading = names.index((STAGE_EVENT, "downloading"))
        progress = [record["payload"] for record in events if record["event"] == PROGRESS_EVENT]
        self.assertTrue(progress, "no progress event arrived")
        first_progress = next(i for i, record in enumerate(events) if record["event"] == PROGRESS_EVENT)
        self.assertLess(downloading, first_progress)
        percents = [payload["percent"] for payload in progress]
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents[-1], 100)
        for payload in progress:
            self.assertEqual(sorted(payload), ["eta", "percent", "speed", "total"])

    def test_links_are_imported_into_the_project_cache_with_progress_in_order(self):
        project = self.driver.call("create_untitled_project")
        cache = project["cache_folder"]
        self.assertIsNone(self.driver.call("set_active_project_cache", {"cacheFolder": cache}))

        for link, title in (
            ("http://loopback.twitch.tv/videos/111111", None),
            ("http://loopback.twitch.tv/videos/222222", "Loopback talk"),
        ):
            video, events = self.import_link(link)
            self.assertEqual(video["platform"], "twitch")
            folder = os.path.dirname(video["file_path"])
            self.assertEqual(os.path.dirname(folder), os.path.join(cache, "online-video", "twitch"))
            with open(video["file_path"], "rb") as downloaded:
                self.assertEqual(downloaded.read(), LoopbackSite.video)
            if title:
                self.assertTrue(video["title"].startswith(title), video["title"])
            self.check_events(events)
            # The imported file is an ordinary local source from here on.
            info = self.driver.call("detect_source", {"filePath": video["file_path"]})
            self.assertEqual((info["width"], info["height"]), (320, 240))
        # No configuration file was read: nothing ran, nothing went elsewhere.
        self.assertEqual([name for name in self.configs if os.path.exists(self.marker(name))], [])
        self.assertEqual(os.listdir(self.elsewhere), [])

        refused = self.driver.invoke("import_online_video", {"url": "file:///etc/passwd"})
        self.assertEqual(refused, {"error": "Only http and https video links are supported."})
        self.assertIsNone(self.driver.call("abort_online_video_download"))


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_media_test.py <path to reelvane>")
    unittest.main(verbosity=2)
