"""Media for the tests and benchmarks, made with ffmpeg at run time: an H.264 video of a lavfi picture (a test
pattern, a colour or any source) of a given length, size and rate with a tone, a spoken track or no sound; a tone;
a still picture; text read by espeak-ng and a spoken video; a file's streams and length as ffprobe sees them; one
frame as raw pixels."""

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
    path,
    seconds=None,
    size="320x180",
    rate=10,
    tone=440,
    sample_rate=None,
    speech=None,
    gop=None,
    picture="testsrc2",
    picture_filter=None,
    preset="ultrafast",
    lossless=False,
    ffmpeg="ffmpeg",
):
    """The ffmpeg command that writes an H.264 video to path: the lavfi source `picture` (a name, with options of
    its own as in "color=c=navy"), followed by `picture_filter` when given, `seconds` long (as long as `speech`
    when it is None), with a sine of `tone` Hz (none when tone is None) or the sound file `speech`, a key frame
    every `gop` frames when given; x264's `preset` (its own default when None), lossless when asked."""
    source = "%s%ss=%s:r=%g" % (picture, ":" if "=" in picture else "=", size, rate)
    if seconds is not None:
        source += ":d=%g" % seconds
    if picture_filter is not None:
        source += "," + picture_filter
    args = [ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", source]
    if speech is not None:
        args += ["-i", speech]
    elif tone is not None:
        args += ["-f", "lavfi", "-i", sine_source(seconds, tone, sample_rate)]
    args += ["-c:v", "libx264"]
    if preset is not None:
        args += ["-preset", preset]
    if lossless:
        args += ["-qp", "0"]
    args += ["-pix_fmt", "yuv420p"]
    if gop is not None:
        args += ["-g", str(gop)]
    if speech is not None or tone is not None:
        args += ["-c:a", "aac", "-shortest"]
    return args + [str(path)]


def sine_source(seconds, tone=440, sample_rate=None):
    """The lavfi source of a mono sine of `tone` Hz, `seconds` long, at `sample_rate` (ffmpeg's 44.1 kHz when None)."""
    sine = "sine=frequency=%g" % tone
    if sample_rate is not None:
        sine += ":sample_rate=%d" % sample_rate
    return sine + ":duration=%g" % seconds


def _ffmpeg(args, path, timeout=None):
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError("ffmpeg could not make the test media %s: %s" % (path, done.stderr[-500:]))
    return str(path)


def make_test_video(path, seconds=None, timeout=None, **options):
    """Writes the video of pattern_video_args to path and returns the path as a string; the options are those of
    pattern_video_args."""
    return _ffmpeg(pattern_video_args(path, seconds, **options), path, timeout)


def make_tone(path, seconds, tone=440, sample_rate=None, codec=None, ffmpeg="ffmpeg"):
    """Writes a sine of `tone` Hz, `seconds` long, to path (in `codec`, or the container's default one)."""
    args = [ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", sine_source(seconds, tone, sample_rate)]
    if codec is not None:
        args += ["-c:a", codec]
    return _ffmpeg(args + [str(path)], path)


def make_still(path, colour, size, pixel_format=None, ffmpeg="ffmpeg"):
    """Writes one picture of `colour` (ffmpeg's colour syntax, "red@0.5" for half transparent) and `size`, in
    `pixel_format` when given, to path."""
    source = "color=c=%s:s=%s" % (colour, size)
    if pixel_format is not None:
        source += ",format=" + pixel_format
    return _ffmpeg([ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1", str(path)], path)


def speak(path, text, words_per_minute=None):
    """Writes `text` read by espeak-ng's English voice (at its own pace when words_per_minute is None) to the WAV
    file path."""
    pace = [] if words_per_minute is None else ["-s", str(words_per_minute)]
    done = subprocess.run(
        ["espeak-ng", "-v", "en", *pace, "-w", str(path), text], stdin=subprocess.DEVNULL, capture_output=True
    )
    if done.returncode != 0:
        raise RuntimeError("espeak-ng could not read the text to %s: %s" % (path, done.stderr[-500:]))
    return str(path)


def make_spoken_video(folder, text=TALK, name="Long talk é.mp4", words_per_minute=120, **options):
    """A 320x180 pattern over `text` read by espeak-ng at `words_per_minute`, as long as the reading; the options
    are those of pattern_video_args."""
    speech = speak(os.path.join(folder, "talk.wav"), text, words_per_minute)
    return make_test_video(os.path.join(folder, name), speech=speech, **options)


def probe(path):
    """ffprobe's JSON of the file: each stream's codec_type, codec_name, width, height and duration, and the
    file's duration."""
    return json.loads(
        subprocess.run(
            [
                "ffprobe",
                "-v",
                "error",
                "-show_entries",
                "stream=codec_type,codec_name,width,height,duration:format=duration",
                "-of",
                "json",
                str(path),
            ],
            check=True,
            capture_output=True,
            text=True,
        ).stdout
    )


def streams(path):
    """The file's streams as probe gives them, by codec_type (the first of each)."""
    found = {}
    for stream in probe(path)["streams"]:
        found.setdefault(stream["codec_type"], stream)
    return found


def length(path):
    """The file's duration in seconds, as ffprobe reads it."""
    return float(probe(path)["format"]["duration"])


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
