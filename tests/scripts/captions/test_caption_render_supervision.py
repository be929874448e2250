"""Overlay render supervision with a stand-in renderer: finding it, its environment, the watchdog, the retries,
the check of the produced file, the messages, and that nothing is left behind."""

import json
import os
import re
import subprocess
import time

import pytest
from media_kit import make_still

from machine_load import time_scale


class StallLimit:
    """The renderer's watchdog limit in seconds, as the watchdog compares it with the time that passed: generous
    while the attempt under way may still be starting its renderer or working (a busy machine starts the stand-in
    slowly), and a short fixed moment once the stand-in has noted that it printed all it will and went silent, so a
    stall is stopped as soon as it is one instead of after a limit sized for the slowest start."""

    SILENT_SECONDS = 0.5
    WORKING_SECONDS = 120

    def __init__(self, supervision, runtime, monkeypatch):
        self.runtime = runtime
        self.attempt = 0
        run = supervision.run_with_watchdog

        def counted(*args, **kwargs):
            self.attempt += 1
            return run(*args, **kwargs)

        monkeypatch.setattr(supervision, "run_with_watchdog", counted)

    def seconds(self):
        return self.SILENT_SECONDS if self.attempt in self.runtime.silent_runs() else self.WORKING_SECONDS

    def __lt__(self, passed):  # `passed > limit`
        return self.seconds() < passed

    def __gt__(self, passed):
        return self.seconds() > passed


@pytest.fixture
def stall_limit(supervision, fake_runtime, monkeypatch):
    return StallLimit(supervision, fake_runtime, monkeypatch)


@pytest.fixture
def fast(supervision, stall_limit, monkeypatch):
    """Short watchdog periods; the memory reading is set per test (None: unknown)."""
    monkeypatch.setattr(supervision, "RENDER_STALL_SECONDS", stall_limit)
    monkeypatch.setattr(supervision, "WATCHDOG_POLL_SECONDS", 0.1)
    monkeypatch.setattr(supervision, "RETRY_PAUSE_SECONDS", 0)
    monkeypatch.setattr(supervision, "_OVERLAY_FINALIZE_TIMEOUT_SECONDS", 0.3)
    monkeypatch.setattr(supervision, "_OVERLAY_FINALIZE_POLL_SECONDS", 0.1)
    memory = {"free_mb": None}
    monkeypatch.setattr(supervision, "free_memory_mb", lambda: memory["free_mb"])
    return memory


def render(supervision, runtime, tmp_path, duration=1.0):
    project = tmp_path / "project"
    project.mkdir(exist_ok=True)
    output = tmp_path / "out" / "overlay.mov"
    output.parent.mkdir(exist_ok=True)
    statuses = []
    error = None
    try:
        supervision.render_project(
            str(project),
            str(output),
            fps=10,
            duration=duration,
            emit=lambda status, **fields: statuses.append(dict(status=status, **fields)),
            runtime=runtime.root,
        )
    except supervision.RenderError as raised:
        error = str(raised)
    return statuses, error, output


def leftovers(output):
    return sorted(name for name in os.listdir(output.parent) if ".attempt-" in name)


def test_constants(supervision):
    assert (
        supervision.RENDER_STALL_SECONDS,
        supervision.RENDER_MIN_CEILING_SECONDS,
        supervision.RENDER_CEILING_SECONDS_PER_CLIP_SECOND,
        supervision.LOW_MEMORY_RENDER_MB,
        supervision._MIN_OVERLAY_BYTES,
        supervision._OVERLAY_FINALIZE_TIMEOUT_SECONDS,
        supervision._OVERLAY_FINALIZE_POLL_SECONDS,
        supervision._OVERLAY_PROBE_TIMEOUT_SECONDS,
    ) == (180, 1200, 60, 2000, 1000, 15.0, 0.25, 15)
    assert supervision._TRANSIENT_INDICATORS == ("EBADF", "bad file descriptor", "EAGAIN", "EMFILE", "ENOENT")


