"""Post-copy alternatives for one clip: an on-screen headline and a post caption in each of three tones.

    generate_clip_copy.py INPUT_JSON OUTPUT_JSON --provider ID [--model ID] [--api-key KEY]

INPUT_JSON holds {"current_headline", "spoken_hook", "transcript"}. The provider (a cloud provider with the key
from REELVANE_PROVIDER_API_KEY, or "local") is asked through the clip finder's provider calls; the answer is
normalised to exactly one alternative per tone (direct, curiosity, bold), kept in the writing system of the
clip's speech, and written to OUTPUT_JSON as a list. Status lines go to standard output, one JSON object each;
a failure ends with {"status": "error", "message": ...} and exit status 1.
"""

import argparse
import json
import os
import re
import sys

from analysis_status import emit, protect
from json_files import ORDINARY_FILE, write_json_atomic
from language_scripts import allowed_scripts, has_foreign_letters

TONES = ("direct", "curiosity", "bold")
MAX_HEADLINE_WORDS = 8
MAX_HASHTAGS = 2
MAX_CAPTION_CHARS = 1000
FALLBACK_HEADLINE_WORDS = 8
FALLBACK_CAPTION_WORDS = 25
MAX_RETRIES = 2

_FENCE = re.compile(r"```(?:json)?\s*(.*?)```", re.DOTALL)
_TAG_CHARACTERS = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")


def build_prompt(payload):
    transcript = str(payload.get("transcript") or "").strip()
    if not transcript:
        raise ValueError("clip transcript is empty")
    headline = str(payload.get("current_headline") or "").strip()
    opening = str(payload.get("spoken_hook") or "").strip()
    lines = [
        "You write accurate short-form video packaging from a finished clip transcript.",
        "",
        "Create EXACTLY three alternatives, one for each tone: direct, curiosity, bold.",
        "",
        "For every alternative:",
        "- headline: 3 to 8 words for on-screen text",
        "- post_caption: 1 to 2 natural sentences, optional emoji, maximum 2 relevant hashtags",
        "- Stay faithful to the transcript. Do not invent results, numbers, promises, or controversy.",
        "- Write the headline and post caption in the same language as the clip transcript. Do not translate "
        "them into English.",
        "- Direct means clear value. Curiosity creates an honest open loop. Bold highlights the strongest real "
        "opinion.",
        "",
        "Current headline: " + headline,
        "Exact spoken opening: " + opening,
        "",
        "Clip transcript:",
        transcript,
        "",
        "Return ONLY this JSON shape:",
        '{"alternatives":[',
        '  {"tone":"direct","headline":"...","post_caption":"..."},',
        '  {"tone":"curiosity","headline":"...","post_caption":"..."},',
        '  {"tone":"bold","headline":"...","post_caption":"..."}',
        "]}",
    ]
    return "\n".join(lines)


def _extract_json(text):
    try:
        return json.loads(text)
    except ValueError:
        pass
    fence = _FENCE.search(text)
    if fence:
        return json.loads(fence.group(1))
    for opening, closing in (("[", "]"), ("{", "}")):
        start, end = text.find(opening), text.rfind(closing)
        if start != -1 and end > start:
            return json.loads(text[start : end + 1])
    raise ValueError("AI response did not contain valid JSON")


def _is_word_character(character):
    return character.isalnum() or character == "_"


def _limit_hashtags(caption):
    """Keeps the first two hashtags; later ones are deleted, the text around them stays."""
    out = []
    kept = 0
    index = 0
    while index < len(caption):
        character = caption[index]
        if character == "#" and (index == 0 or not _is_word_character(caption[index - 1])):
            end = index + 1
            while end < len(caption) and caption[end] in _TAG_CHARACTERS:
                end += 1
            if end > index + 1:
                kept += 1
                if kept <= MAX_HASHTAGS:
                    out.append(caption[index:end])
                index = end
                continue
        out.append(character)
        index += 1
    return "".join(out).strip()


def _text(value):
    return value if isinstance(value, str) else ("" if value is None else str(value))


def normalize_alternatives(value):
    if isinstance(value, dict):
        if "alternatives" in value:
            value = value["alternatives"]
        elif "options" in value:
            value = value["options"]
        else:
            value = []
    if not isinstance(value, list):
        raise ValueError("AI response must contain an alternatives array")
    taken = {}
    for item in value:
        if not isinstance(item, dict):
            continue
        tone = _text(item.get("tone")).strip().lower()
        if tone not in TONES or tone in taken:
            continue
        words = _text(item.get("headline")).strip().split()
        caption = _limit_hashtags(_text(item.get("post_caption")).strip())
        if not words or not caption:
            continue
        taken[tone] = {
            "tone": tone,
            "headline": " ".join(words[:MAX_HEADLINE_WORDS]),
            "post_caption": caption[:MAX_CAPTION_CHARS],
        }
    missing = [tone for tone in TONES if tone not in taken]
    if missing:
        raise ValueError("AI response was missing required alternatives: " + ", ".join(missing))
    return [taken[tone] for tone in TONES]


def keep_alternatives_in_language(alternatives, payload):
    transcript = _text(payload.get("transcript"))
    allowed = allowed_scripts(None, transcript)
    if allowed is None:
        return alternatives
    clean = [word for word in transcript.split() if not has_foreign_letters(word, allowed)]
    headline = _text(payload.get("current_headline")).strip()
    opening = _text(payload.get("spoken_hook")).strip()
    fallback_headline = (
        headline
        if headline and not has_foreign_letters(headline, allowed)
        else " ".join(clean[:FALLBACK_HEADLINE_WORDS])
    )
    fallback_caption = (
        opening if opening and not has_foreign_letters(opening, allowed) else " ".join(clean[:FALLBACK_CAPTION_WORDS])
    )
    for alternative in alternatives:
        if fallback_headline and has_foreign_letters(alternative["headline"], allowed):
            alternative["headline"] = fallback_headline
        if fallback_caption and has_foreign_letters(alternative["post_caption"], allowed):
            alternative["post_caption"] = fallback_caption
    return alternatives


def write_output(path, alternatives):
    write_json_atomic(path, alternatives, ensure_ascii=False, mode=ORDINARY_FILE)


def build_parser():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input_json")
    parser.add_argument("output_json")
    parser.add_argument("--provider", required=True)
    parser.add_argument("--model", default="")
    parser.add_argument("--api-key", default=None)
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    api_key = args.api_key if args.api_key is not None else os.environ.get("REELVANE_PROVIDER_API_KEY", "")
    protect(api_key)
    try:
        with open(args.input_json, encoding="utf-8") as handle:
            payload = json.load(handle)
        if not isinstance(payload, dict):
            payload = {}
        emit("generating_copy")
        prompt = build_prompt(payload)
        from cloud_providers import call_api

        response = call_api(api_key, prompt, args.provider, args.model or None, max_retries=MAX_RETRIES)
        alternatives = normalize_alternatives(_extract_json(_text(response)))
        alternatives = keep_alternatives_in_language(alternatives, payload)
        write_output(args.output_json, alternatives)
        emit("complete", alternatives=len(alternatives))
    except BaseException as error:
        emit("error", message=str(error))
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main())
