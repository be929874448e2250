"""Shared set-up of the caption worker tests: the worker scripts beside the generated caption templates (as the
script store unpacks them), and runtime folders: the build's real one, or one whose renderer is a stand-in."""

import json
import os
import shutil
import sys

import pytest

SOURCE_DIR = os.environ.get("RV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))
BINARY_DIR = os.environ.get("RV_BINARY_DIR") or os.path.join(SOURCE_DIR, "build")
GENERATED_TEMPLATES = os.path.join(BINARY_DIR, "generated", "caption-assets", "hyperframes-captions-templates")
FAKE_RENDERER = os.path.join(SOURCE_DIR, "tests", "fakes", "caption_renderer", "cli.js")
PYTHON = "/usr/bin/python3"


def _assemble_scripts(target):
    if not os.path.isfile(os.path.join(GENERATED_TEMPLATES, "gsap.min.js")):
        pytest.fail("caption templates not generated at %s: configure the build first" % GENERATED_TEMPLATES)
    shutil.copytree(os.path.join(SOURCE_DIR, "scripts"), target, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(GENERATED_TEMPLATES, os.path.join(target, "hyperframes-captions-templates"), dirs_exist_ok=True)
    return target


@pytest.fixture(scope="session")
def scripts_dir(tmp_path_factory):
    folder = _assemble_scripts(str(tmp_path_factory.mktemp("scripts") / "scripts"))
    sys.path.insert(0, folder)
    return folder


@pytest.fixture(scope="session")
def styles(scripts_dir):
    import caption_style_params

    return caption_style_params


@pytest.fixture(scope="session")
def supervision(scripts_dir):
    import caption_render_supervision

    return caption_render_supervision


@pytest.fixture(scope="session")
def worker(scripts_dir):
    import hyperframes_captions

    return hyperframes_captions


def _link(target, link):
    os.makedirs(os.path.dirname(link), exist_ok=True)
    os.symlink(target, link)


class FakeRuntime:
    """A runtime folder whose node runs the stand-in renderer; `plan` says what each render run does."""

    def __init__(self, root):
        self.root = str(root)
        self.python = os.path.join(self.root, "python", "bin", "python3")
        self.log = os.path.join(self.root, "renderer-runs.jsonl")
        _link(PYTHON, self.python)
        _link(shutil.which("ffmpeg"), os.path.join(self.root, "ffmpeg", "ffmpeg"))
        _link(shutil.which("ffprobe"), os.path.join(self.root, "ffmpeg", "ffprobe"))
        node = os.path.join(self.root, "node", "bin", "node")
        os.makedirs(os.path.dirname(node))
        with open(node, "w", encoding="utf-8") as handle:
            handle.write('#!/bin/sh\nexec %s "$@"\n' % PYTHON)
        os.chmod(node, 0o755)
        _link(FAKE_RENDERER, os.path.join(self.root, "hyperframes", "node_modules", "hyperframes", "dist", "cli.js"))
        browser = os.path.join(self.root, "chrome", "chrome-headless-shell")
        os.makedirs(os.path.dirname(browser))
        open(browser, "w").close()

    def set_plan(self, monkeypatch, *actions):
        monkeypatch.setenv("REELVANE_FAKE_RENDERER_PLAN", json.dumps(list(actions)))
        monkeypatch.setenv("REELVANE_FAKE_RENDERER_LOG", self.log)

    def runs(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as handle:
            return [json.loads(line) for line in handle]

    def silent_runs(self):
        """The numbers of the runs (from 1) that have printed all they will and gone silent."""
        if not os.path.exists(self.log + ".silent"):
            return set()
        with open(self.log + ".silent", encoding="utf-8") as handle:
            return {int(line) for line in handle if line.strip()}


@pytest.fixture
def fake_runtime(tmp_path):
    return FakeRuntime(tmp_path / "runtime")


def status_lines(stderr):
    """The JSON status lines of a worker's standard error, and the other lines."""
    statuses, other = [], []
    for line in stderr.splitlines():
        try:
            value = json.loads(line)
        except ValueError:
            other.append(line)
            continue
        (statuses if isinstance(value, dict) and "status" in value else other).append(value)
    return statuses, other
