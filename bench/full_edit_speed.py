"""Wall time of the full-edit render of a 5-minute source through its worker, beside one hand-written ffmpeg
command with the same trims, framings, concat, audio chain and encoder settings. Both run in this invocation on
the same source (a lavfi test pattern with a tone, made first); the edit decisions come from the real analysis
of a word list with pauses, as the mode makes them. The two run in turn, ROUNDS rounds; each round is printed with
the machine's load, then the median and spread (lowest-highest) of each, wall and processor seconds, and the
ratios: of the medians, and the median and spread of the rounds' ratios.

    /usr/bin/python3 bench/full_edit_speed.py [source seconds, default 300]
"""
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "scripts")
sys.path[:0] = [SCRIPTS, os.path.join(HERE, "..", "tests", "support")]
import analyze
import calibrate
from media_kit import pattern_video_args
from readings import load, ratios, spread
import bench_args

WIDTH, HEIGHT, RATE = 640, 360, 25
ROUNDS = 3
AUDIO_CHAIN = (
    "highpass=f=80,lowpass=f=14000,equalizer=f=3000:t=q:w=1.5:g=3,equalizer=f=200:t=q:w=1:g=2,"
    "acompressor=threshold=0.089:ratio=3:attack=10:release=100:makeup=4,loudnorm=I=-16:LRA=11:TP=-1.5"
)


CPU_TIMES = {}


def timed(args):
    """Wall seconds of one run; its processor seconds (user + system, children included) are kept in CPU_TIMES
    under the program's name, a figure that the other users of a shared machine disturb far less."""
    start = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        raise SystemExit("failed: {}\n{}".format(args[:3], done.stderr[-2000:]))
    CPU_TIMES.setdefault(os.path.basename(args[1] if args[0] == sys.executable else args[0]), []).append(
        after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    )
    return time.monotonic() - start


def spoken_words(seconds):
    """Words of 0.3 s every 0.35 s, with a pause after every 12th (1.2 s) and every 5th (0.6 s) word."""
    words, at, n = [], 0.2, 0
    texts = ("we", "build", "a", "table", "today", "honestly", "first", "measure", "twice", "story", "subscribe", "now")
    while at + 0.3 < seconds - 0.5:
        words.append({"word": texts[n % len(texts)], "start": round(at, 3), "end": round(at + 0.3, 3)})
        n += 1
        at += 0.35 + (1.2 if n % 12 == 0 else 0.6 if n % 5 == 0 else 0)
    return words


def hand_written_graph(segments, crops):
    parts, labels = [], ""
    for i, s in enumerate(segments):
        framing = crops[s["crop"]]["filter"]
        parts.append(
            "[0:v]trim=start=%.3f:end=%.3f,setpts=PTS-STARTPTS,%s,fps=%d,setsar=1:1[v%d]"
            % (s["start"], s["end"], framing, RATE, i)
        )
        parts.append("[0:a]atrim=start=%.3f:end=%.3f,asetpts=PTS-STARTPTS[a%d]" % (s["start"], s["end"], i))
        labels += "[v%d][a%d]" % (i, i)
    return ";".join(parts) + ";%sconcat=n=%d:v=1:a=1[outv][outa_raw];[outa_raw]%s[outa]" % (
        labels,
        len(segments),
        AUDIO_CHAIN,
    )


def main():
    parser = bench_args.parser(__doc__)
    bench_args.add_number(parser, "seconds", float, 300.0, "source seconds")
    seconds = parser.parse_args().seconds
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        raise SystemExit("ffmpeg is needed")
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "source.mp4")
        timed(pattern_video_args(source, seconds, size="%dx%d" % (WIDTH, HEIGHT), rate=RATE, tone=300, ffmpeg=ffmpeg))
        config = calibrate.build_crop_config(WIDTH, HEIGHT)
        segments = analyze.build_segments(spoken_words(seconds), analyze.CONFIDENT)
        kept = [s for s in segments if not s["silence"]]
        for name, value in (("segments.json", segments), ("crop.json", config)):
            with open(os.path.join(folder, name), "w") as out:
                json.dump(value, out)
        worker = [
            sys.executable,
            os.path.join(SCRIPTS, "edit_and_render.py"),
            source,
            os.path.join(folder, "segments.json"),
            os.path.join(folder, "crop.json"),
            os.path.join(folder, "edited.mp4"),
            "--ffmpeg",
            ffmpeg,
            "--fps",
            "25.00",
            "--width",
            str(WIDTH),
            "--height",
            str(HEIGHT),
        ]
        plain = [
            ffmpeg,
            "-y",
            "-i",
            source,
            "-filter_complex",
            hand_written_graph(kept, config["crops"]),
            "-map",
            "[outv]",
            "-map",
            "[outa]",
            "-c:v",
            "libx264",
            "-preset",
            "medium",
            "-crf",
            "18",
            "-c:a",
            "aac",
            "-b:a",
            "320k",
            os.path.join(folder, "plain.mp4"),
        ]
        # The two in turn, round after round: the machine may be shared.
        plain_times, worker_times = [], []
        for round_number in range(ROUNDS):
            plain_times.append(timed(plain))
            worker_times.append(timed(worker))
            print(
                "round %d: hand-written %.1f s  worker %.1f s  load %s"
                % (round_number + 1, plain_times[-1], worker_times[-1], load()),
                flush=True,
            )
        plain_s, worker_s = statistics.median(plain_times), statistics.median(worker_times)
    edited = sum(s["end"] - s["start"] for s in kept)
    print(
        "{:.0f} s source {}x{} at {} fps; {} kept segments, {:.1f} s edited".format(
            seconds, WIDTH, HEIGHT, RATE, len(kept), edited
        )
    )
    print("medians [spread] of %d rounds; load %s" % (ROUNDS, load()))
    print(
        "hand-written ffmpeg: %.1f s [%s]   full-edit worker: %.1f s [%s]   %s   (aim <= 1.1x)"
        % (plain_s, spread(plain_times), worker_s, spread(worker_times), ratios(worker_times, plain_times))
    )
    plain_cpu, worker_cpu = CPU_TIMES["ffmpeg"][1:], CPU_TIMES["edit_and_render.py"]
    print(
        "processor seconds: hand-written %.1f [%s]  worker %.1f [%s]   %s"
        % (
            statistics.median(plain_cpu),
            spread(plain_cpu),
            statistics.median(worker_cpu),
            spread(worker_cpu),
            ratios(worker_cpu, plain_cpu),
        )
    )


if __name__ == "__main__":
    main()
