"""Runs the HTML-to-video renderer on a finished caption render project: finds the renderer, gives it its
environment, watches it (a silent render is stopped, a render past its ceiling too), retries once where a
second try is known to pass, checks the MOV with ffprobe before handing it on, and turns every way of failing
into one message. Part of the caption overlay worker (hyperframes_captions.py).

The renderer hands over its captured frames as a PNG sequence (RGBA, straight alpha), which is put into the MOV
as it is (PNG frames, stream copy): no encode of the 1080x1920 frames, and the composite reads them losslessly.
Whoever lays the overlay over a YUV picture converts it with the BT.709 matrix in TV range
(`OVERLAY_TO_VIDEO_FILTER`), as the renderer's own MOV encode would have.

The renderer runs with telemetry and update checks off and a private HOME that lives only for the render, so
it neither phones out nor leaves state in the user's home.
"""

import collections
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

RENDER_STALL_SECONDS = 180
RENDER_MIN_CEILING_SECONDS = 1200
RENDER_CEILING_SECONDS_PER_CLIP_SECOND = 60
LOW_MEMORY_RENDER_MB = 2000
_MIN_OVERLAY_BYTES = 1000
_OVERLAY_FINALIZE_TIMEOUT_SECONDS = 15.0
_OVERLAY_PROBE_TIMEOUT_SECONDS = 15  # one FFprobe run on the produced file, in its own time (`run_in_own_time`)
_OVERLAY_FINALIZE_POLL_SECONDS = 0.25
_TRANSIENT_INDICATORS = ("EBADF", "bad file descriptor", "EAGAIN", "EMFILE", "ENOENT")

# Limits of the renderer's version checks in seconds: the first try, and the longer second try made when the first
# ran out of time (a busy machine, not a missing renderer).
BUNDLED_VERSION_LIMITS = (10, 30)
GLOBAL_VERSION_LIMITS = (5, 15)
NPX_VERSION_LIMITS = (10, 30)

WATCHDOG_POLL_SECONDS = 1.0
RETRY_PAUSE_SECONDS = 1.0
TAIL_LINES = 40
TAIL_LINE_CHARS = 300
STOP_WAIT_SECONDS = 15
READER_JOIN_SECONDS = 5

# Runtime folder layout on this platform, relative to the runtime folder.
NODE_RELATIVE = os.path.join("node", "bin", "node")
CLI_RELATIVE = os.path.join("hyperframes", "node_modules", "hyperframes", "dist", "cli.js")
BROWSER_RELATIVE = os.path.join("chrome", "chrome-headless-shell")
FFMPEG_FOLDER = "ffmpeg"

LOW_MEMORY_TEXT = (
    "[caption_renderer_low_memory] This computer had only about {} MB of memory free, which is too "
    "little to draw the captions. Close your browser and other apps, then export this clip again."
)
TIMEOUT_TEXT = (
    "[caption_renderer_timeout] Caption rendering stopped making progress ({}). Close other heavy apps "
    "and retry this clip; if it repeats, send the sanitized diagnostics from Help & Support."
)
VERSION_TIMEOUT_TEXT = (
    "[caption_renderer_timeout] The caption renderer did not answer in time: its version check "
    "timed out twice (after {} s, then {} s). The computer is very busy; close other heavy apps "
    "and export this clip again."
)
NOT_FOUND_TEXT = (
    "HyperFrames runtime not found. Reelvane should bundle it under {}; reinstall or update Reelvane " "and try again."
)

# The renderer's own conversion of its captured frames to video (BT.709 matrix, TV range, no resampling).
OVERLAY_TO_VIDEO_FILTER = (
    "scale=out_color_matrix=bt709:out_range=tv:flags=neighbor,"
    "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,"
    "format=yuva444p10le"
)
FRAME_NAME = re.compile(r"frame_(\d{6})\.png")
# A frame in which nothing on the caption page moves is captured once and reused: every change on our caption pages
# is a tween of their one timeline (the highlight too), so the renderer's reading of the timeline says exactly which
# frames repeat the one before. Its screenshot comparison of such frames, made for pages it cannot read that way,
# costs more browser time than the reuse saves, and is left out.
STATIC_FRAMES_ENV = {"HF_STATIC_DEDUP": "true", "HF_STATIC_DEDUP_VERIFY": "false"}
# The young generation of the renderer's node processes (its command line's and the set-up workers it starts), in MB.
# The engine's own choice grows it to tens of megabytes a process on a machine with much memory, while the large
# objects this program handles (the captured frames) are made outside it: a small one takes about 25 MB off the
# command line's 150 and a dozen off each worker's, at no cost to the render's time.
NODE_SEMI_SPACE_MB = 2

_ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def _local_path_pattern():
    prefixes = ["/Users/", "/home/", "/var/folders/"]
    temporary = tempfile.gettempdir().rstrip("/") + "/"
    if temporary not in prefixes:
        prefixes.append(temporary)  # this platform's per-user scratch folders live there
    alternatives = [r"[A-Za-z]:\\"] + [re.escape(prefix) for prefix in prefixes]
    return re.compile("(?:%s)[^\\s\"'<>]*" % "|".join(alternatives))


_LOCAL_PATH = _local_path_pattern()


class RenderError(RuntimeError):
    """A failure whose text is the worker's final message."""


def clean_output_line(line):
    line = _ANSI.sub("", line).strip()
    line = _LOCAL_PATH.sub("[local path]", line)
    return line[:TAIL_LINE_CHARS]


def render_ceiling_seconds(duration):
    try:
        seconds = float(duration) if duration is not None else 0.0
    except (TypeError, ValueError):
        seconds = 0.0
    if seconds != seconds:  # NaN
        seconds = 0.0
    return max(RENDER_MIN_CEILING_SECONDS, int(RENDER_CEILING_SECONDS_PER_CLIP_SECOND * seconds))


def runtime_dir(executable=None):
    """The runtime folder: two levels above the interpreter, three when it lies in python/bin/."""
    exe = os.path.abspath(executable or sys.executable)
    parent = os.path.dirname(exe)
    if os.path.basename(parent) == "bin" and os.path.basename(os.path.dirname(parent)) == "python":
        return os.path.dirname(os.path.dirname(parent))
    return os.path.dirname(parent)


def free_memory_mb():
    try:
        from low_memory_whisper import memory_status

        status = memory_status()
        free = status.get("free_mb") if status else None
        return int(free) if free is not None else None
    except Exception:
        return None


def ffprobe_path(runtime=None):
    return _ffmpeg_tool("ffprobe", runtime)


def _ffmpeg_tool(name, runtime=None):
    bundled = os.path.join(runtime or runtime_dir(), FFMPEG_FOLDER, name)
    if os.path.isfile(bundled):
        return bundled
    return shutil.which(name) or name


def privacy_env(env, home):
    env["HOME"] = home
    env["HYPERFRAMES_NO_TELEMETRY"] = "1"
    env["HYPERFRAMES_NO_UPDATE_CHECK"] = "1"
    return env


def renderer_env(runtime, home):
    env = privacy_env(dict(os.environ), home)
    path = [
        p
        for p in [os.path.join(runtime, FFMPEG_FOLDER), os.path.dirname(os.path.join(runtime, NODE_RELATIVE))]
        if os.path.isdir(p)
    ]
    env["PATH"] = os.pathsep.join(path + ([env["PATH"]] if env.get("PATH") else []))
    browser = os.path.join(runtime, BROWSER_RELATIVE)
    if os.path.exists(browser):
        env["HYPERFRAMES_BROWSER_PATH"] = browser
        env["PRODUCER_HEADLESS_SHELL_PATH"] = browser
    return env


ANSWERED, FAILED, TIMED_OUT = "answered", "failed", "timed_out"


def version_check(command, env, limits):
    """ANSWERED when `command --version` exits 0; FAILED when it is absent, does not start or exits otherwise;
    TIMED_OUT when it ran past both limits (a try that ran out of time is ended with what it started and made
    once more under the second, longer limit)."""
    for limit in limits:
        try:
            proc = subprocess.Popen(
                command + ["--version"],
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                start_new_session=True,
            )
        except (OSError, subprocess.SubprocessError):
            return FAILED
        try:
            return ANSWERED if proc.wait(timeout=limit) == 0 else FAILED
        except subprocess.TimeoutExpired:
            stop_process_tree(proc)
    return TIMED_OUT


