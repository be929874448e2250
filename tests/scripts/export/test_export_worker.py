"""Real exports through the worker's command line with real ffmpeg: a 2-second 1080x1920 preview over a flat
colour, trimmed to 1 second, with karaoke captions from the real overlay renderer and a boxed headline; the same
export with the style "none"; a failing and a stopped export that both keep the earlier output."""

import importlib.util
import json
import os
import signal
import subprocess
import sys
import time

import numpy
import pytest
from media_kit import make_test_video, probe
from PIL import Image

# The caption tests' set-up, loaded by path: the scripts folder on the import path has a captions.py of its own.
_CAPTION_SETUP = importlib.util.spec_from_file_location(
    "caption_tests_setup", os.path.join(os.path.dirname(__file__), "..", "captions", "conftest.py")
)
_caption_setup = importlib.util.module_from_spec(_CAPTION_SETUP)
_CAPTION_SETUP.loader.exec_module(_caption_setup)
BINARY_DIR, _assemble_scripts = _caption_setup.BINARY_DIR, _caption_setup._assemble_scripts

WORDS = [
    {"word": "Hello", "start": 0.6, "end": 0.9},
    {"word": "there", "start": 0.95, "end": 1.3},
    {"word": "outside", "start": 1.9, "end": 2.0},
]
SPOKEN_S = 0.6  # inside "there" on the trimmed time line (start offset 0.5)
HEADLINE = {
    "enabled": True,
    "text": "Watch this",
    "style": "boxed",
    "position": "top",
    "font_size": 72,
    "text_color": "#FFFFFF",
    "accent_color": "#FF0000",
}
BACKGROUND = (32, 64, 96)
CAPTION_BAND = (0, 1100, 1080, 1700)  # where the karaoke captions sit on the canvas


@pytest.fixture(scope="module")
def preview(tmp_path_factory):
    return make_test_video(
        tmp_path_factory.mktemp("preview") / "preview.mp4",
        2,
        size="1080x1920",
        rate=30,
        picture="color=c=0x204060",
        sample_rate=44100,
    )


@pytest.fixture(scope="module")
def worker_scripts(tmp_path_factory):
    return _assemble_scripts(str(tmp_path_factory.mktemp("scripts") / "scripts"))


def lossless_pattern(path, seconds):
    """A silent 1080x1920 test pattern at 30 frames a second, every frame kept as drawn."""
    return make_test_video(path, seconds, size="1080x1920", rate=30, tone=None, preset=None, lossless=True)


def composite_frames(inputs, chain, length, out):
    """The 4:2:0 frames of the filter graph `chain` over `inputs` (ffmpeg's arguments), `length` of them (ffmpeg's
    arguments too), as raw bytes; written to `out` on the way."""
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", *inputs, "-filter_complex", chain, "-map", "[v]", *length]
        + ["-pix_fmt", "yuv420p", "-f", "rawvideo", str(out)],
        check=True,
        stdin=subprocess.DEVNULL,
        capture_output=True,
    )
    with open(out, "rb") as frames:
        return frames.read()


def runtime_python():
    python = os.path.join(BINARY_DIR, "runtime", "python", "bin", "python3")
    for part in ("python/bin/python3", "node/bin/node", "chrome/chrome-headless-shell"):
        assert os.path.exists(os.path.join(BINARY_DIR, "runtime", part)), "runtime incomplete: " + part
    return python


def export_command(python, scripts, preview, folder, style, output, headline=HEADLINE):
    captions = os.path.join(folder, "captions.json")
    with open(captions, "w", encoding="utf-8") as handle:
        json.dump({"words": WORDS, "style_preset": style, "max_words": 3}, handle)
    command = [
        python,
        os.path.join(scripts, "export_clip_with_captions.py"),
        preview,
        captions,
        output,
        "--start-offset",
        "0.5",
        "--end-offset",
        "0.5",
        "--max-resolution",
        "0",
    ]
    if headline is not None:
        path = os.path.join(folder, "headline.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(headline, handle)
        command += ["--headline-json", path]
    return command


def run_export(command):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)
    stages = [json.loads(line) for line in done.stderr.splitlines() if line.startswith("{")]
    return done, stages


