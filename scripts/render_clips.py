"""Clip render worker: cuts each clip of a list out of a source video, reframes it and encodes it as a preview
MP4, takes a thumbnail and has the clip's caption data file written.

    render_clips.py <input_file> <clips_json> <output_dir> [--ffmpeg PATH] [--vertical] [--captions PATH]
                    [--caption-style ID] [--reframe-mode auto|full|face] [--skip-captions] [--multi-person]
                    [--clip-number N] [--keep-captions]

Progress goes to standard output, one JSON object per line; diagnostics, FFmpeg's tails and the face tracker's
reports go to standard error. Each run keeps its intermediates in a scratch folder of its own inside
output_dir, and every finished clip and thumbnail is moved to its final name only when it is complete, so two
runs that share output_dir never touch each other's files and a stopped run never leaves a partial clip behind.

`--clip-number N` renders a list of one clip as clip N (a re-render of one clip writes only that clip's files);
`--keep-captions` leaves an existing caption data file alone (the user may have edited it).
"""

from __future__ import annotations

import argparse
import base64
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback
from dataclasses import dataclass
from typing import Callable, List, Optional, Sequence

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caption_style_params
import face_tracker
import json_files
from video_encoder import choose_encoder_in_background, get_video_encoder_args
import work_files
import worker_status

LEGACY_STYLES = {"vantor": "karaoke", "grall": "grallo", "clean": "deep-diver", "custom": "karaoke"}
DEFAULT_MAX_WORDS = 3

MIN_OUTPUT_BYTES = 1000
MIN_SEGMENT_BYTES = 100
DRIFT_ERROR_S = 1.0
DRIFT_WARNING_S = 0.1
CROSSFADE_S = 0.25
SHORTEST_SEGMENT_S = 2 * CROSSFADE_S
SPEC_MISMATCH_S = 0.05
CLIP_FLOOR_S = 300
SEGMENT_FLOOR_S = 120
SAMPLING_INTERVAL_S = 1.0
CAPTION_STEP_LIMIT_S = 60
THUMBNAIL_OFFSET_S = 2.0

TRAILING_WORDS = frozenset(
    "and but so or yet now then well yeah ok okay uh um like actually really literally because since if".split()
)
MIN_WORD_SHARE = 0.5

SCRATCH_PREFIX = ".render-"

FAILURE_CODES = (
    ("permission", ("access is denied", "permission denied", "operation not permitted", "os error 5")),
    ("disk_full", ("no space left", "disk full", "not enough space", "os error 28", "os error 112")),
    ("timeout", ("timed out", "timeout")),
    ("caption_renderer", ("hyperframes", "caption browser", "caption renderer", "caption")),
    ("encoder", ("unknown encoder", "encoder not found", "no capable devices found", "codec not found")),
    ("source_read", ("invalid data found", "could not find codec parameters", "moov atom not found", "source video")),
    ("invalid_output", ("spec_drift", "invalid output", "output file was not created", "output validation")),
    ("runtime_missing", ("no such file", "not found", "could not find", "failed to start", "winerror 2")),
)


# ---- Output lines ------------------------------------------------------------------------------------------


emit = worker_status.writer("clip_render").emit
# The render's own checks (output verification, multi-moment and two-person steps), for the session log.
diag = worker_status.writer("clip_render_diagnostics").emit


def note(text: str) -> None:
    sys.stderr.write("[Reelvane] " + text + "\n")
    sys.stderr.flush()


def tail(text: str, count: int) -> str:
    return (text or "")[-count:]


def fmt3(value: float) -> str:
    return "{:.3f}".format(value)


# ---- Pure rules --------------------------------------------------------------------------------------------


def map_legacy_style(style: str) -> str:
    return LEGACY_STYLES.get(style, style)


def safe_title(title: str) -> str:
    kept = "".join(c for c in title if c.isalnum() or c in " -_")
    return kept.strip().replace(" ", "_")[:50]


def progress_percent(index: int, total: int) -> int:
    return round(index / total * 100)


def render_time_limit(length, floor: int) -> int:
    if not face_tracker.is_finite_number(length) or length <= 0:
        return floor
    return max(floor, int(length * 20) + 60)


def classify_render_failure(detail: str) -> str:
    lowered = (detail or "").lower()
    for code, needles in FAILURE_CODES:
        if any(n in lowered for n in needles):
            return code
    return "unexpected_exception"


def classify_render_exception(exc: BaseException) -> str:
    if isinstance(exc, (KeyError, TypeError, ValueError)):
        return "invalid_clip_data"
    if isinstance(exc, PermissionError):
        return "permission"
    if isinstance(exc, FileNotFoundError):
        return "runtime_missing"
    if isinstance(exc, subprocess.TimeoutExpired):
        return "timeout"
    return classify_render_failure(str(exc))


def ffprobe_beside(ffmpeg: str) -> str:
    folder, name = os.path.split(ffmpeg)
    return os.path.join(folder, name.replace("ffmpeg", "ffprobe", 1))


def quote_concat_path(path: str) -> str:
    return "file '{}'".format(path.replace("'", "'\\''"))


