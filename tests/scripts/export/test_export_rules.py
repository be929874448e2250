"""Rules of the export worker: trim and word shifting, caption style options, the composite graph, number text,
headline fitting and layout, the output write checks through an injected open failure, and the end by a stop
request while a stand-in child runs."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

import export_clip_with_captions as ex
import work_files
from conftest import SCRIPTS_DIR


@pytest.mark.parametrize(
    "duration,start,end,expected",
    [
        (30.0, 2.0, 1.0, 27.0),
        (30.0, 0.0, 0.0, 30.0),
        (3.0, 1.5, 1.2, 0.5),  # less than half a second left
        (3.0, 2.0, 2.0, 0.5),  # offsets beyond the length
    ],
)
def test_trimmed_length(duration, start, end, expected):
    assert ex.trimmed_length(duration, start, end) == pytest.approx(expected)


def test_words_are_shifted_clamped_and_dropped():
    words = [
        {"word": "before", "start": 0.2, "end": 2.0},  # ends exactly at the cut: dropped
        {"word": "across", "start": 1.5, "end": 2.5},  # clamped to 0
        {"word": "inside", "start": 10.0, "end": 10.4},
        {"word": "tail", "start": 28.5, "end": 29.5},  # clamped to the trimmed length
        {"word": "after", "start": 29.2, "end": 29.8},  # starts at the trimmed end: dropped
    ]
    shifted = ex.shift_words(words, 2.0, 27.0)
    assert [(w["word"], round(w["start"], 6), round(w["end"], 6)) for w in shifted] == [
        ("across", 0.0, 0.5),
        ("inside", 8.0, 8.4),
        ("tail", 26.5, 27.0),
    ]
    assert ex.shift_words([], 1.0, 5.0) == []


@pytest.mark.parametrize(
    "value,text", [(0, "0.0"), (2, "2.0"), (29.5, "29.5"), (0.1 + 0.2, "0.30000000000000004"), (27.0, "27.0")]
)
def test_numbers_keep_the_interpreters_float_text(value, text):
    assert ex.format_number(value) == text


def test_caption_style_options(tmp_path, monkeypatch):
    monkeypatch.delenv("LOCALAPPDATA", raising=False)
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    styles = tmp_path / "reelvane" / "caption-templates"
    styles.mkdir(parents=True)
    (styles / "mine.json").write_text("{}")
    assert ex.caption_style_to_args("") == []
    assert ex.caption_style_to_args(None) == []
    assert ex.caption_style_to_args("none") == []
    assert ex.caption_style_to_args("karaoke") == ["--style", "karaoke"]
    assert ex.caption_style_to_args("custom:mine") == ["--custom-template-path", str(styles / "mine.json")]
    with pytest.raises(FileNotFoundError, match='Custom caption style "gone" was not found at .*export again'):
        ex.caption_style_to_args("custom:gone")
    with pytest.raises(ValueError, match="invalid name"):
        ex.caption_style_to_args("custom:../../etc/x")
    assert not ex.burns_captions("none")
    assert ex.burns_captions("") and ex.burns_captions("karaoke")


def test_the_worker_takes_the_caption_style_rules_without_the_render_worker():
    # The render worker brings face tracking and its encoder choice, which an export never uses.
    check = (
        "import sys; sys.path.insert(0, {!r}); import export_clip_with_captions; "
        "print(sorted(set(sys.modules) & {{'render_clips', 'face_tracker'}}))"
    ).format(SCRIPTS_DIR)
    loaded = subprocess.run([sys.executable, "-c", check], capture_output=True, text=True, check=True)
    assert loaded.stdout == "[]\n"


# The caption overlay's RGBA frames are turned into video with the BT.709 matrix in TV range before they are laid on.
CAPTIONS = (
    "[1:v]scale=out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_inp,"
    "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,format=yuva420p[captions];"
)


@pytest.mark.parametrize(
    "overlay,headline,width,inputs,chain",
    [
        (
            "o.mov",
            "h.png",
            1080,
            ["-i", "t.mp4", "-i", "o.mov", "-i", "h.png"],
            CAPTIONS + "[0:v][captions]overlay=0:0[stage1];[stage1][2:v]overlay=0:0[stage2];"
            "[stage2]scale=1080:-2:flags=lanczos[v]",
        ),
        (None, None, None, ["-i", "t.mp4"], "[0:v]copy[v]"),
        (None, None, 0, ["-i", "t.mp4"], "[0:v]copy[v]"),
        (None, None, -5, ["-i", "t.mp4"], "[0:v]copy[v]"),
        (
            "o.mov",
            None,
            0,
            ["-i", "t.mp4", "-i", "o.mov"],
            CAPTIONS + "[0:v][captions]overlay=0:0[stage1];[stage1]copy[v]",
        ),
        (
            None,
            "h.png",
            720,
            ["-i", "t.mp4", "-i", "h.png"],
            "[0:v][1:v]overlay=0:0[stage1];[stage1]scale=720:-2:flags=lanczos[v]",
        ),
    ],
)
def test_composite_graph(overlay, headline, width, inputs, chain):
    assert ex.build_composite_graph(overlay, headline, ["-i", "t.mp4"], width) == (inputs, chain)


@pytest.mark.parametrize(
    "overlay,headline,chain",
    [
        (
            "o.mov",
            "h.png",
            CAPTIONS + "[0:v][captions]overlay=0:902[stage1];[stage1][2:v]overlay=0:0[stage2];" "[stage2]copy[v]",
        ),
        (None, "h.png", "[0:v][1:v]overlay=0:0[stage1];[stage1]copy[v]"),
    ],
)
def test_the_caption_band_is_laid_at_its_top_and_the_headline_on_the_whole_frame(overlay, headline, chain):
    assert ex.build_composite_graph(overlay, headline, ["-i", "t.mp4"], None, 902)[1] == chain


@pytest.mark.parametrize(
    "stderr,top",
    [
        (
            '{"status": "building_project", "words": 3}\n{"status": "caption_band", "top": 902, "height": 1018}\n'
            '{"status": "render_complete", "output": "o.mov", "size_mb": 1.2}\n',
            902,
        ),
        ('{"status": "render_complete", "output": "o.mov", "size_mb": 1.2}\n', 0),
        ('{"status": "caption_band", "top": "902"}\nnot json\n[1, 2]\n', 0),
        ('{"status": "caption_band", "top": true}\n', 0),
        ("", 0),
    ],
)
def test_the_caption_band_top_comes_from_the_overlay_renderers_status_line(stderr, top):
    assert ex.caption_band_top(stderr) == top


@pytest.mark.parametrize(
    "start,length,expected",
    [
        (0.0, 30.0, ["-ss", "0.0", "-t", "30.0", "-i", "/p.mp4"]),
        (2, 27, ["-ss", "2.0", "-t", "27.0", "-i", "/p.mp4"]),
        (1.25, 0.5, ["-ss", "1.25", "-t", "0.5", "-i", "/p.mp4"]),
    ],
)
def test_the_clip_is_cut_by_a_seek_on_the_composite_input(start, length, expected):
    inputs, chain = ex.build_composite_graph("o.mov", None, ex.trim_input("/p.mp4", start, length), None)
    assert inputs == expected + ["-i", "o.mov"]
    assert chain == CAPTIONS + "[0:v][captions]overlay=0:0[stage1];[stage1]copy[v]"


LONG = (
    "every single word of this headline keeps going well past what two lines can hold at the smallest size "
    "we allow for it"
)


def test_headline_is_skipped_when_absent_disabled_or_blank(tmp_path):
    for record in (None, {"enabled": False, "text": "Hi"}, {"enabled": True, "text": "  \n\t "}, {"enabled": True}):
        assert ex.layout_headline(record) is None
        assert not ex.render_headline_overlay(record, str(tmp_path / "h.png"))
    assert not (tmp_path / "h.png").exists()


def test_headline_defaults_replace_invalid_values():
    layout = ex.layout_headline(
        {
            "enabled": True,
            "text": "  hello   there ",
            "style": "wavy",
            "position": "side",
            "font_size": 500,
            "text_color": "#GGGGGG",
            "accent_color": "red",
        }
    )
    assert layout.style == "bold" and layout.lines == ["HELLO THERE"]
    assert layout.size == 104 and layout.top == 153
    assert layout.text_color == (255, 255, 255, 255) and layout.accent_color == (9, 9, 11, 255)
    small = ex.layout_headline(
        {"enabled": True, "text": "hi", "font_size": "x", "style": "clean", "text_color": "#10b981"}
    )
    assert small.size == 72 and small.lines == ["hi"] and small.text_color == (16, 185, 129, 255)
    assert ex.layout_headline({"enabled": True, "text": "hi", "font_size": 1}).size == 42


def test_headline_of_three_lines_at_the_smallest_size_becomes_two_with_an_ellipsis():
    layout = ex.layout_headline({"enabled": True, "text": LONG, "style": "clean", "font_size": 42})
    assert layout.size == 42
    assert len(layout.lines) == 2 and layout.lines[1].endswith("...")
    assert not layout.lines[1][:-3].endswith(" ")
    assert all(w <= ex.HEADLINE_MAX_WIDTH for w in layout.widths)


def test_headline_shrinks_until_it_fits_two_lines():
    layout = ex.layout_headline(
        {"enabled": True, "text": "a headline that needs a few lines at full size", "style": "bold", "font_size": 104}
    )
    assert layout.size < 104 and layout.size % 4 == 0 and len(layout.lines) <= 2
    assert not layout.lines[-1].endswith("...")


@pytest.mark.parametrize(
    "position,total,top",
    [
        ("top", 200, 153),
        ("center", 200, 825),
        ("bottom", 200, 1382),
        ("bottom", 458, 1382),
        ("bottom", 459, 1381),
        ("bottom", 600, 1240),
        ("center", 1100, 740),
    ],
)
def test_headline_top_edge_keeps_80_pixels_below(position, total, top):
    assert ex.headline_top(position, total) == top


def test_tall_boxed_headline_at_the_bottom_box_and_margin():
    tall = ex.layout_headline(
        {
            "enabled": True,
            "text": "Tall boxed headline on two lines",
            "style": "boxed",
            "position": "bottom",
            "font_size": 104,
        }
    )
    assert len(tall.lines) == 2
    assert tall.top == ex.headline_top("bottom", tall.total_height)
    assert tall.total_height == sum(tall.heights) + tall.gap + 2 * 24
    widest = max(tall.widths)
    assert tall.box == ((1080 - widest) // 2 - 36, tall.top, (1080 + widest) // 2 + 36, tall.top + tall.total_height)
    assert all(w <= ex.HEADLINE_MAX_WIDTH - 72 for w in tall.widths)
    assert ex.CANVAS_H - tall.box[3] >= 80


@pytest.mark.parametrize("style", ["bold", "clean", "boxed"])
def test_headline_picture_is_a_transparent_canvas_with_the_text(tmp_path, style):
    from PIL import Image

    path = tmp_path / "h.png"
    assert ex.render_headline_overlay(
        {"enabled": True, "text": "Look here", "style": style, "position": "center", "accent_color": "#FF0000"},
        str(path),
    )
    image = Image.open(path)
    assert image.size == (1080, 1920) and image.mode == "RGBA"
    assert image.getpixel((5, 5))[3] == 0
    box = image.getbbox()
    assert box is not None and 780 <= box[1] <= 900
    if style == "boxed":
        assert image.getpixel((box[0] + 20, box[1] + 5)) == (255, 0, 0, 225)


class Refusing:
    """An open() that refuses some paths with a permission error, as a locked file or a guarded folder would."""

    def __init__(self, refuse_existing=False, refuse_new=False, other_error=False):
        self.refuse_existing = refuse_existing
        self.refuse_new = refuse_new
        self.other_error = other_error

    def __call__(self, path, mode):
        if self.other_error:
            raise FileNotFoundError(path)
        if mode == "r+b" and self.refuse_existing:
            raise PermissionError(13, "Permission denied", path)
        if mode == "wb" and self.refuse_new:
            raise PermissionError(13, "Permission denied", path)
        return open(path, mode)


@pytest.mark.parametrize(
    "exists,opener,expected",
    [
        (True, Refusing(refuse_existing=True), ex.OUTPUT_LOCKED_MESSAGE),
        (False, Refusing(refuse_existing=True), None),
        (True, Refusing(refuse_new=True), ex.FOLDER_PROTECTED_MESSAGE),
        (False, Refusing(refuse_new=True), ex.FOLDER_PROTECTED_MESSAGE),
        (True, Refusing(refuse_existing=True, refuse_new=True), ex.OUTPUT_LOCKED_MESSAGE),
        (True, Refusing(other_error=True), None),
        (True, Refusing(), None),
    ],
)
def test_output_write_problem(tmp_path, exists, opener, expected):
    output = tmp_path / "clip.mp4"
    if exists:
        output.write_bytes(b"old")
    assert ex.output_write_problem(str(output), opener=opener, pid=4242) == expected
    assert not (tmp_path / ".reelvane-write-test-4242").exists()
    if exists:
        assert output.read_bytes() == b"old"


def test_output_write_problem_ignores_a_missing_folder(tmp_path):
    assert ex.output_write_problem(str(tmp_path / "nope" / "clip.mp4")) is None


def test_runtime_ffmpeg_goes_first_on_path_once(tmp_path):
    python = tmp_path / "runtime" / "python" / "python3"
    python.parent.mkdir(parents=True)
    python.write_text("")
    env = {"PATH": "/usr/bin"}
    ex.prefer_runtime_ffmpeg(str(python), env)
    assert env["PATH"] == "/usr/bin"  # no ffmpeg folder yet
    (tmp_path / "runtime" / "ffmpeg").mkdir()
    ex.prefer_runtime_ffmpeg(str(python), env)
    ex.prefer_runtime_ffmpeg(str(python), env)
    assert env["PATH"] == str(tmp_path / "runtime" / "ffmpeg") + os.pathsep + "/usr/bin"


def test_malformed_command_line_is_a_usage_error(capsys):
    with pytest.raises(SystemExit) as stop:
        ex.parse_args(["only-one"])
    assert stop.value.code == 2
    assert "usage" in capsys.readouterr().err


# A stand-in for ffprobe and ffmpeg on PATH: ffprobe answers a length of 2 s unless it is the child to hold; the
# child to hold notes that it runs and then waits to be ended.
STAND_IN_CHILD = """#!{python}
import os, sys, time
name = os.path.basename(sys.argv[0])
if name == {held!r}:
    open({marker!r}, "w").close()
    while True:
        time.sleep(60)
