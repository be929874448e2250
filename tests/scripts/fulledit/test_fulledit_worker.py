"""The full-edit workers run as the application runs them: their files byte for byte, their status lines, and
real renders and subtitle burns with ffmpeg on fixtures made here."""

import json
import os
import subprocess

import pytest

from media_kit import length, make_test_video, streams
from fulledit_support import json_lines, run_worker, tool


# ---- Calibration and analysis files ------------------------------------------------------------------------


def test_calibration_file_and_status_line(tmp_path):
    out = tmp_path / "crop_config.json"
    done = run_worker(
        "calibrate",
        tmp_path / "missing.mp4",
        out,
        "--ffmpeg",
        "/nowhere/ffmpeg",
        "--width",
        "1280",
        "--height",
        "720",
        "--duration",
        "12.35",
    )
    assert done.returncode == 0, done.stderr
    assert (
        out.read_text(encoding="utf-8")
        == """{
  "source_width": 1280,
  "source_height": 720,
  "face_center": {
    "x": 640,
    "y": 251
  },
  "crops": {
    "normal": {
      "crop": null,
      "filter": "scale=1280:720:flags=lanczos"
    },
    "punched_in": {
      "crop": {
        "w": 984,
        "h": 554,
        "x": 148,
        "y": 0
      },
      "filter": "crop=984:554:148:0,scale=1280:720:flags=lanczos"
    },
    "tight": {
      "crop": {
        "w": 856,
        "h": 482,
        "x": 212,
        "y": 10
      },
      "filter": "crop=856:482:212:10,scale=1280:720:flags=lanczos"
    }
  }
}"""
    )
    assert json_lines(done.stdout) == [
        {
            "status": "complete",
            "face_center": {"x": 640, "y": 251},
            "presets": {"normal": "no crop", "punched_in": "crop=984x554", "tight": "crop=856x482"},
        }
    ]
    assert sorted(os.listdir(tmp_path)) == ["crop_config.json"]


@pytest.mark.parametrize("args", [["--height", "720"], ["--width", "wide", "--height", "720"], []])
def test_calibration_usage_errors_exit_2(tmp_path, args):
    done = run_worker("calibrate", "v.mp4", tmp_path / "c.json", *args)
    assert done.returncode == 2 and "usage" in done.stderr
    assert not (tmp_path / "c.json").exists()


def test_calibration_into_a_missing_folder_fails_without_output(tmp_path):
    done = run_worker("calibrate", "v.mp4", tmp_path / "no" / "c.json", "--width", "2", "--height", "2")
    assert done.returncode != 0 and "Traceback" in done.stderr


def test_analysis_file_status_line_and_escapes(tmp_path):
    words = [{"word": "Grüße", "start": 0.0, "end": 0.5}, {"word": "I like this", "start": 2.0, "end": 2.5}]
    (tmp_path / "t.json").write_text(json.dumps(words), encoding="utf-8")
    done = run_worker(
        "analyze", tmp_path / "t.json", tmp_path / "segments.json", "--style", "energy", "--duration", "3.00"
    )
    assert done.returncode == 0, done.stderr
    text = (tmp_path / "segments.json").read_text(encoding="utf-8")
    assert text.startswith('[\n  {\n    "start": 0.0,\n    "end": 0.5,\n    "source": "main",\n')
    assert '"caption_highlight": "Gr\\u00fc\\u00dfe"' in text
    assert [s["content_type"] for s in json.loads(text)] == ["factual", "transition", "cta"]
    assert json_lines(done.stdout) == [
        {
            "status": "complete",
            "total_segments": 3,
            "speech_segments": 2,
            "silences_trimmed": 1,
            "content_types": {"factual": 1, "cta": 1},
        }
    ]


def test_analysis_of_an_empty_transcript_writes_an_empty_list_and_prints_nothing(tmp_path):
    (tmp_path / "t.json").write_text("[]", encoding="utf-8")
    done = run_worker("analyze", tmp_path / "t.json", tmp_path / "s.json")
    assert done.returncode == 0 and done.stdout == ""
    assert (tmp_path / "s.json").read_text() == "[]"


def test_analysis_of_an_unreadable_transcript_fails(tmp_path):
    done = run_worker("analyze", tmp_path / "none.json", tmp_path / "s.json")
    assert done.returncode != 0 and "No such file" in done.stderr
    assert not (tmp_path / "s.json").exists()


# ---- Full-edit render ----------------------------------------------------------------------------------------


