"""Wall time of rendering one reframed clip through the render worker, beside one plain ffmpeg command that does
the same cut, crop, scale and encode with the same encoder settings. Both run in this invocation, on the same
source: a panned face (python3-imageio's astronaut) with a tone, made first.

    /usr/bin/python3 bench/render_speed.py [clip seconds, default 60]

The plain command crops at the face's mean position of the whole clip; the worker tracks the face, cuts the
clip into segments, encodes them, cross-fades them and lays the audio under them.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scripts", "render"))
import face_tracker as ft  # noqa: E402
import render_clips as rc  # noqa: E402
import render_media  # noqa: E402

WIDTH, HEIGHT, RATE = 576, 324, 25
ROUNDS = 2


def timed(args, **kwargs):
    start = time.monotonic()
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise SystemExit("failed: {}\n{}".format(args[:3], done.stderr[-2000:]))
    return time.monotonic() - start, done


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    ffmpeg = render_media.ffmpeg_path()
    with tempfile.TemporaryDirectory() as folder:
        source = render_media.moving_face(os.path.join(folder, "source.mp4"), seconds=seconds, width=WIDTH,
                                          height=HEIGHT, rate=RATE)
        encoder = rc.get_video_encoder_args(ffmpeg)
        centre = render_media.moving_face_centre(seconds / 2, seconds, WIDTH)[0] / WIDTH
        plain = [ffmpeg, "-y", "-ss", "0.000", "-i", source, "-t", rc.fmt3(seconds), "-filter_complex",
                 ft.face_crop_filter(centre, WIDTH, HEIGHT), *encoder, "-c:a", "aac", "-b:a", "192k", "-movflags",
                 "+faststart", os.path.join(folder, "plain.mp4")]
        clips = os.path.join(folder, "clips.json")
        with open(clips, "w") as out:
            json.dump([{"title": "bench", "start": 0, "end": seconds}], out)
        worker = [sys.executable, os.path.join(HERE, "..", "scripts", "render_clips.py"), source, clips,
                  os.path.join(folder, "out"), "--ffmpeg", ffmpeg, "--vertical", "--caption-style", "none"]
        # Alternate the two, twice, and keep each one's best time: the machine may be shared.
        plain_times, worker_times = [], []
        for _ in range(ROUNDS):
            plain_times.append(timed(plain)[0])
            seconds_taken, done = timed(worker)
            worker_times.append(seconds_taken)
        plain_s, worker_s = min(plain_times), min(worker_times)
        final = [json.loads(l) for l in done.stdout.splitlines() if '"complete"' in l][-1]
        segments = [l for l in done.stderr.splitlines() if "Smart Reframe:" in l]
    print("encoder: {}".format(" ".join(encoder)))
    print("{:.0f} s clip from {}x{} at {} fps to 1080x1920; {}".format(seconds, WIDTH, HEIGHT, RATE,
                                                                      segments[0] if segments else "no reframe line"))
    print("plain ffmpeg: {:.1f} s   render worker: {:.1f} s   ratio {:.2f}x   (aim <= 1.25x)   clip ok: {}".format(
        plain_s, worker_s, worker_s / plain_s, final["clips"][0]["success"]))
    print("all rounds: plain {}  worker {}".format(["%.1f" % t for t in plain_times], ["%.1f" % t for t in worker_times]))


if __name__ == "__main__":
    main()
