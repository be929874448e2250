"""Turns a model's candidate clips into the clips that are written, and adds zoom moments.

Every clip is brought into the multi-segment shape; its segments are clamped, merged and length-checked; clips
that are too thin or near-duplicates of a better clip are dropped and the number is cut to the target. A
strict pass is followed by a relaxed pass when nothing survived, by a top-up with single-moment clips when too
few survived, and by one constrained retry of the model when still nothing survived.
"""

import copy
import math
import os

from analysis_status import emit
from clip_prompt import _validation_retry_prompt
from clip_recovery import repair_clip_segments
from sentence_snap import snap_clips_to_sentences

DROP_REASONS = (
    "missing_fields",
    "duration_too_short",
    "duration_too_long",
    "overlap",
    "segment_too_short",
    "intra_clip_overlap",
    "intra_clip_overlap_repaired",
    "single_segment_dropped",
    "trimmed_to_target",
)
DEFAULT_MIN_SEGMENTS = 2
REASON_LIMIT = 200
CAP_MARGIN_SECONDS = 15.0
DEFAULT_STITCHED_RANGE = (35.0, 60.0)
MAX_OVERLAP_RATIO = 0.50

STRICT_MIN_SECONDS = 8.0
STRICT_MIN_SEGMENT_SECONDS = 4.0
RELAXED_MIN_SECONDS = 5.0
RELAXED_MIN_SEGMENT_SECONDS = 2.0
TOP_UP_MIN_SECONDS = 8.0
TOP_UP_MIN_SEGMENT_SECONDS = 4.0
REPAIR_MIN_SEGMENT_SECONDS = 4.0

RELAXED_RECOVERY_MESSAGE = (
    "Strict validation dropped every AI candidate; kept shorter imperfect clips to avoid " "zero output."
)
ZOOM_PATTERN = ((0.0, "normal"), (0.3, "punched_in"), (0.6, "tight"), (0.8, "normal"))


def new_drop_counts():
    return {reason: 0 for reason in DROP_REASONS}


def _number(value):
    """A finite float read from a number or a numeric text (never from a boolean), else None."""
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float, str)):
        try:
            value = float(value)
        except (ValueError, OverflowError):
            return None
        return value if math.isfinite(value) else None
    return None


def parse_range(text, default):
    """(low, high) of a range text such as "35-60", or `default` when it cannot be read."""
    try:
        low, high = (float(part) for part in str(text).split("-", 1))
    except (ValueError, TypeError):
        return default
    if not (math.isfinite(low) and math.isfinite(high)):
        return default
    return low, high


def min_segments_default():
    try:
        return int(os.environ.get("REELVANE_MIN_SEGMENTS", "").strip())
    except ValueError:
        return DEFAULT_MIN_SEGMENTS


def _stitched(segments):
    return sum(segment["end"] - segment["start"] for segment in segments)


def _normalize_clip_segments(clip):
    """The clip with sorted, rounded segments and its envelope and stitched duration; None when unusable."""
    if not isinstance(clip, dict):
        return None
    segments = []
    raw = clip.get("segments")
    if isinstance(raw, list) and raw:
        for segment in raw:
            if not isinstance(segment, dict):
                continue
            start, end = _number(segment.get("start")), _number(segment.get("end"))
            if start is None or end is None or end <= start:
                continue
            normal = {"start": round(start, 3), "end": round(end, 3)}
            if isinstance(segment.get("reason"), str):
                normal["reason"] = segment["reason"][:REASON_LIMIT]
            segments.append(normal)
        if not segments:
            return None
    else:
        start, end = _number(clip.get("start")), _number(clip.get("end"))
        if start is None or end is None or end <= start:
            return None
        segments.append({"start": round(start, 3), "end": round(end, 3)})
    segments.sort(key=lambda segment: segment["start"])
    clip = dict(clip)
    clip["segments"] = segments
    clip["start"] = round(min(segment["start"] for segment in segments), 3)
    clip["end"] = round(max(segment["end"] for segment in segments), 3)
    clip["duration"] = round(_stitched(segments), 2)
    return clip


