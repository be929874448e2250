"""Full-edit render: cuts the speech segments of an edit out of the source, frames each with its crop preset,
joins them with their sound in one ffmpeg filter graph, masters the sound and encodes one edited video.

    edit_and_render.py <source> <segments_json> <crop_config_json> <output_mp4>
                       [--ffmpeg PATH] [--fps FPS] [--width W] [--height H]

Progress goes to standard output, one JSON object per line. Beside the output the run leaves its filter graph
(<output>-filter.txt), a three-line debug file (<output>-debug.txt) and ffmpeg's error output
(<output>-error.log), with ".mp4" of the output path replaced. ffmpeg reads the graph from the run's own
scratch folder and encodes into it; the finished video is moved to the output path only after it passed the
size check, so a failed or stopped render never leaves a partial file there nor destroys the previous edit.

Framing filters are taken from the calibration only in the two shapes that calibration writes ("scale=W:H:
flags=lanczos" and "crop=w:h:x:y,scale=W:H:flags=lanczos") and rebuilt from their numbers; any other text gives
the plain scale to --width by --height.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import work_files
import worker_status
from json_files import write_text_atomic

AUDIO_CHAIN = ",".join(
    (
        "highpass=f=80",
        "lowpass=f=14000",
        "equalizer=f=3000:t=q:w=1.5:g=3",
        "equalizer=f=200:t=q:w=1:g=2",
        "acompressor=threshold=0.089:ratio=3:attack=10:release=100:makeup=4",
        "loudnorm=I=-16:LRA=11:TP=-1.5",
    )
)
ENCODER_ARGS = ("-c:v", "libx264", "-preset", "medium", "-crf", "18", "-c:a", "aac", "-b:a", "320k")
MIN_OUTPUT_BYTES = 1000
TIME_LIMIT_FLOOR_S = 600
SCRATCH_PREFIX = ".edit-"

NUMBER = "([0-9]{1,5})"
SCALE_SHAPE = re.compile("scale={n}:{n}:flags=lanczos".format(n=NUMBER))
CROP_SHAPE = re.compile("crop={n}:{n}:{n}:{n},scale={n}:{n}:flags=lanczos".format(n=NUMBER))


emit = worker_status.writer("full_edit_render").emit


def note(text: str) -> None:
    sys.stderr.write("[Reelvane] " + text + "\n")
    sys.stderr.flush()


# ---- Pure rules --------------------------------------------------------------------------------------------


def scale_filter(width: int, height: int) -> str:
    return "scale={}:{}:flags=lanczos".format(width, height)


def safe_framing_filter(text) -> str:
    """The filter rebuilt from its numbers when `text` has one of calibration's two shapes, else None."""
    if not isinstance(text, str):
        return None
    scale = SCALE_SHAPE.fullmatch(text)
    if scale:
        return scale_filter(int(scale.group(1)), int(scale.group(2)))
    crop = CROP_SHAPE.fullmatch(text)
    if crop:
        w, h, x, y, width, height = (int(g) for g in crop.groups())
        return "crop={}:{}:{}:{},{}".format(w, h, x, y, scale_filter(width, height))
    return None


def segment_time(segment: dict, key: str) -> float:
    value = segment[key]
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise ValueError("segment {} is not a number: {!r}".format(key, value))
    return float(value)


def kept_segments(segments) -> list:
    if not isinstance(segments, list):
        raise ValueError("the segment list is not a JSON array")
    return [s for s in segments if not (isinstance(s, dict) and s.get("silence") is True)]


def preset_filter(segment: dict, crops: dict, width: int, height: int) -> str:
    name = segment.get("crop", "normal")
    preset = crops.get(name) if isinstance(name, str) else None
    if not isinstance(preset, dict):
        preset = crops.get("normal")
    if not isinstance(preset, dict):
        preset = {}
    text = preset.get("filter")
    if text is None:
        return scale_filter(width, height)
    safe = safe_framing_filter(text)
    if safe is None:
        note("framing filter refused (not a calibration shape): plain scale used")
        return scale_filter(width, height)
    return safe


def output_rate(fps: float) -> int:
    return round(fps)