def bundled_renderer(home, runtime=None):
    """(command prefix, environment) of the runtime folder's renderer, or None when its files are not there."""
    runtime = runtime or runtime_dir()
    node = os.path.join(runtime, NODE_RELATIVE)
    cli = os.path.join(runtime, CLI_RELATIVE)
    if os.path.isfile(node) and os.path.isfile(cli):
        return [node, cli], renderer_env(runtime, home)
    return None


def find_renderer(home, runtime=None):
    """(command prefix, environment) of the first renderer that answers --version."""
    timed_out = None  # the limits of the first check that timed out twice
    candidates = []
    bundled = bundled_renderer(home, runtime)
    if bundled:
        candidates.append((*bundled, BUNDLED_VERSION_LIMITS))
    inherited = privacy_env(dict(os.environ), home)
    for name in ["hyperframes", "hyperframes.cmd"] if os.name == "nt" else ["hyperframes"]:
        candidates.append(([name], inherited, GLOBAL_VERSION_LIMITS))
    candidates.append((["npx", "--no-install", "hyperframes"], inherited, NPX_VERSION_LIMITS))
    for prefix, env, limits in candidates:
        answer = version_check(prefix, env, limits)
        if answer == ANSWERED:
            return prefix, env
        if answer == TIMED_OUT and timed_out is None:
            timed_out = limits
    if timed_out is not None:
        raise RenderError(VERSION_TIMEOUT_TEXT.format(*timed_out))
    raise RenderError(NOT_FOUND_TEXT.format(os.path.join(runtime or runtime_dir(), "hyperframes")))


# ---- the watchdog -------------------------------------------------------------------------------------


def folder_signature(folder):
    """Total size and newest change time of the regular files directly in `folder`, each from the file."""
    total, newest = 0, 0.0
    try:
        names = os.listdir(folder)
    except OSError:
        return (0, 0.0)
    for name in names:
        try:
            info = os.stat(os.path.join(folder, name))
        except OSError:
            continue
        if not (info.st_mode & 0o170000 == 0o100000):
            continue
        total += info.st_size
        newest = max(newest, info.st_mtime)
    return (total, newest)


