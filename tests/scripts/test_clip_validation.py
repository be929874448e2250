import json

import pytest

import clip_validation as cv
from conftest import timed_words


def seg(start, end, reason=None):
    segment = {"start": start, "end": end}
    if reason is not None:
        segment["reason"] = reason
    return segment


def clip(*segments, **members):
    value = {"title": "T", "hook": "H", "post_caption": "P", "content_type": "tip", "segments": list(segments)}
    value.update(members)
    return value


def test_normalizing_keeps_timed_segments_sorted_and_rounded():
    normal = cv._normalize_clip_segments(
        clip(seg(30.12345, 40, "x" * 300), seg("5", 9.0), seg(7, 7), "bad", seg(None, 3))
    )
    assert normal["segments"] == [{"start": 5.0, "end": 9.0}, {"start": 30.123, "end": 40.0, "reason": "x" * 200}]
    assert (normal["start"], normal["end"], normal["duration"]) == (5.0, 40.0, 13.88)
    assert cv._normalize_clip_segments({"start": 3, "end": 8})["segments"] == [{"start": 3.0, "end": 8.0}]
    assert cv._normalize_clip_segments({"segments": [seg(5, 4)], "start": 1, "end": 9}) is None
    assert cv._normalize_clip_segments({"title": "no times"}) is None


def test_overlapping_segments_inside_a_clip_are_merged_and_counted():
    clips, drops = cv.validate_clips([clip(seg(0, 10, "a"), seg(8, 20, "b"), seg(30, 45))], 100, 8, 100, 2, 4, 10)
    assert clips[0]["segments"] == [seg(0.0, 20.0, "a"), seg(30.0, 45.0)]
    assert drops["intra_clip_overlap_repaired"] == 1


@pytest.mark.parametrize(
    "candidate, parameters, reason",
    [
        (clip(seg(0, 20)), (8, 75, 2, 4), "single_segment_dropped"),
        (clip(seg(0, 3.5), seg(10, 30)), (8, 75, 2, 4), "single_segment_dropped"),
        (clip(seg(0, 3.5), seg(10, 13)), (8, 75, 1, 4), "missing_fields"),
        (clip(seg(0, 3), seg(10, 14)), (8, 75, 1, 2), "duration_too_short"),
        ({"title": "x"}, (8, 75, 1, 4), "missing_fields"),
        (clip(seg(95, 120), seg(120, 140)), (8, 75, 1, 4), "segment_too_short"),  # clamped at the 100 s end
    ],
)
def test_drop_reasons(candidate, parameters, reason):
    minimum, maximum, segments, segment_seconds = parameters
    clips, drops = cv.validate_clips([candidate], 100, minimum, maximum, segments, segment_seconds, 10)
    assert clips == []
    assert drops[reason] >= 1


def test_relaxed_parameters_keep_a_short_segment_the_strict_pass_drops():
    candidate = clip(seg(0, 3.5), seg(10, 20))
    assert cv.validate_clips([candidate], 100, 8, 75, 2, 4, 10)[0] == []
    assert len(cv.validate_clips([candidate], 100, 5, 75, 1, 2, 10)[0]) == 1


def test_over_long_clips_lose_trailing_segments_but_never_below_the_minimum():
    clips, _ = cv.validate_clips([clip(seg(0, 40), seg(100, 140), seg(200, 240))], 300, 8, 75, 2, 4, 10)
    assert clips[0]["segments"] == [seg(0.0, 40.0), seg(100.0, 140.0)]
    assert clips[0]["duration"] == 80.0


@pytest.mark.parametrize("shared, dropped", [(12, True), (8, False)])
def test_a_clip_sharing_over_half_its_time_with_a_kept_clip_is_dropped(shared, dropped):
    first = clip(seg(0, 20), seg(50, 70))
    second = clip(seg(0, shared), seg(100, 120 - shared))  # 20 s stitched, `shared` of them shared
    clips, drops = cv.validate_clips([first, second], 200, 8, 75, 2, 4, 10)
    assert len(clips) == (1 if dropped else 2)
    assert drops["overlap"] == (1 if dropped else 0)


def test_missing_texts_get_defaults_and_present_ones_stay():
    clips, _ = cv.validate_clips([{"hook": "", "segments": [seg(0, 10), seg(20, 30)]}], 100, 8, 75, 2, 4, 10)
    assert (clips[0]["title"], clips[0]["hook"], clips[0]["post_caption"], clips[0]["content_type"]) == (
        "Untitled clip",
        "",
        "Untitled clip",
        "opinion",
    )


