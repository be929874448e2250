import json
import os

import pytest

import sentence_snap as snap


def words_with_enders(count, enders, step=0.5, length=0.4, texts=None):
    """`count` words, word i from step*i to step*i+length; words at `enders` end with a full stop."""
    words = []
    for index in range(count):
        text = (texts or {}).get(index, "w{}".format(index)) + ("." if index in enders else "")
        words.append({"word": text, "start": round(step * index, 3), "end": round(step * index + length, 3)})
    return words


def item(start, end, clip=0, segment=0):
    return {"_origin_clip": clip, "_origin_seg": segment, "start": start, "end": end, "title": "t"}


@pytest.mark.parametrize(
    "enders, model_start, expected",
    [
        ({3, 8}, 2.9, 1.9),  # 1.0 s back beats 1.5 s ahead
        ({3, 12}, 4.9, 6.4),  # 3.0 s back loses to 1.5 s ahead
        ({3, 21}, 4.9, 10.9),  # only 3 s back and 6 s ahead: the extended forward search wins
        ({3}, 3.0, 1.9),  # only a near backward boundary
        (set(), 3.0, 3.0),  # no punctuation and no pauses: the start stays
    ],
)
def test_start_moves_to_the_word_after_the_nearer_sentence_end(enders, model_start, expected):
    words = words_with_enders(60, enders | {59})
    result = snap.snap_clips_to_sentences([item(model_start, 25.0)], words)
    assert result[0]["start"] == expected


def test_new_start_never_reaches_into_the_previous_word():
    words = [
        {"word": "one.", "start": 1.0, "end": 2.0},
        {"word": "two", "start": 2.05, "end": 2.5},
        {"word": "three", "start": 2.6, "end": 3.0},
        {"word": "end.", "start": 20.0, "end": 20.5},
        {"word": "x", "start": 21.0, "end": 21.5},
    ]
    assert snap.snap_clips_to_sentences([item(2.5, 20.2)], words)[0]["start"] == 2.0


@pytest.mark.parametrize(
    "gap, expected",
    [
        (0.5, 10.35),
        (0.37, 10.35),
        (0.3, 10.28),
        (0.22, 10.2),
        (0.1, 10.08),
        (0.01, 10.0),
        (None, 10.35),
    ],
)
def test_safe_end_keeps_a_buffer_without_reaching_the_next_word(gap, expected):
    words = [{"word": "end.", "start": 9.5, "end": 10.0}]
    if gap is not None:
        words.append({"word": "next", "start": 10.0 + gap, "end": 11.0})
    assert snap._safe_end_after(0, words) == pytest.approx(expected)


def test_end_snaps_back_to_a_close_half_a_second_before():
    words = words_with_enders(80, {20, 25, 79})  # closes at 10.4 and 12.9
    result = snap.snap_clips_to_sentences([item(0.0, 10.9)], words)
    assert result[0]["end"] == round(10.4 + 0.08, 3)  # next word 0.1 s later: its start minus 0.02


def test_starter_word_close_is_only_a_last_resort():
    texts = {20: "And"}
    words = words_with_enders(80, {20, 79}, texts=texts)
    assert snap.snap_clips_to_sentences([item(0.0, 10.6)], words)[0]["end"] == round(10.4 + 0.08, 3)
    words = words_with_enders(80, {20, 22, 79}, texts=texts)  # a plain close 0.8 s later is preferred
    assert snap.snap_clips_to_sentences([item(0.0, 10.6)], words)[0]["end"] == round(11.4 + 0.08, 3)


def test_a_later_moment_bounds_the_end_and_overlapping_moments_do_not():
    words = words_with_enders(100, {10, 30, 99})  # closes at 5.4 and 15.4
    first, second = item(0.0, 14.0, 0), item(15.0, 30.0, 1)  # forward close 15.4 would reach past 15.0
    result = snap.snap_clips_to_sentences([first, second], words)
    assert result[0]["end"] == round(5.4 + 0.08, 3)  # the last close before the next moment
    overlapping = snap.snap_clips_to_sentences([item(0.0, 14.0, 0), item(10.0, 30.0, 1)], words)
    assert overlapping[0]["end"] == round(15.4 + 0.08, 3)


def test_unclean_items_are_dropped_and_reported(capsys):
    words = words_with_enders(200, {10, 199})
    result = snap.snap_clips_to_sentences([item(0.0, 5.0, 0), item(40.0, 60.0, 1)], words)
    assert [entry["_origin_clip"] for entry in result] == [0]
    line = json.loads(capsys.readouterr().out.strip().splitlines()[-1])
    assert line == {
        "status": "dropped_unclean_clips",
        "dropped": 1,
        "reason": "no sentence boundary within \u00b14s of LLM-picked endpoint",
    }


def test_when_nothing_is_clean_every_item_is_kept(capsys):
    words = words_with_enders(200, {199})
    items = [item(20.0, 40.0, 0), item(50.0, 60.0, 1)]
    result = snap.snap_clips_to_sentences(items, words)
    assert [(entry["start"], entry["end"]) for entry in result] == [(20.0, 40.0), (50.0, 60.0)]
    assert json.loads(capsys.readouterr().out.strip())["status"] == "kept_imperfect_clips"


def test_unreadable_times_are_left_alone_and_count_as_clean():
    words = words_with_enders(60, {10, 59})
    result = snap.snap_clips_to_sentences([{"start": "x", "end": None, "_origin_clip": 0, "_origin_seg": 0}], words)
    assert result == [{"start": "x", "end": None, "_origin_clip": 0, "_origin_seg": 0}]


def test_decisions_are_written_to_the_debug_folder(tmp_path, monkeypatch, capsys):
    monkeypatch.setenv("REELVANE_DEBUG_DIR", str(tmp_path / "debug"))
    words = words_with_enders(60, {3, 8, 59})
    snap.snap_clips_to_sentences([item(2.9, 4.5)], words)
    decisions = json.loads((tmp_path / "debug" / "snap_decisions.json").read_text())
    assert decisions["max_shift"] == 4.0 and decisions["ender_count"] == 3 and decisions["clip_count"] == 1
    record = decisions["clips"][0]
    assert record["start_snap"]["chosen_direction"] == "backward"
    assert record["start_snap"]["chosen_word_idx"] == 4 and record["start_snap"]["chosen_word_text"] == "w4"
    assert record["end_snap"]["chosen_direction"] == "forward" and record["end_snap"]["clean_end"] is True
    assert os.listdir(tmp_path / "debug") == ["snap_decisions.json"]


def test_an_unwritable_debug_folder_is_reported_and_changes_nothing(tmp_path, monkeypatch, capsys):
    blocker = tmp_path / "file"
    blocker.write_text("")
    words = words_with_enders(60, {3, 8, 59})
    expected = snap.snap_clips_to_sentences([item(2.9, 4.5)], words)
    monkeypatch.setenv("REELVANE_DEBUG_DIR", str(blocker / "debug"))
    assert snap.snap_clips_to_sentences([item(2.9, 4.5)], words) == expected
    lines = [json.loads(line) for line in capsys.readouterr().out.splitlines()]
    assert lines[-1]["status"] == "diagnose_write_failed" and lines[-1]["error"]
