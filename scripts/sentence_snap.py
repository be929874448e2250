"""Moves clip segment boundaries to nearby clean sentence boundaries of the transcript.

A segment's start moves to just before the first word of a sentence and its end to just after a sentence
close, within a few seconds of the model's pick, with breathing room that never reaches into a neighbouring
word. Long pauses count as sentence ends; words that usually begin a sentence are avoided as a moment's last
word. All segments of all clips are snapped together in source order so that a segment is not extended into
the next moment picked after it.
"""

import bisect
import os

from analysis_status import emit
from clip_recovery import finite_number
from json_files import write_json_atomic

MAX_SHIFT_SECONDS = 4.0
FAR_BACKWARD_SECONDS = 2.0
TOLERANCE_SECONDS = 0.2
START_LEAD_SECONDS = 0.1
END_BUFFER_SECONDS = 0.35
MIN_END_BUFFER_SECONDS = 0.20
NEXT_WORD_GUARD_SECONDS = 0.02
CEILING_GAP_SECONDS = 0.05
CEILING_SEARCH_GAP_SECONDS = 0.1
PRE_NEXT_MIN_SECONDS = 3.0
PAUSE_ENDER_SECONDS = 0.7

STARTER_WORDS = frozenset(
    (
        "and",
        "but",
        "so",
        "or",
        "yet",
        "now",
        "then",
        "well",
        "yeah",
        "ok",
        "okay",
        "uh",
        "um",
        "like",
        "actually",
        "really",
        "literally",
        "because",
        "since",
        "if",
    )
)

DROPPED_REASON = "no sentence boundary within \u00b14s of LLM-picked endpoint"
KEPT_IMPERFECT_REASON = "no sentence boundaries found near any clip; keeping LLM picks to avoid zero-output"
DIAGNOSTICS_FILE = "snap_decisions.json"


def _text(word):
    value = word.get("word") if isinstance(word, dict) else None
    return value if isinstance(value, str) else ""


def _is_starter(word):
    return _text(word).strip(",.!?\"'").lower() in STARTER_WORDS


def _ender_indices(words):
    enders = []
    for index, word in enumerate(words):
        if _text(word).strip().strip("\"'").endswith((".", "?", "!")):
            enders.append(index)
        elif index + 1 < len(words) and words[index + 1]["start"] - word["end"] >= PAUSE_ENDER_SECONDS:
            enders.append(index)
    return enders


def _safe_end_after(ender, words, target_buffer=END_BUFFER_SECONDS, minimum_buffer=MIN_END_BUFFER_SECONDS):
    """Where a moment closing on word `ender` may end without reaching into the next word's audio."""
    end = words[ender]["end"]
    if ender + 1 >= len(words):
        return end + target_buffer
    next_start = words[ender + 1]["start"]
    gap = next_start - end
    if gap >= target_buffer + NEXT_WORD_GUARD_SECONDS:
        return end + target_buffer
    if gap >= minimum_buffer + NEXT_WORD_GUARD_SECONDS:
        return next_start - NEXT_WORD_GUARD_SECONDS
    return max(end, next_start - NEXT_WORD_GUARD_SECONDS)


class _Enders:
    """Sentence enders with their end times, searched by time."""

    def __init__(self, words):
        self.words = words
        self.indices = _ender_indices(words)
        self.times = [words[index]["end"] for index in self.indices]
        self.ordered = all(a <= b for a, b in zip(self.times, self.times[1:]))

    def between(self, low, high):
        """Positions (into self.indices) of enders whose time may lie in [low, high], in order."""
        if not self.ordered:
            return range(len(self.indices))
        return range(bisect.bisect_left(self.times, low), bisect.bisect_right(self.times, high))

    def last_before(self, limit):
        """The last ender (in transcript order) that ends before `limit`, or None."""
        best = None
        for position, time in enumerate(self.times):
            if time < limit:
                best = self.indices[position]
            elif self.ordered:
                break
        return best


def _snap_start(start, enders, words, max_shift):
    """(new start or None, direction, ender index, enders in window)."""
    backward = forward = None
    in_window = []
    for position in enders.between(start - max_shift, start + 2 * max_shift):
        index, time = enders.indices[position], enders.times[position]
        if abs(time - start) <= max_shift:
            in_window.append(
                {
                    "ender_word_idx": index,
                    "word_end_time": time,
                    "offset_from_start_sec": round(time - start, 3),
                    "direction": "backward" if time <= start + TOLERANCE_SECONDS else "forward",
                }
            )
        if time <= start + TOLERANCE_SECONDS and start - time <= max_shift:
            backward = (index, start - time)
        elif time > start + TOLERANCE_SECONDS and time - start <= max_shift and forward is None:
            forward = (index, time - start)
    if forward is None and backward is not None and backward[1] > FAR_BACKWARD_SECONDS:
        for position in enders.between(start, start + 2 * max_shift):
            index, time = enders.indices[position], enders.times[position]
            if time > start + TOLERANCE_SECONDS and time - start <= 2 * max_shift:
                forward = (index, time - start)
                break
    last = len(words) - 1
    backward = backward if backward is not None and backward[0] < last else None
    forward = forward if forward is not None and forward[0] < last else None
    if backward and forward:
        use_forward = backward[1] > FAR_BACKWARD_SECONDS or forward[1] < backward[1]
        chosen, direction = (forward, "forward") if use_forward else (backward, "backward")
    elif forward:
        chosen, direction = forward, "forward"
    elif backward:
        chosen, direction = backward, "backward"
    else:
        return None, "none", None, in_window
    ender = chosen[0]
    new_start = max(0.0, words[ender + 1]["start"] - START_LEAD_SECONDS, words[ender]["end"])
    limit = 2 * max_shift if direction == "forward" else max_shift
    if abs(new_start - start) > limit:
        return None, "none", None, in_window
    return round(new_start, 3), direction, ender, in_window