def test_clips_past_the_target_are_trimmed_and_counted():
    candidates = [
        clip(seg(100 * index, 100 * index + 10), seg(100 * index + 20, 100 * index + 30)) for index in range(11)
    ]
    clips, drops = cv.validate_clips(candidates, 2000, 8, 75, 2, 4, 10)
    assert len(clips) == 10 and drops["trimmed_to_target"] == 1


def test_min_segments_default_comes_from_the_environment(monkeypatch):
    candidate = clip(seg(0, 20))
    monkeypatch.setenv("REELVANE_MIN_SEGMENTS", "1")
    assert len(cv.validate_clips([candidate], 100, 8, 75)[0]) == 1
    monkeypatch.setenv("REELVANE_MIN_SEGMENTS", "many")
    assert cv.validate_clips([candidate], 100, 8, 75)[0] == []


def test_top_up_adds_single_moment_clips_that_overlap_nothing():
    kept, _ = cv.validate_clips([clip(seg(0, 10), seg(20, 30))], 200, 8, 75, 2, 4, 3)
    strict_input = [clip(seg(0, 10), seg(20, 30)), clip(seg(25, 40)), clip(seg(50, 62)), clip(seg(70, 75))]
    result, added = cv._top_up_with_single_moment_clips(kept, strict_input, 200, 75, 3)
    assert added == 1
    assert [c["segments"] for c in result] == [[seg(0.0, 10.0), seg(20.0, 30.0)], [seg(50.0, 62.0)]]


def talk_words():
    sentences = [
        "Sentence {} opens here and then it carries on to a quiet and simple close.".format(n) for n in range(60)
    ]
    return timed_words(" |0.8| ".join(sentences))


def test_postprocess_recovers_with_the_relaxed_pass_when_strict_keeps_nothing(capsys):
    words = talk_words()
    candidates = [
        {"title": "one", "segments": [seg(words[0]["start"], words[12]["end"])]},
        {"title": "two", "segments": [seg(words[100]["start"], words[112]["end"])]},
    ]
    result = cv._postprocess_clip_candidates(candidates, words, words[-1]["end"], "35-60", 5)
    assert result["relaxed_recovery"] is True and len(result["clips"]) == 2
    assert result["strict_drop_counts"]["single_segment_dropped"] == 2
    assert result["pre_validate_count"] == 2 and result["returned_candidate_count"] == 2


def test_validation_retry_calls_the_model_only_when_every_candidate_failed(capsys):
    words = talk_words()
    calls = []

    def retry_call(prompt):
        calls.append(prompt)
        answer = [
            {
                "title": "again",
                "segments": [seg(words[30]["start"], words[42]["end"]), seg(words[200]["start"], words[212]["end"])],
            }
        ]
        return answer, json.dumps(answer)

    good = [
        {
            "title": "ok",
            "segments": [seg(words[0]["start"], words[12]["end"]), seg(words[100]["start"], words[112]["end"])],
        }
    ]
    result = cv._validate_clips_with_retry(good, words, words[-1]["end"], "35-60", 5, "PROMPT", retry_call, (10, 20))
    assert calls == [] and result["retried"] is False and len(result["clips"]) == 1

    broken = [{"title": "zero", "segments": [seg(900, 901)]}]
    result = cv._validate_clips_with_retry(broken, words, words[-1]["end"], "35-60", 5, "PROMPT", retry_call, (10, 20))
    assert len(calls) == 1 and calls[0].startswith("PROMPT\n\nRETRY AFTER CLIP VALIDATION FAILED:")
    assert result["retried"] is True and len(result["clips"]) == 1


def test_zoom_moments_follow_the_envelope_and_invalid_lists_are_replaced():
    clips = cv.add_zoom_cuts_to_clips(
        [
            {"start": 100.0, "end": 160.0},
            {"start": 0.0, "end": 10.0, "zoom_moments": [{"time": 2.0, "level": "tight"}]},
            {"start": 0.0, "end": 10.0, "zoom_moments": [1, 2]},
            {"start": 0.0, "end": 10.0, "zoom_moments": [{"time": "2", "level": "tight"}]},
        ]
    )
    assert clips[0]["zoom_moments"] == [
        {"time": 100.0, "level": "normal"},
        {"time": 118.0, "level": "punched_in"},
        {"time": 136.0, "level": "tight"},
        {"time": 148.0, "level": "normal"},
    ]
    assert clips[1]["zoom_moments"] == [{"time": 2.0, "level": "tight"}]
    assert [moment["time"] for moment in clips[2]["zoom_moments"]] == [0.0, 3.0, 6.0, 8.0]
    assert clips[3]["zoom_moments"][0] == {"time": 0.0, "level": "normal"}