@pytest.mark.parametrize(
    "duration, ceiling",
    [(10, 1200), (60, 3600), (20.5, 1230), (0, 1200), (None, 1200), ("bad", 1200), (float("nan"), 1200)],
)
def test_ceiling_grows_with_the_overlay(supervision, duration, ceiling):
    assert supervision.render_ceiling_seconds(duration) == ceiling


@pytest.mark.parametrize(
    "line, cleaned",
    [
        ("\x1b[32m  Rendering\x1b[0m  ", "Rendering"),
        ("\x1b[?25lframe 3/9\x1b[2K", "frame 3/9"),
        ("open /home/ann/clips/a.mov failed", "open [local path] failed"),
        ("at 'C:\\Users\\Ann\\x.html' line 2", "at '[local path]' line 2"),
        ('"/Users/ann/p/index.html"', '"[local path]"'),
        ("<" + "/var/folders/xy/T/a b>", "<[local path] b>"),
        ("x" * 400, "x" * 300),
    ],
)
def test_output_lines_are_cleaned(supervision, line, cleaned):
    assert supervision.clean_output_line(line) == cleaned


@pytest.mark.parametrize(
    "executable, runtime",
    [
        ("/opt/app/runtime/python/bin/python3", "/opt/app/runtime"),
        ("/opt/app/runtime/python/python.exe", "/opt/app/runtime"),
        ("/usr/bin/python3", "/usr"),
    ],
)
def test_runtime_folder_from_the_interpreter(supervision, executable, runtime):
    assert supervision.runtime_dir(executable) == runtime


def test_attempt_files_are_named_per_process_and_attempt(supervision):
    assert supervision.attempt_path("/x/clip.mov", 2) == "/x/clip.attempt-%d-2.mov" % os.getpid()


def test_success_runs_the_bundled_renderer_in_its_own_environment(
    supervision, fake_runtime, fast, tmp_path, monkeypatch
):
    fake_runtime.set_plan(monkeypatch, "ok")
    statuses, error, output = render(supervision, fake_runtime, tmp_path)
    assert error is None
    assert [s["status"] for s in statuses] == ["rendering", "render_complete"]
    assert statuses[0]["attempt"] == 1 and statuses[0]["workers"] == "auto" and statuses[0]["available_mb"] is None
    assert statuses[1]["output"] == str(output) and statuses[1]["size_mb"] == round(
        os.path.getsize(output) / 1048576, 2
    )
    assert leftovers(output) == []
    [run] = fake_runtime.runs()
    args, env = run["args"], run["env"]
    assert args[:2] == ["render", str(tmp_path / "project")]
    assert args[2:] == [
        "--format",
        "png-sequence",
        "--fps",
        "10",
        "--quality",
        "high",
        "--output",
        supervision.frames_path(supervision.attempt_path(str(output), 1)),
    ]
    # The captured frames went into the MOV as they are (PNG, RGBA), all 5 of the 0.5 s at 10 frames per second.
    probe = subprocess.run(
        [
            "ffprobe",
            "-v",
            "error",
            "-count_frames",
            "-show_entries",
            "stream=codec_name,pix_fmt,nb_read_frames,r_frame_rate",
            "-of",
            "json",
            str(output),
        ],
        check=True,
        capture_output=True,
        text=True,
    )
    assert json.loads(probe.stdout)["streams"] == [
        {"codec_name": "png", "pix_fmt": "rgba", "r_frame_rate": "10/1", "nb_read_frames": "5"}
    ]
    assert env["PATH"].split(os.pathsep)[:2] == [
        os.path.join(fake_runtime.root, "ffmpeg"),
        os.path.join(fake_runtime.root, "node", "bin"),
    ]
    browser = os.path.join(fake_runtime.root, "chrome", "chrome-headless-shell")
    assert env["HYPERFRAMES_BROWSER_PATH"] == browser and env["PRODUCER_HEADLESS_SHELL_PATH"] == browser
    assert env["PRODUCER_ENABLE_STREAMING_ENCODE"] == "false"
    # Frames in which the caption page does not move are captured once, trusting the page's timeline.
    assert (env["HF_STATIC_DEDUP"], env["HF_STATIC_DEDUP_VERIFY"]) == ("true", "false")
    assert env["HYPERFRAMES_NO_TELEMETRY"] == "1" and env["HYPERFRAMES_NO_UPDATE_CHECK"] == "1"
    # Its node processes run with a small young generation.
    assert env["NODE_OPTIONS"] == "--max-semi-space-size=2"
    # A private home that lives only for the render.
    assert os.path.basename(env["HOME"]).startswith("reelvane_captions_home_")
    assert env["HOME"] != os.path.expanduser("~") and not os.path.exists(env["HOME"])