def build_filter_complex(segments: list, calibration, fps: float, width: int, height: int) -> str:
    crops = calibration.get("crops") if isinstance(calibration, dict) else None
    if not isinstance(crops, dict):
        crops = {}
    rate = output_rate(fps)
    chains = []
    labels = ""
    for index, segment in enumerate(segments):
        start = "{:.3f}".format(segment_time(segment, "start"))
        end = "{:.3f}".format(segment_time(segment, "end"))
        framing = preset_filter(segment, crops, width, height)
        chains.append(
            "[0:v]trim=start={s}:end={e},setpts=PTS-STARTPTS,{f},fps={r},setsar=1:1[v{i}]".format(
                s=start, e=end, f=framing, r=rate, i=index
            )
        )
        chains.append("[0:a]atrim=start={s}:end={e},asetpts=PTS-STARTPTS[a{i}]".format(s=start, e=end, i=index))
        labels += "[v{i}][a{i}]".format(i=index)
    graph = ";\n".join(chains)
    graph += ";\n" + labels + "concat=n={}:v=1:a=1[outv][outa_raw]".format(len(segments))
    graph += ";\n[outa_raw]" + AUDIO_CHAIN + "[outa]"
    return graph


def expected_duration(segments: list) -> float:
    return sum(segment_time(s, "end") - segment_time(s, "start") for s in segments)


def render_time_limit(seconds: float) -> int:
    """The time ffmpeg may take: grows with the length of the edited output, never under ten minutes."""
    if not math.isfinite(seconds) or seconds <= 0:
        return TIME_LIMIT_FLOOR_S
    return max(TIME_LIMIT_FLOOR_S, int(seconds * 20) + 60)


def companion_path(output: str, suffix: str) -> str:
    return output.replace(".mp4", suffix)


def ffmpeg_failure_message(stderr: str) -> str:
    lines = (stderr or "").strip().splitlines()
    return ("ffmpeg failed: " + "".join(lines[-5:]))[:500]


def ffmpeg_command(ffmpeg: str, source: str, filter_file: str, output: str) -> list:
    return [
        ffmpeg,
        "-y",
        "-i",
        source,
        "-filter_complex_script",
        filter_file,
        "-map",
        "[outv]",
        "-map",
        "[outa]",
        *ENCODER_ARGS,
        output,
    ]


# ---- The run -----------------------------------------------------------------------------------------------


def read_json(path: str):
    with open(path, encoding="utf-8") as source:
        return json.load(source)


def render(ffmpeg: str, source: str, graph: str, output: str, limit_s: int) -> int:
    folder = os.path.dirname(output) or "."
    work_files.sweep_stale_scratch(folder, SCRATCH_PREFIX)
    scratch = work_files.make_run_scratch(folder, SCRATCH_PREFIX)
    try:
        filter_file = os.path.join(scratch, "filter.txt")
        partial = os.path.join(scratch, "edited.mp4")
        with open(filter_file, "w", encoding="utf-8") as out:
            out.write(graph)
        write_text_atomic(companion_path(output, "-filter.txt"), graph)
        write_text_atomic(
            companion_path(output, "-debug.txt"),
            "input: {}\nfilter: {}\noutput: {}\n".format(source, companion_path(output, "-filter.txt"), output),
        )
        emit("rendering", progress=10, message="Encoding video...")
        done = subprocess.run(
            ffmpeg_command(ffmpeg, source, filter_file, partial),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            timeout=limit_s,
            text=True,
            encoding="utf-8",
            errors="replace",
        )
        write_text_atomic(companion_path(output, "-error.log"), done.stderr or "")
        if done.returncode != 0:
            emit("error", message=ffmpeg_failure_message(done.stderr))
            return 1
        emit("rendering", progress=90, message="Finalizing...")
        if not os.path.isfile(partial) or os.path.getsize(partial) < MIN_OUTPUT_BYTES:
            emit("error", message="Output file is empty or missing")
            return 1
        os.replace(partial, output)
    finally:
        work_files.remove_run_scratch(scratch)
    emit("complete", output=output, size_mb=round(os.path.getsize(output) / 1048576, 1))
    return 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Render the full edit into one video")
    parser.add_argument("source")
    parser.add_argument("segments")
    parser.add_argument("crop_config")
    parser.add_argument("output")
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--fps", type=float, default=30)
    parser.add_argument("--width", type=int, default=1920)
    parser.add_argument("--height", type=int, default=1080)
    args = parser.parse_args(argv)

    # Absolute paths: none of them can be read as an ffmpeg option or protocol.
    source = os.path.abspath(args.source)
    output = os.path.abspath(args.output)
    segments = read_json(args.segments)
    calibration = read_json(args.crop_config)
    kept = kept_segments(segments)
    if not kept:
        emit("error", message="No segments to render")
        return 1
    emit("generating", segment_count=len(kept))
    graph = build_filter_complex(kept, calibration, args.fps, args.width, args.height)
    seconds = expected_duration(kept)
    emit("rendering_start", expected_duration=round(seconds, 1), expected_frames=int(seconds * args.fps))
    return render(args.ffmpeg, source, graph, output, render_time_limit(seconds))


if __name__ == "__main__":
    sys.exit(main())