def _end_candidates(end, enders, max_shift):
    forward_plain = forward_starter = None
    backward_plain = backward_starter = None
    for position in enders.between(end - max_shift, end + max_shift):
        index, time = enders.indices[position], enders.times[position]
        starter = _is_starter(enders.words[index])
        if time >= end - TOLERANCE_SECONDS and time - end <= max_shift:
            if not starter and forward_plain is None:
                forward_plain = (index, time - end)
            elif starter and forward_starter is None:
                forward_starter = (index, time - end)
        elif time < end - TOLERANCE_SECONDS and end - time <= max_shift:
            if not starter:
                backward_plain = (index, end - time)
            elif backward_starter is None:
                backward_starter = (index, end - time)
    return forward_plain or forward_starter, backward_plain or backward_starter


def _snap_end(end, start, ceiling, enders, words, max_shift):
    """(new end, clean, direction, ender index)."""
    forward, backward = _end_candidates(end, enders, max_shift)
    if backward and backward[1] <= FAR_BACKWARD_SECONDS and (forward is None or backward[1] <= forward[1]):
        return _safe_end_after(backward[0], words), True, "backward", backward[0]
    if forward:
        forward_end = _safe_end_after(forward[0], words)
        if ceiling is not None and forward_end > ceiling - CEILING_GAP_SECONDS:
            earlier = enders.last_before(ceiling - CEILING_SEARCH_GAP_SECONDS)
            if earlier is not None:
                earlier_end = _safe_end_after(earlier, words)
                if earlier_end > start + PRE_NEXT_MIN_SECONDS:
                    return min(earlier_end, ceiling - CEILING_GAP_SECONDS), True, "forward_fallback_pre_next", earlier
            return end, False, "none", None
        return forward_end, True, "forward", forward[0]
    if backward:
        return _safe_end_after(backward[0], words), True, "backward", backward[0]
    return end, False, "none", None


def _timed_words(words):
    if not isinstance(words, list):
        return []
    timed = []
    for word in words:
        if not isinstance(word, dict):
            continue
        start, end = finite_number(word.get("start")), finite_number(word.get("end"))
        if start is not None and end is not None:
            timed.append({"word": _text(word), "start": start, "end": end})
    return timed


def _write_diagnostics(records, ender_count, max_shift):
    folder = os.environ.get("REELVANE_DEBUG_DIR")
    if not folder:
        return
    try:
        os.makedirs(folder, exist_ok=True)
        write_json_atomic(
            os.path.join(folder, DIAGNOSTICS_FILE),
            {"max_shift": max_shift, "ender_count": ender_count, "clip_count": len(records), "clips": records},
        )
    except (OSError, ValueError, TypeError) as error:
        emit("diagnose_write_failed", error=str(error))


def snap_clips_to_sentences(items, words, max_shift=MAX_SHIFT_SECONDS):
    """Snaps every item's start and end; returns the items that keep a clean end (copies)."""
    items = [dict(item) for item in items]
    words = _timed_words(words)
    if not words or not items:
        return items
    enders = _Enders(words)
    if not enders.indices:
        return items

    def order_key(position):
        start = finite_number(items[position].get("start"))
        return 0.0 if start is None else start

    order = sorted(range(len(items)), key=order_key)
    clean = [True] * len(items)
    records = []
    for order_index, position in enumerate(order):
        item = items[position]
        start, end = finite_number(item.get("start")), finite_number(item.get("end"))
        record = {
            "order_index": order_index,
            "original_clip_index": item.get("_origin_clip"),
            "title": item.get("title", ""),
            "llm_original": {"start": item.get("start"), "end": item.get("end")},
        }
        records.append(record)
        if start is None or end is None:
            continue
        ceiling = None
        for later in order[order_index + 1 :]:
            later_start = finite_number(items[later].get("start"))
            if later_start is not None and later_start > end:
                ceiling = later_start
                break
        new_start, start_direction, start_ender, in_window = _snap_start(start, enders, words, max_shift)
        if new_start is not None:
            item["start"] = new_start
        snapped_start = item["start"] if new_start is not None else start
        new_end, is_clean, end_direction, end_ender = _snap_end(end, snapped_start, ceiling, enders, words, max_shift)
        if is_clean:
            item["end"] = round(new_end, 3)
        clean[position] = is_clean
        final_end = finite_number(item.get("end"))
        if final_end is not None and final_end > snapped_start:
            item["duration"] = round(final_end - snapped_start, 1)
        record["start_snap"] = {
            "llm_start": start,
            "chosen_direction": start_direction,
            "chosen_ender_idx": start_ender,
            "chosen_word_idx": None if start_ender is None else start_ender + 1,
            "chosen_word_text": None if start_ender is None else words[start_ender + 1]["word"],
            "final_start": snapped_start,
            "shift_sec": round(snapped_start - start, 3) if new_start is not None else 0,
            "enders_in_window": in_window,
            "max_shift": max_shift,
        }
        record["end_snap"] = {
            "llm_end": end,
            "chosen_direction": end_direction,
            "chosen_ender_idx": end_ender,
            "final_end": final_end,
            "shift_sec": round(final_end - end, 3) if is_clean else 0,
            "clean_end": is_clean,
            "next_clip_start": ceiling,
        }
    _write_diagnostics(records, len(enders.indices), max_shift)
    kept = [item for position, item in enumerate(items) if clean[position]]
    if not kept:
        emit("kept_imperfect_clips", count=len(items), reason=KEPT_IMPERFECT_REASON)
        return items
    dropped = len(items) - len(kept)
    if dropped:
        emit("dropped_unclean_clips", dropped=dropped, reason=DROPPED_REASON)
    return kept