@dataclass
class ClipSpec:
    """A moment's authoritative bounds; every stage of its render measures itself against them."""

    start: float
    end: float

    @property
    def duration(self) -> float:
        return self.end - self.start


# ---- Processes ---------------------------------------------------------------------------------------------


def run_tool(args: Sequence[str], timeout: float) -> subprocess.CompletedProcess:
    """Runs a tool with its standard output discarded and its error output captured as text. A time-out kills
    the tool and raises subprocess.TimeoutExpired."""
    return subprocess.run(
        list(args),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        timeout=timeout,
        text=True,
        encoding="utf-8",
        errors="replace",
    )


# ---- Output check ------------------------------------------------------------------------------------------


def verify_output_matches_spec(ffprobe: str, path: str, spec: ClipSpec, run: Callable = run_tool) -> dict:
    result = {
        "ok": False,
        "spec_dur": round(spec.duration, 3),
        "video_dur": None,
        "audio_dur": None,
        "errors": [],
        "warnings": [],
    }
    errors, warnings = result["errors"], result["warnings"]
    if not os.path.isfile(path) or os.path.getsize(path) < MIN_OUTPUT_BYTES:
        errors.append("output file missing or tiny")
        return result
    try:
        done = subprocess.run(
            [ffprobe, "-v", "error", "-print_format", "json", "-show_streams", "-show_format", path],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=15,
            text=True,
            encoding="utf-8",
            errors="replace",
        )
        if done.returncode != 0:
            errors.append("ffprobe failed: " + tail(done.stderr, 200))
            return result
        streams = json.loads(done.stdout or "{}").get("streams", [])
    except Exception as exc:
        errors.append("probe exception: {}".format(exc))
        return result
    for stream in streams:
        if stream.get("duration") is None:
            continue
        try:
            seconds = round(float(stream["duration"]), 3)
        except (TypeError, ValueError):
            continue
        if stream.get("codec_type") == "video":
            result["video_dur"] = seconds
        elif stream.get("codec_type") == "audio":
            result["audio_dur"] = seconds
    for name in ("video", "audio"):
        measured = result[name + "_dur"]
        if measured is None:
            errors.append("no {} stream in output".format(name))
            continue
        diff = round(abs(measured - result["spec_dur"]), 3)
        text = "{} drift: {}s vs {}s (diff {}s)".format(name, measured, result["spec_dur"], diff)
        if diff > DRIFT_ERROR_S:
            errors.append(text)
        elif diff > DRIFT_WARNING_S:
            warnings.append(text)
    if result["video_dur"] is not None and result["audio_dur"] is not None:
        diff = round(result["audio_dur"] - result["video_dur"], 3)
        if abs(diff) > DRIFT_ERROR_S:
            errors.append(
                "audio/video mismatch: a={}s v={}s (diff {}s)".format(result["audio_dur"], result["video_dur"], diff)
            )
        elif abs(diff) > DRIFT_WARNING_S:
            warnings.append(
                "audio/video tail drift: a={}s v={}s (diff {}s)".format(result["audio_dur"], result["video_dur"], diff)
            )
    result["ok"] = not errors
    return result


def check_output(ctx: "RenderContext", path: str, spec: ClipSpec):
    """(True, size in MiB) when the file matches its spec, else (False, "spec_drift: ...")."""
    check = verify_output_matches_spec(ctx.ffprobe, path, spec)
    diag("clip_verified" if check["ok"] else "clip_drift_detected", **check)
    if check["ok"]:
        return True, round(os.path.getsize(path) / (1024 * 1024), 1)
    return False, "spec_drift: " + "; ".join(check["errors"])


# ---- Run context -------------------------------------------------------------------------------------------


@dataclass
class RenderContext:
    ffmpeg: str
    ffprobe: str
    input_file: str
    scratch: str
    vertical: bool
    reframe_mode: str
    multi_person: bool
    caption_style: str
    captions: Optional[str]
    keep_captions: bool = False

    def encoder(self) -> List[str]:
        return get_video_encoder_args(self.ffmpeg)

    def scratch_dir(self) -> str:
        """A fresh folder inside the run's scratch folder, for one step's intermediates."""
        return tempfile.mkdtemp(prefix="step-", dir=self.scratch)


def project_cache() -> Optional[str]:
    return os.environ.get("REELVANE_PROJECT_CACHE") or None


def max_words() -> int:
    try:
        return int(os.environ.get("REELVANE_MAX_WORDS", DEFAULT_MAX_WORDS))
    except ValueError:
        return DEFAULT_MAX_WORDS


def caption_file(clip_number: int) -> Optional[str]:
    cache = project_cache()
    return os.path.join(cache, "captions", "clip_{}.json".format(clip_number)) if cache else None


# ---- Caption data step -------------------------------------------------------------------------------------


