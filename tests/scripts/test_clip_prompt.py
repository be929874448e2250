import re

import pytest

import clip_prompt as cp
from analysis_errors import LocalPromptSizingError
from conftest import timed_words


def words_at(starts, length=0.3, text="w"):
    return [
        {"word": " {}{} ".format(text, index), "start": start, "end": start + length}
        for index, start in enumerate(starts)
    ]


@pytest.mark.parametrize("count, expected_lines", [(14, [14]), (15, [15]), (16, [15, 1]), (31, [15, 15, 1])])
def test_lines_hold_at_most_fifteen_words(count, expected_lines):
    text = cp.format_transcript_for_llm(words_at([0.4 * index for index in range(count)]))
    assert [len(line.split()) - 1 for line in text.split("\n")] == expected_lines


@pytest.mark.parametrize("gap, lines", [(0.5, 1), (0.51, 2)])
def test_a_pause_longer_than_half_a_second_closes_the_line(gap, lines):
    words = [{"word": "a", "start": 0.0, "end": 1.0}, {"word": "b", "start": 1.0 + gap, "end": 2.0 + gap}]
    assert len(cp.format_transcript_for_llm(words).split("\n")) == lines


def test_lines_start_with_their_first_time_at_one_decimal():
    text = cp.format_transcript_for_llm(
        [
            {"word": " Hello ", "start": 0.0, "end": 0.4},
            {"word": "there.", "start": 0.5, "end": 0.9},
            {"word": "Again", "start": 83.25, "end": 83.6},
        ]
    )
    assert text == "[0.0s] Hello there.\n[83.2s] Again"


@pytest.mark.parametrize(
    "code, rule",
    [
        (
            "HI ",
            "- Write every title, hook and post caption in Hindi, the language spoken in the transcript. Do not "
            "translate them into English. If a few lines are in another language, still write in Hindi.\n",
        ),
        (
            "en",
            "- Write every title, hook and post caption in English, the language spoken in the transcript. If a few "
            "lines are in another language, still write in English.\n",
        ),
        (
            "sw",
            "- Write every title, hook and post caption in Swahili, the language spoken in the transcript. Do not "
            "translate them into English. If a few lines are in another language, still write in Swahili.\n",
        ),
        ("xx", None),
        (None, None),
    ],
)
def test_output_language_rule_stands_before_the_titles_rule(code, rule):
    names = dict(cp.LANGUAGE_NAMES, sw="Swahili")
    template = cp.add_output_language_rule(cp.CLIP_FINDER_TEMPLATE, code, names)
    if rule is None:
        assert template == cp.CLIP_FINDER_TEMPLATE
    else:
        assert rule + "- Titles and post captions must describe" in template


def test_built_in_language_names_win_over_the_languages_file(tmp_path):
    (tmp_path / "transcription_languages.json").write_text(
        '[{"id": "en", "label": "Anglais"}, ' '{"id": "sw", "label": "Swahili"}]'
    )
    names = cp.load_language_names(str(tmp_path))
    assert names["en"] == "English" and names["sw"] == "Swahili"
    assert cp.load_language_names(str(tmp_path / "missing"))["hi"] == "Hindi"


def test_template_blocks_stand_in_order_before_the_transcript():
    template = cp.build_prompt_template("long", "podcast", "en", "  funny bits  ", True, cp.LANGUAGE_NAMES)
    section = cp._build_analysis_prompt(template, timed_words("one two three."), 4, 1, 3)
    context = section.index("CONTEXT: This is a podcast recording.")
    wish = section.index("USER SPECIFICALLY WANTS: funny bits\n")
    note = section.index(
        "NOTE: This is part 2 of 3 of a longer video. This chunk covers [0s - 1s]. Pick clips ONLY "
        "from timestamps within this range."
    )
    marker = section.index("TRANSCRIPT:\n[0.0s] one two three.")
    assert context < wish < note < marker
    assert "{" + "TARGET_CLIP_COUNT}" not in section and "BEST 4 clip topics" in section
    assert "pick 3-4 SEPARATE moments" in section and "Each segment 15-25 seconds long." in section
    assert "Total stitched duration 55-90 seconds." in section
    assert cp.POINT_THREE_AUTO_HOOK in section and cp.POINT_THREE not in section
    assert "HARD OUTPUT RULES:\n" + cp.AUTO_HOOK_RULE + "\n- Return exactly 4 clips" in section


def test_no_genre_hint_no_wish_and_no_note_for_plain_runs():
    template = cp.build_prompt_template("medium", "music", None, "   ", False)
    prompt = cp._build_analysis_prompt(template, timed_words("a b"), 5, 0, 1)
    assert "CONTEXT:" not in prompt and "USER SPECIFICALLY WANTS" not in prompt and "NOTE:" not in prompt
    assert "\n\nTRANSCRIPT:\n[0.0s] a b\n" in prompt


def test_a_transcript_that_quotes_placeholders_is_inserted_as_is():
    template = cp.build_prompt_template()
    prompt = cp._build_analysis_prompt(
        template,
        [{"word": "TRANSCRIPT:", "start": 0, "end": 1}, {"word": "{transcript}", "start": 1, "end": 2}],
        5,
        0,
        2,
    )
    assert prompt.endswith("TRANSCRIPT:\n[0.0s] TRANSCRIPT: {transcript}\n")
    assert prompt.count("NOTE: This is part 1 of 2") == 1


