"""Wall time of rendering one reframed clip through the render worker, beside one plain ffmpeg command that does
the same cut, crop, scale and encode with the same encoder settings. Both run in this invocation, on the same
source: a panned face (python3-imageio's astronaut) with a tone, made first.

    /usr/bin/python3 bench/render_speed.py [clip seconds, default 60]

Two plain commands: "same crop" crops every stretch of the clip where the worker's own tracking puts it (the
segments are worked out here by the same tracking functions, before the timing), switching by hard cuts in one
time-dependent crop; this is the baseline of the aim, as it encodes the same picture. "static crop" crops the
whole clip at the face's mean position, so the face is often out of the picture and the encode is cheaper; its
ratio is printed for comparison only. The worker tracks the face, cuts the clip into segments, frames each,
cross-fades them and lays the audio under them, in one encode. The three run in turn, ROUNDS rounds; each round is
printed with the machine's load, then the median and spread (lowest-highest) of each and the ratios: of the medians,
and the median and spread of the rounds' ratios.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scripts", "render"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import face_tracker as ft
import render_clips as rc
import render_media
from readings import load, ratios, spread
import bench_args

WIDTH, HEIGHT, RATE = 576, 324, 25
ROUNDS = 3


def timed(args, **kwargs):
    start = time.monotonic()
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise SystemExit("failed: {}\n{}".format(args[:3], done.stderr[-2000:]))
    return time.monotonic() - start, done


def same_crop_filter(segments):
    """One crop whose left edge follows the segments' face crops (hard cuts between them), then the scale: the
    picture of the worker's clip without its cross-fades."""
    lefts = []
    for seg in segments:
        crop, _, scale = seg.filter.partition(",")
        if seg.mode != "face_crop" or not crop.startswith("crop="):
            raise SystemExit("the bench expects face-crop segments only, got " + seg.mode)
        width, height, left, _ = crop[len("crop=") :].split(":")
        lefts.append((seg.end, left))
    expression = lefts[-1][1]
    for end, left in reversed(lefts[:-1]):
        expression = "if(lt(t\\,{})\\,{}\\,{})".format(rc.fmt3(end), left, expression)
    return "crop={}:{}:x='{}':y=0,{}".format(width, height, expression, scale)


def main():
    parser = bench_args.parser(__doc__)
    bench_args.add_number(parser, "seconds", float, 60.0, "clip seconds")
    seconds = parser.parse_args().seconds
    ffmpeg = render_media.ffmpeg_path()
    with tempfile.TemporaryDirectory() as folder:
        source = render_media.moving_face(
            os.path.join(folder, "source.mp4"), seconds=seconds, width=WIDTH, height=HEIGHT, rate=RATE
        )
        encoder = rc.get_video_encoder_args(ffmpeg)
        centre = render_media.moving_face_centre(seconds / 2, seconds, WIDTH)[0] / WIDTH
        plain = [
            ffmpeg,
            "-y",
            "-ss",
            "0.000",
            "-i",
            source,
            "-t",
            rc.fmt3(seconds),
            "-filter_complex",
            ft.face_crop_filter(centre, WIDTH, HEIGHT),
            *encoder,
            "-c:a",
            "aac",
            "-b:a",
            "192k",
            "-movflags",
            "+faststart",
            os.path.join(folder, "plain.mp4"),
        ]
        # The worker's segments, from the worker's own tracking steps (not timed).
        samples = ft.smooth_positions(ft.track_faces(source, 0.0, seconds, rc.SAMPLING_INTERVAL_S))
        segments = rc.coalesce_short_segments(ft.generate_segments(samples, WIDTH, HEIGHT, 0.0, seconds))
        same = [
            ffmpeg,
            "-y",
            "-ss",
            "0.000",
            "-i",
            source,
            "-t",
            rc.fmt3(seconds),
            "-filter_complex",
            same_crop_filter(segments),
            *encoder,
            "-c:a",
            "aac",
            "-b:a",
            "192k",
            "-movflags",
            "+faststart",
            os.path.join(folder, "same.mp4"),
        ]
        clips = os.path.join(folder, "clips.json")
        with open(clips, "w") as out:
            json.dump([{"title": "bench", "start": 0, "end": seconds}], out)
        worker = [
            sys.executable,
            os.path.join(HERE, "..", "scripts", "render_clips.py"),
            source,
            clips,
            os.path.join(folder, "out"),
            "--ffmpeg",
            ffmpeg,
            "--vertical",
            "--caption-style",
            "none",
        ]
        # The three in turn, round after round: the machine may be shared.
        plain_times, same_times, worker_times = [], [], []
        for round_number in range(ROUNDS):
            plain_times.append(timed(plain)[0])
            same_times.append(timed(same)[0])
            seconds_taken, done = timed(worker)
            worker_times.append(seconds_taken)
            print(
                "round %d: static crop %.1f s  same crop %.1f s  worker %.1f s  load %s"
                % (round_number + 1, plain_times[-1], same_times[-1], worker_times[-1], load()),
                flush=True,
            )
        plain_s, same_s, worker_s = (statistics.median(times) for times in (plain_times, same_times, worker_times))
        final = [json.loads(line) for line in done.stdout.splitlines() if '"complete"' in line][-1]
        segments = [line for line in done.stderr.splitlines() if "Smart Reframe:" in line]
    print("encoder: {}".format(" ".join(encoder)))
    print(
        "{:.0f} s clip from {}x{} at {} fps to 1080x1920; {}".format(
            seconds, WIDTH, HEIGHT, RATE, segments[0] if segments else "no reframe line"
        )
    )
    print("medians [spread] of %d rounds; clip ok: %s; load %s" % (ROUNDS, final["clips"][0]["success"], load()))
    print(
        "plain ffmpeg, same crop: %.1f s [%s]   render worker: %.1f s [%s]   %s   (aim <= 1.25x)"
        % (same_s, spread(same_times), worker_s, spread(worker_times), ratios(worker_times, same_times))
    )
    print(
        "plain ffmpeg, static crop: %.1f s [%s]   %s (for comparison)"
        % (plain_s, spread(plain_times), ratios(worker_times, plain_times))
    )


if __name__ == "__main__":
    main()