def write_caption_data(ctx: RenderContext, spec: ClipSpec, clip_number: int) -> None:
    """Has the caption overlay renderer write captions/clip_<n>.json; never fails the clip."""
    if not ctx.caption_style or ctx.caption_style == "none" or not ctx.captions or not os.path.exists(ctx.captions):
        return
    existing = caption_file(clip_number)
    if ctx.keep_captions and existing and os.path.exists(existing):
        note("Keeping the existing caption file of clip {}".format(clip_number))
        return
    placeholder = os.path.join(ctx.scratch, "_captions_json_only_{}.mov".format(clip_number))
    try:
        renderer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hyperframes_captions.py")
        args = [
            sys.executable,
            renderer,
            ctx.captions,
            placeholder,
            *caption_style_params.caption_style_args(ctx.caption_style),
            "--clip-start",
            fmt3(spec.start),
            "--clip-end",
            fmt3(spec.end),
            "--max-words",
            str(max_words()),
            "--clip-index",
            str(clip_number),
            "--json-only",
        ]
        done = run_tool(args, timeout=CAPTION_STEP_LIMIT_S)
        if done.returncode != 0:
            note("captions.json sidecar write failed: " + tail(done.stderr, 300))
    except Exception as exc:
        note("captions.json sidecar write errored: {}".format(exc))
    finally:
        if os.path.exists(placeholder):
            os.unlink(placeholder)


# ---- One moment --------------------------------------------------------------------------------------------


def clip_command(ctx: RenderContext, spec: ClipSpec, graph: Optional[str], output: str) -> List[str]:
    args = [ctx.ffmpeg, "-y", "-ss", fmt3(spec.start), "-i", ctx.input_file, "-t", fmt3(spec.duration)]
    if graph:
        args += ["-filter_complex", graph]
    return args + ctx.encoder() + ["-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", output]


def encode_whole(
    ctx: RenderContext,
    spec: ClipSpec,
    graph: Optional[str],
    output: str,
    failed_prefix: str = "",
    missing_text: str = "Output file missing or empty",
):
    done = run_tool(clip_command(ctx, spec, graph, output), timeout=render_time_limit(spec.duration, CLIP_FLOOR_S))
    if done.returncode != 0:
        return False, failed_prefix + tail(done.stderr, 300)
    if not os.path.isfile(output) or os.path.getsize(output) <= MIN_OUTPUT_BYTES:
        return False, missing_text
    return check_output(ctx, output, spec)


def render_one_moment(ctx: RenderContext, spec: ClipSpec, output: str, clip_number: Optional[int]):
    """Renders one source moment into `output`; (True, size in MiB) or (False, detail)."""
    if clip_number is not None:
        write_caption_data(ctx, spec, clip_number)

    if ctx.multi_person and ctx.vertical:
        width, height = face_tracker.probe_video_size(ctx.ffprobe, ctx.input_file)
        layout = face_tracker.detect_two_face_positions(ctx.input_file, spec.start, spec.end)
        graph = two_person_graph(layout, width, height)
        diag(
            "multi_person_render",
            mode=layout["mode"],
            left_x=layout["left_x"],
            right_x=layout["right_x"],
            single_x=layout["single_x"],
            samples_with_2_faces=layout["samples_with_2_faces"],
            samples_with_1_face=layout["samples_with_1_face"],
            total_samples=layout["total_samples"],
        )
        return encode_whole(
            ctx, spec, graph, output, "multi_person_render_failed: ", "multi_person_output_missing_or_empty"
        )

    if ctx.vertical and ctx.reframe_mode == "auto":
        smart = get_smart_crop(ctx, spec)
        if smart:
            ok, value = render_segments(ctx, smart[0], output, spec)
            if ok:
                return ok, value
            note("Smart Reframe segment render failed, falling back to blur-fill")

    graph = face_tracker.blur_fill_filter() if ctx.vertical else None
    return encode_whole(ctx, spec, graph, output)


def two_person_graph(layout: dict, width: int, height: int) -> str:
    if layout["mode"] == "two_faces":
        return face_tracker.speakers_stack_filter(
            layout["left_x"],
            layout["right_x"],
            width,
            height,
            layout.get("left_cy", 0.5),
            layout.get("right_cy", 0.5),
            layout.get("left_h", 0.2),
            layout.get("right_h", 0.2),
        )
    if layout["mode"] == "one_face":
        return face_tracker.face_crop_filter(layout["single_x"], width, height)
    return face_tracker.blur_fill_filter()


# ---- Smart Reframe -----------------------------------------------------------------------------------------


def get_smart_crop(ctx: RenderContext, spec: ClipSpec, detector=None):
    """(segments, summary mode) or None when tracking failed or found no sample."""
    try:
        width, height = face_tracker.probe_video_size(ctx.ffprobe, ctx.input_file)
        samples = face_tracker.track_faces(ctx.input_file, spec.start, spec.end, SAMPLING_INTERVAL_S, detector)
        if not samples:
            return None
        samples = face_tracker.smooth_positions(samples)
        segments = face_tracker.generate_segments(samples, width, height, spec.start, spec.end)
        modes = {s.mode for s in segments}
        summary = "mixed" if len(modes) > 1 else next(iter(modes))
        note(
            "Smart Reframe: {}/{} face frames → {} ({} segments)".format(
                sum(1 for s in samples if s.has_face), len(samples), summary, len(segments)
            )
        )
        return segments, summary
    except Exception as exc:
        note("Smart Reframe face tracking failed, falling back: {}".format(exc))
        return None