@pytest.mark.parametrize(
    "total, count, targets", [(19, 4, [5, 5, 5, 4]), (3, 5, [1, 1, 1, 1, 1]), (0, 0, [1]), (10, 3, [4, 3, 3])]
)
def test_distributing_clip_targets(total, count, targets):
    assert cp._distribute_clip_targets(total, count) == targets


def test_round_robin_merge():
    assert cp._round_robin_merge([["a1", "a2", "a3"], ["b1"], ["c1", "c2"]]) == ["a1", "b1", "c1", "a2", "c2", "a3"]
    assert cp._round_robin_merge([]) == []


def test_small_transcripts_stay_one_section_unless_more_are_required():
    words = timed_words(" ".join(["word"] * 50))
    assert cp._split_words_for_chunked_analysis(words, 10_000, 1) == [words]
    assert len(cp._split_words_for_chunked_analysis(words, 10_000, 2)) == 2
    assert cp._split_words_for_chunked_analysis([], 100, 1) == []


def test_sections_close_at_pauses_after_their_share_or_at_the_overshoot():
    # 40 words of size 5 (4 letters + 1): 200 in all, two sections of 100 planned.
    pauses = timed_words(" ".join(["abcd"] * 22) + " |1.0| " + " ".join(["abcd"] * 18))
    sections = cp._split_words_for_chunked_analysis(pauses, 100, 1)
    assert [len(section) for section in sections] == [22, 18]
    no_pauses = timed_words(" ".join(["abcd"] * 40))
    assert [len(section) for section in cp._split_words_for_chunked_analysis(no_pauses, 100, 1)] == [26, 14]


def test_groq_counts_bytes_so_non_latin_text_gets_more_sections():
    words = timed_words(" ".join(["नमस्ते"] * 2000))
    by_characters = cp._split_words_for_chunked_analysis(words, 5_000, 1, count_bytes=False)
    by_bytes = cp._split_words_for_chunked_analysis(words, 5_000, 1, count_bytes=True)
    assert len(by_bytes) >= 2 * len(by_characters)


@pytest.mark.parametrize(
    "provider, health, size",
    [
        ("groq", None, 5_000),
        ("openai", None, 200_000),
        ("local", {"n_ctx": 8192}, (8192 - 3500) * 4),
        ("local", {"n_ctx": 4096}, 2000 * 4),
        ("local", {"n_ctx": 1024}, 28_000),
        ("local", {"n_ctx": True}, 28_000),
        ("local", None, 28_000),
    ],
)
def test_section_size_by_provider(provider, health, size):
    assert cp._resolve_chunk_target_chars(provider, lambda: health) == size


def test_local_fitting_splits_oversized_sections_and_measures_them_all_again():
    words = timed_words(" ".join("w{}".format(index) for index in range(40)))
    measured = []

    def measure(prompt):
        measured.append(prompt)
        return {"fits": len(re.findall(r"^\[\d", prompt, re.MULTILINE)) <= 1}  # one transcript line fits

    sections = cp._fit_local_chunks_to_context(cp.build_prompt_template(), [words, []], 6, measure)
    assert [len(section) for section in sections] == [10, 10, 10, 10]
    assert len(measured) == 1 + 2 + 4


def test_local_fitting_fails_when_one_word_does_not_fit():
    with pytest.raises(LocalPromptSizingError) as raised:
        cp._fit_local_chunks_to_context(
            cp.build_prompt_template(), [timed_words("a b")], 5, lambda prompt: {"fits": False}
        )
    assert raised.value.code == "local_context_unfit"
    assert str(raised.value) == (
        "A single transcript word is larger than the selected local model can safely process. "
        "Try a different local model or API mode. (Code: local_context_unfit)"
    )


def test_retry_prompts():
    assert cp._compact_json_retry_prompt("P", 9, wrapped_object=True) == (
        "P\n\nRETRY AFTER INVALID JSON:\n"
        "- These retry rules OVERRIDE every earlier output-count and verbosity rule.\n"
        "- Your previous answer was not valid JSON.\n"
        '- Return ONLY a single JSON object shaped exactly like {"clips": [...]}.\n'
        "- Do not use markdown fences.\n"
        "- Return at most 5 clips.\n"
        "- Use exactly 2 segments per clip.\n"
        "- Keep the title under 8 words, the hook under 15 words, and each reason under 8 words.\n"
        "- Keep post_caption under 120 characters.\n"
        "- Close every object and close the final array."
    )
    assert (
        "- Return ONLY a valid JSON array.\n- Do not use markdown fences.\n- Return at most 1 clip.\n"
        in cp._compact_json_retry_prompt("P", 0)
    )
    assert cp._best_available_clip_retry_prompt("P").startswith(
        "P\n\nRETRY AFTER SELECTING NO CLIPS:\n- The " "transcript contains spoken content"
    )
    assert cp._validation_retry_prompt("P").endswith("- Do not invent timestamps and do not use markdown fences.")