def test_the_renderers_node_keeps_the_callers_options_beside_its_small_young_generation(
    supervision, fake_runtime, fast, tmp_path, monkeypatch
):
    fake_runtime.set_plan(monkeypatch, "ok")
    monkeypatch.setenv("NODE_OPTIONS", "--enable-source-maps")
    _, error, _ = render(supervision, fake_runtime, tmp_path)
    assert error is None
    [run] = fake_runtime.runs()
    assert run["env"]["NODE_OPTIONS"] == "--enable-source-maps --max-semi-space-size=2"


def test_low_memory_uses_one_browser_from_the_first_attempt(supervision, fake_runtime, fast, tmp_path, monkeypatch):
    fast["free_mb"] = 1500
    fake_runtime.set_plan(monkeypatch, "ok")
    statuses, error, _ = render(supervision, fake_runtime, tmp_path)
    assert error is None and statuses[0]["workers"] == 1 and statuses[0]["available_mb"] == 1500
    assert fake_runtime.runs()[0]["args"][-2:] == ["--workers", "1"]


def test_silent_first_attempt_is_stopped_and_retried_with_one_browser(
    supervision, fake_runtime, fast, tmp_path, monkeypatch
):
    fake_runtime.set_plan(monkeypatch, "stall_with_child", "ok")
    statuses, error, output = render(supervision, fake_runtime, tmp_path)
    assert error is None
    assert [s["status"] for s in statuses] == ["rendering", "render_stalled", "rendering", "render_complete"]
    assert statuses[1]["reason"] == "no_output" and statuses[1]["attempt"] == 1
    assert statuses[1]["tail"] == ["Rendering project"]
    assert statuses[2]["workers"] == 1
    first, second = fake_runtime.runs()
    assert "--workers" not in first["args"] and second["args"][-2:] == ["--workers", "1"]
    # The browser-like child in its own session went down with the stopped renderer.
    with open(fake_runtime.log + ".child") as handle:
        child = int(handle.read())
    deadline = time.monotonic() + 60
    while os.path.exists("/proc/%d" % child) and time.monotonic() < deadline:
        with open("/proc/%d/stat" % child) as handle:
            if handle.read().rsplit(")", 1)[1].split()[0] == "Z":
                break
        time.sleep(0.05)
    else:
        assert not os.path.exists("/proc/%d" % child)
    assert leftovers(output) == []


@pytest.mark.parametrize(
    "free_mb, message",
    [
        (
            None,
            "[caption_renderer_timeout] Caption rendering stopped making progress (no_output). Close other heavy "
            "apps and retry this clip; if it repeats, send the sanitized diagnostics from Help & Support.",
        ),
        (
            1800,
            "[caption_renderer_low_memory] This computer had only about 1800 MB of memory free, which is too little "
            "to draw the captions. Close your browser and other apps, then export this clip again.",
        ),
    ],
)
def test_silence_on_both_attempts_fails_with_a_user_message(
    supervision, fake_runtime, fast, tmp_path, monkeypatch, free_mb, message
):
    fast["free_mb"] = free_mb
    fake_runtime.set_plan(monkeypatch, "stall")
    statuses, error, output = render(supervision, fake_runtime, tmp_path)
    assert error == message + "\nRendering project"
    assert [s["status"] for s in statuses].count("render_stalled") == 2
    assert len(fake_runtime.runs()) == 2 and leftovers(output) == []


