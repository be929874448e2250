"""The transcription's language rules: which languages may be asked for, which stretch of the audio is listened
to for its language, when a heard language counts as another than the one asked for, and when a transcript's
letters come out in foreign writing systems. Pure functions; the worker (transcribe.py) reports and acts on them."""

import json
import os

SCRIPT_DIR = os.path.dirname(os.path.abspath(__file__))
LANGUAGES_FILE = "transcription_languages.json"

# Spoken-language rules.
HEARD_LANGUAGE_SECONDS = 30
HEARD_LANGUAGE_CONFIDENT = 0.8
HEARD_LANGUAGE_MIN_STRETCH_SECONDS = 5
SOUND_ALIKE_GROUPS = [
    {"hi", "ur"},
    {"id", "ms"},
    {"hr", "sr", "bs"},
    {"no", "nn", "da", "sv"},
    {"es", "gl", "ca", "pt"},
    {"ru", "uk", "be"},
    {"cs", "sk"},
    {"zh", "yue"},
]
JUMBLED_MIN_LETTERS = 200
JUMBLED_FOREIGN_SHARE = 0.10


def load_language_ids(folder=SCRIPT_DIR):
    with open(os.path.join(folder, LANGUAGES_FILE), "r", encoding="utf-8") as handle:
        return [entry["id"] for entry in json.load(handle)]


def normalize_language(text, supported):
    value = (text if text is not None else "auto").strip().lower()
    if value not in supported:
        raise ValueError("Unsupported transcription language: %s" % value)
    return None if value == "auto" else value


def heard_language_stretch(audio_seconds):
    start = min(max(0.0, 0.2 * audio_seconds), max(0.0, audio_seconds - HEARD_LANGUAGE_SECONDS))
    end = min(audio_seconds, start + HEARD_LANGUAGE_SECONDS)
    return start, end


def is_language_mismatch(requested, heard, probability):
    if not requested or not heard or requested == heard or probability < HEARD_LANGUAGE_CONFIDENT:
        return False
    return not any(requested in group and heard in group for group in SOUND_ALIKE_GROUPS)


def _letters_by_script(words):
    import language_scripts

    for word in words:
        for char in str(word["word"]):
            if char.isalpha():
                yield language_scripts.letter_script(char)


def jumbled_script_share(words, language):
    """The share of foreign letters (3 decimals) when it is above 10 % of at least 200 letters, else None."""
    import language_scripts

    expected = language_scripts.LANGUAGE_SCRIPTS.get(str(language).lower())
    if expected is None:
        return None
    expected = set(expected)
    letters = foreign = 0
    for script in _letters_by_script(words):
        letters += 1
        if script and script != "LATIN" and script not in expected:
            foreign += 1
    if letters < JUMBLED_MIN_LETTERS:
        return None
    share = foreign / letters
    return round(share, 3) if share > JUMBLED_FOREIGN_SHARE else None


def script_counts(words, limit=5):
    counts = {}
    for script in _letters_by_script(words):
        name = script or "UNKNOWN"
        counts[name] = counts.get(name, 0) + 1
    ordered = sorted(counts.items(), key=lambda item: -item[1])  # stable: ties keep first appearance
    return dict(ordered[:limit])