def pattern(path, seconds=6, audio=True, size="320x180"):
    return make_test_video(path, seconds, size=size, tone=440 if audio else None, ffmpeg=tool("ffmpeg"))


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    return pattern(tmp_path_factory.mktemp("src") / "source.mp4")


def render(tmp_path, source, segments, calibration, *extra):
    (tmp_path / "segments.json").write_text(json.dumps(segments), encoding="utf-8")
    (tmp_path / "crop.json").write_text(json.dumps(calibration), encoding="utf-8")
    return run_worker(
        "edit_and_render",
        source,
        tmp_path / "segments.json",
        tmp_path / "crop.json",
        tmp_path / "edited.mp4",
        "--ffmpeg",
        tool("ffmpeg"),
        "--width",
        "320",
        "--height",
        "180",
        *extra
    )


CALIBRATION = {
    "crops": {
        "normal": {"crop": None, "filter": "scale=320:180:flags=lanczos"},
        "punched_in": {"crop": None, "filter": "crop=246:138:37:0,scale=320:180:flags=lanczos"},
        "tight": {"crop": None, "filter": "movie=/etc/hostname[m];[m]nullsink;[0:v]scale=320:180"},  # crafted
    }
}
SEGMENTS = [
    {"start": 0.0, "end": 1.5, "crop": "normal", "silence": False},
    {"start": 1.5, "end": 1.8, "crop": "normal", "silence": True},
    {"start": 1.8, "end": 3.0, "crop": "tight", "silence": False},
    {"start": 3.5, "end": 5.0, "crop": "punched_in"},
]


def test_render_cuts_frames_and_joins_the_kept_segments(tmp_path, source):
    (tmp_path / "edited.mp4").write_bytes(b"previous edit")
    done = render(tmp_path, source, SEGMENTS, CALIBRATION, "--fps", "29.97")
    assert done.returncode == 0, done.stderr
    lines = json_lines(done.stdout)
    output = str(tmp_path / "edited.mp4")
    assert lines[:4] == [
        {"status": "generating", "segment_count": 3},
        {"status": "rendering_start", "expected_duration": 4.2, "expected_frames": 125},
        {"status": "rendering", "progress": 10, "message": "Encoding video..."},
        {"status": "rendering", "progress": 90, "message": "Finalizing..."},
    ]
    assert lines[4] == {"status": "complete", "output": output, "size_mb": round(os.path.getsize(output) / 1048576, 1)}
    assert len(lines) == 5
    assert abs(length(output) - 4.2) < 0.1
    kinds = streams(output)
    assert kinds["video"]["codec_name"] == "h264" and (kinds["video"]["width"], kinds["video"]["height"]) == (320, 180)
    assert kinds["audio"]["codec_name"] == "aac"
    graph = (tmp_path / "edited-filter.txt").read_text(encoding="utf-8")
    assert "movie=" not in graph and "crop=246:138:37:0" in graph and graph.count("fps=30,") == 3
    assert (tmp_path / "edited-debug.txt").read_text() == "input: {}\nfilter: {}\noutput: {}\n".format(
        source, tmp_path / "edited-filter.txt", output
    )
    assert (tmp_path / "edited-error.log").stat().st_size > 0
    assert sorted(os.listdir(tmp_path)) == [
        "crop.json",
        "edited-debug.txt",
        "edited-error.log",
        "edited-filter.txt",
        "edited.mp4",
        "segments.json",
    ]


def test_a_failed_render_keeps_the_previous_edit(tmp_path):
    silent = pattern(tmp_path / "silent.mp4", seconds=3, audio=False)
    (tmp_path / "edited.mp4").write_bytes(b"previous edit")
    done = render(tmp_path, silent, [{"start": 0, "end": 1}], {})
    assert done.returncode == 1
    last = json_lines(done.stdout)[-1]
    assert last["status"] == "error" and last["message"].startswith("ffmpeg failed: ")
    assert len(last["message"]) <= 500
    assert (tmp_path / "edited.mp4").read_bytes() == b"previous edit"
    assert "0:a" in (tmp_path / "edited-error.log").read_text()
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".edit-")]


@pytest.mark.parametrize(
    "segments, calibration",
    [
        ([{"start": 0, "end": 1, "silence": True}], {}),
        ([], {}),
    ],
)
def test_nothing_to_render_is_one_error_line(tmp_path, source, segments, calibration):
    done = render(tmp_path, source, segments, calibration)
    assert done.returncode == 1
    assert json_lines(done.stdout) == [{"status": "error", "message": "No segments to render"}]
    assert not (tmp_path / "edited.mp4").exists()