def coalesce_short_segments(
    segments: List[face_tracker.ReframeSegment], shortest: float = SHORTEST_SEGMENT_S
) -> List[face_tracker.ReframeSegment]:
    def copy(seg):
        return face_tracker.ReframeSegment(seg.start, seg.end, seg.abs_start, seg.abs_end, seg.mode, seg.filter)

    taken: List[face_tracker.ReframeSegment] = []
    lent_start = None
    for seg in segments:
        if seg.abs_end - seg.abs_start < shortest:
            if taken:
                if seg.abs_end > taken[-1].abs_end:
                    taken[-1].abs_end, taken[-1].end = seg.abs_end, seg.end
            elif lent_start is None:
                lent_start = (seg.abs_start, seg.start)
            continue
        seg = copy(seg)
        if lent_start is not None and not taken:
            seg.abs_start, seg.start = lent_start
        taken.append(seg)
    if not taken and segments:
        only = copy(segments[0])
        only.abs_end, only.end = segments[-1].abs_end, segments[-1].end
        taken = [only]
    if len(taken) != len(segments):
        note("Coalesced {} reframe segments to {} before xfade".format(len(segments), len(taken)))
    return taken


def two_stage_seek(start: float):
    fast = max(0.0, start - 1.0)
    return fast, start - fast


def render_segment(ctx: RenderContext, seg, length: float, out: str) -> tuple:
    fast, fine = two_stage_seek(seg.abs_start)
    args = [
        ctx.ffmpeg,
        "-y",
        "-ss",
        fmt3(fast),
        "-i",
        ctx.input_file,
        "-ss",
        fmt3(fine),
        "-t",
        fmt3(length),
        "-force_key_frames",
        "expr:gte(t,0)",
        "-filter_complex" if ";" in seg.filter else "-vf",
        seg.filter,
        *ctx.encoder(),
        "-an",
        out,
    ]
    try:
        done = run_tool(args, timeout=render_time_limit(length, SEGMENT_FLOOR_S))
    except subprocess.TimeoutExpired:
        return False, "timed out"
    if done.returncode == 0 and os.path.isfile(out) and os.path.getsize(out) > MIN_SEGMENT_BYTES:
        return True, ""
    return False, tail(done.stderr, 200)


def xfade_graph(lengths: Sequence[float]) -> str:
    steps, offset = [], 0.0
    for k in range(1, len(lengths)):
        offset += lengths[k - 1]
        source = "[0:v]" if k == 1 else "[v{}]".format(k - 1)
        target = "[v]" if k == len(lengths) - 1 else "[v{}]".format(k)
        steps.append(
            "{}[{}:v]xfade=transition=fade:duration={}:offset={}{}".format(source, k, CROSSFADE_S, fmt3(offset), target)
        )
    return ";".join(steps)


def render_segments(ctx: RenderContext, segments, output: str, spec: ClipSpec):
    """Renders the reframe segments of one moment into `output`: each segment with its own filter, cross-faded
    over 0.25 s, with the moment's audio under the joined picture. One FFmpeg run does it all (one decode, one
    encode); when that run fails, the segments are rendered one by one and joined, and a segment whose own
    filter fails is rendered with the blurred fill instead, so the picture always covers the whole moment.
    Either way the result passes the output check. (True, size) or (False, detail)."""
    if not segments:
        return False, "no reframe segments"
    if (
        abs(segments[0].abs_start - spec.start) > SPEC_MISMATCH_S
        or abs(segments[-1].abs_end - spec.end) > SPEC_MISMATCH_S
    ):
        diag(
            "spec_segment_mismatch",
            spec_start=spec.start,
            spec_end=spec.end,
            seg_start=segments[0].abs_start,
            seg_end=segments[-1].abs_end,
        )
    if spec.duration <= 0:
        return False, "empty moment"
    segments = coalesce_short_segments(segments)
    ok, why = render_segments_in_one_pass(ctx, segments, output, spec)
    if ok:
        return check_output(ctx, output, spec)
    note("Single-pass reframe render failed, rendering segment by segment: " + why)
    return render_segments_one_by_one(ctx, segments, output, spec)


def _relabel(graph: str, suffix: str) -> str:
    return re.sub(r"\[([A-Za-z_][A-Za-z0-9_]*)\]", lambda m: "[{}{}]".format(m.group(1), suffix), graph)


def _shared_upscale(segments) -> Optional[str]:
    """The one scale step that every segment's filter ends with, when all are face crops of one size: the chain
    then cross-fades the small crops and scales once."""
    tails = set()
    for seg in segments:
        head, sep, scale = seg.filter.rpartition(",scale=")
        if seg.mode != "face_crop" or not sep or not head.startswith("crop="):
            return None
        tails.add((head.split(":")[0], head.split(":")[1], scale))
    return "scale=" + tails.pop()[2] if len(tails) == 1 else None