def test_ceiling_stops_without_a_second_attempt(supervision, fake_runtime, fast, stall_limit, tmp_path, monkeypatch):
    monkeypatch.setattr(supervision, "RENDER_STALL_SECONDS", 60)
    monkeypatch.setattr(supervision, "render_ceiling_seconds", lambda duration: stall_limit)
    fake_runtime.set_plan(monkeypatch, "stall", "ok")
    statuses, error, output = render(supervision, fake_runtime, tmp_path)
    assert error.startswith("[caption_renderer_timeout] Caption rendering stopped making progress (ceiling).")
    assert statuses[-1] == {
        "status": "render_stalled",
        "reason": "ceiling",
        "attempt": 1,
        "tail": ["Rendering project"],
    }
    assert len(fake_runtime.runs()) == 1 and leftovers(output) == []


def test_a_growing_output_folder_keeps_a_silent_render_alive(supervision, fake_runtime, fast, tmp_path, monkeypatch):
    # Short for a test, yet long enough for the stand-in renderer to start and print on a loaded machine; the
    # folder grows for twice as long.
    stall_seconds = 1.5 * time_scale()
    monkeypatch.setattr(supervision, "RENDER_STALL_SECONDS", stall_seconds)
    monkeypatch.setenv("REELVANE_FAKE_RENDERER_GROW_SECONDS", str(stall_seconds * 2))
    fake_runtime.set_plan(monkeypatch, "grow")
    statuses, error, _ = render(supervision, fake_runtime, tmp_path)
    assert error is None and [s["status"] for s in statuses] == ["rendering", "render_complete"]


def test_transient_failure_is_retried_once(supervision, fake_runtime, fast, tmp_path, monkeypatch):
    fake_runtime.set_plan(monkeypatch, "ebadf", "ok")
    statuses, error, _ = render(supervision, fake_runtime, tmp_path)
    assert error is None
    assert [s["status"] for s in statuses] == ["rendering", "render_transient_retry", "rendering", "render_complete"]
    assert statuses[1]["stderr"] == "Rendering project\nError: EBADF: bad file descriptor, read"


def test_transient_failure_twice_ends_the_run(supervision, fake_runtime, fast, tmp_path, monkeypatch):
    fake_runtime.set_plan(monkeypatch, "ebadf")
    statuses, error, output = render(supervision, fake_runtime, tmp_path)
    tail = "Rendering project\nError: EBADF: bad file descriptor, read"
    assert error == "hyperframes render failed: " + tail
    assert statuses[-1] == {"status": "render_failed", "stdout": tail, "stderr": tail}
    assert len(fake_runtime.runs()) == 2 and leftovers(output) == []


def test_other_failures_are_not_retried_and_hide_local_paths(supervision, fake_runtime, fast, tmp_path, monkeypatch):
    fake_runtime.set_plan(monkeypatch, "fail", "ok")
    _, error, _ = render(supervision, fake_runtime, tmp_path)
    assert error == ("hyperframes render failed: Rendering project\nboom: the page compiler failed at " "[local path]")
    assert len(fake_runtime.runs()) == 1


def test_ffmpeg_not_found_carries_the_lookup_diagnosis(supervision, fake_runtime, fast, tmp_path, monkeypatch):
    fake_runtime.set_plan(monkeypatch, "ffmpeg_missing")
    _, error, _ = render(supervision, fake_runtime, tmp_path)
    assert re.fullmatch(
        r"hyperframes render failed: FFmpeg not found \(FFmpeg lookup succeeded on retry " r"\(\d+\.\ds\)\)", error
    )


