"""Clip rendering in the real application window, under Xvfb through WebKitWebDriver.

Renders every clip of a small clip list through window.__REELVANE__ with the real render worker and ffmpeg,
receiving "clip-render-progress" in the worker's order; re-renders clip 2 alone without touching clip 1's files;
then cancels a long render and finds no worker or ffmpeg process left (/proc) and no file under a final name.

Usage: window_render_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import hashlib
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import window_driver
from media_kit import make_test_video
from window_driver import Driver, wait_until


def digest(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest(), os.stat(path).st_mtime_ns


def processes_naming(text):
    """Ids of live processes whose command line contains `text`."""
    return [process.pid for process in window_driver.live_processes() if text in " ".join(process.argv)]


class RenderWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("ffmpeg"):
            raise RuntimeError("ffmpeg is needed")
        cls.root = tempfile.mkdtemp(prefix="reelvane-render-")
        cls.env = window_driver.private_session_env(cls.root)
        cls.env.pop("REELVANE_PROJECT_CACHE", None)
        cls.cache = os.path.join(cls.root, "project-cache")
        os.makedirs(cls.cache)
        cls.source = os.path.join(cls.root, "source video.mp4")
        make_test_video(cls.source, 30, rate=5)
        cls.driver = Driver(cls.env)
        cls.driver.wait_for_interface()
        answer = cls.driver.invoke("set_active_project_cache", {"cacheFolder": cls.cache})
        if "ok" not in answer:
            raise RuntimeError("set_active_project_cache: %r" % answer)

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def listen(self, event):
        self.assertIn("ok", self.driver.run_async(window_driver.LISTEN, event))

    def received(self, event):
        return self.driver.run("return (window.__received || {})[arguments[0]] || []", event)

    def start(self, key, name, args):
        self.driver.start_command(key, name, args)

    def answer(self, key, timeout=300):
        answer = self.driver.command_answer(key, timeout)
        self.assertIsNotNone(answer, "%s did not answer" % key)
        return answer

    def clips_folder(self):
        return os.path.join(self.cache, "clips")

    def final_files(self):
        return sorted(n for n in os.listdir(self.clips_folder()) if not n.startswith("."))

    def test_1_renders_all_clips_then_one_again_without_touching_the_others(self):
        self.listen("clip-render-progress")
        clips = [{"title": "One", "start": 0.0, "end": 1.5}, {"title": "Two", "start": 2.0, "end": 3.5}]
        self.start(
            "all",
            "render_clips",
            {
                "filePath": self.source,
                "clipsJson": json.dumps(clips),
                "vertical": False,
                "captionStyle": "none",
                "reframeMode": "full",
            },
        )
        answer = self.answer("all")
        self.assertIn("ok", answer, answer)
        summary = answer["ok"]
        self.assertEqual((summary["total_clips"], summary["successful"]), (2, 2))
        wait_until(lambda: any(e["payload"]["status"] == "complete" for e in self.received("clip-render-progress")))
        events = [e["payload"] for e in self.received("clip-render-progress")]
        self.assertEqual(
            [e["status"] for e in events],
            ["starting", "render_config", "rendering_clip", "clip_done", "rendering_clip", "clip_done", "complete"],
        )
        self.assertEqual([e.get("progress") for e in events if "progress" in e], [0, 50, 50, 100])
        self.assertEqual(self.final_files(), ["clip_1_One.mp4", "clip_2_Two.mp4", "thumb_1.jpg", "thumb_2.jpg"])
        clip_one = {name: digest(os.path.join(self.clips_folder(), name)) for name in ("clip_1_One.mp4", "thumb_1.jpg")}
        before_two = digest(os.path.join(self.clips_folder(), "clip_2_Two.mp4"))

        record = dict(clips[1], path=summary["clips"][1]["path"])
        self.start(
            "one",
            "render_single_clip",
            {
                "filePath": self.source,
                "clipJson": json.dumps(record),
                "captionStyle": "none",
                "maxWords": 3,
                "reframeMode": "full",
                "clipIndex": 2,
            },
        )
        answer = self.answer("one")
        self.assertIn("ok", answer, answer)
        self.assertEqual((answer["ok"]["clip_number"], answer["ok"]["success"]), (2, True))
        self.assertEqual(self.final_files(), ["clip_1_One.mp4", "clip_2_Two.mp4", "thumb_1.jpg", "thumb_2.jpg"])
        for name, seen in clip_one.items():
            self.assertEqual(digest(os.path.join(self.clips_folder(), name)), seen, name)
        self.assertNotEqual(digest(os.path.join(self.clips_folder(), "clip_2_Two.mp4")), before_two)
        self.assertEqual([n for n in os.listdir(self.cache) if n.startswith("single_clip_render")], [])

    def test_2_a_cancelled_render_leaves_no_process_and_no_final_file(self):
        clips = [{"title": "Long %d" % i, "start": 0.0, "end": 30.0} for i in range(3)]
        self.start(
            "long",
            "render_clips",
            {
                "filePath": self.source,
                "clipsJson": json.dumps(clips),
                "vertical": True,
                "captionStyle": "none",
                "reframeMode": "full",
            },
        )
        before = set(self.final_files())
        # Wait until the worker's ffmpeg runs, then cancel.
        self.assertTrue(
            wait_until(lambda: processes_naming("ffmpeg -y -ss 0.000 -i " + self.source), timeout=120),
            "the render's ffmpeg did not start",
        )
        self.assertIn("ok", self.driver.invoke("cancel_clip_rendering"))
        answer = self.answer("long")
        self.assertIn("error", answer, answer)
        self.assertRegex(
            answer["error"], r"^Clip rendering failed \(terminated by signal 9 \(SIGKILL\); stage=[a-z_]+\)\. "
        )
        self.assertTrue(
            wait_until(lambda: not processes_naming(self.source), timeout=30),
            "left running: %r" % processes_naming(self.source),
        )
        self.assertEqual(set(self.final_files()), before, "no clip of the cancelled run under a final name")


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_render_test.py <path to reelvane>")
    unittest.main(verbosity=2)
