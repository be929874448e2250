"""Export worker: makes one finished clip from a clean preview video. It has the caption overlay renderer draw the
clip's captions as a transparent overlay of the band of the frame that they can reach, draws the clip's headline into a transparent picture, and composites the
layers over the preview's trimmed stretch with FFmpeg into the output file, optionally scaled. The trim is a seek
on the composite's input, so the picture is encoded once.

    export_clip_with_captions.py PREVIEW_MP4 CAPTIONS_JSON OUTPUT_PATH [--start-offset S] [--end-offset S]
        [--max-resolution WIDTH] [--multi-person] [--headline-json FILE] [--render-workers N] [--no-browser-gpu]
        [--renderer-checked]

--render-workers is how many headless browsers the overlay renderer may start (the application works it out from
the cores, the memory and its other running work); --no-browser-gpu draws the captions in software without the
renderer's GPU probe, for machines without a graphics adapter. Without them the renderer chooses for itself,
which costs it a GPU probe and a timing of test frames before the first frame. --renderer-checked: the application
has just checked the caption runtime (every program of it answered), so the overlay renderer starts without asking
the renderer for its version once more.

Stage lines go to standard error, one JSON object per line; success ends with one "exported" line on standard
output. A failure ends with exit status 1: user-facing problems are one tagged line ("[output_locked] ...",
"[folder_protected] ..."); any other failure is one plain line with its message, preceded by "[log] " lines that
carry the detail (traceback, full command lines) for the session log only. A stop request (SIGTERM) removes the
run's layers folder and the partial output, then ends the worker by that same signal, with no line of its own.

The final encode goes to a hidden partial file in the output's folder (its name form is declared in
partial_files.json) and replaces the output only when it is complete, so a failed or cancelled export never leaves
a partial file and never destroys an earlier good one.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import traceback
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Sequence, Tuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caption_style_params
import work_files
import worker_status

CANVAS_W = 1080
CANVAS_H = 1920
MIN_TRIMMED_S = 0.5
DEFAULT_MAX_WORDS = 3
CHILD_STDERR_LINES = 20
# The name prefix of the run's own folder for the composite's layers (the words, the caption overlay, the headline
# picture), made in the temporary folder the worker is given (the application gives it the export's scratch
# folder). It is named unlike the application's export scratch folders ("reelvane-export-" + 32 hex digits), which
# the application's start-up sweep recognises, so that neither is ever taken for the other.
LAYERS_FOLDER_PREFIX = "reelvane_layers_"

OUTPUT_LOCKED_MESSAGE = (
    "[output_locked] The exported file is open in another app (for example a video player), so Reelvane can't "
    "replace it. Close it there and export again."
)
FOLDER_PROTECTED_MESSAGE = (
    "[folder_protected] Windows is blocking Reelvane from saving in this folder. This usually means Windows "
    "Security's Controlled folder access is protecting it. Choose a different export folder, or allow Reelvane in "
    "Windows Security."
)

VIDEO_ARGS = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"]
# The composite's memory is mostly the encoder's and the preview decoder's frames. The encoder runs one and a half
# threads per core unless told otherwise, each holding pictures of the 1080x1920 frame (about 20 MB a thread): one
# per usable core, and at most ENCODER_THREADS_MAX, keeps nearly all of its speed for less of that. The clean preview
# decodes far faster than the encoder takes its frames, so PREVIEW_DECODER_THREADS keep up where the default (one
# per core and one more) holds a picture in each.
ENCODER_THREADS_MAX = 8
PREVIEW_DECODER_THREADS = 2
# The overlay's RGBA frames straight into the 8-bit 4:2:0 form that the overlay step lays over the clip (BT.709, TV
# range, colour averaged over the whole frame's pixels before it is halved): one conversion instead of the 10-bit
# 4:4:4 form of the renderer's own encode and a second conversion behind it. Caption pixels stay within 2 levels
# of that path in the finished 8-bit 4:2:0 picture.
OVERLAY_TO_420_FILTER = (
    "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_inp,"
    "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,format=yuva420p"
)
AUDIO_ARGS = ["-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2"]

HEADLINE_STYLES = ("bold", "clean", "boxed")
HEADLINE_POSITIONS = {"top": 153, "center": 825, "bottom": 1382}
HEADLINE_MAX_CHARS = 120
HEADLINE_MIN_SIZE = 42
HEADLINE_MAX_SIZE = 104
HEADLINE_DEFAULT_SIZE = 72
HEADLINE_MAX_WIDTH = CANVAS_W * 86 // 100
BOXED_PAD_X = 36
BOXED_PAD_Y = 24
BOXED_RADIUS = 14
BOXED_ALPHA = 225
SHADOW_ALPHA = 210
BOTTOM_MARGIN = 80
ELLIPSIS = "..."
DEJAVU_BOLD = "DejaVuSans-Bold.ttf"
DEJAVU_BOLD_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


class CommandFailed(RuntimeError):
    """A child that exited with a code other than 0. The message names the program and quotes the tail of its
    standard error; the whole command line is kept apart for the log."""

    def __init__(self, argv: Sequence[str], code: int, stderr: str):
        self.argv = list(argv)
        self.code = code
        self.stderr = stderr
        tail = [line for line in stderr.splitlines() if line.strip()][-CHILD_STDERR_LINES:]
        program = os.path.basename(self.argv[0]) if self.argv else "?"
        if program.startswith("python") and len(self.argv) > 1:
            program = os.path.basename(self.argv[1])
        message = "command failed: {} (exit code {})".format(program, code)
        if tail:
            message += "\n" + "\n".join(tail)
        super().__init__(message)


# ---- Start-up ----------------------------------------------------------------------------------------------


def prefer_runtime_ffmpeg(executable: str = sys.executable, environ=os.environ) -> None:
    """Puts the runtime folder's ffmpeg folder (runtime/ffmpeg beside runtime/python/) in front of PATH."""
    runtime = os.path.dirname(os.path.dirname(os.path.realpath(executable)))
    folder = os.path.join(runtime, "ffmpeg")
    path = environ.get("PATH", "")
    if os.path.isdir(folder) and folder not in path:
        environ["PATH"] = folder + os.pathsep + path if path else folder