def _descendants(root_pid):
    children = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as handle:
                stat = handle.read().decode("ascii", "replace")
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children[ppid].append(int(entry))
    found, pending = [], [root_pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def stop_process_tree(proc):
    """Kills the child's process group and every descendant (browsers may sit in groups of their own)."""
    if proc.poll() is not None:
        return
    try:
        tree = _descendants(proc.pid)
    except OSError:
        tree = []
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except OSError:
        try:
            proc.kill()
        except OSError:
            pass
    for pid in tree:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    try:
        proc.wait(timeout=STOP_WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        pass


class AttemptResult:
    def __init__(self, exit_code, tail, stall_reason):
        self.exit_code = exit_code
        self.tail = tail
        self.stall_reason = stall_reason

    @property
    def text(self):
        return "\n".join(self.tail)


def run_with_watchdog(command, env, watch_folders, ceiling_seconds):
    """Runs the renderer; any change of the files directly in one of `watch_folders` or any output line counts
    as progress."""
    tail = collections.deque(maxlen=TAIL_LINES)
    lock = threading.Lock()
    last_line = [time.monotonic()]
    proc = subprocess.Popen(
        command,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        start_new_session=True,
    )

    def read():
        for raw in proc.stdout:
            line = clean_output_line(raw.decode("utf-8", "replace"))
            with lock:
                last_line[0] = time.monotonic()
                if line:
                    tail.append(line)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    started = time.monotonic()
    last_progress = started
    signature = [folder_signature(folder) for folder in watch_folders]
    stall_reason = None
    while True:
        try:
            proc.wait(timeout=WATCHDOG_POLL_SECONDS)
            break
        except subprocess.TimeoutExpired:
            pass
        now = time.monotonic()
        current = [folder_signature(folder) for folder in watch_folders]
        if current != signature:
            signature = current
            last_progress = now
        with lock:
            last_progress = max(last_progress, last_line[0])
        if now - last_progress > RENDER_STALL_SECONDS:
            stall_reason = "no_output"
        elif now - started > ceiling_seconds:
            stall_reason = "ceiling"
        if stall_reason:
            stop_process_tree(proc)
            break
    reader.join(READER_JOIN_SECONDS)
    with lock:
        lines = list(tail)
    return AttemptResult(proc.returncode, lines, stall_reason)


# ---- checking the produced file -----------------------------------------------------------------------


def scheduling_facts(pid):
    """(ready, seconds_running, seconds_waiting) of a process, or None where the system does not say (no
    /proc/<pid>/stat or schedstat, or the process is gone). `ready` is true while it runs or stands ready to run;
    `seconds_waiting` is how long it has stood ready while other programs held every processor it may use, as
    counted up to the last time it got a processor (a wait still going on is not in it yet)."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as handle:
            state = handle.read().rsplit(b")", 1)[1].split()[0]
        with open("/proc/%d/schedstat" % pid, "rb") as handle:
            fields = handle.read().split()
        return state == b"R", int(fields[0]) / 1e9, int(fields[1]) / 1e9
    except (OSError, ValueError, IndexError):
        return None


def run_in_own_time(command, limit):
    """Runs `command` with its output captured (a CompletedProcess) and ends it with what it started once it has
    taken `limit` seconds of its own time: the time it ran or waited for the disk or anything else, but not the
    time it stood in line for a processor behind other programs. A hung program is ended after `limit`, while one
    that is merely slow on a busy machine is left to finish. Where the system does not report that waiting, the
    time on the clock counts. Raises subprocess.TimeoutExpired when the command was ended."""
    proc = subprocess.Popen(
        command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True
    )
    started = time.monotonic()

    def used_up():
        # Its own time is the clock less its counted waits for a processor. While it stands ready to run, part of
        # that may be a wait not counted yet, so a ready program is ended only once it has run `limit` seconds
        # on a processor (one that spins without end); one that waits for something else is ended on its own time.
        facts = scheduling_facts(proc.pid)
        if facts is None:
            return time.monotonic() - started >= limit
        ready, running, waiting = facts
        return time.monotonic() - started - waiting >= limit and (not ready or running >= limit)

    try:
        while True:
            try:
                # Its own time grows no faster than the clock: it cannot use up the limit before this wait ends.
                stdout, stderr = proc.communicate(timeout=max(limit - (time.monotonic() - started), 0.1))
                return subprocess.CompletedProcess(command, proc.returncode, stdout, stderr)
            except subprocess.TimeoutExpired:
                if proc.poll() is None and used_up():
                    raise
    except subprocess.TimeoutExpired:
        stop_process_tree(proc)
        proc.communicate()
        raise subprocess.TimeoutExpired(command, limit)
    finally:
        if proc.poll() is None:
            stop_process_tree(proc)


def probe_overlay(path, ffprobe=None):
    """(valid, detail) of an overlay file."""
    try:
        if not os.path.isfile(path) or os.path.getsize(path) < _MIN_OVERLAY_BYTES:
            return False, "caption overlay is missing or too small"
        done = run_in_own_time(
            [
                ffprobe or ffprobe_path(),
                "-v",
                "error",
                "-select_streams",
                "v:0",
                "-show_entries",
                "stream=codec_type:format=duration",
                "-of",
                "json",
                path,
            ],
            _OVERLAY_PROBE_TIMEOUT_SECONDS,
        )
        if done.returncode != 0:
            detail = done.stderr.decode("utf-8", "replace").strip() or done.stdout.decode("utf-8", "replace").strip()
            return False, (detail or "FFprobe rejected the caption overlay")[-400:]
        data = json.loads(done.stdout.decode("utf-8", "replace"))
        has_video = any(stream.get("codec_type") == "video" for stream in data.get("streams") or [])
        duration = float((data.get("format") or {}).get("duration") or 0)
        if has_video and duration > 0:
            return True, ""
        return False, "caption overlay has no valid video stream or duration"
    except Exception as error:
        return False, str(error)[-400:]


def wait_for_valid_overlay(path, ffprobe=None):
    started = time.monotonic()
    last_detail = ""
    while True:
        valid, detail = probe_overlay(path, ffprobe)
        if valid:
            return True, ""
        if detail:
            last_detail = detail
        if time.monotonic() - started >= _OVERLAY_FINALIZE_TIMEOUT_SECONDS:
            return False, last_detail or "caption overlay did not become readable"
        time.sleep(_OVERLAY_FINALIZE_POLL_SECONDS)


def ffmpeg_lookup_diagnosis(env):
    started = time.monotonic()
    try:
        done = subprocess.run(
            ["which", "ffmpeg"],
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=10,
        )
    except subprocess.TimeoutExpired:
        return "FFmpeg lookup timed out after 10s (HyperFrames allows 5s)"
    except OSError as error:
        kind = os.strerror(error.errno) if error.errno else type(error).__name__
        return "FFmpeg lookup could not run: {}".format(kind)
    seconds = time.monotonic() - started
    if done.returncode != 0:
        return "FFmpeg lookup failed (exit {}, {:.1f}s)".format(done.returncode, seconds)
    if seconds > 5:
        return "FFmpeg lookup found FFmpeg but took {:.1f}s (HyperFrames allows 5s)".format(seconds)
    return "FFmpeg lookup succeeded on retry ({:.1f}s)".format(seconds)


# ---- the render ---------------------------------------------------------------------------------------


def attempt_path(output, attempt):
    stem, extension = os.path.splitext(output)
    return "{}.attempt-{}-{}{}".format(stem, os.getpid(), attempt, extension)


def frames_path(attempt):
    """The folder that receives an attempt's captured frames, beside the attempt's MOV."""
    return os.path.splitext(attempt)[0] + ".frames"


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass
    shutil.rmtree(frames_path(path), ignore_errors=True)


def wrap_frames(frames, output, fps, ffmpeg):
    """Puts the numbered PNG frames of `frames` into the MOV `output` without re-encoding them; (True, "") or
    (False, detail)."""
    try:
        numbers = sorted(int(m.group(1)) for m in map(FRAME_NAME.fullmatch, os.listdir(frames)) if m)
    except OSError:
        numbers = []
    if not numbers:
        return False, "the renderer wrote no caption frames"
    if numbers != list(range(numbers[0], numbers[0] + len(numbers))):
        return False, "the renderer's caption frames are not numbered one after another"
    done = subprocess.run(
        [
            ffmpeg,
            "-v",
            "error",
            "-y",
            "-framerate",
            str(fps),
            "-start_number",
            str(numbers[0]),
            "-i",
            os.path.join(frames, "frame_%06d.png"),
            "-frames:v",
            str(len(numbers)),
            "-c:v",
            "copy",
            "-f",
            "mov",
            output,
        ],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    if done.returncode != 0:
        return (
            False,
            (
                clean_output_line(done.stderr.decode("utf-8", "replace"))
                or "FFmpeg could not write " "the caption overlay"
            )[-400:],
        )
    return True, ""


def render_project(
    project_dir,
    output,
    fps=30,
    duration=None,
    emit=None,
    runtime=None,
    workers=None,
    browser_gpu=True,
    renderer_checked=False,
):
    """Renders the project into `output` (a validated overlay) or raises RenderError. `workers`: how many headless
    browsers draw the frames (None: the renderer chooses, after timing test frames); `browser_gpu` False draws in
    software without the renderer's GPU probe; `renderer_checked` True when the caller has just seen the runtime
    folder's renderer answer (the application's runtime check before an export), so it is started without a
    version check of its own."""
    emit = emit or (lambda status, **fields: None)
    runtime = runtime or runtime_dir()
    home = tempfile.mkdtemp(prefix="reelvane_captions_home_")
    try:
        return _render_attempts(
            project_dir, output, fps, duration, emit, runtime, home, workers, browser_gpu, renderer_checked
        )
    finally:
        shutil.rmtree(home, ignore_errors=True)


def renderer_options(workers, browser_gpu):
    """The renderer's set-up options: a browser count (which skips its calibration) and no GPU probe."""
    options = [] if workers is None else ["--workers", str(workers)]
    return options + ([] if browser_gpu else ["--no-browser-gpu"])


def bounded_node_options(inherited):
    """NODE_OPTIONS for the renderer: what the caller's environment held, with the young generation bounded."""
    return " ".join(filter(None, [inherited, "--max-semi-space-size={}".format(NODE_SEMI_SPACE_MB)]))


def _render_attempts(
    project_dir, output, fps, duration, emit, runtime, home, workers=None, browser_gpu=True, renderer_checked=False
):
    prefix, env = (renderer_checked and bundled_renderer(home, runtime)) or find_renderer(home, runtime)
    env = dict(env, PRODUCER_ENABLE_STREAMING_ENCODE="false", **STATIC_FRAMES_ENV)
    env["NODE_OPTIONS"] = bounded_node_options(env.get("NODE_OPTIONS"))
    ffprobe = ffprobe_path(runtime)
    ffmpeg = _ffmpeg_tool("ffmpeg", runtime)
    ceiling = render_ceiling_seconds(duration)
    watch_folder = os.path.dirname(os.path.abspath(output))
    attempts = [attempt_path(output, n) for n in (1, 2)]
    single_after_stall = False
    last = None
    last_detail = ""
    for number in (1, 2):
        free = free_memory_mb()
        single = (free is not None and free < LOW_MEMORY_RENDER_MB) or single_after_stall
        count = 1 if single else workers
        emit(
            "rendering",
            project_dir=project_dir,
            attempt=number,
            available_mb=free,
            workers="auto" if count is None else count,
        )
        path = attempts[number - 1]
        _remove(path)
        command = (
            prefix
            + [
                "render",
                project_dir,
                "--format",
                "png-sequence",
                "--fps",
                str(fps),
                "--quality",
                "high",
                "--output",
                frames_path(path),
            ]
            + renderer_options(count, browser_gpu)
        )
        last = run_with_watchdog(command, env, [watch_folder, frames_path(path)], ceiling)
        if last.stall_reason:
            emit("render_stalled", reason=last.stall_reason, attempt=number, tail=last.tail[-8:])
            if number == 1 and last.stall_reason == "no_output":
                single_after_stall = True
                continue
            for each in attempts:
                _remove(each)
            free_now = free_memory_mb()
            if free_now is not None and free_now < LOW_MEMORY_RENDER_MB:
                message = LOW_MEMORY_TEXT.format(free_now)
            else:
                message = TIMEOUT_TEXT.format(last.stall_reason)
            raise RenderError(message + "\n" + "\n".join(last.tail[-8:]))
        if last.exit_code == 0:
            valid, detail = wrap_frames(frames_path(path), path, fps, ffmpeg)
            shutil.rmtree(frames_path(path), ignore_errors=True)
            if valid:
                valid, detail = wait_for_valid_overlay(path, ffprobe)
            if valid:
                os.replace(path, output)
                emit("render_complete", output=output, size_mb=round(os.path.getsize(output) / (1024 * 1024), 2))
                for each in attempts:
                    if each != path:
                        _remove(each)
                return output
            last_detail = detail
            if number == 1:
                emit("render_invalid_retry", detail=detail)
                time.sleep(RETRY_PAUSE_SECONDS)
                continue
            break
        if number == 1 and any(marker in last.text for marker in _TRANSIENT_INDICATORS):
            emit("render_transient_retry", stderr=last.text[-400:])
            time.sleep(RETRY_PAUSE_SECONDS)
            continue
        break
    text = last.text
    emit("render_failed", stdout=text[-1000:], stderr=text[-1000:])
    for each in attempts:
        _remove(each)
    if last.exit_code != 0:
        if "FFmpeg not found" in text:
            raise RenderError("hyperframes render failed: FFmpeg not found ({})".format(ffmpeg_lookup_diagnosis(env)))
        raise RenderError("hyperframes render failed: {}".format(text[-400:]))
    raise RenderError(
        "caption overlay validation failed after retry: {}".format(last_detail or "the rendered MOV was incomplete")
    )
