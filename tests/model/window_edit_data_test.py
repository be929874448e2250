"""The clip editor's data in the real application window, under Xvfb through WebKitWebDriver.

Through window.__REELVANE__: writes a trim, captions, a headline and post copy for clip 3 of a project's cache
folder, reads them back, finds the pretty files on disk and modified_at of project.json advanced with its other
fields unchanged; an invalid headline writes nothing; five alternatives are stored as three; clipCount 25 stops
at 20. Then the last render and the diagnostics commands answer through the same bridge.

Usage: window_edit_data_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import window_driver
from window_driver import Driver


def instant(text):
    """An RFC 3339 UTC text ("...Z", fraction of 0 to 9 digits) as a sortable (date-time, nanoseconds) pair."""
    whole, _, fraction = text.rstrip("Z").partition(".")
    return whole, int((fraction or "0").ljust(9, "0"))


FIELD_ORDER = [
    "start_offset",
    "end_offset",
    "words",
    "word",
    "start",
    "end",
    "style_preset",
    "max_words",
    "enabled",
    "text",
    "style",
    "position",
    "font_size",
    "text_color",
    "accent_color",
    "spoken_hook",
    "tone",
    "headline",
    "post_caption",
    "alternatives",
]


def in_field_order(value):
    """The value with every object's keys in the records' declared order (the page's answers may reorder)."""
    if isinstance(value, dict):
        return {key: in_field_order(value[key]) for key in sorted(value, key=FIELD_ORDER.index)}
    if isinstance(value, list):
        return [in_field_order(item) for item in value]
    return value


class EditDataWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="reelvane-editdata-")
        cls.env = window_driver.private_session_env(cls.root)
        cls.driver = Driver(cls.env)
        cls.driver.wait_for_interface()

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def fail_with(self, name, args):
        answer = self.driver.invoke(name, args)
        self.assertIn("error", answer, "%s: %r" % (name, answer))
        return answer["error"]

    def read_json(self, *parts):
        with open(os.path.join(*parts), encoding="utf-8") as stored:
            return stored.read()

    def test_editor_round_trip_for_clip_three(self):
        session = self.driver.call("create_untitled_project")["cache_folder"]
        before = json.loads(self.read_json(session, "project.json"))
        at = {"cacheFolder": session, "clipIndex": 3}

        trim = {"start_offset": 1.5, "end_offset": 2}
        captions = {
            "words": [{"word": "Hello", "start": 0.0, "end": 0.42}, {"word": "world", "start": 0.42, "end": 0.9}],
            "style_preset": "bold",
            "max_words": 3,
        }
        headline = {
            "enabled": True,
            "text": "  Big news\u3000",
            "style": "boxed",
            "position": "bottom",
            "font_size": 500,
            "text_color": "#ffffff",
            "accent_color": "#09090B",
        }
        tones = ["bold", "direct", "curiosity", "direct", "bold"]
        copy = {
            "spoken_hook": " You won't believe this ",
            "post_caption": "Watch to the end",
            "alternatives": [
                {"tone": tone, "headline": "Take %d " % i, "post_caption": "Caption %d" % i}
                for i, tone in enumerate(tones, 1)
            ],
        }
        self.assertIsNone(self.driver.call("update_clip_trim", dict(at, trim=trim)))
        self.assertIsNone(self.driver.call("write_clip_captions", dict(at, captions=captions)))
        self.assertIsNone(self.driver.call("write_clip_headline", dict(at, headline=headline)))
        self.assertIsNone(self.driver.call("write_clip_copy", dict(at, copy=copy)))

        self.assertEqual(self.driver.call("read_clip_trim", at), {"start_offset": 1.5, "end_offset": 2.0})
        self.assertEqual(self.driver.call("read_clip_captions", at), captions)
        stored_headline = dict(headline, text="Big news", font_size=104)
        self.assertEqual(self.driver.call("read_clip_headline", at), stored_headline)
        stored_copy = self.driver.call("read_clip_copy", at)
        self.assertEqual(stored_copy["spoken_hook"], "You won't believe this")
        self.assertEqual([a["headline"] for a in stored_copy["alternatives"]], ["Take 1", "Take 2", "Take 3"])

        expected_files = {
            ("trims", "clip_3.json"): {"start_offset": 1.5, "end_offset": 2.0},
            ("captions", "clip_3.json"): captions,
            ("headlines", "clip_3.json"): stored_headline,
            ("copy", "clip_3.json"): stored_copy,
        }
        for parts, record in expected_files.items():
            with self.subTest(file=parts):
                text = self.read_json(session, *parts)
                self.assertEqual(json.loads(text), record)
                # Two-space indent, every field in its declared order, no line break after the final brace.
                self.assertEqual(text, json.dumps(in_field_order(record), indent=2, ensure_ascii=False))

        after = json.loads(self.read_json(session, "project.json"))
        self.assertGreater(instant(after["modified_at"]), instant(before["modified_at"]))
        self.assertEqual(dict(after, modified_at=None), dict(before, modified_at=None))

        # An invalid headline writes nothing and leaves project.json as it was.
        error = self.fail_with(
            "write_clip_headline", {"cacheFolder": session, "clipIndex": 4, "headline": dict(headline, style="fancy")}
        )
        self.assertEqual(error, "invalid headline style")
        self.assertFalse(os.path.exists(os.path.join(session, "headlines", "clip_4.json")))
        self.assertEqual(json.loads(self.read_json(session, "project.json")), after)

        # The style of clip 3 goes to clips 1 to 20 only.
        self.assertIsNone(
            self.driver.call(
                "apply_headline_style_to_all", {"cacheFolder": session, "sourceClipIndex": 3, "clipCount": 25}
            )
        )
        written = sorted(int(name[5:-5]) for name in os.listdir(os.path.join(session, "headlines")))
        self.assertEqual(written, list(range(1, 21)))
        first = self.driver.call("read_clip_headline", {"cacheFolder": session, "clipIndex": 1})
        self.assertEqual((first["enabled"], first["text"], first["style"]), (False, "", "boxed"))

        self.assertEqual(
            self.fail_with("read_clip_copy", {"cacheFolder": session, "clipIndex": 9}),
            "clip copy file missing: " + os.path.join(session, "copy", "clip_9.json"),
        )

        # Without a cache folder nothing is written anywhere (not into the application's current folder).
        self.assertEqual(
            self.fail_with("update_clip_trim", {"cacheFolder": "", "clipIndex": 3, "trim": trim}),
            "cache folder is empty: a clip's edit data is kept in its project's cache folder",
        )

    def test_last_render_and_diagnostics_answer_through_the_bridge(self):
        cache = os.path.join(self.root, "cache")
        os.makedirs(os.path.join(cache, "clips"))
        with open(os.path.join(cache, "clips.json"), "w") as out:
            json.dump({"clips": [{"title": "Why I Quit My Job!", "duration": 30}]}, out)
        with open(os.path.join(cache, "clips", "clip_1_Why_I_Quit_My_Job.mp4"), "wb") as out:
            out.write(b"video")
        self.assertIsNone(self.driver.call("set_active_project_cache", {"cacheFolder": cache}))
        self.assertTrue(os.path.isdir(os.path.join(cache, "debug")))
        render = self.driver.call("load_last_render")
        self.assertEqual(render["clips"][0]["path"], os.path.join(cache, "clips", "clip_1_Why_I_Quit_My_Job.mp4"))
        self.assertIsNone(render["source_file"])
        self.assertIsNone(self.driver.call("set_active_project_cache", {"cacheFolder": ""}))
        self.assertEqual(
            self.fail_with("load_last_render", {}), "No clips.json found \u2014 run a real pipeline first."
        )

        report = self.driver.call("save_crash_report", {"content": "report one"})
        again = self.driver.call("save_crash_report", {"content": "report two"})
        self.assertNotEqual(report, again)
        self.assertEqual(self.read_json(report), "report one")
        self.assertEqual(os.path.dirname(report), os.path.join(self.env["XDG_CONFIG_HOME"], "reelvane", "crashes"))
        self.assertEqual(self.driver.call("path_file_size", {"path": report}), len("report one"))
        self.assertIsNone(self.driver.call("path_file_size", {"path": cache}))

        info = self.driver.call("get_debug_info")
        self.assertEqual(
            sorted(info),
            [
                "app_version",
                "cpu",
                "cpu_cores",
                "gpu",
                "gpu_support",
                "llm_server",
                "log_path",
                "os",
                "python",
                "ram_gb",
            ],
        )
        self.assertEqual(info["app_version"], "1.0.56")
        self.assertTrue(info["python"].startswith("Python 3."), info["python"])

        notices = self.driver.call("get_third_party_licenses_path")
        self.assertIn("third-party software notices", self.read_json(notices))
        self.assertEqual(
            self.fail_with("schedule_macos_uninstall", {"removeLocalData": True}),
            "Use Windows Settings to uninstall Reelvane.",
        )


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_edit_data_test.py <path to reelvane>")
    unittest.main(verbosity=2)
