"""Everything the clip-finding worker sends to a model: the clip-finder prompt and its adjustments, the
transcript as timestamped lines, the division of a long transcript into sections with their share of the
wanted clips, the round-robin merge of the sections' answers, and the three retry prompts.

Placeholders are replaced by plain text substitution, never by a format function, so the braces of the JSON
shape stay as they are.
"""

import json
import math
import os

from analysis_errors import LocalPromptSizingError

MARKER = "TRANSCRIPT:"
TRANSCRIPT_PLACEHOLDER = "{transcript}"
LINE_WORD_LIMIT = 15
LINE_PAUSE_SECONDS = 0.5
SECTION_PAUSE_SECONDS = 0.5
SECTION_OVERSHOOT = 1.3
CLIPS_PER_CALL = 5

POINT_THREE = (
    "3. Compelling first segment \u2014 opens with a bold opinion, useful advice, emotional story, "
    "surprising fact, relatable observation, or genuinely funny line"
)
POINT_THREE_AUTO_HOOK = (
    "3. Compelling first segment \u2014 MANDATORY. It must open with a bold opinion, useful "
    "advice, emotional story, surprising fact, relatable observation, or genuinely funny line. "
    "If no strong spoken opening exists, DO NOT return the clip."
)
HARD_RULES_HEADER = "HARD OUTPUT RULES:"
AUTO_HOOK_RULE = (
    "- EVERY clip's first sentence must be a scroll-stopper. Weak openers are not acceptable under any " "condition."
)
LANGUAGE_RULE_ANCHOR = "- Titles and post captions must describe"

CLIP_FINDER_TEMPLATE = """You are a short-form video editor. Read the transcript below and identify the BEST {TARGET_CLIP_COUNT} clip topics for Instagram Reels or YouTube Shorts.

CRITICAL \u2014 READ THIS TWICE:
Find {TARGET_CLIP_COUNT} clips. For EACH clip you must pick {SEGMENTS_PER_CLIP} SEPARATE moments from DIFFERENT places in the transcript that all share the same theme. They will be stitched together into one clip with visible cuts between them. You are NOT picking one contiguous range of the transcript.
If you pick only ONE segment per clip, your output is WRONG.

The transcript has timestamps in brackets like [12.3s]. Use those to pick precise segment boundaries.

Each clip object has these fields:
- "title": the on-video headline, 3 to 8 words, plain text, no emojis.
- "hook": one short sentence (max 15 words) from the transcript that the first segment opens with.
- "post_caption": 1 to 2 natural sentences for posting, an optional emoji, at most 2 relevant hashtags, no invented claims.
- "content_type": one of "story" | "opinion" | "tip" | "controversial" | "emotional" | "funny".
- "segments": an array of {SEGMENTS_PER_CLIP} objects (this count is mandatory, NOT a range you can shrink), each with:
  - "start": 0.3 seconds before the first spoken word of the moment,
  - "end": the end of the last spoken word of the moment, ideally on a sentence end,
  - "reason": one short phrase on why this moment belongs to the clip's theme.

GOOD CLIPS have:
1. One unified theme across all of their segments
2. Segments from different, non-adjacent parts of the transcript
3. Compelling first segment \u2014 opens with a bold opinion, useful advice, emotional story, surprising fact, relatable observation, or genuinely funny line
4. Later segments that build on or pay off the earlier ones
5. Clean boundaries at the ends of sentences
Skip intros, outros, greetings, goodbyes, and pure transitions.

SEGMENT DURATION + COUNT (mandatory for this clip):
- Exactly {SEGMENTS_PER_CLIP} segments per clip.
- Each segment {SEGMENT_DURATION_RANGE} seconds long.
- Total stitched duration {TOTAL_DURATION_RANGE} seconds.

HARD OUTPUT RULES:
- Return exactly {TARGET_CLIP_COUNT} clips (fewer only when the transcript is too short).
- At least 2 segments per clip, never 1.
- No overlapping segments within a clip.
- Different clips should not heavily duplicate each other.
- Each hook is one sentence of at most 15 words.
- Titles and post captions must describe what is actually said. Never promise an outcome the transcript does not support.
- Return ONLY a valid JSON array. No prose before, no explanation after, no markdown fences.
- Every timestamp must exist in the transcript timeline.

CRITICAL ANTI-COPY RULE:
The shape below is a template only. Do not copy any placeholder text, title, hook, reason or number from it. An answer that contains "<TITLE_FROM_TRANSCRIPT>", "<HOOK_FROM_TRANSCRIPT>", "<REASON_...>" or the template's numbers is rejected.

OUTPUT SHAPE (a JSON array of {TARGET_CLIP_COUNT} clip objects like this one):
[
  {
    "title": "<TITLE_FROM_TRANSCRIPT>",
    "hook": "<ONE_SHORT_SENTENCE_FROM_TRANSCRIPT_MAX_15_WORDS>",
    "post_caption": "<POST_CAPTION_ABOUT_WHAT_IS_SAID>",
    "content_type": "<ONE_CONTENT_TYPE>",
    "segments": [
      {"start": <START_SECONDS_OF_MOMENT_1>, "end": <END_SECONDS_OF_MOMENT_1>, "reason": "<REASON_FOR_MOMENT_1>"},
      {"start": <START_SECONDS_OF_MOMENT_2_FROM_ANOTHER_PART>, "end": <END_SECONDS_OF_MOMENT_2>, "reason": "<REASON_FOR_MOMENT_2>"},
      {"start": <START_SECONDS_OF_MOMENT_3_FROM_ANOTHER_PART>, "end": <END_SECONDS_OF_MOMENT_3>, "reason": "<REASON_FOR_MOMENT_3>"}
    ]
  }
]

Return clips in the order you find them most compelling \u2014 best first. Do NOT return a single object \u2014 always an array. Each clip MUST have at least 2 segments inside its `segments` array.

TRANSCRIPT:
{transcript}
"""

