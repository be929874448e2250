import pytest

import language_scripts as ls
from conftest import timed_words


def test_table_holds_every_language_with_its_scripts():
    assert len(ls.LANGUAGE_SCRIPTS) == 101
    assert ls.LANGUAGE_SCRIPTS["pa"] == {"GURMUKHI", "ARABIC"}
    assert ls.LANGUAGE_SCRIPTS["ja"] == {"HIRAGANA", "KATAKANA", "KATAKANA-HIRAGANA", "CJK", "FULLWIDTH", "HALFWIDTH"}
    assert ls.LANGUAGE_SCRIPTS["haw"] == {"LATIN"}


@pytest.mark.parametrize(
    "character, script",
    [
        ("ñ", "LATIN"),
        ("中", "CJK"),
        ("ー", "KATAKANA-HIRAGANA"),
        ("한", "HANGUL"),
        ("ж", "CYRILLIC"),
        ("\u0378", ""),
    ],
)
def test_letter_script_is_the_first_word_of_the_unicode_name(character, script):
    assert ls.letter_script(character) == script


@pytest.mark.parametrize(
    "language, reference, expected",
    [
        ("hi", "", {"LATIN", "DEVANAGARI"}),
        ("HI ", "", {"LATIN", "DEVANAGARI"}),
        ("en", "привет мир", {"LATIN"}),
        ("unknown", "привет мир дом hello", {"LATIN", "CYRILLIC"}),  # two thirds Cyrillic
        ("xx", "абв αβγ", {"LATIN", "CYRILLIC", "GREEK"}),  # half each: both allowed
        (None, "12 34 !!", None),  # no letters: nothing judged
        ("", "", None),
    ],
)
def test_allowed_scripts_by_code_then_by_the_reference_text(language, reference, expected):
    assert ls.allowed_scripts(language, reference) == expected


@pytest.mark.parametrize(
    "text, language, foreign",
    [
        ("नमस्ते friends", "hi", False),
        ("नमस्ते 친구", "hi", True),
        ("ラーメン", "ja", False),
        ("Price 42%! (ok)", "ru", False),
        ("Price 42%! (ok)", "en", False),
        (None, "en", False),
        (12345, "en", False),
        ("abc", None, False),
    ],
)
def test_has_foreign_letters_judges_letters_only(text, language, foreign):
    allowed = ls.allowed_scripts(language) if language else None
    assert ls.has_foreign_letters(text, allowed) is foreign


def test_foreign_title_is_rebuilt_from_the_first_moment_and_english_fields_stay():
    words = timed_words("Well okay. Here is the thing. We never stopped talking about it after that.", start=10.0)
    clips = [
        {
            "title": "주제 제목",
            "hook": "An English hook",
            "post_caption": "English caption",
            "segments": [{"start": 10.75, "end": 14.0}, {"start": 20, "end": 30}],
        }
    ]
    result, replaced = ls.keep_clip_text_in_language(clips, words, "en")
    assert replaced == 1
    assert result[0]["title"] == "Here is the thing"
    assert result[0]["hook"] == "An English hook"
    assert result[0]["post_caption"] == "English caption"
    assert clips[0]["title"] == "주제 제목"  # the input is not changed


def test_every_foreign_field_is_replaced_and_caption_falls_back_to_title_without_opening_words():
    words = timed_words("Here is the thing. We never")
    clips = [
        {"title": "Заголовок", "hook": "Крючок", "post_caption": "Подпись", "start": 0.0, "end": 2.0},
        {"title": "Заголовок", "hook": "Крючок", "post_caption": "Подпись", "start": 500.0, "end": 510.0},
    ]
    result, replaced = ls.keep_clip_text_in_language(clips, words, "en")
    assert replaced == 6
    assert result[0]["hook"] == "Here is the thing."
    assert result[0]["post_caption"] == "Here is the thing."
    assert result[1] == dict(clips[1], title="Moment from the video", hook="", post_caption="Moment from the video")


def test_opening_words_stop_after_fifteen_and_skip_foreign_words():
    words = timed_words(
        "one two три three four five six seven eight nine ten eleven twelve thirteen fourteen " "fifteen sixteen"
    )
    clip = {"title": "Τίτλος", "hook": "Γάντζος", "segments": [{"start": 0.0, "end": 100.0}]}
    result, _ = ls.keep_clip_text_in_language([clip], words, "en")
    assert result[0]["hook"].split() == [
        "one",
        "two",
        "three",
        "four",
        "five",
        "six",
        "seven",
        "eight",
        "nine",
        "ten",
        "eleven",
        "twelve",
        "thirteen",
        "fourteen",
        "fifteen",
    ]
    assert result[0]["title"] == "One two three four five six seven"


def test_nothing_is_replaced_when_no_script_can_be_judged():
    words = timed_words("1 2 3 4")
    clips = [{"title": "제목", "start": 0, "end": 2}]
    assert ls.keep_clip_text_in_language(clips, words, "unknown") == (clips, 0)


def test_a_transcript_in_another_script_than_its_language_gives_neutral_texts():
    words = timed_words("Привет всем. Сегодня говорим о важном.")
    clips = [
        {
            "title": "Важный разговор",
            "hook": "Привет всем.",
            "post_caption": "Смотрите",
            "segments": [{"start": 0.0, "end": 3.0}],
        }
    ]
    result, replaced = ls.keep_clip_text_in_language(clips, words, "en")
    assert replaced == 3
    assert (result[0]["title"], result[0]["hook"], result[0]["post_caption"]) == (
        "Moment from the video",
        "",
        "Moment from the video",
    )
