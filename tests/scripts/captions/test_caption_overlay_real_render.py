"""Real overlay renders through the build's runtime folder (Node 22, the renderer, Debian's headless browser):
a 3-second, two-phrase karaoke track at 5 frames per second becomes a MOV of RGBA frames whose frames
show caption pixels while a word is spoken and nothing at all in the pause between the phrases; the caption band
render draws the same captions as the whole frame does."""

import json
import os
import subprocess

import numpy
from PIL import Image

from .conftest import BINARY_DIR, status_lines

# Phrase 1 shows from 0.3 s, ends at min(1.2 + 0.35, 2.2 - 0.12) = 1.55 s and is hidden at 1.70 s;
# phrase 2 shows from 2.2 s.
WORDS = [
    {"word": "Hello", "start": 0.3, "end": 0.6},
    {"word": "there", "start": 0.65, "end": 0.9},
    {"word": "friends", "start": 0.95, "end": 1.2},
    {"word": "second", "start": 2.2, "end": 2.5},
    {"word": "phrase", "start": 2.55, "end": 2.9},
]
SPOKEN_SECONDS = [0.8, 2.6]
GAP_SECONDS = [1.8, 2.0]


def alpha_extrema(mov, seconds, folder):
    frame = os.path.join(folder, "frame-%.2f.png" % seconds)
    subprocess.run(
        [
            "ffmpeg",
            "-v",
            "error",
            "-y",
            "-ss",
            "%.2f" % seconds,
            "-i",
            mov,
            "-frames:v",
            "1",
            "-pix_fmt",
            "rgba",
            frame,
        ],
        check=True,
        stdin=subprocess.DEVNULL,
    )
    with Image.open(frame) as image:
        assert image.size == (1080, 1920)
        return image.getchannel("A").getextrema()


def render_overlay(scripts_dir, folder, words, output, *options):
    python = os.path.join(BINARY_DIR, "runtime", "python", "bin", "python3")
    for part in ("node/bin/node", "hyperframes/node_modules/hyperframes/dist/cli.js", "chrome/chrome-headless-shell"):
        assert os.path.exists(os.path.join(BINARY_DIR, "runtime", part)), part
    words_file = os.path.join(folder, "words.json")
    with open(words_file, "w", encoding="utf-8") as handle:
        json.dump(words, handle)
    done = subprocess.run(
        [python, os.path.join(scripts_dir, "hyperframes_captions.py"), words_file, output, *options],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=600,
    )
    statuses, _ = status_lines(done.stderr.decode("utf-8", "replace"))
    assert done.returncode == 0, done.stderr.decode("utf-8", "replace")[-3000:]
    assert statuses[-1]["status"] == "render_complete"
    return statuses


def test_real_overlay_has_captions_while_spoken_and_transparency_in_the_gap(scripts_dir, tmp_path):
    output = str(tmp_path / "overlay.mov")
    render_overlay(scripts_dir, str(tmp_path), WORDS, output, "--clip-end", "3", "--fps", "5")
    probe = json.loads(
        subprocess.run(
            [
                "ffprobe",
                "-v",
                "error",
                "-select_streams",
                "v:0",
                "-show_entries",
                "stream=codec_name,pix_fmt,width,height:format=duration",
                "-of",
                "json",
                output,
            ],
            check=True,
            capture_output=True,
        ).stdout
    )
    stream = probe["streams"][0]
    assert (stream["codec_name"], stream["width"], stream["height"], stream["pix_fmt"]) == ("png", 1080, 1920, "rgba")
    assert abs(float(probe["format"]["duration"]) - 3.0) < 0.05
    for seconds in SPOKEN_SECONDS:
        assert alpha_extrema(output, seconds, str(tmp_path)) == (0, 255), seconds
    for seconds in GAP_SECONDS:
        assert alpha_extrema(output, seconds, str(tmp_path)) == (0, 0), seconds


def rgba_frames(mov, folder):
    os.makedirs(folder)
    subprocess.run(
        ["ffmpeg", "-v", "error", "-i", mov, "-pix_fmt", "rgba", os.path.join(folder, "%03d.png")],
        check=True,
        stdin=subprocess.DEVNULL,
    )
    frames = []
    for name in sorted(os.listdir(folder)):
        with Image.open(os.path.join(folder, name)) as image:
            frames.append(numpy.asarray(image.convert("RGBA")).astype(int))
    return frames


def test_the_caption_band_holds_every_caption_pixel_of_the_whole_frame(scripts_dir, tmp_path):
    # The style that moves most (entry from 70 px below with a tilt, words scaled to 1.35 and turned, heavy
    # outlines), with phrases long enough to wrap onto two lines.
    words = [
        {"word": word, "start": round(0.2 + 0.3 * i, 2), "end": round(0.45 + 0.3 * i, 2)}
        for i, word in enumerate("so here is the thing nobody tells you".split())
    ]
    options = ["--clip-end", "2.6", "--fps", "5", "--style", "grallo"]
    full, band = str(tmp_path / "full.mov"), str(tmp_path / "band.mov")
    render_overlay(scripts_dir, str(tmp_path), words, full, *options)
    statuses = render_overlay(scripts_dir, str(tmp_path), words, band, *options, "--caption-band")
    top, height = next((s["top"], s["height"]) for s in statuses if s["status"] == "caption_band")
    assert 0 < top and top + height <= 1920
    whole, cropped = rgba_frames(full, str(tmp_path / "full")), rgba_frames(band, str(tmp_path / "band"))
    assert len(whole) == len(cropped) == 13
    inked = 0
    for frame, part in zip(whole, cropped):
        assert part.shape == (height, 1080, 4)
        assert frame[:top, :, 3].max(initial=0) == 0 and frame[top + height :, :, 3].max(initial=0) == 0
        inked += frame[:, :, 3].max() > 0
        # The same pixels, but for the browser's own rounding at the edges of scaled words (it differs as much
        # between two whole-frame renders split over a different number of browsers).
        differing = (numpy.abs(frame[top : top + height] - part).max(axis=2) > 2).sum()
        assert differing <= part.shape[0] * part.shape[1] // 200
    assert inked >= 10
