"""Deterministic recovery of clip moments when a model's answer is unusable as given.

Two layers, both pure functions of their inputs:
- repair_clip_segments treats a broken segment (zero length, reversed, a second long, outside the video) as a
  pointer into the transcript and rebuilds it from whole sentences; valid segments stay as they are.
- transcript_fallback_clips picks sentence-bounded moments straight from the transcript, ranked by speech
  density and spread over the video, when nothing the model chose survived.

Standard library only; importing this module has no side effects.
"""

import bisect
import math

PAUSE_ENDER_SECONDS = 0.7
MAX_SENTENCE_LOOKBACK_SECONDS = 6.0
LEAD_IN_SECONDS = 0.15
TAIL_SECONDS = 0.25
EDGE_SKIP_RATIO = 0.03
MIN_FALLBACK_GAP_SECONDS = 10.0
PACED_SPAN_SECONDS = 8.0
FALLBACK_SOURCE = "transcript_fallback"

FALLBACK_REASON = "Chosen from the transcript"
FALLBACK_TITLE = "Moment from the video"
HOOK_WORDS = 15
TITLE_WORDS = 7
REASON_LIMIT = 200
POINTER_TOLERANCE_SECONDS = 0.5

_TITLE_EDGE_CHARACTERS = ".,!?;:\"'"