def test_incomplete_file_twice_fails_validation(supervision, fake_runtime, fast, tmp_path, monkeypatch):
    fake_runtime.set_plan(monkeypatch, "incomplete")
    statuses, error, output = render(supervision, fake_runtime, tmp_path)
    assert [s["status"] for s in statuses] == ["rendering", "render_invalid_retry", "rendering", "render_failed"]
    assert statuses[1]["detail"] == "the renderer wrote no caption frames"
    assert error == "caption overlay validation failed after retry: the renderer wrote no caption frames"
    assert leftovers(output) == [] and not output.exists()


def test_a_missing_renderer_names_the_bundle_folder(supervision, tmp_path, monkeypatch):
    empty = tmp_path / "empty-path"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    with pytest.raises(supervision.RenderError) as raised:
        supervision.find_renderer(str(tmp_path), runtime=str(tmp_path / "runtime"))
    assert str(raised.value) == (
        "HyperFrames runtime not found. Reelvane should bundle it under %s; reinstall or "
        "update Reelvane and try again." % (tmp_path / "runtime" / "hyperframes")
    )


def _version_checks_hang_on(supervision, runtime, tmp_path, monkeypatch, hang_on):
    """Makes the runtime's node hang (on a FIFO nobody writes to) on the version checks numbered in `hang_on`. Each
    check is told its number as it starts, so what it does never depends on how far an earlier check got before its
    limit ended it. Returns the list that receives the process id of each check as it starts."""
    fifo = tmp_path / "never-written"
    os.mkfifo(fifo)
    node = os.path.join(runtime.root, "node", "bin", "node")
    with open(node, encoding="utf-8") as handle:
        run = handle.read().splitlines()[1]
    with open(node, "w", encoding="utf-8") as handle:
        handle.write(
            '#!/bin/sh\nif [ "$2" = "--version" ]; then\n'
            '  case " %s " in *" $RV_VERSION_CHECK "*) read line < %s;; esac\nfi\n%s\n' % (hang_on, fifo, run)
        )
    started = []
    popen = subprocess.Popen

    def numbered(command, *args, env=None, **kwargs):
        if command[-1:] == ["--version"] and command[0] == node:
            env = dict(env if env is not None else os.environ, RV_VERSION_CHECK=str(len(started) + 1))
            process = popen(command, *args, env=env, **kwargs)
            started.append(process.pid)
            return process
        return popen(command, *args, env=env, **kwargs)

    monkeypatch.setattr(supervision.subprocess, "Popen", numbered)
    return started


@pytest.mark.parametrize("hang_on, limits, answered", [("1", (0.3, 120), True), ("1 2", (0.3, 0.6), False)])
def test_a_version_check_that_runs_out_of_time_is_tried_once_more(
    supervision, fake_runtime, tmp_path, monkeypatch, hang_on, limits, answered
):
    # A check that hangs runs into its limit however late it starts: the limits are short and fixed.
    started = _version_checks_hang_on(supervision, fake_runtime, tmp_path, monkeypatch, hang_on)
    empty = tmp_path / "empty-path"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    monkeypatch.setattr(supervision, "BUNDLED_VERSION_LIMITS", limits)
    home = tmp_path / "home"
    home.mkdir()
    if answered:
        prefix, _ = supervision.find_renderer(str(home), runtime=fake_runtime.root)
        assert prefix[0] == os.path.join(fake_runtime.root, "node", "bin", "node")
    else:
        with pytest.raises(supervision.RenderError) as raised:
            supervision.find_renderer(str(home), runtime=fake_runtime.root)
        assert str(raised.value) == (
            "[caption_renderer_timeout] The caption renderer did not answer in time: its version check timed out "
            "twice (after %s s, then %s s). The computer is very busy; close other heavy apps and export this "
            "clip again." % limits
        )
    assert len(started) == 2
    for pid in started:  # a check that ran out of time was ended
        assert not os.path.exists("/proc/%s" % pid) or open("/proc/%s/stat" % pid).read().split()[2] == "Z"


