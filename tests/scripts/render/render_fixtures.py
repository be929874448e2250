"""Fixtures of the clip render tests. Test modules import the fixtures they use from here (a conftest.py in this
folder would shadow the one of tests/scripts, which other modules import by name)."""

import json
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "scripts")
sys.path.insert(0, SCRIPTS)
sys.path.insert(0, HERE)

import render_media

WORKER = os.path.join(SCRIPTS, "render_clips.py")


_MADE = {}


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    """The session's media fixtures, made once; five frames a second keeps every render short."""
    if "media" in _MADE:
        return _MADE["media"]
    folder = tmp_path_factory.mktemp("media")
    _MADE["media"] = {
        "pattern": render_media.test_pattern(folder / "pattern.mp4", 5, rate=5),
        "silent": render_media.test_pattern(folder / "silent.mp4", 2, audio=False, rate=5),
        "moving_face": render_media.moving_face(folder / "moving_face.mp4", seconds=3, rate=5),
        "two_faces": render_media.two_faces(folder / "two_faces.mp4", seconds=3, rate=5),
    }
    return _MADE["media"]


@pytest.fixture(scope="session")
def quick_ffmpeg(tmp_path_factory):
    """Real ffmpeg behind a wrapper that swaps x264's "medium" preset for "ultrafast", with the real ffprobe
    beside it: the render paths stay real and the tests stay quick. One test renders with the real settings."""
    if "quick_ffmpeg" in _MADE:
        return _MADE["quick_ffmpeg"]
    folder = tmp_path_factory.mktemp("quick-ffmpeg")
    wrapper = folder / "ffmpeg"
    wrapper.write_text(
        '#!/bin/sh\nfor a; do shift; [ "$a" = medium ] && a=ultrafast; set -- "$@" "$a"; done\n'
        "exec '{}' \"$@\"\n".format(render_media.ffmpeg_path())
    )
    wrapper.chmod(0o755)
    os.symlink(shutil.which("ffprobe"), folder / "ffprobe")
    _MADE["quick_ffmpeg"] = str(wrapper)
    return _MADE["quick_ffmpeg"]


class WorkerRun:
    def __init__(self, done, output_dir):
        self.returncode = done.returncode
        self.stderr = done.stderr
        self.lines = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
        self.output_dir = output_dir

    def statuses(self):
        return [line["status"] for line in self.lines]

    def final(self):
        return [line for line in self.lines if line["status"] == "complete"][-1]


@pytest.fixture
def run_worker(tmp_path, quick_ffmpeg):
    """Runs the worker on a clip list; returns a WorkerRun. Extra environment goes in `env`; `ffmpeg` None means
    the quick wrapper."""

    def run(source, clips, *options, env=None, output_dir=None, timeout=300, ffmpeg=None):
        clips_file = tmp_path / "clips_{}.json".format(len(list(tmp_path.glob("clips_*.json"))))
        clips_file.write_text(json.dumps(clips), encoding="utf-8")
        output_dir = output_dir or tmp_path / "clips"
        full_env = {**os.environ, "PYTHONUTF8": "1", **(env or {})}
        for key in ("REELVANE_PROJECT_CACHE", "REELVANE_DEBUG_DIR", "REELVANE_MAX_WORDS"):
            if env is None or key not in env:
                full_env.pop(key, None)
        done = subprocess.run(
            [
                sys.executable,
                WORKER,
                str(source),
                str(clips_file),
                str(output_dir),
                "--ffmpeg",
                ffmpeg or quick_ffmpeg,
                *options,
            ],
            capture_output=True,
            text=True,
            timeout=timeout,
            env=full_env,
            stdin=subprocess.DEVNULL,
        )
        return WorkerRun(done, output_dir)

    return run
