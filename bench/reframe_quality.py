"""Smart Reframe quality on made-up footage whose true face centre is known for every frame.

- Tracking error: a face panned across the frame (python3-imageio's astronaut); for every frame, the distance
  between the middle of the face-crop window that the segments choose and the true face centre, as a share of
  the frame width (median, 90th percentile, max).
- Jitter: the same face held still; the frame-to-frame movement of the crop window in pixels (median, max).

Runs the real tracker (the Haar cascade here) and the real segment rules; nothing is encoded.

    /usr/bin/python3 bench/reframe_quality.py [seconds of the pan, default 20]
"""
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scripts", "render"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import face_tracker as ft
import render_clips as rc
import render_media
import bench_args

WIDTH, HEIGHT, RATE = 576, 324, 25  # the face is 16 % of the width: never a corner bubble


def crop_centres(path, seconds):
    """The crop window's middle (source pixels) for every frame time, as the worker would render it."""
    width, height = ft.probe_video_size("ffprobe", path)
    samples = ft.track_faces(path, 0.0, seconds, rc.SAMPLING_INTERVAL_S, ft.HaarDetector())
    segments = ft.generate_segments(ft.smooth_positions(samples), width, height, 0.0, seconds)
    centres = []
    for frame in range(int(seconds * RATE)):
        t = frame / RATE
        seg = next((s for s in segments if s.abs_start <= t < s.abs_end), segments[-1])
        if seg.mode != "face_crop":
            centres.append((t, None))
            continue
        left = int(seg.filter.split(":")[2])  # crop=w:h:left:0,...
        centres.append((t, left + int(height * 9 / 16) / 2))
    return centres, segments


def main():
    parser = bench_args.parser(__doc__)
    bench_args.add_number(parser, "seconds", float, 20.0, "pan seconds")
    seconds = parser.parse_args().seconds
    sys.stderr = open(os.devnull, "w")  # the tracker's progress reports
    with tempfile.TemporaryDirectory() as folder:
        moving = render_media.moving_face(
            os.path.join(folder, "moving.mp4"), seconds=seconds, width=WIDTH, height=HEIGHT, rate=RATE
        )
        still = render_media.moving_face(
            os.path.join(folder, "still.mp4"), seconds=seconds / 2, width=WIDTH, height=HEIGHT, rate=RATE, still=True
        )
        centres, segments = crop_centres(moving, seconds)
        errors = [
            abs(c - render_media.moving_face_centre(t, seconds, WIDTH)[0]) / WIDTH for t, c in centres if c is not None
        ]
        blurred = sum(1 for _, c in centres if c is None)
        still_centres, still_segments = crop_centres(still, seconds / 2)
        moves = [
            abs(b[1] - a[1]) for a, b in zip(still_centres, still_centres[1:]) if a[1] is not None and b[1] is not None
        ]
    errors.sort()
    print(
        "moving face, {:.0f} s pan over {}x{}: {} segments, {} of {} frames blurred".format(
            seconds, WIDTH, HEIGHT, len(segments), blurred, len(centres)
        )
    )
    print(
        "  tracking error (share of width): median {:.2%}  p90 {:.2%}  max {:.2%}   aim: <= 5%".format(
            statistics.median(errors), errors[int(len(errors) * 0.9)], errors[-1]
        )
    )
    print(
        "still face: {} segments; crop jitter per frame (px): median {:.2f}  max {:.2f}   aim: median <= 1 px".format(
            len(still_segments), statistics.median(moves), max(moves)
        )
    )


if __name__ == "__main__":
    main()