def test_a_renderer_that_fails_its_version_check_is_not_tried_again(supervision, fake_runtime, tmp_path, monkeypatch):
    empty = tmp_path / "empty-path"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    checks = tmp_path / "checks"
    node = os.path.join(fake_runtime.root, "node", "bin", "node")
    with open(node, "w", encoding="utf-8") as handle:
        handle.write("#!/bin/sh\necho checked >> %s\nexit 1\n" % checks)
    with pytest.raises(supervision.RenderError) as raised:
        supervision.find_renderer(str(tmp_path), runtime=fake_runtime.root)
    assert str(raised.value).startswith("HyperFrames runtime not found.")
    assert checks.read_text() == "checked\n"


@pytest.mark.parametrize(
    "content, detail",
    [
        (None, "caption overlay is missing or too small"),
        (b"x" * 999, "caption overlay is missing or too small"),
    ],
)
def test_probe_refuses_missing_and_small_files(supervision, tmp_path, content, detail):
    path = tmp_path / "o.mov"
    if content is not None:
        path.write_bytes(content)
    assert supervision.probe_overlay(str(path)) == (False, detail)


def test_probe_reports_ffprobes_own_complaint(supervision, tmp_path):
    path = tmp_path / "o.mov"
    path.write_bytes(b"\0" * 4000)
    valid, detail = supervision.probe_overlay(str(path))
    assert not valid and "Invalid data" in detail and len(detail) <= 400


# Stand-ins for FFprobe: one that answers that the file is a valid video once it has stood in line for a processor
# for longer than the probe's limit (pinned to one processor, at the lowest priority, beside a busy child of its own
# that ends as soon as the system has counted that wait), one that never answers because it waits for input that
# never comes, and one that never answers because it spins on a processor.
_WAITING_PROBE = """#!/usr/bin/python3
import os
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
parent = os.getpid()


def waited(pid):
    with open("/proc/%d/schedstat" % pid) as handle:
        return int(handle.read().split()[1]) > 1.5e9


if os.fork() == 0:
    while os.getppid() == parent and not waited(parent):
        pass
    os._exit(0)
os.nice(19)
while not waited(parent):
    pass
print('{"streams": [{"codec_type": "video"}], "format": {"duration": "1.0"}}')
"""
_HUNG_PROBE = """#!/bin/sh
echo $$ > %s
read line < %s
"""
_SPINNING_PROBE = """#!/usr/bin/python3
import os
with open(%r, "w") as handle:
    handle.write(str(os.getpid()))
while True:
    pass
"""


@pytest.mark.parametrize("kind", ["waits for a processor", "hangs on input", "spins"])
def test_the_probe_limit_counts_the_probes_own_time_not_its_wait_for_a_processor(
    supervision, tmp_path, monkeypatch, kind
):
    monkeypatch.setattr(supervision, "_OVERLAY_PROBE_TIMEOUT_SECONDS", 1)
    overlay = tmp_path / "o.mov"
    overlay.write_bytes(b"\0" * 4000)
    probe, pid_file = tmp_path / "ffprobe", tmp_path / "probe.pid"
    if kind == "hangs on input":
        os.mkfifo(tmp_path / "never-written")
        probe.write_text(_HUNG_PROBE % (pid_file, tmp_path / "never-written"))
    elif kind == "spins":
        probe.write_text(_SPINNING_PROBE % str(pid_file))
    else:
        probe.write_text(_WAITING_PROBE)
    probe.chmod(0o755)
    valid, detail = supervision.probe_overlay(str(overlay), str(probe))
    if kind == "waits for a processor":
        # It took longer than the limit on the clock, and was left to answer.
        assert (valid, detail) == (True, "")
    else:
        # Ended after its limit, with what it started.
        assert (valid, detail) == (
            False,
            "Command '{}' timed out after 1 seconds".format(
                [
                    str(probe),
                    "-v",
                    "error",
                    "-select_streams",
                    "v:0",
                    "-show_entries",
                    "stream=codec_type:format=duration",
                    "-of",
                    "json",
                    str(overlay),
                ]
            ),
        )
        pid = int(pid_file.read_text())
        assert not os.path.exists("/proc/%d" % pid) or open("/proc/%d/stat" % pid).read().split()[2] == "Z"