def frame(path, seconds, folder):
    png = os.path.join(folder, "frame-%.2f.png" % seconds)
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-ss", "%.2f" % seconds, "-i", path, "-frames:v", "1", png],
        check=True,
        stdin=subprocess.DEVNULL,
        capture_output=True,
    )
    return Image.open(png).convert("RGB")


def off_background(image, box):
    """How many pixels of the box differ clearly from the flat background."""
    region = image.crop(box)
    return sum(1 for pixel in region.getdata() if max(abs(a - b) for a, b in zip(pixel, BACKGROUND)) > 40)


def assert_finished_clip(path, length):
    info = probe(path)
    streams = {s["codec_type"]: s for s in info["streams"]}
    assert (streams["video"]["codec_name"], streams["video"]["width"], streams["video"]["height"]) == (
        "h264",
        1080,
        1920,
    )
    assert streams["audio"]["codec_name"] == "aac"
    assert abs(float(info["format"]["duration"]) - length) < 0.1


def assert_headline_box(image):
    reds = [image.getpixel((x, 175)) for x in range(200, 880, 40)]
    assert any(r > 180 and g < 60 and b < 60 for r, g, b in reds), reds


def assert_no_leftovers(folder, name):
    assert [f for f in os.listdir(folder) if f.startswith("." + name) or f.startswith(".reelvane-write-test")] == []


def test_export_without_captions_replaces_the_earlier_file(preview, worker_scripts, tmp_path):
    output = tmp_path / "out" / "clip 1.mp4"
    output.parent.mkdir()
    output.write_bytes(b"earlier export")
    done, stages = run_export(
        export_command(sys.executable, worker_scripts, preview, str(tmp_path), "none", str(output))
    )
    assert done.returncode == 0, done.stderr
    assert [s["stage"] for s in stages] == ["trimming", "rendering_captions", "compositing"]
    assert stages[1]["duration_s"] == 1.0
    assert json.loads(done.stdout.splitlines()[-1]) == {"status": "exported", "output": str(output)}
    assert_finished_clip(str(output), 1.0)
    image = frame(str(output), SPOKEN_S, str(tmp_path))
    assert off_background(image, CAPTION_BAND) == 0
    assert_headline_box(image)
    assert_no_leftovers(str(output.parent), output.name)


@pytest.mark.parametrize(
    "umask, earlier_mode, mode",
    [
        (0o022, None, 0o644),  # a new file gets what a plain create gets: 0666 less the umask
        (0o002, None, 0o664),
        (0o077, None, 0o600),
        (0o022, 0o640, 0o640),  # a replaced file keeps its mode, wider or narrower than the umask's
        (0o077, 0o664, 0o664),
    ],
)
def test_the_exported_file_gets_the_mode_of_a_plain_create_or_of_the_file_it_replaces(
    preview, worker_scripts, tmp_path, umask, earlier_mode, mode
):
    output = tmp_path / "clip.mp4"
    if earlier_mode is not None:
        output.write_bytes(b"earlier export")
        os.chmod(output, earlier_mode)
    command = export_command(sys.executable, worker_scripts, preview, str(tmp_path), "none", str(output), headline=None)
    done = subprocess.run(
        command,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=900,
        preexec_fn=lambda: os.umask(umask),
    )
    assert done.returncode == 0, done.stderr
    assert os.stat(output).st_mode & 0o7777 == mode


def test_real_export_with_karaoke_captions_and_a_boxed_headline(preview, worker_scripts, tmp_path):
    output = str(tmp_path / "clip.mp4")
    done, stages = run_export(
        export_command(runtime_python(), worker_scripts, preview, str(tmp_path), "karaoke", output)
    )
    assert done.returncode == 0, done.stderr[-3000:]
    assert [s["stage"] for s in stages if s.get("status") == "stage"] == [
        "trimming",
        "rendering_captions",
        "compositing",
    ]
    assert_finished_clip(output, 1.0)
    spoken = frame(output, SPOKEN_S, str(tmp_path))
    assert off_background(spoken, CAPTION_BAND) > 500
    assert_headline_box(spoken)