def single_pass_graph(segments, moment_start: float) -> str:
    """One filter graph for all segments of a moment cut from an input that starts at the moment: each segment's
    stretch (with the cross-fade tail of all but the last) under its own filter, then the cross-fade chain."""
    if len(segments) == 1:
        return "[0:v]{}[v]".format(_relabel(segments[0].filter, "_0"))
    upscale = _shared_upscale(segments)
    if upscale:
        segments = [
            face_tracker.ReframeSegment(
                s.start, s.end, s.abs_start, s.abs_end, s.mode, s.filter.rpartition(",scale=")[0]
            )
            for s in segments
        ]
    parts = ["[0:v]split={}{}".format(len(segments), "".join("[s{}]".format(i) for i in range(len(segments))))]
    lengths = []
    for i, seg in enumerate(segments):
        length = seg.abs_end - seg.abs_start
        lengths.append(length)
        start = seg.abs_start - moment_start
        end = start + length + (CROSSFADE_S if i < len(segments) - 1 else 0.0)
        parts.append(
            "[s{i}]trim=start={}:end={},setpts=PTS-STARTPTS,{}[f{i}]".format(
                fmt3(max(0.0, start)), fmt3(end), _relabel(seg.filter, "_{}".format(i)), i=i
            )
        )
    chain = xfade_graph(lengths).replace("[0:v]", "[f0]")
    chain = re.sub(r"\[(\d+):v\]", lambda m: "[f{}]".format(m.group(1)), chain)
    if upscale:
        chain = chain[: -len("[v]")] + "," + upscale + "[v]"
    return ";".join(parts + [chain])


def render_segments_in_one_pass(ctx: RenderContext, segments, output: str, spec: ClipSpec):
    # An input-side seek: the graph's timestamps start at the moment's start (ffmpeg decodes from the key frame
    # before it and drops the frames ahead of it, so none is lost).
    args = [
        ctx.ffmpeg,
        "-y",
        "-ss",
        fmt3(spec.start),
        "-t",
        fmt3(spec.duration),
        "-i",
        ctx.input_file,
        "-filter_complex",
        single_pass_graph(segments, spec.start),
        "-map",
        "[v]",
        "-map",
        "0:a:0?",
        *ctx.encoder(),
        "-c:a",
        "aac",
        "-b:a",
        "192k",
        "-movflags",
        "+faststart",
        output,
    ]
    try:
        done = run_tool(args, timeout=render_time_limit(spec.duration, CLIP_FLOOR_S))
    except subprocess.TimeoutExpired:
        return False, "timed out"
    if done.returncode != 0:
        return False, tail(done.stderr, 200)
    if not os.path.isfile(output) or os.path.getsize(output) <= MIN_OUTPUT_BYTES:
        return False, "output missing or empty"
    return True, ""


def render_segments_one_by_one(ctx: RenderContext, segments, output: str, spec: ClipSpec):
    work = ctx.scratch_dir()
    try:
        audio = os.path.join(work, "_audio.m4a")
        fast, fine = two_stage_seek(spec.start)
        try:
            audio_ok = run_tool(
                [
                    ctx.ffmpeg,
                    "-y",
                    "-ss",
                    fmt3(fast),
                    "-i",
                    ctx.input_file,
                    "-ss",
                    fmt3(fine),
                    "-t",
                    fmt3(spec.duration),
                    "-vn",
                    "-c:a",
                    "aac",
                    "-b:a",
                    "192k",
                    audio,
                ],
                timeout=SEGMENT_FLOOR_S,
            ).returncode == 0 and os.path.isfile(audio)
        except subprocess.TimeoutExpired:
            audio_ok = False

        files, lengths = [], []
        for i, seg in enumerate(segments):
            length = seg.abs_end - seg.abs_start
            if length <= 0:
                continue
            render_length = length if i == len(segments) - 1 else length + CROSSFADE_S
            out = os.path.join(work, "_seg_{}.mp4".format(i))
            ok, why = render_segment(ctx, seg, render_length, out)
            if not ok and seg.mode != "blur_fill":
                note("Segment {} render failed: {}; using the blurred fill for it".format(i, why))
                fallback = face_tracker.ReframeSegment(
                    seg.start, seg.end, seg.abs_start, seg.abs_end, "blur_fill", face_tracker.blur_fill_filter()
                )
                ok, why = render_segment(ctx, fallback, render_length, out)
            if not ok:
                note("Segment {} render failed: {}".format(i, why))
                return False, "segment {} render failed".format(i)
            files.append(out)
            lengths.append(length)
        if not files:
            return False, "no segment rendered"

        video = join_segments(ctx, files, lengths, work)
        if audio_ok:
            muxed = os.path.join(work, "_muxed.mp4")
            done = run_tool(
                [
                    ctx.ffmpeg,
                    "-y",
                    "-i",
                    video,
                    "-i",
                    audio,
                    "-map",
                    "0:v:0",
                    "-map",
                    "1:a:0",
                    "-c:v",
                    "copy",
                    "-c:a",
                    "copy",
                    "-shortest",
                    "-movflags",
                    "+faststart",
                    muxed,
                ],
                timeout=120,
            )
            if done.returncode == 0 and os.path.isfile(muxed):
                video = muxed
            else:
                note("Audio mux failed, using video-only output: " + tail(done.stderr, 200))
        os.replace(video, output)
        if not os.path.isfile(output) or os.path.getsize(output) <= MIN_OUTPUT_BYTES:
            return False, "Output file missing or empty"
        return check_output(ctx, output, spec)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def join_segments(ctx: RenderContext, files: List[str], lengths: List[float], work: str) -> str:
    if len(files) == 1:
        return files[0]
    joined = os.path.join(work, "_video_xfade.mp4")
    args = [ctx.ffmpeg, "-y"]
    for path in files:
        args += ["-i", path]
    args += ["-filter_complex", xfade_graph(lengths), "-map", "[v]", *ctx.encoder(), "-an", joined]
    try:
        done = run_tool(args, timeout=300)
        why = tail(done.stderr, 200)
        if done.returncode == 0 and os.path.isfile(joined):
            return joined
    except subprocess.TimeoutExpired:
        why = "timed out after 300 seconds"
        if os.path.exists(joined):
            os.unlink(joined)
    note("Video xfade chain failed, falling back to hard concat: " + why)
    # Each segment but the last carries a cross-fade tail; the list cuts every one at its own length.
    listing = os.path.join(work, "_concat.txt")
    with open(listing, "w", encoding="utf-8") as out:
        for path, length in zip(files, lengths):
            out.write(quote_concat_path(path) + "\n")
            out.write("outpoint {}\n".format(fmt3(length)))
    concat = os.path.join(work, "_video_concat.mp4")
    try:
        done = run_tool(
            [ctx.ffmpeg, "-y", "-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", concat], timeout=120
        )
        if done.returncode == 0 and os.path.isfile(concat):
            return concat
        why = tail(done.stderr, 200)
    except subprocess.TimeoutExpired:
        why = "timed out"
    note("Fallback concat also failed: " + why)
    return files[0]


