import pytest

import clip_recovery as cr
from conftest import timed_words


def sentence_words(sentences, start=0.0, step=0.4, length=0.3):
    """Words of the given sentences, one after another without pauses."""
    return timed_words(" ".join(sentences), start=start, step=step, length=length)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("so, this matters.", "So, this matters"),
        ('  "quoted!"  ', "Quoted"),
        ("...", "Moment from the video"),
        ("", "Moment from the video"),
        ("élan vital", "Élan vital"),
    ],
)
def test_title_from_strips_edges_and_capitalises(text, expected):
    assert cr._title_from(text) == expected


def test_sentence_enders_are_punctuation_pauses_and_the_last_word():
    words = timed_words('one two. three "four?" five |0.7| six seven')
    assert cr.sentence_end_indices(cr._clean_words(words)) == [1, 3, 4, 6]


def test_clean_words_drops_bad_entries_raises_end_and_sorts():
    words = [
        {"word": "b", "start": 2.0, "end": 1.0},
        {"word": " ", "start": 0, "end": 1},
        {"word": "a", "start": 1.0, "end": 1.5},
        {"word": "c", "start": float("nan"), "end": 3},
        {"word": "d", "start": True, "end": 3},
        "e",
    ]
    assert cr._clean_words(words) == [{"word": "a", "start": 1.0, "end": 1.5}, {"word": "b", "start": 2.0, "end": 2.0}]


def test_paced_breaks_take_the_widest_gap_in_the_second_half_of_each_stretch():
    # 0.4 s per word; after word 12 (4.8 s) one wider gap.
    words = timed_words(" ".join(f"w{i}" for i in range(13)) + " |0.1| " + " ".join(f"x{i}" for i in range(20)))
    words = cr._clean_words(words)
    breaks = cr.paced_end_indices(words)
    assert breaks[0] == 12
    assert breaks[-1] == len(words) - 1
    assert all(later > earlier for earlier, later in zip(breaks, breaks[1:]))


def long_sentences(count, words_per_sentence=8):
    return [" ".join(f"word{n}x{i}" for i in range(words_per_sentence - 1)) + f" end{n}." for n in range(count)]


def test_zero_length_segment_is_rebuilt_from_its_sentence_to_the_first_end_ten_seconds_on():
    words = sentence_words(long_sentences(30))  # 3.2 s sentences
    start_of_sentence = words[8 * 8]["start"]  # sentence 8 starts at 25.6
    pointer = start_of_sentence + 1.0
    clips, stats = cr.repair_clip_segments(
        [{"title": "t", "start": 1, "end": 2, "segments": [{"start": pointer, "end": pointer, "reason": "r" * 300}]}],
        words,
        0,
        4.0,
        10.0,
        20.0,
    )
    segment = clips[0]["segments"][0]
    assert segment["start"] == round(start_of_sentence - 0.15, 3)
    # first sentence end at least 10 s after the start: sentence 11's end word, plus the tail
    assert segment["end"] == round(words[12 * 8 - 1]["end"] + 0.25, 3)
    assert segment["reason"] == "r" * 200
    assert "start" not in clips[0] and clips[0]["title"] == "t"
    assert stats == {"segments_seen": 1, "kept": 0, "repaired": 1, "unrecoverable": 0, "duplicates": 0}


@pytest.mark.parametrize(
    "segment, expected, outcome",
    [
        ({"start": 12, "end": 35.3, "reason": "x"}, {"start": 12.0, "end": 35.0, "reason": "x"}, "kept"),
        ({"start": -0.4, "end": 10}, {"start": 0.0, "end": 10.0}, "kept"),
        ({"start": 36, "end": 50}, None, "unrecoverable"),
        ({"start": "a", "end": None}, None, "unrecoverable"),
    ],
)
def test_valid_segments_are_kept_and_clamped(segment, expected, outcome):
    words = sentence_words(long_sentences(12, 11))[:]  # 4.4 s sentences, about 52 s
    clips, stats = cr.repair_clip_segments([{"segments": [segment]}], words, 35.0)
    assert stats[outcome] == 1
    if expected is None:
        assert clips == []
    else:
        assert clips[0]["segments"] == [expected]


def test_segment_past_the_tolerance_is_rebuilt_from_its_start():
    words = sentence_words(long_sentences(12, 11))
    clips, stats = cr.repair_clip_segments([{"segments": [{"start": 12, "end": 40}]}], words, 35.0)
    assert stats["repaired"] == 1
    assert clips[0]["segments"][0]["start"] < 12.0


def test_two_segments_rebuilt_into_one_sentence_count_as_a_duplicate():
    words = sentence_words(long_sentences(30))
    clips, stats = cr.repair_clip_segments(
        [{"segments": [{"start": 30.0, "end": 30.0}, {"start": 30.5, "end": 30.6}]}], words, 0
    )
    assert stats["repaired"] == 2 and stats["duplicates"] == 1
    assert len(clips[0]["segments"]) == 1


