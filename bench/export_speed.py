"""Export wall time: a 30-second 1080x1920 preview exported by the export worker with karaoke captions and a
boxed headline (overlay render, headline picture, one composite encode that also cuts the clip), beside the
plain ffmpeg way of the same result: the same words burnt with the subtitles filter (libass) and the same
headline picture overlaid, in one encode with the same settings. Both run in this one invocation, alternating
over several rounds (the first of the two swaps every round), so a change in the machine's load touches both; the
figures are wall-clock seconds of every round, the median and best of each, their ratios and the load average.

    /usr/bin/python3 bench/export_speed.py [build folder, default build] [seconds, default 30] [rounds, default 3]
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from caption_overlay import caption_words, copy_scripts_with_caption_templates, write_ass  # noqa: E402
import export_clip_with_captions as worker  # noqa: E402

HEADLINE = {"enabled": True, "text": "The first second decides everything", "style": "boxed", "position": "top",
            "font_size": 72, "text_color": "#FFFFFF", "accent_color": "#7C3AED"}


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    rounds = max(1, int(sys.argv[3])) if len(sys.argv) > 3 else 3
    scratch = tempfile.mkdtemp(prefix="reelvane-export-bench-")
    try:
        scripts = copy_scripts_with_caption_templates(build, scratch)
        preview = os.path.join(scratch, "preview.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=s=1080x1920:r=30:d=%s" % seconds, "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000:duration=%s" % seconds, "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", preview],
                       check=True, stdin=subprocess.DEVNULL)
        words = caption_words(seconds)
        captions = os.path.join(scratch, "captions.json")
        with open(captions, "w") as handle:
            json.dump({"words": words, "style_preset": "karaoke", "max_words": 3}, handle)
        headline = os.path.join(scratch, "headline.json")
        with open(headline, "w") as handle:
            json.dump(HEADLINE, handle)

        ass = os.path.join(scratch, "captions.ass")
        write_ass(words, ass)

        def export():
            done = subprocess.run([os.path.join(build, "runtime", "python", "bin", "python3"),
                                   os.path.join(scripts, "export_clip_with_captions.py"), preview, captions,
                                   os.path.join(scratch, "export.mp4"), "--headline-json", headline],
                                  stdin=subprocess.DEVNULL, capture_output=True)
            if done.returncode != 0:
                sys.exit("export failed:\n" + done.stderr.decode("utf-8", "replace")[-3000:])

        def libass():
            picture = os.path.join(scratch, "headline.png")
            worker.render_headline_overlay(HEADLINE, picture)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", preview, "-loop", "1", "-framerate", "30", "-i",
                            picture, "-filter_complex", "[0:v]subtitles=filename=%s[c];[c][1:v]overlay=0:0[v]" % ass,
                            "-map", "[v]", "-map", "0:a:0?", *worker.VIDEO_ARGS, *worker.AUDIO_ARGS,
                            "-movflags", "+faststart", "-t", str(seconds), os.path.join(scratch, "libass.mp4")],
                           check=True, stdin=subprocess.DEVNULL)

        load_before = os.getloadavg()
        times = {"export": [], "libass": []}
        for round_number in range(rounds):
            pair = (("export", export), ("libass", libass))
            for name, run in pair if round_number % 2 == 0 else reversed(pair):
                started = time.monotonic()
                run()
                times[name].append(time.monotonic() - started)
        load_after = os.getloadavg()

        print("export bench: %d words, %.0f s, 1080x1920 30 fps, karaoke + boxed headline, %d cores, %d rounds" % (
            len(words), seconds, os.cpu_count(), rounds))
        print("  load average (1/5/15 min): %.1f/%.1f/%.1f before, %.1f/%.1f/%.1f after" % (
            load_before + load_after))
        for name, label in (("export", "export worker"), ("libass", "ffmpeg libass burn + same encode")):
            print("  %-33s median %6.1f s, best %6.1f s  (rounds: %s)" % (
                label + ":", statistics.median(times[name]), min(times[name]),
                ", ".join("%.1f" % t for t in times[name])))
        print("  ratio export / libass: median %.2fx, best %.2fx" % (
            statistics.median(times["export"]) / statistics.median(times["libass"]),
            min(times["export"]) / min(times["libass"])))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