print("2.0")
"""


def wait_for_path(path, process, limit=120.0):
    """Waits until `path` exists; fails at once when `process` ended first."""
    deadline = time.monotonic() + limit
    while not os.path.exists(path):
        assert process.poll() is None, "the worker ended before its child started"
        assert time.monotonic() < deadline, "the child never started"
        time.sleep(0.02)


@pytest.mark.parametrize("held", ["ffprobe", "ffmpeg"])
def test_a_stop_request_cleans_up_and_ends_the_worker_by_that_signal(tmp_path, held):
    bin_dir, scratch, out = tmp_path / "bin", tmp_path / "scratch", tmp_path / "out"
    for folder in (bin_dir, scratch, out):
        folder.mkdir()
    marker = str(tmp_path / "child-runs")
    for name in ("ffprobe", "ffmpeg"):
        program = bin_dir / name
        program.write_text(STAND_IN_CHILD.format(python=sys.executable, held=held, marker=marker))
        program.chmod(0o755)
    captions = tmp_path / "captions.json"
    captions.write_text(json.dumps({"words": [], "style_preset": "none", "max_words": 3}))
    output = out / "clip.mp4"
    output.write_bytes(b"earlier export")
    worker = subprocess.Popen(
        [
            sys.executable,
            os.path.join(SCRIPTS_DIR, "export_clip_with_captions.py"),
            str(tmp_path / "preview.mp4"),
            str(captions),
            str(output),
        ],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
        env=dict(os.environ, PATH=str(bin_dir) + os.pathsep + os.environ.get("PATH", ""), TMPDIR=str(scratch)),
    )
    try:
        wait_for_path(marker, worker)
        # The run's layers folder lies in the temporary folder it was given, named unlike the application's own
        # export scratch folders that the start-up sweep recognises.
        layers = os.listdir(scratch)
        assert len(layers) == 1 and layers[0].startswith(ex.LAYERS_FOLDER_PREFIX), layers
        assert not layers[0].startswith("reelvane-export-"), layers
        if held == "ffmpeg":
            # The final encode writes to a partial file beside the output.
            assert any(work_files.is_partial_name(name, "clip.mp4", "export_output") for name in os.listdir(out))
        worker.send_signal(signal.SIGTERM)
        stdout, stderr = worker.communicate(timeout=120)
    finally:
        if worker.poll() is None:
            os.killpg(worker.pid, signal.SIGKILL)
            worker.wait()
    assert worker.returncode == -signal.SIGTERM, stderr
    # Its standard error holds the progress lines only: none of them can pass for an error of its own.
    lines = stderr.decode("utf-8").splitlines()
    assert lines and all(json.loads(line)["status"] == "stage" for line in lines), lines
    assert stdout == b""
    assert sorted(os.listdir(out)) == ["clip.mp4"]
    assert output.read_bytes() == b"earlier export"
    assert os.listdir(scratch) == []
    with pytest.raises(ProcessLookupError):  # the held child went with the worker
        os.killpg(worker.pid, 0)


@pytest.mark.parametrize("cores,threads", [(1, 1), (2, 2), (4, 4), (8, 8), (12, 8), (64, 8)])
def test_the_composite_encoder_runs_a_thread_a_usable_core_and_at_most_eight(cores, threads):
    assert ex.encoder_threads(cores) == threads


def test_the_composite_bounds_the_preview_decoders_threads_and_the_encoders():
    inputs, chain = ex.build_composite_graph("o.mov", "h.png", ex.trim_input("/p.mp4", 2, 5), None)
    command = ex.composite_command(inputs, chain, 5.0, "/out/.part.mp4", 16)
    # "-threads" before the preview's "-i" is that input's decoder option; none reaches the overlay's or the
    # headline's input, whose decoders keep their own.
    assert command[:4] == ["ffmpeg", "-y", "-threads", "2"]
    assert command[4 : 4 + len(inputs)] == inputs
    assert command.count("-threads") == 2
    encoder = command.index("libx264")
    assert command[command.index("-threads", encoder) + 1] == "8"
    assert command.index("-threads", encoder) < command.index("/out/.part.mp4")
