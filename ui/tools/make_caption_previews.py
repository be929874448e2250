#!/usr/bin/python3
"""Makes the looping caption preview videos of the interface package (ui/public/caption-previews/<id>.mp4): each
built-in caption style and Neon Coast look drawn over a fixed sample phrase by the project's own caption renderer
(scripts/hyperframes_captions.py with the build's runtime folder and composed caption pages), laid on a dark backdrop, cut to 4:5 and scaled
to 720x900, 30 fps, 190 frames, silent H.264, the file exactly as long as its frames.

    make_caption_previews.py [--runtime BUILD/runtime] [--out ui/public/caption-previews] [ID ...]

Run it after a caption page changes and commit the files; the package serves them as they are.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

STYLE_IDS = [
    "karaoke",
    "deep-diver",
    "grallo",
    "pod-p",
    "popline",
    "seamless-bounce",
    "ruvel",
    "neon-coast",
    "neon-coast-pop",
    "neon-coast-glow",
    "neon-coast-comic",
    "neon-coast-comic-pop",
    "neon-coast-comic-glow",
]
PHRASE = "the quick brown fox jumps over the lazy dog".split()
FPS = 30
FRAMES = 190
SECONDS = FRAMES / FPS
# The clock of the track and of the file as a whole, in which each of the 30 frames a second lasts exactly 512 ticks.
TIMESCALE = 15360
WIDTH, HEIGHT = 720, 900
# The renderer draws 1080x1920; the preview keeps the lower 1080x1350 band, where the captions stand.
CROP = "crop=1080:1350:0:570"


def sample_words():
    """The phrase spread over the first 5.4 s, so the loop holds the last words for a moment."""
    step = 5.4 / len(PHRASE)
    return [
        {"word": word, "start": round(i * step, 3), "end": round((i + 1) * step, 3)} for i, word in enumerate(PHRASE)
    ]


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        tail = (result.stderr.strip().splitlines() or ["(no output)"])[-1]
        raise SystemExit("{} failed: {}".format(os.path.basename(argv[0]), tail))
    return result


def script_tree(assets, work):
    """The worker scripts with the composed caption pages beside them, as the application unpacks them."""
    tree = os.path.join(work, "scripts")
    shutil.copytree(os.path.join(REPO, "scripts"), tree, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(assets, tree, dirs_exist_ok=True)
    return tree


def make_preview(style_id, runtime, tree, out_dir, work):
    words = os.path.join(work, "words.json")
    with open(words, "w", encoding="utf-8") as handle:
        json.dump({"words": sample_words()}, handle)
    overlay = os.path.join(work, "{}.mov".format(style_id))
    python = os.path.join(runtime, "python", "bin", "python3")
    run(
        [
            python,
            os.path.join(tree, "hyperframes_captions.py"),
            words,
            overlay,
            "--style",
            style_id,
            "--clip-start",
            "0",
            "--clip-end",
            "{:.4f}".format(SECONDS),
            "--max-words",
            "3",
            "--fps",
            str(FPS),
        ],
        cwd=tree,
    )
    ffmpeg = os.path.join(runtime, "ffmpeg", "ffmpeg")
    target = os.path.join(out_dir, "{}.mp4".format(style_id))
    partial = target + ".part.mp4"
    backdrop = "gradients=s=1080x1920:r={}:c0=0x1b1530:c1=0x07070a:x0=540:y0=0:x1=540:y1=1920:d={}".format(FPS, SECONDS)
    run(
        [
            ffmpeg,
            "-nostdin",
            "-y",
            "-loglevel",
            "error",
            "-f",
            "lavfi",
            "-i",
            backdrop,
            "-i",
            overlay,
            "-filter_complex",
            "[0:v][1:v]overlay=0:0:shortest=0:eof_action=repeat,{},scale={}:{}:flags=lanczos,format=yuv420p".format(
                CROP, WIDTH, HEIGHT
            ),
            "-frames:v",
            str(FRAMES),
            "-r",
            str(FPS),
            "-an",
            "-c:v",
            "libx264",
            "-preset",
            "slow",
            "-crf",
            "28",
            # The file's own length must be exactly its frames' (190/30 s): with the container's usual millisecond
            # clock it reads 6.334 s, a whisker past the last frame, and the web view's media engine can take the end
            # of the stream, reached short of that length, for a stray one and let the preview stand on its last
            # frame for good instead of ending (so it never loops).
            "-video_track_timescale",
            str(TIMESCALE),
            "-movie_timescale",
            str(TIMESCALE),
            "-movflags",
            "+faststart",
            partial,
        ]
    )
    os.replace(partial, target)
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runtime", default=os.path.join(REPO, "build", "runtime"))
    parser.add_argument("--assets", default=os.path.join(REPO, "build", "generated", "caption-assets"))
    parser.add_argument("--out", default=os.path.join(REPO, "ui", "public", "caption-previews"))
    parser.add_argument("ids", nargs="*")
    args = parser.parse_args()
    ids = args.ids or STYLE_IDS
    unknown = [i for i in ids if i not in STYLE_IDS]
    if unknown:
        raise SystemExit("not a built-in style: {}".format(", ".join(unknown)))
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="reelvane-previews-") as work:
        tree = script_tree(args.assets, work)
        for style_id in ids:
            print(make_preview(style_id, os.path.abspath(args.runtime), tree, args.out, work), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