def test_repair_without_words_or_clips():
    assert cr.repair_clip_segments("nope", [], 10) == (
        [],
        {"segments_seen": 0, "kept": 0, "repaired": 0, "unrecoverable": 0, "duplicates": 0},
    )
    clips, stats = cr.repair_clip_segments([{"segments": [{"start": 3, "end": 3}]}], [], 10)
    assert clips == [] and stats["unrecoverable"] == 1


def test_short_sentences_end_at_the_latest_end_within_the_maximum():
    # 2.4 s sentences: none reaches the target of 30 within a max of 11 s; the latest under 11 s wins.
    words = sentence_words(long_sentences(20, 6))
    clips, _ = cr.repair_clip_segments([{"segments": [{"start": 0.1, "end": 0.1}]}], words, 0, 4.0, 30.0, 11.0)
    assert clips[0]["segments"][0] == {"start": 0.0, "end": round(words[4 * 6 - 1]["end"] + 0.25, 3)}


def test_without_sentence_ends_in_reach_the_last_word_within_the_target_is_used():
    words = sentence_words([" ".join(f"w{i}" for i in range(200)) + "."])
    clips, _ = cr.repair_clip_segments([{"segments": [{"start": 0.0, "end": 0.0}]}], words, 0, 4.0, 10.0, 20.0)
    segment = clips[0]["segments"][0]
    assert segment["start"] == 0.0
    assert segment["end"] == round(words[24]["end"] + 0.25, 3)  # last word ending within 10 s


def test_fallback_skips_the_edges_of_a_long_transcript_and_keeps_ten_seconds_apart():
    words = sentence_words(long_sentences(380))  # about 20 minutes
    diagnostics = {}
    clips = cr.transcript_fallback_clips(words, 0, 10, 20.0, 35.0, 60.0, diagnostics)
    assert diagnostics == {"reason": None, "boundaries": "sentences"}
    assert len(clips) == 10
    total = words[-1]["end"]
    span = total - words[0]["start"]
    for clip in clips:
        assert list(clip) == ["title", "hook", "post_caption", "content_type", "segments", "selection_source"]
        segment = clip["segments"][0]
        assert segment["start"] >= 0.03 * span
        assert segment["end"] <= total - 0.03 * span + 0.25
        assert 20.0 <= segment["end"] - segment["start"] <= 60.0 + 0.25
        assert clip["selection_source"] == "transcript_fallback" and clip["content_type"] == "story"
        assert clip["hook"].startswith("word") and clip["title"].startswith("Word") and len(clip["hook"].split()) == 8
    spans = sorted((clip["segments"][0]["start"], clip["segments"][0]["end"]) for clip in clips)
    assert all(later[0] >= earlier[1] + 10.0 for earlier, later in zip(spans, spans[1:]))


def test_fallback_prefers_dense_speech():
    slow = sentence_words(long_sentences(20), step=0.8, length=0.6)
    fast = sentence_words(long_sentences(20), start=slow[-1]["end"] + 30, step=0.3, length=0.25)
    clips = cr.transcript_fallback_clips(slow + fast, 0, 1, 8.0, 10.0, 20.0)
    assert clips[0]["segments"][0]["start"] > slow[-1]["end"]


def test_fallback_uses_paced_breaks_when_there_are_no_sentences():
    words = timed_words(" ".join(f"w{i}" for i in range(400)))  # 160 s, no punctuation, no pauses
    diagnostics = {}
    clips = cr.transcript_fallback_clips(words, 0, 3, 20.0, 35.0, 60.0, diagnostics)
    assert diagnostics["boundaries"] == "paced_pauses"
    assert len(clips) == 3


def test_fallback_title_is_the_first_seven_words_cleaned():
    words = sentence_words(["so, this matters.", " ".join(f"w{i}" for i in range(60)) + "."])
    clips = cr.transcript_fallback_clips(words, 0, 1, 8.0, 10.0, 30.0)
    assert clips[0]["title"] == "So, this matters. w0 w1 w2 w3"
    assert clips[0]["hook"] == "so, this matters."


@pytest.mark.parametrize(
    "words, target, reason",
    [
        ([], 3, "no_words"),
        (timed_words("a b c."), 0, "no_target"),
        (timed_words("short text here.", step=4.0), 3, "too_short"),
    ],
)
def test_fallback_reasons_when_nothing_is_chosen(words, target, reason):
    diagnostics = {}
    assert cr.transcript_fallback_clips(words, 0, target, 20.0, 35.0, 60.0, diagnostics) == []
    assert diagnostics["reason"] == reason


def test_fallback_reports_no_windows_when_a_long_transcript_has_no_sentence_in_range():
    words = timed_words("only. |100| two words.")
    diagnostics = {}
    assert cr.transcript_fallback_clips(words, 0, 3, 20.0, 35.0, 60.0, diagnostics) == []
    assert diagnostics["reason"] == "no_windows"
