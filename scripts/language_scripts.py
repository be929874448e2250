"""Writing systems of spoken languages, and the rule that keeps clip texts in the transcript's language.

Shared by the transcription worker (jumbled-transcript checks), the post-copy worker and the clip-finding
worker. Standard library only; importing this module has no side effects.

A letter's script is the first word of its Unicode character name ("LATIN", "CYRILLIC", "CJK",
"KATAKANA-HIRAGANA" ...). Only letters are judged: digits, marks, punctuation and symbols never count.
"""

import unicodedata

from clip_recovery import _title_from, finite_number

LATIN = "LATIN"


def _table():
    rows = (
        (
            ("LATIN",),
            "en es fr de pt it nl pl tr id vi ms sv da no nn fi cs sk ro hu tl hr sl lt lv et ca gl eu cy ga af "
            "sw is sq br fo ht ha haw jw la ln lb mg mt mi oc sn so su yo",
        ),
        (("LATIN", "CYRILLIC"), "az uz tk bs"),
        (("DEVANAGARI",), "hi mr ne sa"),
        (("BENGALI",), "bn as"),
        (("GURMUKHI", "ARABIC"), "pa"),  # Gurmukhi and the Arabic-script Shahmukhi
        (("GUJARATI",), "gu"),
        (("TAMIL",), "ta"),
        (("TELUGU",), "te"),
        (("KANNADA",), "kn"),
        (("MALAYALAM",), "ml"),
        (("SINHALA",), "si"),
        (("ARABIC",), "ur fa ar ps"),
        (("ARABIC", "DEVANAGARI"), "sd"),
        (("CYRILLIC",), "ru uk be bg mk kk mn sr ba tt"),
        (("CYRILLIC", "ARABIC"), "tg"),
        (("GREEK",), "el"),
        (("HEBREW",), "he yi"),
        (("THAI",), "th"),
        (("LAO",), "lo"),
        (("KHMER",), "km"),
        (("MYANMAR",), "my"),
        (("GEORGIAN",), "ka"),
        (("ARMENIAN",), "hy"),
        (("ETHIOPIC",), "am"),
        (("TIBETAN",), "bo"),
        (("HIRAGANA", "KATAKANA", "KATAKANA-HIRAGANA", "CJK", "FULLWIDTH", "HALFWIDTH"), "ja"),
        (("CJK", "FULLWIDTH", "HALFWIDTH"), "zh yue"),
        (("HANGUL", "CJK", "FULLWIDTH", "HALFWIDTH"), "ko"),
    )
    table = {}
    for scripts, codes in rows:
        for code in codes.split():
            table[code] = frozenset(scripts)
    return table


# Language code -> the scripts it is written in. Latin is allowed in addition for every language (English
# words, product names and numbers are mixed into every language).
LANGUAGE_SCRIPTS = _table()

CLIP_TEXT_FIELDS = ("title", "hook", "post_caption")
OPENING_WORD_LIMIT = 15
TITLE_WORD_LIMIT = 7
WORD_EDGE_TOLERANCE_SECONDS = 0.05


def letter_script(character):
    """The script of one character: the first word of its Unicode name, or "" when it has no name."""
    name = unicodedata.name(character, "")
    return name.split(" ", 1)[0] if name else ""


def _normalize_code(language):
    if language is None:
        return ""
    return str(language).strip().lower()


def allowed_scripts(language, reference_text=""):
    """The scripts a text in `language` may use, or None when nothing can be judged.

    A known language code gives Latin plus its own scripts. Otherwise the reference text decides: every
    script holding at least half of its letters is allowed, plus Latin.
    """
    code = _normalize_code(language)
    if code in LANGUAGE_SCRIPTS:
        return {LATIN} | set(LANGUAGE_SCRIPTS[code])
    counts = {}
    total = 0
    for character in "" if reference_text is None else str(reference_text):
        if character.isalpha():
            script = letter_script(character)
            counts[script] = counts.get(script, 0) + 1
            total += 1
    if total == 0:
        return None
    main = {script for script, count in counts.items() if count * 2 >= total}
    if not main:
        return None
    return {LATIN} | main


def has_foreign_letters(text, allowed):
    """True when `text` holds a letter whose script is not in `allowed`; False when `allowed` is empty."""
    if not allowed:
        return False
    for character in "" if text is None else str(text):
        if character.isalpha() and letter_script(character) not in allowed:
            return True
    return False


def _first_segment(clip):
    segments = clip.get("segments")
    if isinstance(segments, list) and segments and isinstance(segments[0], dict):
        return finite_number(segments[0].get("start")), finite_number(segments[0].get("end"))
    return finite_number(clip.get("start")), finite_number(clip.get("end"))


def _opening_words(clip, words, allowed):
    start, end = _first_segment(clip)
    if start is None or end is None:
        return []
    taken = []
    for word in words:
        if not isinstance(word, dict):
            continue
        word_start, word_end = finite_number(word.get("start")), finite_number(word.get("end"))
        if word_start is None or word_end is None:
            continue
        if word_start < start - WORD_EDGE_TOLERANCE_SECONDS or word_end > end + WORD_EDGE_TOLERANCE_SECONDS:
            continue
        text = str(word.get("word") or "").strip()
        if not text or has_foreign_letters(text, allowed):
            continue
        taken.append(text)
        if len(taken) >= OPENING_WORD_LIMIT or text.endswith((".", "?", "!")):
            break
    return taken


def keep_clip_text_in_language(clips, words, language):
    """Replaces clip texts written in a foreign script with words of the clip's own first moment.

    Returns (clips, number of fields replaced). The clips are copies; the input is not changed.
    """
    words = words if isinstance(words, list) else []
    joined = " ".join(str(word.get("word") or "") for word in words if isinstance(word, dict))
    allowed = allowed_scripts(language, joined)
    if not allowed:
        return list(clips), 0
    result = []
    replaced = 0
    for clip in clips:
        if not isinstance(clip, dict):
            result.append(clip)
            continue
        bad = [field for field in CLIP_TEXT_FIELDS if has_foreign_letters(clip.get(field), allowed)]
        if not bad:
            result.append(clip)
            continue
        opening = _opening_words(clip, words, allowed)
        hook = " ".join(opening)
        title = _title_from(" ".join(opening[:TITLE_WORD_LIMIT]))
        replacement = {"title": title, "hook": hook, "post_caption": hook or title}
        clip = dict(clip)
        for field in bad:
            clip[field] = replacement[field]
            replaced += 1
        result.append(clip)
    return result, replaced