# Clip-length preference -> (segments per clip, segment seconds, stitched clip seconds).
CLIP_LENGTHS = {
    "short": ("2", "8-15", "20-35"),
    "medium": ("2-3", "10-20", "35-60"),
    "long": ("3-4", "15-25", "55-90"),
    "auto": ("2-3", "10-20", "35-60"),
}

GENRE_HINTS = {
    "podcast": "This is a podcast recording. Look for strong opinions, interesting stories, and quotable moments.",
    "vlog": "This is a vlog. Look for emotional moments, funny bits, and relatable experiences.",
    "tutorial": "This is a tutorial. Look for the most valuable tips, aha moments, and concise how-to segments.",
    "interview": (
        "This is an interview. Look for the best questions and answers, surprising revelations, and "
        "emotional responses."
    ),
    "rant": "This is a rant or hot take. Look for the most passionate, controversial, and attention-grabbing moments.",
    "keynote": "This is a keynote or talk. Look for key insights, powerful quotes, and memorable takeaways.",
    "gaming": (
        "This is a gaming stream with commentary. Clips are chosen from what the streamer says, so look for "
        "big reactions, funny moments, stories told while playing, and strong opinions about the game. "
        "Skip stretches where nobody speaks."
    ),
}

LANGUAGE_NAMES = {
    "ar": "Arabic",
    "bn": "Bengali",
    "de": "German",
    "en": "English",
    "es": "Spanish",
    "fa": "Persian",
    "fr": "French",
    "gu": "Gujarati",
    "hi": "Hindi",
    "id": "Indonesian",
    "it": "Italian",
    "ja": "Japanese",
    "kn": "Kannada",
    "ko": "Korean",
    "ml": "Malayalam",
    "mr": "Marathi",
    "ms": "Malay",
    "nl": "Dutch",
    "pa": "Punjabi",
    "pl": "Polish",
    "pt": "Portuguese",
    "ru": "Russian",
    "ta": "Tamil",
    "te": "Telugu",
    "th": "Thai",
    "tl": "Tagalog",
    "tr": "Turkish",
    "uk": "Ukrainian",
    "ur": "Urdu",
    "vi": "Vietnamese",
    "zh": "Chinese",
}
LANGUAGES_FILE = "transcription_languages.json"

GROQ_SECTION_BYTES = 5_000
CLOUD_SECTION_CHARS = 200_000
LOCAL_SECTION_CHARS_DEFAULT = 28_000
LOCAL_CONTEXT_MARGIN_TOKENS = 3_500
LOCAL_MIN_SECTION_TOKENS = 2_000
CHARS_PER_TOKEN = 4
MIN_LOCAL_CONTEXT = 1_024

SINGLE_WORD_TOO_LARGE = (
    "A single transcript word is larger than the selected local model can safely process. "
    "Try a different local model or API mode."
)


def load_language_names(folder=None):
    """Names for the output-language rule: the built-in names, then the labels of the languages file."""
    names = {}
    path = os.path.join(folder or os.path.dirname(os.path.abspath(__file__)), LANGUAGES_FILE)
    try:
        with open(path, encoding="utf-8") as handle:
            entries = json.load(handle)
        for entry in entries if isinstance(entries, list) else []:
            if isinstance(entry, dict) and isinstance(entry.get("id"), str) and isinstance(entry.get("label"), str):
                names[entry["id"].strip().lower()] = entry["label"]
    except (OSError, ValueError):
        pass
    names.update(LANGUAGE_NAMES)
    return names


