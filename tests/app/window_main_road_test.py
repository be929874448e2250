"""The main road in the real application window, under Xvfb through WebKitWebDriver: from a long video to a
finished clip, through the commands the interface calls, in its order.

A spoken video of about a minute (espeak-ng + ffmpeg, made here) is imported into a new project, transcribed
with the stand-in speech engine of tests/fakes, its clips are found by a language model stand-in on 127.0.0.1,
the clips are rendered by the real render worker, and clip 1 is trimmed, given a boxed headline and exported by
the real export worker with karaoke captions from the real caption renderer of the runtime folder. Every event
stream, the files of the project's folder and the exported file are checked.

Usage: window_main_road_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "support"), os.path.join(ROOT, "tests", "fakes")]
import window_driver  # the shared real-window driver
from fake_llm_providers import FakeProviders, Reply
from media_kit import TALK, differing_pixels, frame, make_spoken_video, probe
from window_driver import LISTEN, Driver, wait_until
from window_steps import one_clip_answer, stand_in_speech_model

FAKES = os.path.join(ROOT, "tests", "fakes")
KEY = "sk-main-road-2718"
EVENTS = ("transcription-progress", "clip-analysis-progress", "clip-render-progress", "export-progress")
CLIP = {"start": 12.0, "end": 21.0}  # the one clip the model stand-in answers with
EXPORTED_S = 2.5  # the trim keeps this much of the preview: the caption render is the slow part
HEADLINE_RED = "#FF0000"


class MainRoadWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        window_driver.require_tools("espeak-ng", "ffmpeg", "ffprobe", "WebKitWebDriver")
        runtime = os.path.join(os.path.dirname(window_driver.EXECUTABLE), "runtime")
        for part in ("python/bin/python3", "node/bin/node", "chrome/chrome-headless-shell"):
            if not os.path.exists(os.path.join(runtime, part)):
                raise RuntimeError("the runtime folder is incomplete: " + part)
        cls.root = tempfile.mkdtemp(prefix="reelvane-road-")
        cls.fake = FakeProviders()
        cls.fake.start()
        cls.env = window_driver.private_session_env(cls.root)
        cls.env.update(cls.fake.environment())
        # The stand-in speech engine and its model folder.
        cls.env["PYTHONPATH"] = FAKES
        cls.env["PATH"] = os.path.join(FAKES, "bin") + os.pathsep + cls.env.get("PATH", "/usr/bin:/bin")
        stand_in_speech_model(cls.env, {"words_every": 0.4, "word_texts": TALK.split()})
        cls.video = make_spoken_video(cls.root)
        # What an earlier run that was killed during an export left in the temporary folder (its scratch folder,
        # the lock its application held gone with it), and a person's folder that only looks alike.
        cls.stale_scratch = os.path.join(cls.env["TMPDIR"], "reelvane-export-" + "0123456789abcdef" * 2)
        os.makedirs(cls.stale_scratch, mode=0o700)
        os.makedirs(os.path.join(cls.stale_scratch, "puppeteer_dev_chrome_profile-Ab12Cd"))
        open(os.path.join(cls.stale_scratch, ".lock"), "w").close()
        cls.look_alike = os.path.join(cls.env["TMPDIR"], "reelvane-export-notes")
        os.makedirs(cls.look_alike)
        open(os.path.join(cls.look_alike, ".lock"), "w").close()
        cls.driver = Driver(cls.env)
        cls.driver.wait_for_interface()
        for event in EVENTS:
            answer = cls.driver.run_async(LISTEN, event)
            if "ok" not in answer:
                raise RuntimeError("listen %s: %r" % (event, answer))

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.fake.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def events(self, name):
        return [
            record["payload"]
            for record in self.driver.run("return (window.__received || {})[arguments[0]] || []", name)
        ]

    def settled_events(self, name, last):
        """The event stream once its closing event has arrived (events may trail the command's answer)."""
        wait_until(lambda: any(last(event) for event in self.events(name)), timeout=30)
        return self.events(name)

    def test_a_long_video_becomes_an_exported_clip(self):
        # A new project, the local video imported into it as the import screen does.
        project = self.driver.call("create_untitled_project")
        cache = project["cache_folder"]
        self.assertIsNone(self.driver.call("set_active_project_cache", {"cacheFolder": cache}))
        info = self.driver.call("detect_source", {"filePath": self.video})
        self.assertEqual((info["width"], info["height"], info["file_name"]), (320, 180, "Long talk é.mp4"))
        duration = info["duration_secs"]
        self.assertGreater(duration, 40)
        thumbnail = self.driver.call("extract_thumbnail", {"filePath": self.video})
        self.assertTrue(thumbnail.startswith("data:image/jpeg;base64,"))
        self.assertIsNone(self.driver.call("set_source_video_path", {"cacheFolder": cache, "path": self.video}))
        with open(os.path.join(cache, "project.json"), encoding="utf-8") as handle:
            self.assertEqual(json.load(handle)["source_video_path"], self.video)

        # Transcription with the stand-in speech engine, into the project's folder.
        transcript = self.driver.call("transcribe", {"filePath": self.video, "language": "en"})
        self.assertGreater(transcript["word_count"], 50)
        transcript_path = os.path.join(cache, "transcription.json")
        with open(transcript_path, encoding="utf-8") as handle:
            self.assertEqual(json.load(handle)["words"], transcript["words"])
        statuses = [
            e.get("status")
            for e in self.settled_events("transcription-progress", lambda e: e.get("status") == "complete")
        ]
        self.assertEqual(statuses[0], "extracting_audio")
        self.assertEqual(statuses[-2:], ["output_written", "complete"])

        # Clip finding: the model stand-in picks one moment.
        self.fake.script("openai", [Reply(answer=one_clip_answer(CLIP))])
        found = self.driver.call(
            "find_clips",
            {
                "transcriptPath": transcript_path,
                "duration": duration,
                "apiKey": KEY,
                "provider": "openai",
                "numClips": 1,
            },
        )
        self.assertEqual((found["provider"], found["clips_found"]), ("openai", 1))
        with open(os.path.join(cache, "clips.json"), encoding="utf-8") as handle:
            clips = json.load(handle)
        self.assertEqual(len(clips), 1)
        self.assertEqual(clips[0]["title"], "How we cut a talk")
        statuses = [
            e.get("status")
            for e in self.settled_events("clip-analysis-progress", lambda e: e.get("status") == "complete")
        ]
        self.assertEqual((statuses[0], statuses[-1]), ("loading_transcript", "complete"))
        self.assertIn("calling_ai", statuses)

        # Rendering: a clean vertical preview, and the clip's caption data for the live overlay.
        summary = self.driver.call(
            "render_clips",
            {
                "filePath": self.video,
                "clipsJson": json.dumps(clips),
                "vertical": True,
                "captionStyle": "karaoke",
                "reframeMode": "full",
            },
        )
        self.assertEqual((summary["total_clips"], summary["successful"]), (1, 1))
        preview = summary["clips"][0]["path"]
        self.assertEqual(os.path.dirname(preview), os.path.join(cache, "clips"))
        self.assertTrue(os.path.basename(preview).startswith("clip_1_"))
        self.assertTrue(os.path.exists(os.path.join(cache, "clips", "thumb_1.jpg")))
        statuses = [
            e.get("status")
            for e in self.settled_events("clip-render-progress", lambda e: e.get("status") == "complete")
        ]
        self.assertEqual((statuses[0], statuses[-1]), ("starting", "complete"))
        self.assertIn("clip_done", statuses)
        captions = self.driver.call("read_clip_captions", {"cacheFolder": cache, "clipIndex": 1})
        self.assertEqual(captions["style_preset"], "karaoke")
        self.assertTrue(captions["words"])
        preview_length = float(probe(preview)["format"]["duration"])
        self.assertAlmostEqual(preview_length, clips[0]["end"] - clips[0]["start"], delta=0.5)

        # The editor: trim the edges and set a boxed headline.
        trim = {"start_offset": 2.0, "end_offset": round(preview_length - 2.0 - EXPORTED_S, 3)}
        self.assertIsNone(self.driver.call("update_clip_trim", {"cacheFolder": cache, "clipIndex": 1, "trim": trim}))
        headline = {
            "enabled": True,
            "text": "Cut a talk",
            "style": "boxed",
            "position": "top",
            "font_size": 72,
            "text_color": "#FFFFFF",
            "accent_color": HEADLINE_RED,
        }
        self.assertIsNone(
            self.driver.call("write_clip_headline", {"cacheFolder": cache, "clipIndex": 1, "headline": headline})
        )

        # Export with burnt captions and the headline.
        output = os.path.join(self.root, "exports", "How we cut a talk.mp4")
        self.assertEqual(
            self.driver.call(
                "export_clip", {"cacheFolder": cache, "clipIndex": 1, "previewMp4Path": preview, "outputPath": output}
            ),
            "exported",
        )
        events = self.settled_events("export-progress", lambda e: e.get("stage") == "done")
        self.assertEqual(
            [e.get("stage") for e in events], ["starting", "trimming", "rendering_captions", "compositing", "done"]
        )
        self.assertTrue(all(e["clip_index"] == 1 for e in events))
        length = preview_length - trim["start_offset"] - trim["end_offset"]
        self.assertAlmostEqual(events[2]["duration_s"], length, delta=0.2)
        self.assertEqual(events[-1]["output"], output)

        info = probe(output)
        streams = {s["codec_type"]: s for s in info["streams"]}
        self.assertEqual(
            (streams["video"]["codec_name"], streams["video"]["width"], streams["video"]["height"]),
            ("h264", 1080, 1920),
        )
        self.assertEqual(streams["audio"]["codec_name"], "aac")
        self.assertAlmostEqual(float(info["format"]["duration"]), length, delta=0.2)
        self.assertEqual(os.listdir(os.path.dirname(output)), [os.path.basename(output)])

        # Captions and headline are in the picture: against the preview at the same moment, the caption band
        # differs while a word is spoken, and the headline box shows its accent colour.
        word = next(w for w in captions["words"] if w["start"] >= trim["start_offset"] + 0.5)
        at = (word["start"] + word["end"]) / 2
        exported = frame(output, at - trim["start_offset"])
        clean = frame(preview, at)
        self.assertGreater(differing_pixels(exported, clean, 1000, 1800), 500)
        reds = [exported[(175 * 1080 + x) * 3 : (175 * 1080 + x) * 3 + 3] for x in range(200, 880, 40)]
        self.assertTrue(any(r > 180 and g < 60 and b < 60 for r, g, b in reds), reds)

        # The project's folder holds what each step wrote, and no hand-off or scratch file is left.
        self.assertLessEqual(
            {"project.json", "transcription.json", "clips.json", "clips", "captions", "trims"}, set(os.listdir(cache))
        )
        self.assertEqual([n for n in os.listdir(cache) if n.startswith(".export") or n.startswith("export_")], [])
        self.assertEqual(
            sorted(os.listdir(os.path.join(cache, "clips"))), sorted([os.path.basename(preview), "thumb_1.jpg"])
        )
        # The export's scratch, the caption renderer's folders and the browsers' profiles all went with the export;
        # the start swept the scratch folder that the killed run had left, and the person's folder stays.
        temporary = self.env["TMPDIR"]
        wait_until(lambda: not os.path.exists(self.stale_scratch), timeout=30)
        self.assertEqual(
            [
                name
                for name in os.listdir(temporary)
                if name.startswith(
                    (
                        "reelvane-export-",
                        "reelvane_layers_",
                        "reelvane_captions_",
                        "puppeteer_dev_chrome_profile-",
                        "hyperframes-",
                    )
                )
            ],
            [os.path.basename(self.look_alike)],
        )
        self.assertTrue(os.path.exists(os.path.join(self.look_alike, ".lock")))
        log_path = os.path.join(self.env["XDG_CONFIG_HOME"], "reelvane", "logs", "reelvane.log")
        with open(log_path, encoding="utf-8") as handle:
            log = handle.read()
        self.assertIn("Export finished (clip 1, ", log)
        self.assertIn("Startup sweep: removed 1 export scratch folder (0 bytes)", log)
        self.assertNotIn(KEY, log)


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_main_road_test.py <path to reelvane>")
    unittest.main(verbosity=2)