def test_failed_export_keeps_the_earlier_file_and_shows_no_command_line(worker_scripts, tmp_path):
    broken = tmp_path / "broken.mp4"
    broken.write_bytes(b"not a video at all")
    output = tmp_path / "clip.mp4"
    output.write_bytes(b"earlier export")
    done, stages = run_export(
        export_command(sys.executable, worker_scripts, str(broken), str(tmp_path), "none", str(output))
    )
    assert done.returncode == 1
    assert output.read_bytes() == b"earlier export"
    assert_no_leftovers(str(tmp_path), output.name)
    shown = [line for line in done.stderr.splitlines() if not line.startswith("[log] ")]
    logged = [line for line in done.stderr.splitlines() if line.startswith("[log] ")]
    assert any("could not measure" in line or "command failed: ffmpeg" in line for line in shown), shown
    assert not any("-filter_complex" in line or "-map" in line for line in shown)
    assert any("Traceback" in line for line in logged)


def test_stopped_export_leaves_no_process_and_keeps_the_earlier_file(preview, worker_scripts, tmp_path):
    output = tmp_path / "clip.mp4"
    output.write_bytes(b"earlier export")
    scratch = tmp_path / "scratch"  # a killed worker cannot remove its scratch folder: keep it in tmp_path
    scratch.mkdir()
    worker = subprocess.Popen(
        export_command(runtime_python(), worker_scripts, preview, str(tmp_path), "karaoke", str(output)),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
        env=dict(os.environ, TMPDIR=str(scratch)),
    )
    try:
        for line in worker.stderr:
            if '"rendering_captions"' in line:
                break
        else:
            pytest.fail("the worker ended before rendering captions")
        os.killpg(worker.pid, signal.SIGKILL)
        worker.wait(timeout=30)
    finally:
        worker.stderr.close()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            os.killpg(worker.pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.05)
    else:
        pytest.fail("processes of the stopped export are still running")
    assert output.read_bytes() == b"earlier export"
    assert_no_leftovers(str(tmp_path), output.name)


def grey_levels(path, folder):
    """The mean luma of every frame of `path`, in order."""
    raw = os.path.join(folder, "frames.gray")
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", raw],
        check=True,
        stdin=subprocess.DEVNULL,
        capture_output=True,
    )
    data = open(raw, "rb").read()
    size = 64 * 64
    return [sum(data[i : i + size]) / size for i in range(0, len(data), size)]


def test_the_cut_starts_and_ends_on_the_right_frames(worker_scripts, tmp_path):
    # Every frame of the preview has a grey level of its own (10 frames per second): 0.5 s in is frame 5.
    preview = make_test_video(
        tmp_path / "counter.mp4",
        2,
        size="64x64",
        picture="nullsrc",
        picture_filter="geq=lum='20+10*N':cb=128:cr=128",
        sample_rate=48000,
        gop=20,
        preset=None,
        lossless=True,
    )
    output = str(tmp_path / "cut.mp4")
    done, _ = run_export(
        export_command(sys.executable, worker_scripts, preview, str(tmp_path), "none", output, headline=None)
    )
    assert done.returncode == 0, done.stderr
    levels = grey_levels(output, str(tmp_path))
    source = grey_levels(preview, str(tmp_path))
    assert len(levels) == 10 and len(source) == 20
    assert [round(level) for level in levels] == [round(level) for level in source[5:15]]