# ---- Output lines ------------------------------------------------------------------------------------------


_stages = worker_status.writer("clip_export_stages")
_result = worker_status.writer("clip_export")


def stage(name: str, **extra) -> None:
    _stages.emit("stage", stage=name, **extra)


def log_detail(text: str) -> None:
    for line in text.splitlines():
        sys.stderr.write("[log] " + line + "\n")
    sys.stderr.flush()


def format_number(value: float) -> str:
    """The interpreter's usual text of a float: always with a decimal point (0.0, 29.5)."""
    return repr(float(value))


# ---- Output checks -----------------------------------------------------------------------------------------


def output_write_problem(output_path: str, opener: Callable = open, pid: Optional[int] = None) -> Optional[str]:
    """The user message when the output cannot be replaced (file open elsewhere) or its folder refuses new files;
    None when nothing stands in the way. Errors other than refused permissions are left to the export itself."""
    absolute = os.path.abspath(output_path)
    folder = os.path.dirname(absolute)
    if os.path.exists(absolute):
        try:
            with opener(absolute, "r+b"):
                pass
        except PermissionError:
            return OUTPUT_LOCKED_MESSAGE
        except OSError:
            pass
    probe = os.path.join(folder, ".reelvane-write-test-{}".format(os.getpid() if pid is None else pid))
    try:
        with opener(probe, "wb") as handle:
            handle.write(b"ok")
        os.remove(probe)
    except PermissionError:
        return FOLDER_PROTECTED_MESSAGE
    except OSError:
        pass
    return None


# ---- Trim and words ----------------------------------------------------------------------------------------


def trimmed_length(duration: float, start_offset: float, end_offset: float) -> float:
    return max(MIN_TRIMMED_S, duration - start_offset - end_offset)


def shift_words(words: Sequence[dict], start_offset: float, length: float) -> List[dict]:
    """The words moved onto the trimmed clip's time line; words wholly outside it are dropped, the others clamped."""
    kept = []
    for word in words:
        start = float(word["start"]) - start_offset
        end = float(word["end"]) - start_offset
        if end <= 0 or start >= length:
            continue
        kept.append({"word": word["word"], "start": max(0.0, start), "end": min(length, end)})
    return kept


# ---- Caption style -----------------------------------------------------------------------------------------


def caption_style_to_args(style: Optional[str]) -> List[str]:
    if not style or style == "none":
        return []
    return caption_style_params.caption_style_args(style, again="export")


def burns_captions(style: Optional[str]) -> bool:
    """The style "none" means the user chose no captions: nothing is burnt in."""
    return style != "none"


