"""Shared pieces of the full-edit worker tests: the worker modules loaded from the scripts folder, and a
spoken fixture (espeak-ng phrases with known pauses over a test pattern) whose word times are known."""

import importlib.util
import json
import os
import shutil
import subprocess
import sys

SOURCE_DIR = os.environ.get("RV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))
# The tests' media kit, also when the native tests run this file as a script of its own.
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from media_kit import pattern_video_args, speak

SCRIPTS_DIR = os.path.join(SOURCE_DIR, "scripts")
PYTHON = "/usr/bin/python3"


def load_worker(name):
    """The worker script scripts/<name>.py as a module (loaded by path: tests/scripts has a package of its own
    named like one of the workers)."""
    if SCRIPTS_DIR not in sys.path:
        sys.path.insert(0, SCRIPTS_DIR)
    spec = importlib.util.spec_from_file_location("fulledit_" + name, os.path.join(SCRIPTS_DIR, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


def tool(name):
    path = shutil.which(name)
    if not path:
        raise RuntimeError(name + " is needed for the full-edit tests")
    return path


def run_worker(name, *args):
    return subprocess.run(
        [PYTHON, os.path.join(SCRIPTS_DIR, name + ".py"), *map(str, args)],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=600,
    )


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def _run(args):
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("fixture step failed: {}: {}".format(args[0], done.stderr[-500:]))
    return done


def spoken_fixture(folder, phrases, pauses=(1.2,), size="320x180", rate=10):
    """A video of the phrases spoken one after another over a test pattern, the pauses between them taken in
    turn from `pauses` (seconds). Returns (video path, words): each phrase's words share its measured speech
    time evenly."""
    folder = str(folder)
    pieces = []
    words = []
    at = 0.0
    silences = []
    for n, pause in enumerate(pauses):
        silences.append(os.path.join(folder, "pause_{}.wav".format(n)))
        _run([tool("sox"), "-n", "-r", "22050", "-c", "1", silences[-1], "trim", "0", str(pause)])
    for index, phrase in enumerate(phrases):
        wav = os.path.join(folder, "phrase_{}.wav".format(index))
        speak(wav, phrase, words_per_minute=140)
        resampled = os.path.join(folder, "phrase_{}_r.wav".format(index))
        _run([tool("sox"), wav, "-r", "22050", "-c", "1", resampled])
        length = float(_run([tool("soxi"), "-D", resampled]).stdout.strip())
        tokens = phrase.split()
        step = length / len(tokens)
        for n, token in enumerate(tokens):
            words.append({"word": token, "start": round(at + n * step, 3), "end": round(at + (n + 1) * step, 3)})
        pieces.append(resampled)
        at += length
        pieces.append(silences[index % len(pauses)])  # the recording also goes on a little after the last word
        at += pauses[index % len(pauses)]
    speech = os.path.join(folder, "speech.wav")
    _run([tool("sox"), *pieces, speech])
    video = os.path.join(folder, "spoken.mp4")
    _run(pattern_video_args(video, size=size, rate=rate, speech=speech, gop=rate, ffmpeg=tool("ffmpeg")))
    return video, words


# About a minute of speech: phrases with words of every content class, pauses that cut (1.2 s) and pauses that
# only end a phrase (0.7 s).
MINUTE_OF_SPEECH = (
    "Welcome back everyone to the workshop",
    "today we build a small wooden table together",
    "I remember when I built my first one years ago",
    "it took me three whole weekends to finish it",
    "honestly the result was terrible and a bit crazy",
    "but the second attempt went much better",
    "first measure every board twice before cutting",
    "step two is sanding the edges until they are smooth",
    "about forty percent of the time goes into sanding",
    "according to my notes the glue needs a full day",
    "the finish brings out the grain of the wood",
    "if you enjoyed this please subscribe and share it",
)


if __name__ == "__main__":
    # spoken fixture for other suites: fulledit_support.py <folder> -> <folder>/spoken.mp4 and words.json
    target = sys.argv[1]
    video, timed = spoken_fixture(target, MINUTE_OF_SPEECH, pauses=(1.2, 0.7))
    with open(os.path.join(target, "words.json"), "w", encoding="utf-8") as out:
        json.dump(timed, out)
    print(video)