def _repair_overlapping_segments(segments):
    """(segments with overlaps merged, number of merges); expects segments sorted by start."""
    merged = []
    merges = 0
    for segment in sorted(segments, key=lambda segment: segment["start"]):
        if merged and segment["start"] < merged[-1]["end"]:
            previous = merged[-1]
            previous["end"] = max(previous["end"], segment["end"])
            if "reason" not in previous and "reason" in segment:
                previous["reason"] = segment["reason"]
            merges += 1
            continue
        merged.append(dict(segment))
    return merged, merges


def _segments_overlap(first, second, max_overlap_ratio=MAX_OVERLAP_RATIO):
    """True when `second` covers more than the given share of `first`'s stitched time."""
    length = _stitched(first)
    if length <= 0:
        return False
    shared = 0.0
    for a in first:
        for b in second:
            both = min(a["end"], b["end"]) - max(a["start"], b["start"])
            if both > 0:
                shared += both
    return shared > max_overlap_ratio * length


def _fill_defaults(clip):
    if "title" not in clip:
        clip["title"] = "Untitled clip"
    if "hook" not in clip:
        clip["hook"] = ""
    if "post_caption" not in clip:
        clip["post_caption"] = clip["title"]
    if "content_type" not in clip:
        clip["content_type"] = "opinion"


def validate_clips(
    clips, total_duration, min_secs=20, max_secs=100, min_segments_per_clip=None, min_segment_secs=4.0, max_clips=10
):
    """(valid clips, drop counts). The input clips are not changed."""
    min_segments = min_segments_default() if min_segments_per_clip is None else min_segments_per_clip
    total = _number(total_duration) or 0.0
    drops = new_drop_counts()
    valid = []
    for clip in clips if isinstance(clips, list) else []:
        clip = _normalize_clip_segments(clip)
        if clip is None:
            drops["missing_fields"] += 1
            continue
        if len(clip["segments"]) < min_segments:
            drops["single_segment_dropped"] += 1
            continue
        segments = []
        for segment in clip["segments"]:
            segment = dict(segment, start=max(0.0, segment["start"]), end=min(total, segment["end"]))
            if segment["end"] - segment["start"] < min_segment_secs:
                drops["segment_too_short"] += 1
                continue
            segments.append(segment)
        if not segments:
            drops["missing_fields"] += 1
            continue
        segments, merges = _repair_overlapping_segments(segments)
        drops["intra_clip_overlap_repaired"] += merges
        if len(segments) < min_segments:
            drops["single_segment_dropped"] += 1
            continue
        while _stitched(segments) > max_secs and len(segments) > min_segments:
            segments.pop()
        clip["segments"] = segments
        clip["start"] = round(min(segment["start"] for segment in segments), 3)
        clip["end"] = round(max(segment["end"] for segment in segments), 3)
        clip["duration"] = round(_stitched(segments), 1)
        if _stitched(segments) < min_secs:
            drops["duration_too_short"] += 1
            continue
        _fill_defaults(clip)
        valid.append(clip)
    kept = []
    for clip in valid:
        if any(_segments_overlap(clip["segments"], other["segments"]) for other in kept):
            drops["overlap"] += 1
            continue
        kept.append(clip)
    limit = max(1, max_clips)
    if len(kept) > limit:
        drops["trimmed_to_target"] += len(kept) - limit
        kept = kept[:limit]
    return kept, drops


def _strictly_overlapping(first, second):
    return any(a["start"] < b["end"] and b["start"] < a["end"] for a in first for b in second)


def _top_up_with_single_moment_clips(kept, strict_input, total_duration, max_secs, target):
    """(kept clips followed by single-moment clips that overlap nothing, number added)."""
    if len(kept) >= target:
        return kept, 0
    candidates, _ = validate_clips(
        copy.deepcopy(strict_input), total_duration, TOP_UP_MIN_SECONDS, max_secs, 1, TOP_UP_MIN_SEGMENT_SECONDS, target
    )
    result = list(kept)
    added = 0
    for candidate in candidates:
        if len(result) >= target:
            break
        if any(_strictly_overlapping(candidate["segments"], other["segments"]) for other in result):
            continue
        result.append(candidate)
        added += 1
    return result, added


def cap_max_of(stitched_range):
    low_high = parse_range(stitched_range, None)
    high = low_high[1] if low_high else DEFAULT_STITCHED_RANGE[1]
    return high + CAP_MARGIN_SECONDS