# ---- Composite ---------------------------------------------------------------------------------------------


def usable_cores() -> int:
    """The processors this worker may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def encoder_threads(cores: int) -> int:
    """The composite encoder's threads on `cores` usable processors."""
    return max(1, min(cores, ENCODER_THREADS_MAX))


def composite_command(inputs: Sequence[str], chain: str, length: float, output: str, cores: int) -> List[str]:
    """The composite's FFmpeg command: `inputs` (the clip's trimmed preview first, as build_composite_graph lays
    them), the filter `chain`, `length` seconds of picture and sound into the MP4 file `output`, its threads bounded
    for `cores` usable processors."""
    return [
        "ffmpeg",
        "-y",
        # Input options of the first input that follows: the preview's decoder.
        "-threads",
        str(PREVIEW_DECODER_THREADS),
        *inputs,
        "-filter_complex",
        chain,
        "-map",
        "[v]",
        "-map",
        "0:a:0?",
        *VIDEO_ARGS,
        "-threads",
        str(encoder_threads(cores)),
        *AUDIO_ARGS,
        "-movflags",
        "+faststart",
        "-t",
        format_number(length),
        "-f",
        "mp4",
        output,
    ]


def trim_input(preview: str, start_offset: float, length: float) -> List[str]:
    """The preview as the composite's first input, cut to the clip: an input-side seek decodes from the key frame
    before the start and drops the frames ahead of it, so the stretch is frame-exact without an encode of its own."""
    return ["-ss", format_number(start_offset), "-t", format_number(length), "-i", preview]


def build_composite_graph(
    overlay: Optional[str],
    headline: Optional[str],
    clip_input: Sequence[str],
    max_resolution: Optional[int],
    overlay_top: int = 0,
) -> Tuple[List[str], str]:
    """The FFmpeg inputs and filter chain that lay the caption overlay, then the headline, over the trimmed clip
    (`clip_input`: the input options and "-i" of the clip's picture and sound). The overlay covers the frame's
    band that starts `overlay_top` pixels below the top edge; the headline is one still picture that stays over
    every frame."""
    inputs = list(clip_input)
    layers = []
    if overlay:
        inputs += ["-i", overlay]
        layers.append(1)
    if headline:
        # One picture, read and converted once: the overlay holds the last picture of an input that has ended.
        inputs += ["-i", headline]
        layers.append(len(layers) + 1)
    steps = []
    if overlay:
        steps.append("[1:v]{}[captions]".format(OVERLAY_TO_420_FILTER))
    current = "0:v"
    for n, index in enumerate(layers, start=1):
        layer = "captions" if overlay and index == 1 else "{}:v".format(index)
        top = overlay_top if overlay and index == 1 else 0
        steps.append("[{}][{}]overlay=0:{}[stage{}]".format(current, layer, top, n))
        current = "stage{}".format(n)
    if max_resolution is not None and max_resolution > 0:
        steps.append("[{}]scale={}:-2:flags=lanczos[v]".format(current, max_resolution))
    else:
        steps.append("[{}]copy[v]".format(current))
    return inputs, ";".join(steps)


# ---- Headline ----------------------------------------------------------------------------------------------


def _headline_color(value, fallback: str) -> Tuple[int, int, int, int]:
    valid = (
        isinstance(value, str)
        and len(value) == 7
        and value.startswith("#")
        and re.fullmatch(r"[0-9A-Fa-f]{6}", value[1:]) is not None
    )
    text = value if valid else fallback
    return (int(text[1:3], 16), int(text[3:5], 16), int(text[5:7], 16), 255)


def _font_candidates(bold: bool, environ=os.environ) -> List[str]:
    candidates = []
    if os.name == "nt" or environ.get("WINDIR"):
        fonts = os.path.join(environ.get("WINDIR") or "C:\\Windows", "Fonts")
        candidates += [
            os.path.join(fonts, "segoeuib.ttf" if bold else "segoeui.ttf"),
            os.path.join(fonts, "arialbd.ttf" if bold else "arial.ttf"),
        ]
    # Pillow's own DejaVu Sans Bold: Debian's fonts-dejavu-core, then Pillow's font search by name.
    candidates += [DEJAVU_BOLD_PATH, DEJAVU_BOLD]
    return candidates


def _headline_font(size: int, bold: bool):
    from PIL import ImageFont

    for candidate in _font_candidates(bold):
        try:
            return ImageFont.truetype(candidate, size)
        except OSError:
            continue
    return ImageFont.load_default()


