import json

import pytest

from clip_parsing import EmptyClipSelectionError, ResponseParseError, parse_llm_response

CLIP_A = {"title": "A", "segments": [{"start": 1, "end": 9}]}
CLIP_B = {"title": "B", "start": 20, "end": 30}
CLIP_C = {"title": "C", "segments": [{"start": 40, "end": 50}, {"start": 60, "end": 70}]}


@pytest.mark.parametrize(
    "answer, titles",
    [
        (json.dumps([CLIP_A, CLIP_B, 5, "x"]), ["A", "B"]),
        (json.dumps({"clips": [CLIP_A, CLIP_B]}), ["A", "B"]),
        (json.dumps({"results": [CLIP_C], "clips": "not a list"}), ["C"]),
        (json.dumps({"data": [CLIP_B]}), ["B"]),
        (json.dumps(CLIP_C), ["C"]),
        (json.dumps({"1": CLIP_A, "2": CLIP_B}), ["A", "B"]),
        (json.dumps({"clip_1": CLIP_A, "note": "text", "clip_2": CLIP_C}), ["A", "C"]),
        ("Here you go:\n```json\n" + json.dumps([CLIP_A]) + "\n```\nEnjoy!", ["A"]),
        ("Sure! The clips are " + json.dumps([CLIP_B, CLIP_C]) + " as requested.", ["B", "C"]),
    ],
)
def test_answer_shapes_become_a_flat_clip_list(answer, titles):
    assert [clip["title"] for clip in parse_llm_response(answer)] == titles


def test_an_object_with_one_clip_and_one_other_object_yields_nothing():
    with pytest.raises(ResponseParseError):
        parse_llm_response(json.dumps({"1": CLIP_B, "2": {"title": "not a clip"}}))


@pytest.mark.parametrize("answer", ["[]", '{"clips": []}', '{"moments": [], "other": 1}', "```json\n[]\n```"])
def test_explicit_empty_selection(answer):
    with pytest.raises(EmptyClipSelectionError, match="The AI selected no usable clips from this transcript."):
        parse_llm_response(answer)


def test_cut_off_array_keeps_the_complete_clips_and_says_so(capsys):
    full = json.dumps([CLIP_A, CLIP_B, CLIP_C])
    cut = full[: full.index('"C"') + 20]  # inside the third clip
    clips = parse_llm_response(cut)
    assert [clip["title"] for clip in clips] == ["A", "B"]
    line = json.loads(capsys.readouterr().out.strip())
    assert line == {
        "status": "truncated_response_recovered",
        "kept_clips": 2,
        "message": "LLM output was truncated mid-clip; recovered the clips that completed before the " "cutoff.",
    }


@pytest.mark.parametrize(
    "answer, message",
    [
        ("{}", "AI returned incomplete or invalid JSON (response_chars=2, array_started=False, complete_object=True)."),
        (
            "I could not find secret words here",
            "AI returned incomplete or invalid JSON (response_chars=34, "
            "array_started=False, complete_object=False).",
        ),
        (
            '[{"title": "private words',
            "AI returned incomplete or invalid JSON (response_chars=25, array_started=True, " "complete_object=False).",
        ),
    ],
)
def test_unusable_answers_raise_a_parse_error_without_the_answer_text(answer, message):
    with pytest.raises(ResponseParseError) as raised:
        parse_llm_response(answer)
    assert str(raised.value) == message


def test_non_finite_and_huge_numbers_are_read_as_null_or_floats():
    clips = parse_llm_response('[{"start": NaN, "end": Infinity, "score": 1' + "0" * 400 + ', "n": 12}]')
    assert clips == [{"start": None, "end": None, "score": None, "n": 12}]
    json.dumps(clips, allow_nan=False)