def test_malformed_segments_fail_before_ffmpeg(tmp_path, source):
    done = render(tmp_path, source, [{"start": 0}], {})
    assert done.returncode == 1 and "KeyError" in done.stderr
    assert json_lines(done.stdout) == [{"status": "generating", "segment_count": 1}]
    assert not (tmp_path / "edited-filter.txt").exists()
    (tmp_path / "segments.json").write_text("not json")
    done = run_worker(
        "edit_and_render", source, tmp_path / "segments.json", tmp_path / "crop.json", tmp_path / "edited.mp4"
    )
    assert done.returncode == 1 and json_lines(done.stdout) == []


def test_a_stale_scratch_folder_of_a_gone_run_is_swept(tmp_path, source):
    stale = tmp_path / (".edit-" + "0" * 32)
    stale.mkdir(mode=0o700)
    (stale / ".lock").write_bytes(b"")
    (stale / "edited.mp4").write_bytes(b"partial")
    older = tmp_path / ".edit-999999999-abc"  # an earlier version's name: never taken for a scratch folder
    older.mkdir()
    done = render(tmp_path, source, [{"start": 0, "end": 1}], {})
    assert done.returncode == 0, done.stderr
    assert not stale.exists()
    assert older.is_dir()


# ---- Subtitle captions ---------------------------------------------------------------------------------------


def captions_run(tmp_path, words, *args):
    (tmp_path / "w.json").write_text(json.dumps(words), encoding="utf-8")
    return run_worker("captions", tmp_path / "w.json", tmp_path / "captions.ass", *args)


@pytest.mark.parametrize(
    "style, words, line",
    [
        (
            "Confident Cuts",
            [{"word": "x", "start": 0, "end": 1}],
            {"status": "skipped", "caption_count": 0, "reason": "Style has no captions"},
        ),
        ("professional", [], {"status": "complete", "caption_count": 0}),
    ],
)
def test_styles_without_captions_and_empty_transcripts_write_an_empty_file(tmp_path, style, words, line):
    (tmp_path / "captions.ass").write_text("old")
    done = captions_run(tmp_path, words, "--style", style)
    assert done.returncode == 0, done.stderr
    assert json_lines(done.stdout) == [line]
    assert (tmp_path / "captions.ass").read_bytes() == b""


def test_confident_style_does_not_read_the_words_file(tmp_path):
    done = run_worker("captions", tmp_path / "missing.json", tmp_path / "captions.ass", "--style", "confident")
    assert done.returncode == 0 and (tmp_path / "captions.ass").read_bytes() == b""


def test_subtitles_burn_with_ffmpeg_and_hostile_words_stay_text(tmp_path):
    words = [
        {"word": "We", "start": 0.1, "end": 0.3},
        {"word": "made", "start": 0.35, "end": 0.6},
        {"word": "3", "start": 0.65, "end": 0.8},
        {"word": "million", "start": 0.85, "end": 1.2},
        {"word": "{\\an8\\fs200}lift", "start": 1.8, "end": 2.1},
        {"word": "x\nDialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,injected", "start": 2.15, "end": 2.4},
        {"word": "back\\", "start": 2.45, "end": 2.6},
    ]
    done = captions_run(tmp_path, words, "--style", "High Energy", "--width", "320", "--height", "180")
    assert done.returncode == 0, done.stderr
    assert json_lines(done.stdout) == [{"status": "complete", "caption_count": 2, "style": "energy"}]
    text = (tmp_path / "captions.ass").read_text(encoding="utf-8")
    events = [line for line in text.splitlines() if line.startswith("Dialogue:")]
    assert (
        events[0] == "Dialogue: 0,0:00:00.10,0:00:01.20,Default,,0,0,0,,we made {\\c&H004ADE80}3{\\c&H00FFFFFF} million"
    )
    assert len(events) == 2 and "{\\an8" not in events[1] and "\\{" in events[1]
    video = pattern(tmp_path / "v.mp4", seconds=3)
    ass = str(tmp_path / "captions.ass")
    burnt = subprocess.run(
        [
            tool("ffmpeg"),
            "-v",
            "error",
            "-y",
            "-i",
            video,
            "-vf",
            "subtitles=filename='{}'".format(ass),
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            str(tmp_path / "burnt.mp4"),
        ],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )
    assert burnt.returncode == 0, burnt.stderr
    assert length(tmp_path / "burnt.mp4") > 2.5
