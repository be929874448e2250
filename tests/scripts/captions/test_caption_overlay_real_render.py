"""One real overlay render through the build's runtime folder (Node 22, the renderer, Debian's headless browser):
a 3-second, two-phrase karaoke track at 5 frames per second becomes a MOV of RGBA frames whose frames
show caption pixels while a word is spoken and nothing at all in the pause between the phrases."""

import json
import os
import subprocess

from PIL import Image

from .conftest import BINARY_DIR, status_lines

# Phrase 1 shows from 0.3 s, ends at min(1.2 + 0.35, 2.2 - 0.12) = 1.55 s and is hidden at 1.70 s;
# phrase 2 shows from 2.2 s.
WORDS = [{"word": "Hello", "start": 0.3, "end": 0.6}, {"word": "there", "start": 0.65, "end": 0.9},
         {"word": "friends", "start": 0.95, "end": 1.2}, {"word": "second", "start": 2.2, "end": 2.5},
         {"word": "phrase", "start": 2.55, "end": 2.9}]
SPOKEN_SECONDS = [0.8, 2.6]
GAP_SECONDS = [1.8, 2.0]


def alpha_extrema(mov, seconds, folder):
    frame = os.path.join(folder, "frame-%.2f.png" % seconds)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", "%.2f" % seconds, "-i", mov, "-frames:v", "1",
                    "-pix_fmt", "rgba", frame], check=True, stdin=subprocess.DEVNULL)
    with Image.open(frame) as image:
        assert image.size == (1080, 1920)
        return image.getchannel("A").getextrema()


def test_real_overlay_has_captions_while_spoken_and_transparency_in_the_gap(scripts_dir, tmp_path):
    python = os.path.join(BINARY_DIR, "runtime", "python", "bin", "python3")
    for part in ("node/bin/node", "hyperframes/node_modules/hyperframes/dist/cli.js", "chrome/chrome-headless-shell"):
        assert os.path.exists(os.path.join(BINARY_DIR, "runtime", part)), part
    words = tmp_path / "words.json"
    words.write_text(json.dumps(WORDS))
    output = str(tmp_path / "overlay.mov")
    done = subprocess.run([python, os.path.join(scripts_dir, "hyperframes_captions.py"), str(words), output,
                           "--clip-end", "3", "--fps", "5"], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=600)
    statuses, _ = status_lines(done.stderr.decode("utf-8", "replace"))
    assert done.returncode == 0, done.stderr.decode("utf-8", "replace")[-3000:]
    assert statuses[-1]["status"] == "render_complete"
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,pix_fmt,width,height:format=duration", "-of", "json", output],
        check=True, capture_output=True).stdout)
    stream = probe["streams"][0]
    assert (stream["codec_name"], stream["width"], stream["height"], stream["pix_fmt"]) == ("png", 1080, 1920, "rgba")
    assert abs(float(probe["format"]["duration"]) - 3.0) < 0.05
    for seconds in SPOKEN_SECONDS:
        assert alpha_extrema(output, seconds, str(tmp_path)) == (0, 255), seconds
    for seconds in GAP_SECONDS:
        assert alpha_extrema(output, seconds, str(tmp_path)) == (0, 0), seconds