def _text_box(draw, text: str, font) -> Tuple[int, int, int, int]:
    return draw.textbbox((0, 0), text, font=font)


def _text_width(draw, text: str, font) -> int:
    left, _, right, _ = _text_box(draw, text, font)
    return right - left


def _wrap_headline(draw, text: str, font, width: int) -> List[str]:
    words = text.split()
    if not words:
        return []
    lines = [words[0]]
    for word in words[1:]:
        candidate = lines[-1] + " " + word
        if _text_box(draw, candidate, font)[2] <= width:
            lines[-1] = candidate
        else:
            lines.append(word)
    return lines


@dataclass
class HeadlineLayout:
    style: str
    size: int
    lines: List[str]
    top: int
    total_height: int
    text_color: Tuple[int, int, int, int]
    accent_color: Tuple[int, int, int, int]
    font: object = field(repr=False)
    heights: List[int] = field(default_factory=list)
    widths: List[int] = field(default_factory=list)
    gap: int = 0
    box: Optional[Tuple[int, int, int, int]] = None


def headline_top(position: str, total_height: int) -> int:
    """The top edge for a position, moved up when needed so that 80 pixels stay free below the headline."""
    return min(HEADLINE_POSITIONS[position], CANVAS_H - total_height - BOTTOM_MARGIN)