def test_the_overlay_frames_become_video_as_the_renderers_own_encode_made_them(worker_scripts, tmp_path):
    """Caption colours and outlined, anti-aliased words at odd places over a moving picture: the PNG frames through
    the composite's one 8-bit 4:2:0 conversion against the same frame through the renderer's former ProRes 4444
    encode (its 10-bit 4:4:4 conversion and codec) give every sample of the finished 4:2:0 picture within 2 levels."""
    sys.path.insert(0, worker_scripts)
    import export_clip_with_captions as ex
    from caption_render_supervision import OVERLAY_TO_VIDEO_FILTER
    from PIL import ImageDraw, ImageFont

    overlay = str(tmp_path / "caption.png")
    picture = Image.new("RGBA", (256, 128), (0, 0, 0, 0))
    for i, colour in enumerate(
        [
            (255, 217, 0, 255),
            (255, 255, 255, 255),
            (0, 0, 0, 255),
            (16, 185, 129, 160),
            (124, 58, 237, 90),
            (255, 64, 64, 255),
        ]
    ):
        picture.paste(colour, (16 * i + 1, 7, 16 * i + 16, 56))
    draw = ImageDraw.Draw(picture)
    font = ImageFont.truetype(ex.DEJAVU_BOLD_PATH, 31)
    draw.text((101, 3), "Hey", font=font, fill=(255, 217, 0, 255), stroke_width=3, stroke_fill=(0, 0, 0, 255))
    draw.text((7, 67), "words", font=font, fill=(255, 255, 255, 255), stroke_width=2, stroke_fill=(124, 58, 237, 200))
    draw.text((131, 75), "glow", font=font, fill=(16, 185, 129, 170))
    picture.save(overlay)
    prores = str(tmp_path / "prores.mov")
    subprocess.run(
        [
            "ffmpeg",
            "-v",
            "error",
            "-y",
            "-i",
            overlay,
            "-c:v",
            "prores_ks",
            "-profile:v",
            "4444",
            "-vendor",
            "apl0",
            "-vf",
            OVERLAY_TO_VIDEO_FILTER.rpartition(",format=")[0],
            "-pix_fmt",
            "yuva444p10le",
            prores,
        ],
        check=True,
        stdin=subprocess.DEVNULL,
        capture_output=True,
    )
    composites = []
    for source, prepare in ((overlay, ex.OVERLAY_TO_420_FILTER), (prores, "null")):
        out = str(tmp_path / ("over-%d.yuv" % len(composites)))
        subprocess.run(
            [
                "ffmpeg",
                "-v",
                "error",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=s=256x128:r=30:d=0.04",
                "-i",
                source,
                "-filter_complex",
                "[0:v]format=yuv420p[p];[1:v]{}[c];" "[p][c]overlay=0:0,format=yuv420p".format(prepare),
                "-frames:v",
                "1",
                "-f",
                "rawvideo",
                out,
            ],
            check=True,
            stdin=subprocess.DEVNULL,
            capture_output=True,
        )
        composites.append(numpy.frombuffer(open(out, "rb").read(), dtype=numpy.uint8).astype(int))
    png, former = composites
    assert len(png) == len(former) == 256 * 128 * 3 // 2
    assert numpy.abs(png - former).max() <= 2


def test_a_caption_band_lands_on_the_pixels_the_whole_frame_overlay_covered(worker_scripts, tmp_path):
    """The composite of a band of the overlay laid at its top gives the pixels of the whole-frame overlay laid at the
    top edge, half-transparent colours included. Captions keep clear of a band's edges (its margins hold outlines,
    glows and motion), so the rows there are transparent, as here."""
    sys.path.insert(0, worker_scripts)
    import export_clip_with_captions as ex

    whole = Image.new("RGBA", (1080, 1920), (0, 0, 0, 0))
    for i, colour in enumerate([(255, 217, 0, 255), (255, 255, 255, 255), (16, 185, 129, 160), (124, 58, 237, 90)]):
        whole.paste(colour, (100 + 200 * i, 911 + 250 * i, 260 + 200 * i, 1150 + 250 * i))
    top, height = 902, 1018
    whole.save(str(tmp_path / "whole.png"))
    whole.crop((0, top, 1080, top + height)).save(str(tmp_path / "band.png"))
    picture = lossless_pattern(tmp_path / "picture.mp4", 0.1)
    composites = []
    for overlay, at in (("whole.png", 0), ("band.png", top)):
        inputs, chain = ex.build_composite_graph(str(tmp_path / overlay), None, ["-i", picture], None, at)
        composites.append(composite_frames(inputs, chain, ["-frames:v", "1"], tmp_path / (overlay + ".yuv")))
    assert len(composites[0]) == 1080 * 1920 * 3 // 2
    whole_frame, band = (numpy.frombuffer(c, dtype=numpy.uint8).astype(int) for c in composites)
    luma = 1080 * 1920
    assert numpy.array_equal(whole_frame[:luma], band[:luma])
    # The colour planes are subsampled from the overlay's own rows: rounding there moves a level at most.
    assert numpy.abs(whole_frame[luma:] - band[luma:]).max() <= 1


