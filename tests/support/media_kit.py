"""Media for the tests and benchmarks, made with ffmpeg at run time: a lavfi test pattern of a given length, size
and rate with a tone, a spoken track or no sound; a spoken video read by espeak-ng; a file's streams as ffprobe
sees them; one frame as raw pixels."""

import json
import os
import subprocess

# What the spoken video says: about a minute of a talk whose sentences open and pay off ideas.
TALK = (
    "Every long video hides a few short moments worth sharing. The trick is to find the sentence that opens "
    "an idea and the one that pays it off. Today I want to show you how we cut a talk into clips. First we "
    "listen to the whole thing and write down every word with its time. Then a model reads the words and "
    "picks the moments that stand on their own. Each moment becomes a vertical clip with captions that "
    "follow the voice, and a headline that tells people why they should stay. Finally we check the clip, "
    "trim the edges and export it, ready to post. That is the whole road, from a long video to a short one."
)


def pattern_video_args(
    path, seconds=None, size="320x180", rate=10, tone=440, sample_rate=None, speech=None, gop=None, ffmpeg="ffmpeg"
):
    """The ffmpeg command that writes an H.264 test pattern to path: `seconds` long (as long as `speech` when it
    is None), with a sine of `tone` Hz (none when tone is None) or the sound file `speech`, a key frame every
    `gop` frames when given."""
    pattern = "testsrc2=s=%s:r=%g" % (size, rate)
    if seconds is not None:
        pattern += ":d=%g" % seconds
    args = [ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", pattern]
    if speech is not None:
        args += ["-i", speech]
    elif tone is not None:
        sine = "sine=frequency=%g" % tone
        if sample_rate is not None:
            sine += ":sample_rate=%d" % sample_rate
        args += ["-f", "lavfi", "-i", sine + ":duration=%g" % seconds]
    args += ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
    if gop is not None:
        args += ["-g", str(gop)]
    if speech is not None or tone is not None:
        args += ["-c:a", "aac", "-shortest"]
    return args + [str(path)]


def make_test_video(path, seconds=None, timeout=None, **options):
    """Writes the test pattern of pattern_video_args to path and returns the path as a string; the options are
    those of pattern_video_args."""
    done = subprocess.run(
        pattern_video_args(path, seconds, **options),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    if done.returncode != 0:
        raise RuntimeError("ffmpeg could not make the test video %s: %s" % (path, done.stderr[-500:]))
    return str(path)


def make_spoken_video(folder, text=TALK, name="Long talk é.mp4"):
    """A 320x180 pattern over `text` read by espeak-ng at 120 words a minute, as long as the reading."""
    speech = os.path.join(folder, "talk.wav")
    subprocess.run(["espeak-ng", "-v", "en", "-s", "120", "-w", speech, text], check=True, capture_output=True)
    return make_test_video(os.path.join(folder, name), speech=speech)


def probe(path):
    """ffprobe's JSON of the file: each stream's codec_type, codec_name, width and height, and its duration."""
    return json.loads(
        subprocess.run(
            [
                "ffprobe",
                "-v",
                "error",
                "-show_entries",
                "stream=codec_type,codec_name,width,height:format=duration",
                "-of",
                "json",
                str(path),
            ],
            check=True,
            capture_output=True,
            text=True,
        ).stdout
    )


def frame(path, seconds, size="1080x1920"):
    """The frame at `seconds` scaled to `size`, as RGB bytes."""
    return subprocess.run(
        [
            "ffmpeg",
            "-v",
            "error",
            "-ss",
            "%.3f" % seconds,
            "-i",
            path,
            "-frames:v",
            "1",
            "-s",
            size,
            "-f",
            "rawvideo",
            "-pix_fmt",
            "rgb24",
            "-",
        ],
        check=True,
        capture_output=True,
    ).stdout


def differing_pixels(first, second, top, bottom, width=1080):
    """Pixels of rows top..bottom that differ clearly between two RGB frames `width` wide."""
    count = 0
    for offset in range(top * width * 3, bottom * width * 3, 3):
        if max(abs(first[offset + i] - second[offset + i]) for i in range(3)) > 80:
            count += 1
    return count