def layout_headline(record: Optional[dict]) -> Optional[HeadlineLayout]:
    """Where and how the headline is drawn; None when there is nothing to draw."""
    from PIL import Image, ImageDraw

    if not isinstance(record, dict) or record.get("enabled") is False:
        return None
    raw = record.get("text")
    text = " ".join(raw.split()) if isinstance(raw, str) else ""
    if not text:
        return None
    style = record.get("style") if record.get("style") in HEADLINE_STYLES else "bold"
    position = record.get("position") if record.get("position") in HEADLINE_POSITIONS else "top"
    text = text[:HEADLINE_MAX_CHARS]
    if style == "bold":
        text = text.upper()
    try:
        requested = int(record.get("font_size", HEADLINE_DEFAULT_SIZE))
    except (TypeError, ValueError, OverflowError):
        requested = HEADLINE_DEFAULT_SIZE
    requested = min(HEADLINE_MAX_SIZE, max(HEADLINE_MIN_SIZE, requested))
    text_color = _headline_color(record.get("text_color"), "#FFFFFF")
    accent_color = _headline_color(record.get("accent_color"), "#09090B")
    bold = style in ("bold", "boxed")

    draw = ImageDraw.Draw(Image.new("RGBA", (1, 1)))
    wrap_width = HEADLINE_MAX_WIDTH - (2 * BOXED_PAD_X if style == "boxed" else 0)
    size = requested
    font = lines = None
    while size >= HEADLINE_MIN_SIZE:
        font = _headline_font(size, bold)
        lines = _wrap_headline(draw, text, font, wrap_width)
        if len(lines) <= 2 and all(_text_width(draw, line, font) <= HEADLINE_MAX_WIDTH for line in lines):
            break
        if size - 4 < HEADLINE_MIN_SIZE:
            break
        size -= 4
    if len(lines) > 2:
        lines = lines[:2]
        second = lines[1]
        while _text_width(draw, second + ELLIPSIS, font) > HEADLINE_MAX_WIDTH and len(second) > 4:
            second = second[:-1]
        lines[1] = second.rstrip(" ") + ELLIPSIS

    gap = max(8, size * 12 // 100)
    heights = []
    widths = []
    for line in lines:
        left, top, right, bottom = _text_box(draw, line, font)
        heights.append(bottom - top)
        widths.append(right - left)
    pad_y = BOXED_PAD_Y if style == "boxed" else 0
    content = sum(heights) + gap * (len(lines) - 1)
    total = content + 2 * pad_y
    top_edge = headline_top(position, total)
    layout = HeadlineLayout(
        style=style,
        size=size,
        lines=lines,
        top=top_edge,
        total_height=total,
        text_color=text_color,
        accent_color=accent_color,
        font=font,
        heights=heights,
        widths=widths,
        gap=gap,
    )
    if style == "boxed":
        widest = max(widths)
        layout.box = (
            (CANVAS_W - widest) // 2 - BOXED_PAD_X,
            top_edge,
            (CANVAS_W + widest) // 2 + BOXED_PAD_X,
            top_edge + total,
        )
    return layout


def render_headline_overlay(record: Optional[dict], png_path: str) -> bool:
    """Draws the headline on a transparent canvas and saves it as PNG; False when there is no headline."""
    from PIL import Image, ImageDraw

    layout = layout_headline(record)
    if layout is None:
        return False
    image = Image.new("RGBA", (CANVAS_W, CANVAS_H), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    if layout.box is not None:
        draw.rounded_rectangle(layout.box, radius=BOXED_RADIUS, fill=layout.accent_color[:3] + (BOXED_ALPHA,))
    y = layout.top + (BOXED_PAD_Y if layout.style == "boxed" else 0)
    for line, width, height in zip(layout.lines, layout.widths, layout.heights):
        x = (CANVAS_W - width) // 2
        if layout.style == "bold":
            draw.text(
                (x, y),
                line,
                font=layout.font,
                fill=layout.text_color,
                stroke_width=max(3, layout.size // 18),
                stroke_fill=layout.accent_color,
            )
        elif layout.style == "clean":
            shift = max(2, layout.size // 24)
            draw.text((x + shift, y + shift), line, font=layout.font, fill=(0, 0, 0, SHADOW_ALPHA))
            draw.text((x, y), line, font=layout.font, fill=layout.text_color)
        else:
            draw.text((x, y), line, font=layout.font, fill=layout.text_color)
        y += height + layout.gap
    image.save(png_path, "PNG")
    return True


# ---- Children ----------------------------------------------------------------------------------------------


def run(argv: Sequence[str], check: bool = True) -> subprocess.CompletedProcess:
    completed = subprocess.run(
        list(argv),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        encoding="utf-8",
        errors="replace",
    )
    if check and completed.returncode != 0:
        raise CommandFailed(argv, completed.returncode, completed.stderr or "")
    return completed


def renderer_setup_args(workers: Optional[int], no_browser_gpu: bool, renderer_checked: bool = False) -> List[str]:
    """The overlay renderer's set-up options: the browser count the application chose, no GPU probe, and no version
    check of a renderer the application has just checked."""
    options = ["--workers", str(max(1, workers))] if workers is not None else []
    return (
        options
        + (["--no-browser-gpu"] if no_browser_gpu else [])
        + (["--renderer-checked"] if renderer_checked else [])
    )


def caption_band_top(renderer_stderr: str) -> int:
    """Where the overlay's frames belong: the "top" of the overlay renderer's "caption_band" line (0 without one)."""
    top = 0
    for line in renderer_stderr.splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if (
            isinstance(record, dict)
            and record.get("status") == "caption_band"
            and isinstance(record.get("top"), int)
            and not isinstance(record.get("top"), bool)
        ):
            top = record["top"]
    return top


def probe_duration(path: str) -> float:
    completed = run(
        [
            "ffprobe",
            "-v",
            "error",
            "-show_entries",
            "format=duration",
            "-of",
            "default=noprint_wrappers=1:nokey=1",
            path,
        ],
        check=False,
    )
    text = (completed.stdout or "").strip()
    try:
        return float(text)
    except ValueError:
        raise ValueError(
            "could not measure the preview's length: {}".format(
                text or (completed.stderr or "").strip() or "no output from ffprobe"
            )
        ) from None


# ---- Main run ----------------------------------------------------------------------------------------------


def parse_args(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="export_clip_with_captions.py")
    parser.add_argument("preview_mp4")
    parser.add_argument("captions_json")
    parser.add_argument("output_path")
    parser.add_argument("--start-offset", type=float, default=0.0)
    parser.add_argument("--end-offset", type=float, default=0.0)
    parser.add_argument("--max-resolution", type=int, default=None)
    parser.add_argument("--multi-person", action="store_true")
    parser.add_argument("--headline-json", default=None)
    parser.add_argument("--render-workers", type=int, default=None)
    parser.add_argument("--no-browser-gpu", action="store_true")
    parser.add_argument("--renderer-checked", action="store_true")
    return parser.parse_args(argv)


def _read_json(path: str):
    with open(path, "r", encoding="utf-8") as handle:
        return json.load(handle)


def export(args: argparse.Namespace) -> int:
    # Paths handed to ffmpeg are absolute, so none of them can be read as an option or a protocol.
    preview = os.path.abspath(args.preview_mp4)
    output = os.path.abspath(args.output_path)
    problem = output_write_problem(output)
    if problem:
        sys.stderr.write(problem + "\n")
        return 1
    captions = _read_json(args.captions_json)
    if not isinstance(captions, dict):
        raise ValueError("the captions file does not hold a captions record")
    headline = None
    if args.headline_json and os.path.isfile(args.headline_json):
        headline = _read_json(args.headline_json)

    work = tempfile.mkdtemp(prefix=LAYERS_FOLDER_PREFIX)
    part = None
    try:
        stage("trimming")
        length = trimmed_length(probe_duration(preview), args.start_offset, args.end_offset)
        stage("rendering_captions", duration_s=round(length, 2))

        words = shift_words(captions.get("words") or [], args.start_offset, length)
        words_path = os.path.join(work, "words.json")
        with open(words_path, "w", encoding="utf-8") as handle:
            json.dump({"words": words}, handle, ensure_ascii=False)
        style = captions.get("style_preset")
        style_args = caption_style_to_args(style)
        overlay = None
        overlay_top = 0
        if words and burns_captions(style):
            overlay_path = os.path.join(work, "overlay.mov")
            max_words = captions.get("max_words")
            max_words = DEFAULT_MAX_WORDS if max_words is None else max_words
            renderer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hyperframes_captions.py")
            command = [
                sys.executable,
                renderer,
                words_path,
                overlay_path,
                *style_args,
                "--clip-start",
                "0",
                "--clip-end",
                format_number(length),
                "--max-words",
                str(int(max_words)),
                "--caption-band",
            ]
            if args.multi_person:
                command.append("--multi-person")
            command += renderer_setup_args(args.render_workers, args.no_browser_gpu, args.renderer_checked)
            overlay_top = caption_band_top(run(command).stderr or "")
            if os.path.isfile(overlay_path) and os.path.getsize(overlay_path) > 0:
                overlay = overlay_path

        headline_path = os.path.join(work, "headline.png")
        drawn = render_headline_overlay(headline, headline_path)
        stage("compositing")

        inputs, chain = build_composite_graph(
            overlay,
            headline_path if drawn else None,
            trim_input(preview, args.start_offset, length),
            args.max_resolution,
            overlay_top,
        )
        part = work_files.make_partial_file(output, "export_output")
        try:
            run(composite_command(inputs, chain, length, part, usable_cores()))
            work_files.give_final_mode(part, output)
            os.replace(part, output)
            part = None
        except (CommandFailed, PermissionError) as error:
            text = (error.stderr if isinstance(error, CommandFailed) else str(error)).lower()
            if "permission denied" in text or "access is denied" in text or isinstance(error, PermissionError):
                problem = output_write_problem(output)
                if problem:
                    log_detail(str(error))
                    sys.stderr.write(problem + "\n")
                    return 1
            raise
    finally:
        if part:
            try:
                os.remove(part)
            except OSError:
                pass
        shutil.rmtree(work, ignore_errors=True)

    _result.emit("exported", output=args.output_path)
    return 0


class Stopped(BaseException):
    """A stop request (a signal) that arrived during the run. Raised from the signal handler, so the clean-up of the
    run still happens; the worker then ends by that same signal."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


def _stop_on_signal(signum, _frame):
    # A second request while the clean-up runs does not cut it short.
    signal.signal(signum, signal.SIG_IGN)
    raise Stopped(signum)


def _end_by_signal(signum: int) -> int:
    """Ends this process by `signum` with the default action, so whoever waits for it sees the signal and not an
    exit status with the last progress line as its error."""
    sys.stdout.flush()
    sys.stderr.flush()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    return 128 + signum  # only when the signal's default action did not end the process


def main(argv: Optional[Sequence[str]] = None) -> int:
    prefer_runtime_ffmpeg()
    args = parse_args(argv)
    # A stop request still runs the clean-up: the layers folder and the partial output go away.
    signal.signal(signal.SIGTERM, _stop_on_signal)
    try:
        return export(args)
    except Stopped as stop:
        return _end_by_signal(stop.signum)
    except Exception as error:  # every failure ends as one message line and exit status 1
        log_detail(traceback.format_exc())
        if isinstance(error, CommandFailed):
            log_detail("command: " + " ".join(error.argv))
        sys.stderr.write(str(error) + "\n")
        sys.stderr.flush()
        return 1


if __name__ == "__main__":
    sys.exit(main())
