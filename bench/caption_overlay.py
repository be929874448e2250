"""Caption overlay render time: a 30-second, 1080x1920, 30 fps karaoke caption track drawn by the overlay worker
(the caption page captured by the HTML-to-video renderer through the build's runtime folder) beside the same
words burnt by ffmpeg's subtitles filter (libass) into a transparent ProRes 4444 video of the same length.
Both run in this one invocation; the figures are wall-clock seconds, their ratio and the overlay's real-time
factor (render seconds per second of overlay).

    /usr/bin/python3 bench/caption_overlay.py [build folder, default build] [seconds, default 30] [fps, default 30]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import bench_args

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = (
    "so here is the thing nobody tells you about short clips the first second decides everything "
    "if the captions are late people scroll away and you never get them back"
).split()


def caption_words(seconds):
    """Speech-like timing: 0.32 s per word with a 0.45 s pause after every seventh word."""
    words, t, i = [], 0.4, 0
    while t + 0.3 < seconds - 0.2:
        words.append({"word": WORDS[i % len(WORDS)], "start": round(t, 3), "end": round(t + 0.28, 3)})
        t += 0.32 + (0.45 if i % 7 == 6 else 0.0)
        i += 1
    return words


def ass_time(seconds):
    cs = int(round(seconds * 100))
    return "%d:%02d:%02d.%02d" % (cs // 360000, cs // 6000 % 60, cs // 100 % 60, cs % 100)


def write_ass(words, path):
    """The same phrases (3 words) with the spoken word in yellow, bottom-centred, outlined like karaoke."""
    lines = [
        "[Script Info]",
        "ScriptType: v4.00+",
        "PlayResX: 1080",
        "PlayResY: 1920",
        "",
        "[V4+ Styles]",
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
        "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
        "Alignment, MarginL, MarginR, MarginV, Encoding",
        "Style: Cap,DejaVu Sans,92,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,-1,0,0,0,100,100,2,0,1,5,0,"
        "2,60,60,280,1",
        "",
        "[Events]",
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
    ]
    phrases = [words[i : i + 3] for i in range(0, len(words), 3)]
    for phrase in phrases:
        for k, word in enumerate(phrase):
            end = phrase[k + 1]["start"] if k + 1 < len(phrase) else word["end"] + 0.35
            text = " ".join(
                ("{\\c&H00D9FF&}%s{\\c&HFFFFFF&}" % w["word"].upper()) if j == k else w["word"].upper()
                for j, w in enumerate(phrase)
            )
            lines.append("Dialogue: 0,%s,%s,Cap,,0,0,0,,%s" % (ass_time(word["start"]), ass_time(end), text))
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")


def copy_scripts_with_caption_templates(build, scratch):
    """The scripts tree as the application lays it out: the sources plus the build's caption page templates."""
    scripts = os.path.join(scratch, "scripts")
    shutil.copytree(os.path.join(ROOT, "scripts"), scripts, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(
        os.path.join(build, "generated", "caption-assets", "hyperframes-captions-templates"),
        os.path.join(scripts, "hyperframes-captions-templates"),
        dirs_exist_ok=True,
    )
    return scripts


def main():
    parser = bench_args.parser(__doc__)
    bench_args.add_build(parser)
    bench_args.add_number(parser, "seconds", float, 30.0, "caption seconds")
    bench_args.add_number(parser, "fps", int, 30, "frames a second")
    args = parser.parse_args()
    build, seconds, fps = args.build, args.seconds, args.fps
    scratch = tempfile.mkdtemp(prefix="reelvane-caption-bench-")
    try:
        scripts = copy_scripts_with_caption_templates(build, scratch)
        words = caption_words(seconds)
        words_file = os.path.join(scratch, "words.json")
        with open(words_file, "w") as handle:
            json.dump({"words": words}, handle)

        started = time.monotonic()
        done = subprocess.run(
            [
                os.path.join(build, "runtime", "python", "bin", "python3"),
                os.path.join(scripts, "hyperframes_captions.py"),
                words_file,
                os.path.join(scratch, "overlay.mov"),
                "--clip-end",
                str(seconds),
                "--fps",
                str(fps),
            ],
            stdin=subprocess.DEVNULL,
            capture_output=True,
        )
        overlay_seconds = time.monotonic() - started
        if done.returncode != 0:
            sys.exit("overlay render failed:\n" + done.stderr.decode("utf-8", "replace")[-3000:])

        ass = os.path.join(scratch, "captions.ass")
        write_ass(words, ass)
        started = time.monotonic()
        subprocess.run(
            [
                "ffmpeg",
                "-v",
                "error",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "color=c=black@0.0:s=1080x1920:r=%d:d=%s,format=yuva444p10le" % (fps, seconds),
                "-vf",
                "subtitles=filename=%s:alpha=1" % ass,
                "-c:v",
                "prores_ks",
                "-profile:v",
                "4444",
                os.path.join(scratch, "libass.mov"),
            ],
            check=True,
            stdin=subprocess.DEVNULL,
        )
        libass_seconds = time.monotonic() - started

        print(
            "caption overlay bench: %d words, %.0f s at %d fps, 1080x1920, %d cores"
            % (len(words), seconds, fps, os.cpu_count())
        )
        print(
            "  overlay worker (HTML page + renderer): %8.1f s   real-time factor %.2f"
            % (overlay_seconds, overlay_seconds / seconds)
        )
        print(
            "  ffmpeg subtitles filter (libass):      %8.1f s   real-time factor %.2f"
            % (libass_seconds, libass_seconds / seconds)
        )
        print("  ratio overlay / libass: %.1fx" % (overlay_seconds / libass_seconds))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