def insert_before_marker(template, text):
    """Puts `text` and a blank line before the transcript marker (the last one, right before the transcript)."""
    index = template.rfind(MARKER + "\n" + TRANSCRIPT_PLACEHOLDER)
    if index < 0:
        index = template.rfind(MARKER)
    return template[:index] + text + "\n\n" + template[index:]


def add_output_language_rule(template, language, names=None):
    code = "" if language is None else str(language).strip().lower()
    name = (names if names is not None else load_language_names()).get(code)
    if not code or not name:
        return template
    rule = "- Write every title, hook and post caption in {}, the language spoken in the transcript.".format(name)
    if name != "English":
        rule += " Do not translate them into English."
    rule += " If a few lines are in another language, still write in {}.\n".format(name)
    index = template.find(LANGUAGE_RULE_ANCHOR)
    if index < 0:
        return template
    return template[:index] + rule + template[index:]


def build_prompt_template(clip_length="medium", genre="podcast", language=None, wish=None, auto_hook=False, names=None):
    """The run's template, with everything but the clip count and the transcript filled in."""
    segments, segment_range, total_range = CLIP_LENGTHS.get(clip_length, CLIP_LENGTHS["medium"])
    template = CLIP_FINDER_TEMPLATE
    template = template.replace("{SEGMENTS_PER_CLIP}", segments)
    template = template.replace("{SEGMENT_DURATION_RANGE}", segment_range)
    template = template.replace("{TOTAL_DURATION_RANGE}", total_range)
    hint = GENRE_HINTS.get(genre)
    if hint:
        template = insert_before_marker(template, "CONTEXT: " + hint)
    template = add_output_language_rule(template, language, names)
    if wish is not None and wish.strip():
        template = insert_before_marker(template, "USER SPECIFICALLY WANTS: " + wish.strip())
    if auto_hook:
        template = template.replace(POINT_THREE, POINT_THREE_AUTO_HOOK, 1)
        template = template.replace(HARD_RULES_HEADER, HARD_RULES_HEADER + "\n" + AUTO_HOOK_RULE, 1)
    return template


def format_transcript_for_llm(words):
    """Timestamped lines: at most 15 words each, a new line after a pause of more than 0.5 s."""
    lines = []
    current = []
    line_start = 0.0
    count = len(words)
    for index, word in enumerate(words):
        if not current:
            line_start = word["start"]
        current.append(str(word["word"]).strip())
        close = len(current) >= LINE_WORD_LIMIT
        if not close and index + 1 < count:
            close = words[index + 1]["start"] - word["end"] > LINE_PAUSE_SECONDS
        if close:
            lines.append("[{:.1f}s] {}".format(line_start, " ".join(current)))
            current = []
    if current:
        lines.append("[{:.1f}s] {}".format(line_start, " ".join(current)))
    return "\n".join(lines)


def _build_analysis_prompt(template, words, target, index, count):
    """The exact prompt sent for one section."""
    prompt = template.replace("{TARGET_CLIP_COUNT}", str(target))
    marker = prompt.rfind(MARKER + "\n" + TRANSCRIPT_PLACEHOLDER)
    head, tail = prompt[:marker], prompt[marker:]
    if count > 1 and words:
        note = (
            "NOTE: This is part {} of {} of a longer video. This chunk covers [{:.0f}s - {:.0f}s]. Pick clips ONLY "
            "from timestamps within this range."
        ).format(index + 1, count, words[0]["start"], words[-1]["end"])
        head = head + note + "\n\n"
    return head + tail.replace(TRANSCRIPT_PLACEHOLDER, format_transcript_for_llm(words), 1)


def _resolve_chunk_target_chars(provider, local_health=None):
    """Section size in characters (bytes for groq). `local_health()` gives the local server's /health answer."""
    if provider == "groq":
        return GROQ_SECTION_BYTES
    if provider != "local":
        return CLOUD_SECTION_CHARS
    health = local_health() if local_health else None
    n_ctx = health.get("n_ctx") if isinstance(health, dict) else None
    if isinstance(n_ctx, int) and not isinstance(n_ctx, bool) and n_ctx > MIN_LOCAL_CONTEXT:
        return max(n_ctx - LOCAL_CONTEXT_MARGIN_TOKENS, LOCAL_MIN_SECTION_TOKENS) * CHARS_PER_TOKEN
    return LOCAL_SECTION_CHARS_DEFAULT


def word_size(word, count_bytes=False):
    text = str(word["word"])
    return (len(text.encode("utf-8")) if count_bytes else len(text)) + 1