def finite_number(value):
    """The value as a float when it is a finite number (booleans are not numbers), else None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    try:
        value = float(value)
    except OverflowError:
        return None
    return value if math.isfinite(value) else None


def _clean_words(words):
    """Words with finite times and non-empty text, end raised to start, sorted by start (stable)."""
    if not isinstance(words, list):
        return []
    cleaned = []
    for word in words:
        if not isinstance(word, dict):
            continue
        start, end = finite_number(word.get("start")), finite_number(word.get("end"))
        text = word.get("word")
        if start is None or end is None or not isinstance(text, str) or not text.strip():
            continue
        cleaned.append({"word": text.strip(), "start": start, "end": max(start, end)})
    cleaned.sort(key=lambda word: word["start"])
    return cleaned


def _ends_sentence(text):
    return text.strip().strip("\"'").endswith((".", "?", "!"))


def sentence_end_indices(words):
    """Indices of words that end a sentence: final punctuation, a pause of 0.7 s after it, or the last word."""
    enders = []
    count = len(words)
    for index, word in enumerate(words):
        if index == count - 1:
            enders.append(index)
        elif _ends_sentence(word["word"]) or words[index + 1]["start"] - word["end"] >= PAUSE_ENDER_SECONDS:
            enders.append(index)
    return enders


def paced_end_indices(words, span=PACED_SPAN_SECONDS):
    """Breaks for fast speech without punctuation or pauses: the widest gap in the second half of each stretch
    of about `span` seconds."""
    breaks = []
    count = len(words)
    first = 0
    while first < count:
        last = first
        while last + 1 < count and words[last + 1]["end"] - words[first]["start"] <= span:
            last += 1
        if last == count - 1:
            breaks.append(last)
            break
        best = None
        best_gap = None
        for index in range(first + (last - first) // 2, last + 1):
            gap = words[index + 1]["start"] - words[index]["end"]
            if best_gap is None or gap > best_gap:
                best, best_gap = index, gap
        breaks.append(best)
        first = best + 1
    return breaks


def _title_from(text):
    """A title from spoken words: edge punctuation and quotes removed, first letter upper-cased."""
    title = str(text).strip().strip(_TITLE_EDGE_CHARACTERS).strip()
    if not title:
        return FALLBACK_TITLE
    return title[0].upper() + title[1:]


def _total_of(total_duration, words):
    total = finite_number(total_duration)
    if total is not None and total != 0:
        return total
    return words[-1]["end"] if words else 0.0


class _Transcript:
    """Clean words with the look-ups the repair needs, each in logarithmic time."""

    def __init__(self, words):
        self.words = words
        self.enders = sentence_end_indices(words)
        self.running_max_end = []
        highest = -math.inf
        for word in words:
            highest = max(highest, word["end"])
            self.running_max_end.append(highest)

    def first_word_ending_after(self, time):
        index = bisect.bisect_right(self.running_max_end, time)
        return index if index < len(self.words) else None

    def sentence_start_before(self, anchor):
        position = bisect.bisect_left(self.enders, anchor)
        start = self.enders[position - 1] + 1 if position > 0 else 0
        if self.words[anchor]["start"] - self.words[start]["start"] > MAX_SENTENCE_LOOKBACK_SECONDS:
            return anchor
        return start

    def enders_from(self, index):
        return self.enders[bisect.bisect_left(self.enders, index) :]


def _rebuild_segment(transcript, pointer, total, min_secs, target_secs, max_secs):
    """A segment of whole sentences around `pointer`, as (start, end), or None when none fits."""
    words = transcript.words
    anchor = transcript.first_word_ending_after(pointer)
    if anchor is None:
        return None
    first = transcript.sentence_start_before(anchor)
    start = max(0.0, words[first]["start"] - LEAD_IN_SECONDS)
    end = None
    fallback_end = None
    for ender in transcript.enders_from(first):
        length = words[ender]["end"] - start
        if length > max_secs:
            break
        if length >= target_secs:
            end = words[ender]["end"]
            break
        if length >= min_secs:
            fallback_end = words[ender]["end"]
    if end is None:
        end = fallback_end
    if end is None:
        limit = max(target_secs, min_secs)
        for word in words[first:]:
            if word["start"] - start > limit:
                break
            if word["end"] - start <= limit:
                end = word["end"] if end is None else max(end, word["end"])
        if end is None or end - start < min_secs:
            return None
    end = min(total, end + TAIL_SECONDS) if total else end + TAIL_SECONDS
    if end - start < min_secs:
        return None
    return round(start, 3), round(end, 3)


def _raw_segments(clip):
    segments = clip.get("segments")
    if isinstance(segments, list) and segments:
        return [segment for segment in segments if isinstance(segment, dict)]
    if "start" in clip or "end" in clip:
        return [{"start": clip.get("start"), "end": clip.get("end")}]
    return []


def repair_clip_segments(clips, words, total_duration, min_secs=4.0, target_secs=10.0, max_secs=20.0):
    """Keeps valid segments and rebuilds broken ones from whole sentences.

    Returns (clips, statistics); clips left without segments are left out, and `start`/`end` of the clip
    objects are dropped (validation sets them again from the segments).
    """
    stats = {"segments_seen": 0, "kept": 0, "repaired": 0, "unrecoverable": 0, "duplicates": 0}
    if not isinstance(clips, list):
        return [], stats
    transcript = _Transcript(_clean_words(words))
    total = _total_of(total_duration, transcript.words)
    repaired_clips = []
    for clip in clips:
        if not isinstance(clip, dict):
            continue
        segments = []
        for segment in _raw_segments(clip):
            stats["segments_seen"] += 1
            start, end = finite_number(segment.get("start")), finite_number(segment.get("end"))
            if (
                start is not None
                and end is not None
                and end - start >= min_secs
                and start >= -POINTER_TOLERANCE_SECONDS
                and end <= total + POINTER_TOLERANCE_SECONDS
            ):
                kept = dict(segment)
                kept["start"] = max(0.0, start)
                kept["end"] = min(total, end)
                segments.append(kept)
                stats["kept"] += 1
                continue
            pointers = [
                value for value in (start, end) if value is not None and -POINTER_TOLERANCE_SECONDS <= value < total
            ]
            rebuilt = None
            if pointers and transcript.words:
                rebuilt = _rebuild_segment(transcript, max(0.0, min(pointers)), total, min_secs, target_secs, max_secs)
            if rebuilt is None:
                stats["unrecoverable"] += 1
                continue
            new_segment = {"start": rebuilt[0], "end": rebuilt[1]}
            if isinstance(segment.get("reason"), str):
                new_segment["reason"] = segment["reason"][:REASON_LIMIT]
            segments.append(new_segment)
            stats["repaired"] += 1
        segments.sort(key=lambda segment: segment["start"])
        distinct = []
        for segment in segments:
            if distinct and segment["start"] < distinct[-1]["end"]:
                stats["duplicates"] += 1
                continue
            distinct.append(segment)
        if distinct:
            repaired = {key: value for key, value in clip.items() if key not in ("start", "end")}
            repaired["segments"] = distinct
            repaired_clips.append(repaired)
    return repaired_clips, stats


def _sentences(enders):
    sentences = []
    first = 0
    for ender in enders:
        if ender >= first:
            sentences.append((first, ender))
            first = ender + 1
    return sentences


def _windows(words, enders, total, min_secs, target_secs, max_secs):
    """Candidate windows of whole sentences: (start, end, first word, sentence first, sentence last, density)."""
    first_time = min(words[0]["start"], total)
    span = total - first_time
    if span < 3 * max_secs:
        allowed_start, allowed_end = 0.0, total
    else:
        allowed_start = first_time + EDGE_SKIP_RATIO * span
        allowed_end = total - EDGE_SKIP_RATIO * span
    sentences = _sentences(enders)
    windows = []
    for position, (sentence_first, sentence_last) in enumerate(sentences):
        start = max(0.0, words[sentence_first]["start"] - LEAD_IN_SECONDS)
        if start < allowed_start:
            continue
        last_word = None
        for _, candidate_last in sentences[position:]:
            length = words[candidate_last]["end"] - start
            if length > max_secs:
                break
            last_word = candidate_last
            if length >= target_secs:
                break
        if last_word is None:
            continue
        end = min(total, words[last_word]["end"] + TAIL_SECONDS)
        length = end - start
        if length < min_secs or end > allowed_end + TAIL_SECONDS:
            continue
        density = (last_word - sentence_first + 1) / length
        windows.append((start, end, sentence_first, sentence_last, last_word, density))
    return windows


def _pick_windows(windows, target_count):
    ranked = sorted(windows, key=lambda window: -window[5])
    picked = []
    for window in ranked:
        if len(picked) >= target_count:
            break
        start, end = window[0], window[1]
        if any(
            start < other[1] + MIN_FALLBACK_GAP_SECONDS and end > other[0] - MIN_FALLBACK_GAP_SECONDS
            for other in picked
        ):
            continue
        picked.append(window)
    return picked


def _fallback_clip(words, window):
    start, end, sentence_first, sentence_last, last_word = window[:5]
    hook_words = [word["word"] for word in words[sentence_first : min(sentence_last + 1, sentence_first + HOOK_WORDS)]]
    title_words = [word["word"] for word in words[sentence_first : min(last_word + 1, sentence_first + TITLE_WORDS)]]
    return {
        "title": _title_from(" ".join(title_words)),
        "hook": " ".join(hook_words),
        "post_caption": "",
        "content_type": "story",
        "segments": [{"start": round(start, 3), "end": round(end, 3), "reason": FALLBACK_REASON}],
        "selection_source": FALLBACK_SOURCE,
    }


def transcript_fallback_clips(
    words, total_duration, target_count, min_secs=20.0, target_secs=35.0, max_secs=60.0, diagnostics=None
):
    """Up to `target_count` single-moment clips chosen from the transcript alone.

    `diagnostics`, when a dict, receives `reason` (None on success, else "no_words", "no_target", "too_short"
    or "no_windows") and, on success, `boundaries` ("sentences" or "paced_pauses").
    """
    if diagnostics is None:
        diagnostics = {}
    words = _clean_words(words)
    if not words:
        diagnostics["reason"] = "no_words"
        return []
    try:
        target_count = int(target_count)
    except (TypeError, ValueError):
        target_count = 0
    if target_count <= 0:
        diagnostics["reason"] = "no_target"
        return []
    total = _total_of(total_duration, words)
    for boundaries, enders in (("sentences", sentence_end_indices), ("paced_pauses", paced_end_indices)):
        windows = _windows(words, enders(words), total, min_secs, target_secs, max_secs)
        picked = _pick_windows(windows, target_count)
        if picked:
            diagnostics["reason"] = None
            diagnostics["boundaries"] = boundaries
            return [_fallback_clip(words, window) for window in picked]
    diagnostics["reason"] = "too_short" if total < min_secs else "no_windows"
    return []
