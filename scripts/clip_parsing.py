"""Reads a model's answer into a flat list of clip objects.

Accepted shapes: a JSON array, an object wrapping the array (`clips`, `results`, `moments`, `data`), an object
keyed by clip numbers, one clip object, JSON in a markdown fence, JSON with prose around it, and an array cut
off mid-clip (the complete clips are kept). Errors never carry the answer's text: answers can repeat private
transcript words.
"""

import json
import math
import re

from analysis_status import emit

LIST_KEYS = ("clips", "results", "moments", "data")
_FENCE = re.compile(r"```(?:json)?\s*(.*?)```", re.DOTALL)
_OBJECT_THEN_COMMA = re.compile(r"\}\s*,")


class EmptyClipSelectionError(ValueError):
    """The answer was valid JSON that chose no clips."""

    def __init__(self):
        super().__init__("The AI selected no usable clips from this transcript.")


class ResponseParseError(ValueError):
    """The answer held no usable clips; the text names only its length and shape."""

    def __init__(self, text):
        super().__init__(
            "AI returned incomplete or invalid JSON (response_chars={}, array_started={}, complete_object={}).".format(
                len(text), "[" in text, "}" in text
            )
        )


def _has_times(value):
    return isinstance(value, dict) and "start" in value and "end" in value


def _looks_like_clip(value):
    if not isinstance(value, dict):
        return False
    if _has_times(value):
        return True
    segments = value.get("segments")
    return isinstance(segments, list) and any(_has_times(segment) for segment in segments)


def _normalize_to_clip_list(value):
    if isinstance(value, list):
        return [item for item in value if isinstance(item, dict)]
    if isinstance(value, dict):
        for key in LIST_KEYS:
            if isinstance(value.get(key), list):
                return [item for item in value[key] if isinstance(item, dict)]
        if _looks_like_clip(value):
            return [value]
        objects = [item for item in value.values() if isinstance(item, dict)]
        if objects and all(_looks_like_clip(item) for item in objects):
            return objects
    return []


def _is_explicit_empty(value):
    if isinstance(value, list):
        return not value
    if isinstance(value, dict):
        return any(isinstance(value.get(key), list) and not value[key] for key in LIST_KEYS)
    return False


_NOTHING = object()


def _finite_float(text):
    value = float(text)
    return value if math.isfinite(value) else None


def _bounded_int(text):
    # Integers beyond what a 64-bit float holds exactly become floats; beyond any float, null.
    if len(text.lstrip("-")) <= 15:
        return int(text)
    return _finite_float(text)


def _loads(text):
    """The JSON value of `text`, with NaN, infinities and unrepresentable numbers read as null."""
    try:
        return json.loads(text, parse_constant=lambda _: None, parse_float=_finite_float, parse_int=_bounded_int)
    except (ValueError, RecursionError):
        return _NOTHING


def _clips_of(text):
    """Clips of one candidate text; raises the empty-selection error for an explicit empty choice."""
    value = _loads(text)
    if value is _NOTHING:
        return []
    clips = _normalize_to_clip_list(value)
    if clips:
        return clips
    if _is_explicit_empty(value):
        raise EmptyClipSelectionError()
    return []


def _try_recover_truncated_array(text):
    first = text.find("[")
    if first < 0:
        return []
    for match in reversed(list(_OBJECT_THEN_COMMA.finditer(text, first))):
        clips = _normalize_to_clip_list(_loads(text[first : match.start() + 1] + "]"))
        if clips:
            return clips
    last = text.rfind("}")
    if last > first:
        value = _loads(text[first : last + 1] + "]")
        if value is not _NOTHING:
            return _normalize_to_clip_list(value)
    return []


def parse_llm_response(text):
    """A non-empty list of clip objects, or EmptyClipSelectionError / ResponseParseError."""
    text = "" if text is None else str(text)
    clips = _clips_of(text)
    if clips:
        return clips
    fence = _FENCE.search(text)
    if fence:
        clips = _clips_of(fence.group(1))
        if clips:
            return clips
    first, last = text.find("["), text.rfind("]")
    if 0 <= first < last:
        clips = _clips_of(text[first : last + 1])
        if clips:
            return clips
    clips = _try_recover_truncated_array(text)
    if clips:
        emit(
            "truncated_response_recovered",
            kept_clips=len(clips),
            message="LLM output was truncated mid-clip; recovered the clips that completed before the cutoff.",
        )
        return clips
    raise ResponseParseError(text)