def _split_words_for_chunked_analysis(words, target, minimum=1, count_bytes=False):
    if not words:
        return []
    sizes = [word_size(word, count_bytes) for word in words]
    total = sum(sizes)
    minimum = max(1, minimum)
    if total <= target and minimum == 1:
        return [list(words)]
    count = max(minimum, math.ceil(total / target))
    per_section = total / count
    sections = []
    current = []
    running = 0
    for index, word in enumerate(words):
        current.append(word)
        running += sizes[index]
        close = False
        if running >= per_section and index + 1 < len(words):
            try:
                gap = float(words[index + 1]["start"]) - float(word["end"])
            except (TypeError, ValueError, KeyError):
                gap = 0.0
            close = gap > SECTION_PAUSE_SECONDS
        if not close and running >= SECTION_OVERSHOOT * per_section:
            close = True
        if close:
            sections.append(current)
            current = []
            running = 0
    if current:
        sections.append(current)
    return sections


def _distribute_clip_targets(total, count):
    total, count = max(1, int(total)), max(1, int(count))
    base, remainder = divmod(total, count)
    return [max(1, base + (1 if index < remainder else 0)) for index in range(count)]


def _fit_local_chunks_to_context(template, sections, budget, measure):
    """Splits sections until every section's prompt fits the local model; `measure(prompt)` gives /token-count."""
    sections = [section for section in sections if section]
    while True:
        targets = _distribute_clip_targets(budget, len(sections))
        oversized = []
        for index, section in enumerate(sections):
            metrics = measure(_build_analysis_prompt(template, section, targets[index], index, len(sections)))
            fits = bool(metrics.get("fits")) if isinstance(metrics, dict) else False
            if not fits:
                if len(section) == 1:
                    raise LocalPromptSizingError(SINGLE_WORD_TOO_LARGE + " (Code: local_context_unfit)")
                oversized.append(index)
        if not oversized:
            return sections
        split = []
        for index, section in enumerate(sections):
            if index in oversized:
                middle = max(1, len(section) // 2)
                split.extend((section[:middle], section[middle:]))
            else:
                split.append(section)
        sections = [section for section in split if section]


def _round_robin_merge(lists):
    merged = []
    depth = 0
    while True:
        taken = False
        for items in lists:
            if depth < len(items):
                merged.append(items[depth])
                taken = True
        if not taken:
            return merged
        depth += 1


def _with_retry_rules(prompt, rules):
    """The prompt followed by a blank line and one retry rule per line."""
    return prompt + "\n\n" + "\n".join(rules)


def _compact_json_retry_prompt(prompt, target_count=1, wrapped_object=False):
    count = min(5, max(1, int(target_count)))
    noun = "clip" if count == 1 else "clips"
    shape = 'a single JSON object shaped exactly like {"clips": [...]}' if wrapped_object else "a valid JSON array"
    rules = [
        "RETRY AFTER INVALID JSON:",
        "- These retry rules OVERRIDE every earlier output-count and verbosity rule.",
        "- Your previous answer was not valid JSON.",
        "- Return ONLY {}.".format(shape),
        "- Do not use markdown fences.",
        "- Return at most {} {}.".format(count, noun),
        "- Use exactly 2 segments per clip.",
        "- Keep the title under 8 words, the hook under 15 words, and each reason under 8 words.",
        "- Keep post_caption under 120 characters.",
        "- Close every object and close the final array.",
    ]
    return _with_retry_rules(prompt, rules)


def _best_available_clip_retry_prompt(prompt):
    rules = [
        "RETRY AFTER SELECTING NO CLIPS:",
        "- The transcript contains spoken content, so do not return an empty array.",
        "- Select the single strongest self-contained clip available, even if it is not perfect.",
        "- Prefer clear value and coherence over an unusually dramatic hook.",
        "- Return ONLY a valid JSON array containing exactly 1 clip.",
        "- Use exactly 2 non-overlapping segments from the transcript.",
        "- Keep title, hook, reason, and post caption concise.",
        "- Do not use markdown fences.",
    ]
    return _with_retry_rules(prompt, rules)


def _validation_retry_prompt(prompt):
    rules = [
        "RETRY AFTER CLIP VALIDATION FAILED:",
        "- Your previous clips used missing or ultra-short segment timestamps.",
        "- Return ONLY one valid JSON clip in an array.",
        "- Use exactly 2 non-overlapping segments from real transcript timestamps.",
        "- Each segment must be at least 5 seconds long.",
        "- Each end timestamp must be greater than its start timestamp.",
        "- Do not invent timestamps and do not use markdown fences.",
    ]
    return _with_retry_rules(prompt, rules)