# ---- Multi-moment clips ------------------------------------------------------------------------------------


def clip_moments(clip: dict):
    """[(start, end)] for a multi-moment clip (two or more segments), else None."""
    segments = clip.get("segments")
    if isinstance(segments, list) and len(segments) >= 2:
        return [(float(s["start"]), float(s["end"])) for s in segments]
    return None


def single_moment(clip: dict) -> Optional[ClipSpec]:
    segments = clip.get("segments")
    if isinstance(segments, list) and len(segments) == 1:
        return ClipSpec(float(segments[0]["start"]), float(segments[0]["end"]))
    if clip.get("start") is not None and clip.get("end") is not None:
        return ClipSpec(float(clip["start"]), float(clip["end"]))
    return None


def _word_time(value) -> Optional[float]:
    if value is None:
        return 0.0
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    return number if math.isfinite(number) else None


def _is_trailing_filler(word: str) -> bool:
    return word.lower().strip(",.!?\"'") in TRAILING_WORDS


def map_moment_words(words: Sequence[dict], moments: Sequence[tuple]):
    """The transcript words of every moment moved onto the joined timeline, with trailing fillers of each moment
    dropped. Returns (words, joined length)."""
    out, offset = [], 0.0
    for start, end in moments:
        if end - start <= 0:
            continue
        kept = []
        for word in words:
            if not isinstance(word, dict):
                continue
            w_start, w_end = _word_time(word.get("start")), _word_time(word.get("end"))
            if w_start is None or w_end is None or w_end <= start or w_start >= end or w_end - w_start <= 0:
                continue
            inside = min(w_end, end) - max(w_start, start)
            if inside / (w_end - w_start) < MIN_WORD_SHARE:
                continue
            new_start = round(max(w_start, start) - start + offset, 3)
            new_end = round(min(w_end, end) - start + offset, 3)
            if new_end <= new_start:
                continue
            text = word.get("word")
            kept.append({"word": text if isinstance(text, str) else "", "start": new_start, "end": new_end})
        while kept and _is_trailing_filler(kept[-1]["word"]):
            kept.pop()
        out.extend(kept)
        offset += end - start
    return out, offset


def write_multi_segment_caption_sidecar(ctx: RenderContext, moments, clip_number: Optional[int]) -> None:
    target = caption_file(clip_number) if clip_number is not None else None
    if not target or not ctx.captions or not os.path.exists(ctx.captions):
        return
    if ctx.keep_captions and os.path.exists(target):
        note("Keeping the existing caption file of clip {}".format(clip_number))
        return
    try:
        with open(ctx.captions, encoding="utf-8") as handle:
            words = json.load(handle).get("words") or []
    except Exception as exc:
        note("multi-segment sidecar: read transcription failed: {}".format(exc))
        return
    mapped, stitched = map_moment_words(words, moments)
    try:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        json_files.write_json_atomic(
            target, {"words": mapped, "style_preset": ctx.caption_style, "max_words": max_words()}
        )
        diag(
            "multi_segment_sidecar_written",
            clip_index=clip_number,
            segment_count=len(moments),
            word_count=len(mapped),
            stitched_duration=round(stitched, 2),
        )
    except Exception as exc:
        note("multi-segment sidecar write failed: {}".format(exc))