def _frames(folder, numbers):
    folder.mkdir()
    for number in numbers:
        make_still(folder / ("frame_%06d.png" % number), "red@0.5", "16x16", pixel_format="rgba")


@pytest.mark.parametrize(
    "numbers, detail",
    [
        ([], "the renderer wrote no caption frames"),
        ([1, 2, 4], "the renderer's caption frames are not numbered one after another"),
        ([0, 1, 2], ""),
        ([1, 2, 3], ""),
    ],
)
def test_frames_go_into_the_mov_only_as_an_unbroken_sequence(supervision, tmp_path, numbers, detail):
    _frames(tmp_path / "frames", numbers)
    (tmp_path / "frames" / "notes.txt").write_text("not a frame")
    output = tmp_path / "o.mov"
    assert supervision.wrap_frames(str(tmp_path / "frames"), str(output), 30, "ffmpeg") == (not detail, detail)
    if not detail:
        probe = subprocess.run(
            [
                "ffprobe",
                "-v",
                "error",
                "-count_frames",
                "-show_entries",
                "stream=codec_name,nb_read_frames:format=duration",
                "-of",
                "json",
                str(output),
            ],
            check=True,
            capture_output=True,
            text=True,
        )
        data = json.loads(probe.stdout)
        assert data["streams"] == [{"codec_name": "png", "nb_read_frames": "3"}]
        assert abs(float(data["format"]["duration"]) - 0.1) < 0.001


@pytest.mark.parametrize(
    "workers, browser_gpu, free_mb, tail, shown",
    [
        (4, False, None, ["--workers", "4", "--no-browser-gpu"], 4),
        (4, True, None, ["--workers", "4"], 4),
        (None, False, None, ["--no-browser-gpu"], "auto"),
        (4, False, 1500, ["--workers", "1", "--no-browser-gpu"], 1),  # little memory: one browser all the same
    ],
)
def test_the_callers_browser_count_and_no_gpu_probe_reach_the_renderer(
    supervision, fake_runtime, fast, tmp_path, monkeypatch, workers, browser_gpu, free_mb, tail, shown
):
    fast["free_mb"] = free_mb
    fake_runtime.set_plan(monkeypatch, "ok")
    statuses = []
    output = tmp_path / "overlay.mov"
    (tmp_path / "project").mkdir()
    supervision.render_project(
        str(tmp_path / "project"),
        str(output),
        fps=10,
        duration=1.0,
        emit=lambda status, **fields: statuses.append(dict(status=status, **fields)),
        runtime=fake_runtime.root,
        workers=workers,
        browser_gpu=browser_gpu,
    )
    assert statuses[0]["workers"] == shown
    [run] = fake_runtime.runs()
    assert run["args"][run["args"].index("--output") + 2 :] == tail


def test_a_silent_render_with_a_given_count_is_retried_with_one_browser_and_still_no_gpu_probe(
    supervision, fake_runtime, fast, tmp_path, monkeypatch
):
    fake_runtime.set_plan(monkeypatch, "stall", "ok")
    (tmp_path / "project").mkdir()
    supervision.render_project(
        str(tmp_path / "project"),
        str(tmp_path / "overlay.mov"),
        fps=10,
        duration=1.0,
        runtime=fake_runtime.root,
        workers=6,
        browser_gpu=False,
    )
    first, second = fake_runtime.runs()
    assert first["args"][-3:] == ["--workers", "6", "--no-browser-gpu"]
    assert second["args"][-3:] == ["--workers", "1", "--no-browser-gpu"]