def test_the_headline_read_once_covers_every_frame_as_the_looped_picture_did(worker_scripts, tmp_path):
    """The headline is one still picture read once; every frame of the composite is the same as with the picture
    repeated for every frame of the clip."""
    sys.path.insert(0, worker_scripts)
    import export_clip_with_captions as ex

    headline = str(tmp_path / "headline.png")
    assert ex.render_headline_overlay(HEADLINE, headline)
    picture = lossless_pattern(tmp_path / "picture.mp4", 1)
    inputs, chain = ex.build_composite_graph(None, headline, ["-i", picture], None)
    looped = ["-i", picture, "-loop", "1", "-framerate", "30", "-i", headline]
    composites = []
    for name, given in (("once", inputs), ("looped", looped)):
        composites.append(composite_frames(given, chain, ["-t", "1.0"], tmp_path / (name + ".yuv")))
    assert len(composites[0]) == 30 * 1080 * 1920 * 3 // 2
    assert composites[0] == composites[1]


@pytest.mark.parametrize(
    "options, renderer_tail",
    [
        (["--render-workers", "7", "--no-browser-gpu"], ["--workers", "2", "--no-browser-gpu"]),  # 60 frames: 2
        (["--render-workers", "1"], ["--workers", "1"]),
        ([], []),  # the renderer picks
    ],
)
def test_the_applications_browser_count_and_gpu_finding_reach_the_overlay_renderer(
    preview, worker_scripts, tmp_path, monkeypatch, options, renderer_tail
):
    runtime = _caption_setup.FakeRuntime(tmp_path / "runtime")
    runtime.set_plan(monkeypatch, "ok")
    output = str(tmp_path / "clip.mp4")
    command = export_command(runtime.python, worker_scripts, preview, str(tmp_path), "karaoke", output)
    command[command.index("--start-offset") + 1] = "0"
    command[command.index("--end-offset") + 1] = "0"
    done, stages = run_export(command + options)
    assert done.returncode == 0, done.stderr[-3000:]
    assert [s["stage"] for s in stages if s.get("status") == "stage"] == [
        "trimming",
        "rendering_captions",
        "compositing",
    ]
    [run] = runtime.runs()
    assert run["args"][run["args"].index("--output") + 2 :] == renderer_tail


@pytest.mark.parametrize(
    "options, version_checks",
    [
        (["--renderer-checked"], 0),  # the application checked the runtime just before
        ([], 1),
    ],
)
def test_a_renderer_the_application_has_checked_is_not_asked_for_its_version_again(
    preview, worker_scripts, tmp_path, monkeypatch, options, version_checks
):
    runtime = _caption_setup.FakeRuntime(tmp_path / "runtime")
    runtime.set_plan(monkeypatch, "ok")
    checks = tmp_path / "version-checks"
    node = os.path.join(runtime.root, "node", "bin", "node")
    with open(node, encoding="utf-8") as handle:
        run_line = handle.read().splitlines()[1]
    with open(node, "w", encoding="utf-8") as handle:
        handle.write('#!/bin/sh\nif [ "$2" = "--version" ]; then echo asked >> %s; fi\n%s\n' % (checks, run_line))
    output = str(tmp_path / "clip.mp4")
    command = export_command(runtime.python, worker_scripts, preview, str(tmp_path), "karaoke", output)
    done, _ = run_export(command + ["--render-workers", "2", "--no-browser-gpu"] + options)
    assert done.returncode == 0, done.stderr[-3000:]
    assert len(runtime.runs()) == 1
    asked = checks.read_text().split() if checks.exists() else []
    assert len(asked) == version_checks