def stitch_subsegments(ctx: RenderContext, pieces: List[str], output: str, work: str):
    listing = os.path.join(work, "_subseg_concat.txt")
    try:
        with open(listing, "w", encoding="utf-8") as out:
            for piece in pieces:
                out.write(quote_concat_path(piece) + "\n")
    except OSError as exc:
        return False, "stitch_manifest_write_failed: {}".format(exc)
    done = run_tool(
        [
            ctx.ffmpeg,
            "-y",
            "-f",
            "concat",
            "-safe",
            "0",
            "-i",
            listing,
            "-c",
            "copy",
            "-movflags",
            "+faststart",
            output,
        ],
        timeout=300,
    )
    if done.returncode != 0:
        return False, "stitch_concat_failed: " + tail(done.stderr, 300)
    if not os.path.isfile(output) or os.path.getsize(output) <= MIN_OUTPUT_BYTES:
        return False, "stitch_output_missing_or_empty"
    return True, ""


def render_multi_moment_clip(ctx: RenderContext, clip: dict, output: str, clip_number: Optional[int]):
    """Renders any clip into `output`: a multi-moment clip piece by piece, joined; others as one moment."""
    moments = clip_moments(clip)
    if moments is None:
        spec = single_moment(clip)
        if spec is None:
            return False, "no_segments_and_no_start_end"
        return render_one_moment(ctx, spec, output, clip_number)

    index = clip_number if clip_number is not None else 0
    diag(
        "multi_moment_render_start",
        clip_index=index,
        segment_count=len(moments),
        segments=[{"start": s, "end": e} for s, e in moments],
    )
    work = ctx.scratch_dir()
    try:
        pieces = []
        for k, (start, end) in enumerate(moments):
            piece = os.path.join(work, "_subseg_clip{}_{}.mp4".format(index, k))
            piece_ctx = RenderContext(**{**ctx.__dict__, "caption_style": "none"})
            ok, detail = render_one_moment(piece_ctx, ClipSpec(start, end), piece, None)
            if not ok:
                reason = "sub-segment {} render failed: {}".format(k, detail)
                diag("multi_moment_render_failed", clip_index=index, reason=reason)
                return False, reason
            pieces.append(piece)
        ok, reason = stitch_subsegments(ctx, pieces, output, work)
        if not ok:
            diag("multi_moment_stitch_failed", clip_index=index, reason=reason)
            return False, reason
        # The joined clip meets the same check as every other path: as long as its moments together.
        joined = ClipSpec(0.0, sum(max(0.0, e - s) for s, e in moments))
        ok, value = check_output(ctx, output, joined)
        if not ok:
            return False, value
    finally:
        shutil.rmtree(work, ignore_errors=True)
    write_multi_segment_caption_sidecar(ctx, moments, clip_number)
    diag("multi_moment_render_complete", clip_index=index, segment_count=len(moments), size_mb=value)
    return True, value


# ---- Per clip ----------------------------------------------------------------------------------------------


def make_thumbnail(ctx: RenderContext, at: float, final_path: str) -> Optional[str]:
    partial = os.path.join(ctx.scratch, "thumb.jpg")
    try:
        done = run_tool(
            [ctx.ffmpeg, "-y", "-ss", fmt3(at), "-i", ctx.input_file, "-vframes", "1", "-q:v", "3", partial], timeout=30
        )
        if done.returncode != 0 or not os.path.isfile(partial):
            return None
        with open(partial, "rb") as handle:
            data = handle.read()
        os.replace(partial, final_path)
        return "data:image/jpeg;base64," + base64.b64encode(data).decode("ascii")
    except Exception:
        return None
    finally:
        if os.path.exists(partial):
            os.unlink(partial)


def clip_duration(clip: dict):
    if clip.get("duration") is not None:
        return clip["duration"]
    try:
        return round(float(clip.get("end") or 0) - float(clip.get("start") or 0), 1)
    except (TypeError, ValueError):
        return 0


