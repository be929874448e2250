"""Helpers of the transcription worker tests: the scripts and stand-in packages on the import path, spoken media
made at test time, and a runner that starts a worker the way the application does."""

import json
import os
import shutil
import subprocess
import sys

import media_kit
import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SCRIPTS = os.path.join(ROOT, "scripts")
FAKES = os.path.join(ROOT, "tests", "fakes")
FAKE_BIN = os.path.join(FAKES, "bin")
PYTHON = "/usr/bin/python3"

for folder in (SCRIPTS, FAKES):
    if folder not in sys.path:
        sys.path.insert(0, folder)


def require_tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.fail("%s is required by this test and is missing (make deps installs it)" % name)
    return path


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, **kwargs)


def make_media(tmp_path_factory):
    """Media files made once per session: a spoken clip with video, a video without audio, a tone."""
    for name in ("ffmpeg", "espeak-ng", "sox"):
        require_tool(name)
    folder = tmp_path_factory.mktemp("media")
    text = (
        "Reelvane turns long videos into short clips. This sentence is spoken so that the worker has "
        "real speech to extract, measure and hand to the speech engine."
    )
    speech = media_kit.speak(folder / "speech.wav", text, words_per_minute=150)
    padded = folder / "speech16k.wav"
    run(["sox", speech, "-r", "16000", "-c", "1", str(padded), "pad", "0.5", "0.5"])
    spoken = media_kit.make_test_video(
        folder / "spoken.mp4", speech=str(padded), size="160x120", picture="color=c=navy"
    )
    silent_video = media_kit.make_test_video(
        folder / "no-audio.mp4", 3, size="160x120", picture="color=c=red", tone=None
    )
    tone = media_kit.make_tone(folder / "tone-40s.m4a", 40, codec="aac")
    return {"spoken": spoken, "no_audio": silent_video, "tone": tone, "speech_wav": str(padded), "folder": folder}


def write_model(folder, script=None, model_bin=b"\x01" * 64):
    """A complete speech model folder (the four required files) with the stand-in engine's script."""
    os.makedirs(folder, exist_ok=True)
    for name, content in (("config.json", b"{}"), ("tokenizer.json", b"{}"), ("vocabulary.txt", b"a\nb\n")):
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(content)
    with open(os.path.join(folder, "model.bin"), "wb") as handle:
        handle.write(model_bin)
    with open(os.path.join(folder, "fake-engine.json"), "w", encoding="utf-8") as handle:
        json.dump(script or {}, handle)
    return str(folder)


class Worker:
    """Runs scripts/transcribe.py as the application does, with the stand-ins on the path."""

    def __init__(self, tmp_path):
        self.tmp = tmp_path
        self.models = tmp_path / "models"
        self.model_dir = str(self.models / "whisper" / "local" / "Systran--faster-whisper-medium")
        self.workdir = tmp_path / "worker-tmp"
        self.workdir.mkdir()
        self.output = str(tmp_path / "out" / "transcription.json")
        os.makedirs(os.path.dirname(self.output))
        self.env = {
            "PATH": FAKE_BIN + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "PYTHONPATH": FAKES,
            "PYTHONUTF8": "1",
            "REELVANE_MODELS_DIR": str(self.models),
            "TMPDIR": str(self.workdir),
            "HOME": str(tmp_path),
            "FAKE_WHISPER_LOG": str(tmp_path / "engine.log"),
        }

    def model(self, script=None, **kwargs):
        return write_model(self.model_dir, script, **kwargs)

    def run(self, video, *args, env=None, timeout=120, stdin=b""):
        full_env = dict(self.env)
        full_env.update(env or {})
        command = [
            PYTHON,
            os.path.join(SCRIPTS, "transcribe.py"),
            video,
            self.output,
            "--ffmpeg",
            require_tool("ffmpeg"),
        ] + list(args)
        completed = subprocess.run(command, env=full_env, capture_output=True, timeout=timeout, input=stdin)
        return WorkerResult(completed, self.output)

    def engine_log(self):
        path = self.env["FAKE_WHISPER_LOG"]
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as handle:
            return [json.loads(line) for line in handle]

    def leftover_temp_files(self):
        return sorted(os.listdir(self.workdir))


class WorkerResult:
    def __init__(self, completed, output):
        self.code = completed.returncode
        self.stderr = completed.stderr.decode("utf-8", errors="replace")
        self.stdout = completed.stdout.decode("utf-8", errors="replace")
        self.lines = []
        self.other = []
        for line in self.stderr.splitlines():
            try:
                value = json.loads(line)
            except ValueError:
                self.other.append(line)
                continue
            self.lines.append(value)
        self.output_path = output

    def statuses(self):
        return [line["status"] for line in self.lines if isinstance(line, dict)]

    def first(self, status):
        for line in self.lines:
            if line.get("status") == status:
                return line
        raise AssertionError("no %s line in %s" % (status, self.stderr))

    def all(self, status):
        return [line for line in self.lines if line.get("status") == status]

    def output(self):
        with open(self.output_path, encoding="utf-8") as handle:
            return json.load(handle)
