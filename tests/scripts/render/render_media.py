"""Media fixtures for the clip render tests and benchmarks, made with ffmpeg at test time.

The moving-face clip pans a crop of the astronaut picture across a plain frame, so the true face centre is known
for every frame (`moving_face_centre`)."""

import os
import shutil
import subprocess

from media_kit import make_test_video, sine_source

ASTRONAUT = "/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png"
# The astronaut's face in the 224 x 224 crop taken at x 112 of the picture (found once with the Haar cascade).
FACE_IN_CROP_X = 112.5
FACE_IN_CROP_Y = 113.5
CROP = "crop=224:224:112:0"
FACE_TOP = 20


def ffmpeg_path() -> str:
    path = shutil.which("ffmpeg")
    if not path or not shutil.which("ffprobe"):
        raise RuntimeError("ffmpeg and ffprobe are needed for the render tests")
    if not os.path.isfile(ASTRONAUT):
        raise RuntimeError("python3-imageio's astronaut.png is needed for the face fixtures")
    return path


def _run(args):
    done = subprocess.run(
        [ffmpeg_path(), "-v", "error", "-y", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True
    )
    if done.returncode != 0:
        raise RuntimeError("fixture ffmpeg failed: " + done.stderr[-500:])


def test_pattern(path, seconds, audio=True, size="640x360", rate=10):
    """A lavfi test pattern, with a tone unless audio is False."""
    return make_test_video(
        path,
        seconds,
        size=size,
        rate=rate,
        tone=440 if audio else None,
        sample_rate=44100,
        gop=rate,
        ffmpeg=ffmpeg_path(),
    )


def pan_speed(width, seconds):
    return (width - 224) / seconds


def moving_face(path, seconds=6, width=480, height=270, rate=10, still=False):
    """The astronaut's face panned from the left edge to the right edge over `seconds` (or held still in the
    middle), over a flat background, with a tone."""
    x_expr = "{}".format((width - 224) // 2) if still else "min({},t*{})".format(width - 224, pan_speed(width, seconds))
    face = "[1:v]{}[face];[0:v][face]overlay=x='{}':y={}:shortest=1[v]".format(CROP, x_expr, FACE_TOP)
    return _faces_over_plain(path, seconds, width, height, rate, face, sound=True)


def moving_face_centre(t, seconds=6, width=480, still=False):
    """(x, y) in pixels of the true face centre at time t of `moving_face`."""
    left = (width - 224) // 2 if still else min(width - 224, int(t * pan_speed(width, seconds)))
    return left + FACE_IN_CROP_X, FACE_TOP + FACE_IN_CROP_Y


def two_faces(path, seconds=4, width=640, height=360, rate=10, centres=(0.3, 0.7)):
    """Two copies of the astronaut's face side by side, their centres at the given fractions of the width."""
    xs = [int(c * width - FACE_IN_CROP_X) for c in centres]
    faces = "[1:v]{},split[a][b];[0:v][a]overlay=x={}:y={}:shortest=1[l];[l][b]overlay=x={}:y={}[v]".format(
        CROP, xs[0], FACE_TOP, xs[1], FACE_TOP
    )
    return _faces_over_plain(path, seconds, width, height, rate, faces, sound=False)


def _faces_over_plain(path, seconds, width, height, rate, graph, sound):
    """Writes the filter `graph` of the astronaut picture (input 1) over a plain frame (input 0) to path, with a
    330 Hz tone and a key frame a second when `sound`."""
    plain = ["-f", "lavfi", "-i", "color=c=0x506070:s={}x{}:r={}:d={}".format(width, height, rate, seconds)]
    tone = ["-f", "lavfi", "-i", sine_source(seconds, 330, 44100)] if sound else []
    args = [*plain, "-loop", "1", "-i", ASTRONAUT, *tone, "-filter_complex", graph, "-map", "[v]"]
    if sound:
        args += ["-map", "2:a"]
    args += ["-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
    if sound:
        args += ["-g", str(rate), "-c:a", "aac"]
    _run(args + [str(path)])
    return str(path)
