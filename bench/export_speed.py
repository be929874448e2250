"""Export wall time: a 1080x1920 preview (30 seconds by default) exported by the export worker with karaoke captions
and a boxed headline (overlay render, headline picture, one composite encode that also cuts the clip), beside the
plain ffmpeg way of the same result: the same words burnt with the subtitles filter (libass) and the same
headline picture overlaid, in one encode with the same settings. Both run in this one invocation, alternating
over several rounds (the first of the two swaps every round), so a change in the machine's load touches both; the
figures are wall-clock seconds of every round with the load average, the median and spread (lowest-highest) of
each, and their ratios: of the medians, and the median and spread of the rounds' ratios.

The export worker gets the caption renderer's set-up options the application would pass on this machine when
nothing else of it runs: the browser count from the usable cores and the available memory, and no GPU probe when
the kernel lists no graphics adapter, and no second version check of the renderer it has just checked. Run it under `taskset -c 0,1` for the figures of a 2-core machine.

It also prints the export's fixed costs, apart from the work that grows with the clip, as medians over the
rounds: the worker's start up to its first stage line, the preview's probe, the overlay render (building the
caption page, the renderer's start and capture, the overlay file) and the composite. Then the caption renderer's
set-up before its first captured frame, alternating between the export's options and the renderer's own choice
(its GPU probe and its timing of test frames), each run stopped at its first frame.

    /usr/bin/python3 bench/export_speed.py [build folder, default build] [seconds, default 30] [rounds, default 3]
        [--setup-only: only the renderer's set-up before its first frame]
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
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from caption_overlay import caption_words, copy_scripts_with_caption_templates, write_ass
from media_kit import make_test_video
import export_clip_with_captions as worker
import bench_args

HEADLINE = {
    "enabled": True,
    "text": "The first second decides everything",
    "style": "boxed",
    "position": "top",
    "font_size": 72,
    "text_color": "#FFFFFF",
    "accent_color": "#7C3AED",
}
GIB = 1 << 30
FIRST_FRAME_MARKERS = ('"code":"capture"', "Capturing frame ")


def loadavg():
    return "%.1f/%.1f/%.1f" % os.getloadavg()


def app_renderer_options():
    """What the application passes on this machine with no other work of its own running: the export's share of
    the usable cores less one from 4 on, at most one browser per 512 MiB available above 1 GiB, 1 to 8; no GPU
    probe without a graphics adapter (the application's own rule, in its export code)."""
    cores = len(os.sched_getaffinity(0))
    browsers = cores - 1 if cores >= 4 else cores
    try:
        with open("/proc/meminfo") as handle:
            fields = dict(line.split(":", 1) for line in handle)
        available = int(fields["MemAvailable"].split()[0]) * 1024
        browsers = min(browsers, max(0, available - GIB) // (512 << 20))
    except (OSError, KeyError, ValueError):
        pass
    browsers = max(1, min(8, browsers))
    try:
        gpu = any(name.startswith("card") and "-" not in name for name in os.listdir("/sys/class/drm"))
    except OSError:
        gpu = False
    # The application checks the caption runtime right before it starts the worker, so it tells the worker so.
    return ["--render-workers", str(browsers)] + ([] if gpu else ["--no-browser-gpu"]) + ["--renderer-checked"]


def median_line(label, values, unit="s"):
    return "  %-44s median %6.2f %s, spread %.2f-%.2f  (rounds: %s)" % (
        label + ":",
        statistics.median(values),
        unit,
        min(values),
        max(values),
        ", ".join("%.2f" % v for v in values),
    )


def main():
    parser = bench_args.parser(__doc__)
    bench_args.add_build(parser)
    bench_args.add_number(parser, "seconds", float, 30.0, "preview seconds")
    bench_args.add_number(parser, "rounds", int, 3, "rounds of each way")
    parser.add_argument("--setup-only", action="store_true", help="only the renderer's set-up before its first frame")
    args = parser.parse_args()
    build, seconds, rounds, setup_only = args.build, args.seconds, args.rounds, args.setup_only
    python = os.path.join(build, "runtime", "python", "bin", "python3")
    scratch = tempfile.mkdtemp(prefix="reelvane-export-bench-")
    try:
        scripts = copy_scripts_with_caption_templates(build, scratch)
        preview = os.path.join(scratch, "preview.mp4")
        make_test_video(preview, seconds, size="1080x1920", rate=30, sample_rate=48000)
        words = caption_words(seconds)
        captions = os.path.join(scratch, "captions.json")
        with open(captions, "w") as handle:
            json.dump({"words": words, "style_preset": "karaoke", "max_words": 3}, handle)
        headline = os.path.join(scratch, "headline.json")
        with open(headline, "w") as handle:
            json.dump(HEADLINE, handle)
        ass = os.path.join(scratch, "captions.ass")
        write_ass(words, ass)
        options = app_renderer_options()
        if setup_only:
            setup_before_first_frame(python, scripts, build, scratch, words, seconds, options, rounds)
            return
        stages = {"worker start": [], "preview probe": [], "overlay render": [], "composite": []}

        def export():
            started = time.monotonic()
            marks = {}
            process = subprocess.Popen(
                [
                    python,
                    os.path.join(scripts, "export_clip_with_captions.py"),
                    preview,
                    captions,
                    os.path.join(scratch, "export.mp4"),
                    "--headline-json",
                    headline,
                    *options,
                ],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
            )
            tail = []
            for line in process.stderr:
                tail = (tail + [line])[-40:]
                if line.startswith("{"):
                    stage = json.loads(line).get("stage")
                    marks.setdefault(stage, time.monotonic())
            process.wait()
            ended = time.monotonic()
            process.stdout.close()
            if process.returncode != 0:
                sys.exit("export failed:\n" + "".join(tail))
            stages["worker start"].append(marks["trimming"] - started)
            stages["preview probe"].append(marks["rendering_captions"] - marks["trimming"])
            stages["overlay render"].append(marks["compositing"] - marks["rendering_captions"])
            stages["composite"].append(ended - marks["compositing"])

        def libass():
            # The plain way, with the same still headline read once.
            picture = os.path.join(scratch, "headline.png")
            worker.render_headline_overlay(HEADLINE, picture)
            subprocess.run(
                [
                    "ffmpeg",
                    "-v",
                    "error",
                    "-y",
                    "-i",
                    preview,
                    "-i",
                    picture,
                    "-filter_complex",
                    "[0:v]subtitles=filename=%s[c];[c][1:v]overlay=0:0[v]" % ass,
                    "-map",
                    "[v]",
                    "-map",
                    "0:a:0?",
                    *worker.VIDEO_ARGS,
                    *worker.AUDIO_ARGS,
                    "-movflags",
                    "+faststart",
                    "-t",
                    str(seconds),
                    os.path.join(scratch, "libass.mp4"),
                ],
                check=True,
                stdin=subprocess.DEVNULL,
            )

        load_before = loadavg()
        times = {"export": [], "libass": []}
        for round_number in range(rounds):
            pair = (("export", export), ("libass", libass))
            for name, run in pair if round_number % 2 == 0 else reversed(pair):
                started = time.monotonic()
                run()
                times[name].append(time.monotonic() - started)
            print(
                "  round %d: export %.2f s, libass %.2f s, load %s"
                % (round_number + 1, times["export"][-1], times["libass"][-1], loadavg()),
                flush=True,
            )
        load_after = loadavg()

        print(
            "export bench: %d words, %.0f s, 1080x1920 30 fps, karaoke + boxed headline, %d usable cores of %d, "
            "%d rounds" % (len(words), seconds, len(os.sched_getaffinity(0)), os.cpu_count(), rounds)
        )
        print("  export worker options: %s" % " ".join(options))
        print("  load average (1/5/15 min): %s before, %s after" % (load_before, load_after))
        for name, label in (("export", "export worker"), ("libass", "ffmpeg libass burn + same encode")):
            print(median_line(label, times[name]))
        each = [a / b for a, b in zip(times["export"], times["libass"])]
        print(
            "  ratio export / libass: %.2fx of the medians; the rounds' ratios: median %.2f, spread %.2f-%.2f"
            % (
                statistics.median(times["export"]) / statistics.median(times["libass"]),
                statistics.median(each),
                min(each),
                max(each),
            )
        )
        print("  export stages:")
        for name, values in stages.items():
            print("  " + median_line(name, values))
        setup_before_first_frame(python, scripts, build, scratch, words, seconds, options, rounds)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def setup_before_first_frame(python, scripts, build, scratch, words, seconds, options, rounds):
    """The renderer's time from its start to its first captured frame, on the export's own caption page, with the
    export's set-up options against the renderer's own choice; every run is stopped at its first frame."""
    sys.path.insert(0, scripts)
    import caption_render_supervision as supervision

    words_file = os.path.join(scratch, "words.json")
    with open(words_file, "w") as handle:
        json.dump({"words": words}, handle)
    import hyperframes_captions as overlay

    args = overlay.parse_args(
        [words_file, os.path.join(scratch, "o.mov"), "--clip-end", str(seconds), "--caption-band"]
    )
    kept, _ = overlay.word_window(words, 0.0, seconds)
    base, overrides, _ = overlay.resolve_style(args)
    project = os.path.join(scratch, "project")
    os.makedirs(project, exist_ok=True)
    overlay.build_project(project, args, base, overrides, kept, seconds)

    runtime = os.path.join(build, "runtime")
    count = int(options[options.index("--render-workers") + 1])
    given = overlay.browser_count(count, seconds, 30)
    export_options = supervision.renderer_options(given, "--no-browser-gpu" not in options)
    choices = (("export's options (%s)" % " ".join(export_options), export_options), ("renderer's own choice", []))
    times = {label: [] for label, _ in choices}
    load_before = loadavg()
    for round_number in range(rounds):
        for label, extra in choices if round_number % 2 == 0 else reversed(choices):
            home = tempfile.mkdtemp(prefix="reelvane-bench-home-")
            env = dict(
                supervision.renderer_env(runtime, home),
                PRODUCER_ENABLE_STREAMING_ENCODE="false",
                **supervision.STATIC_FRAMES_ENV
            )
            frames = os.path.join(scratch, "frames")
            shutil.rmtree(frames, ignore_errors=True)
            command = [
                os.path.join(runtime, supervision.NODE_RELATIVE),
                os.path.join(runtime, supervision.CLI_RELATIVE),
                "render",
                project,
                "--format",
                "png-sequence",
                "--fps",
                "30",
                "--quality",
                "high",
                "--output",
                frames,
                *extra,
            ]
            started = time.monotonic()
            process = subprocess.Popen(
                command,
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT,
                text=True,
                start_new_session=True,
            )
            first = None
            tail = []
            for line in process.stdout:
                if any(marker in line for marker in FIRST_FRAME_MARKERS):
                    first = time.monotonic() - started
                    break
                tail = (tail + [line])[-30:]
            supervision.stop_process_tree(process)
            process.stdout.close()
            shutil.rmtree(home, ignore_errors=True)
            if first is None:
                sys.exit("the renderer ended before its first frame:\n" + "".join(tail))
            times[label].append(first)
    print("caption renderer set-up before its first frame (%.0f s page, %d rounds)" % (seconds, rounds))
    print("  load average (1/5/15 min): %s before, %s after" % (load_before, loadavg()))
    for label, values in times.items():
        print(median_line(label, values))


if __name__ == "__main__":
    main()