def repair_with_report(clips, words, total_duration, segment_bounds):
    """Segment repair with the preference's bounds; prints "segments_repaired" when something changed."""
    low, high = segment_bounds
    clips, stats = repair_clip_segments(clips, words, total_duration, REPAIR_MIN_SEGMENT_SECONDS, low, high)
    if stats["repaired"] or stats["unrecoverable"] or stats["duplicates"]:
        emit("segments_repaired", **stats)
    return clips


def snap_and_write_back(clips, words):
    """Snaps every segment of every clip in one pass and writes the new times back into the clips."""
    items = []
    for clip_index, clip in enumerate(clips):
        for segment_index, segment in enumerate(clip["segments"]):
            items.append(
                {
                    "_origin_clip": clip_index,
                    "_origin_seg": segment_index,
                    "start": segment["start"],
                    "end": segment["end"],
                    "title": clip.get("title") or "",
                }
            )
    for item in snap_clips_to_sentences(items, words):
        segment = clips[item["_origin_clip"]]["segments"][item["_origin_seg"]]
        segment["start"], segment["end"] = item["start"], item["end"]
    return clips


def _postprocess_clip_candidates(candidates, words, total_duration, stitched_range, target, segment_bounds=None):
    candidates = copy.deepcopy(candidates) if isinstance(candidates, list) else []
    returned = len(candidates)
    if segment_bounds is not None:
        candidates = repair_with_report(candidates, words, total_duration, segment_bounds)
    clips = [clip for clip in map(_normalize_clip_segments, candidates) if clip is not None]
    clips = snap_and_write_back(clips, words)
    cap_max = cap_max_of(stitched_range)
    strict_input = copy.deepcopy(clips)
    kept, strict_drops = validate_clips(
        clips, total_duration, STRICT_MIN_SECONDS, cap_max, None, STRICT_MIN_SEGMENT_SECONDS, target
    )
    result = {
        "clips": kept,
        "drop_counts": strict_drops,
        "strict_drop_counts": strict_drops,
        "relaxed_drop_counts": None,
        "relaxed_recovery": False,
        "pre_validate_count": len(clips),
        "returned_candidate_count": returned,
    }
    if not kept and clips:
        relaxed, relaxed_drops = validate_clips(
            copy.deepcopy(strict_input),
            total_duration,
            RELAXED_MIN_SECONDS,
            cap_max,
            1,
            RELAXED_MIN_SEGMENT_SECONDS,
            target,
        )
        result["relaxed_drop_counts"] = relaxed_drops
        if relaxed:
            result.update(clips=relaxed, drop_counts=relaxed_drops, relaxed_recovery=True)
    elif kept:
        topped, added = _top_up_with_single_moment_clips(kept, strict_input, total_duration, cap_max, target)
        if added:
            emit("single_moment_top_up", added=added, kept=len(kept))
            result["clips"] = topped
    return result


def _validate_clips_with_retry(
    candidates, words, total_duration, stitched_range, target, retry_prompt, retry_call, segment_bounds, first_pass=None
):
    """Post-processes the candidates; when every one failed, asks the model once more with stricter rules.

    `retry_call(prompt)` returns the parsed clip list and the answer text. `first_pass`, when given, is the
    post-process result of these candidates already computed by the caller.
    """
    result = first_pass or _postprocess_clip_candidates(candidates, words, total_duration, stitched_range, target)
    result = dict(result, retried=False, retry_response=None)
    if result["clips"] or not result["pre_validate_count"]:
        return result
    clips, answer = retry_call(_validation_retry_prompt(retry_prompt))
    retried = _postprocess_clip_candidates(clips, words, total_duration, stitched_range, target, segment_bounds)
    return dict(retried, retried=True, retry_response=answer)


def _valid_zoom_moments(moments):
    if not isinstance(moments, list) or not moments:
        return False
    for moment in moments:
        if not isinstance(moment, dict) or _number(moment.get("time")) is None:
            return False
        if isinstance(moment.get("time"), str) or not isinstance(moment.get("level"), str):
            return False
    return True


def add_zoom_cuts_to_clips(clips, words=None):
    """Gives every clip without a usable zoom-moment list the four default moments over its envelope."""
    for clip in clips:
        if _valid_zoom_moments(clip.get("zoom_moments")):
            continue
        start, end = clip["start"], clip["end"]
        length = end - start
        clip["zoom_moments"] = [{"time": start + share * length, "level": level} for share, level in ZOOM_PATTERN]
    return clips