def render_clip(ctx: RenderContext, clip, number: int, output_dir: str) -> dict:
    clip = clip if isinstance(clip, dict) else {}
    raw_title = clip.get("title")
    title = raw_title if isinstance(raw_title, str) else ("" if raw_title is None else str(raw_title))
    filename = "clip_{}_{}.mp4".format(number, safe_title(title or "clip_{}".format(number)))
    final = os.path.join(output_dir, filename)
    partial = os.path.join(ctx.scratch, "clip_{}.mp4".format(number))
    try:
        ok, value = render_multi_moment_clip(ctx, clip, partial, number)
        if ok:
            os.replace(partial, final)
    except subprocess.TimeoutExpired:
        ok, value = False, "clip render timed out"
    except Exception as exc:
        ok, value = False, "clip render stopped: " + type(exc).__name__
        note("Clip render stopped: " + type(exc).__name__)
        traceback.print_exc(file=sys.stderr)
    if os.path.exists(partial):
        os.unlink(partial)

    thumbnail = None
    try:
        thumbnail = make_thumbnail(
            ctx,
            float(clip.get("start") or 0) + THUMBNAIL_OFFSET_S,
            os.path.join(output_dir, "thumb_{}.jpg".format(number)),
        )
    except (TypeError, ValueError):
        pass
    segments = clip.get("segments")
    return {
        "clip_number": number,
        "title": title,
        "filename": filename,
        "path": final if ok else None,
        "success": ok,
        "size_mb": value if ok else 0,
        "error": None if ok else value,
        "error_code": None if ok else classify_render_failure(value),
        "thumbnail": thumbnail,
        "duration": clip_duration(clip),
        "segment_count": len(segments) if isinstance(segments, list) and segments else 1,
    }


# ---- Run ---------------------------------------------------------------------------------------------------


def sweep_stale_scratch(output_dir: str) -> None:
    """Removes scratch folders of runs whose process is gone (a stopped render leaves its folder behind)."""
    work_files.sweep_stale_scratch(output_dir, SCRATCH_PREFIX)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Render clips into vertical previews.")
    parser.add_argument("input_file")
    parser.add_argument("clips_json")
    parser.add_argument("output_dir")
    parser.add_argument("--ffmpeg")
    parser.add_argument("--vertical", action="store_true")
    parser.add_argument("--captions")
    parser.add_argument("--caption-style", default="karaoke")
    parser.add_argument("--reframe-mode", default="auto", choices=["auto", "full", "face"])
    parser.add_argument("--skip-captions", action="store_true")
    parser.add_argument("--multi-person", action="store_true")
    parser.add_argument("--clip-number", type=int)
    parser.add_argument("--keep-captions", action="store_true")
    return parser.parse_args(argv)


def run(argv) -> int:
    args = parse_args(argv)
    with open(args.clips_json, encoding="utf-8") as handle:
        clips = json.load(handle)
    if not clips:
        emit("error", error_code="invalid_clip_data", message="No clips to render")
        return 1
    if not isinstance(clips, list):
        raise ValueError("the clip list is not a JSON array")
    if args.clip_number is not None and (len(clips) != 1 or args.clip_number < 1):
        raise ValueError("--clip-number needs a list of exactly one clip and a number from 1")

    style = map_legacy_style(args.caption_style)
    if style != args.caption_style:
        emit("legacy_caption_style_mapped", **{"from": args.caption_style, "to": style})
    total = len(clips)
    emit("starting", total_clips=total)
    emit(
        "render_config",
        multi_person_mode="ON" if args.multi_person else "OFF",
        vertical=args.vertical,
        reframe_mode=args.reframe_mode,
        caption_style=style,
        skip_captions=args.skip_captions,
    )
    note("Multi-person mode: " + ("ON (stacked split-screen)" if args.multi_person else "OFF (Smart Reframe)"))

    output_dir = os.path.abspath(args.output_dir)
    os.makedirs(output_dir, exist_ok=True)
    sweep_stale_scratch(output_dir)
    ffmpeg = args.ffmpeg or shutil.which("ffmpeg") or "ffmpeg"
    scratch = work_files.make_run_scratch(output_dir, SCRATCH_PREFIX)
    try:
        ctx = RenderContext(
            ffmpeg=ffmpeg,
            ffprobe=ffprobe_beside(ffmpeg),
            input_file=os.path.abspath(args.input_file),
            scratch=scratch,
            vertical=args.vertical,
            reframe_mode=args.reframe_mode,
            multi_person=args.multi_person,
            caption_style=style,
            captions=os.path.abspath(args.captions) if args.captions else None,
            keep_captions=args.keep_captions,
        )
        choose_encoder_in_background(ffmpeg)
        results = []
        for index, clip in enumerate(clips):
            number = args.clip_number if args.clip_number is not None else index + 1
            title = clip.get("title") if isinstance(clip, dict) else None
            emit(
                "rendering_clip",
                clip_number=number,
                total=total,
                title=title if isinstance(title, str) else "",
                progress=progress_percent(index, total),
            )
            result = render_clip(ctx, clip, number, output_dir)
            results.append(result)
            emit(
                "clip_done" if result["success"] else "clip_error",
                clip_number=number,
                total=total,
                progress=progress_percent(index + 1, total),
                **{k: v for k, v in result.items() if k != "clip_number"},
            )
        successful = sum(1 for r in results if r["success"])
        emit("complete", total_clips=total, successful=successful, failed=total - successful, clips=results)
        return 0
    finally:
        work_files.remove_run_scratch(scratch)


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    try:
        return run(argv)
    except SystemExit:
        raise
    except BaseException as exc:  # one final error line for anything that escapes the per-clip guard
        traceback.print_exc(file=sys.stderr)
        emit("error", error_code=classify_render_exception(exc), exception_type=type(exc).__name__)
        return 1


if __name__ == "__main__":
    sys.exit(main())
