"""Tables for the full-edit workers' rules: crop calibration, content analysis, the render's filter graph and
the subtitle captions, from their worked examples."""


import pytest

from fulledit_support import load_worker

calibrate = load_worker("calibrate")
analyze = load_worker("analyze")
edit = load_worker("edit_and_render")
captions = load_worker("captions")


# ---- Crop calibration --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "width, height, centre, punched, tight",
    [
        (1280, 720, (640, 251), (984, 554, 148, 0), (856, 482, 212, 10)),
        (1920, 1080, (960, 378), (1478, 830, 221, 0), (1286, 722, 317, 17)),
        (1080, 1920, (540, 672), (830, 1478, 125, 0), (722, 1286, 179, 29)),
        (0, 0, (0, 0), (0, 0, 0, 0), (0, 0, 0, 0)),
        (1279, 721, (639, 252), (984, 554, 147, 0), (856, 482, 211, 11)),  # odd sizes: both made even by lowering
    ],
)
def test_calibration_crops_from_the_frame_size(width, height, centre, punched, tight):
    config = calibrate.build_crop_config(width, height)
    assert (config["source_width"], config["source_height"]) == (width, height)
    assert (config["face_center"]["x"], config["face_center"]["y"]) == centre
    assert list(config["crops"]) == ["normal", "punched_in", "tight"]
    assert config["crops"]["normal"] == {"crop": None, "filter": "scale={}:{}:flags=lanczos".format(width, height)}
    for name, expected in (("punched_in", punched), ("tight", tight)):
        crop = config["crops"][name]["crop"]
        assert (crop["w"], crop["h"], crop["x"], crop["y"]) == expected, name
        assert crop["w"] % 2 == 0 and crop["h"] % 2 == 0
        assert crop["x"] + crop["w"] <= width and crop["y"] + crop["h"] <= height
        assert config["crops"][name]["filter"] == "crop={}:{}:{}:{},scale={}:{}:flags=lanczos".format(
            *expected, width, height
        )


def test_calibration_filter_text_of_a_full_hd_source():
    assert (
        calibrate.build_crop_config(1920, 1080)["crops"]["punched_in"]["filter"]
        == "crop=1478:830:221:0,scale=1920:1080:flags=lanczos"
    )


# ---- Content analysis --------------------------------------------------------------------------------------


def w(text, start, end):
    return {"word": text, "start": start, "end": end}


def seg(start, end, crop, content_type, highlight, silence=False):
    return {
        "start": start,
        "end": end,
        "source": "main",
        "crop": crop,
        "content_type": content_type,
        "silence": silence,
        "caption_highlight": highlight,
    }


def test_one_word_is_one_factual_segment_without_silence():
    assert analyze.build_segments([w("Hello", 1.0, 1.4)], analyze.CONFIDENT) == [
        seg(1.0, 1.4, "normal", "factual", "Hello")
    ]


def test_a_long_pause_cuts_and_the_next_segment_starts_after_the_natural_pause():
    words = [w("we", 2.0, 2.6), w("went", 2.7, 3.2), w("home", 5.0, 5.5), w("early", 5.6, 6.0)]
    assert analyze.build_segments(words, analyze.CONFIDENT) == [
        seg(2.0, 3.2, "normal", "factual", "went"),
        seg(3.2, 3.5, "normal", "transition", None, silence=True),
        seg(3.5, 6.0, "punched_in", "factual", "early"),
    ]


def test_a_pause_under_twice_the_threshold_ends_a_phrase_but_stays_inside_the_segment():
    words = [w("we", 0.0, 0.4), w("go", 1.1, 1.5), w("now", 1.6, 2.0)]  # 0.7 s pause
    assert analyze.build_phrases(words, analyze.CONFIDENT)[0].gap_after == pytest.approx(0.7)
    assert analyze.build_segments(words, analyze.CONFIDENT) == [seg(0.0, 2.0, "normal", "factual", "go")]


def test_a_stretch_without_pauses_is_never_cut_however_long():
    words = [w("go", i * 0.3, i * 0.3 + 0.25) for i in range(60)]  # 18 s, gaps of 0.05 s
    segments = analyze.build_segments(words, analyze.CONFIDENT)
    assert [(s["start"], s["end"]) for s in segments] == [(0.0, 17.95)]


def test_a_cut_for_length_at_a_pause_equal_to_the_threshold_has_no_silence_segment():
    # Phrase ends at 7.25 (7.25 s after the segment start), next word 0.5 s later.
    words = [w("go", 0.0, 7.25), w("now", 7.75, 8.0)]
    segments = analyze.build_segments(words, analyze.CONFIDENT)
    assert [(s["start"], s["end"], s["silence"]) for s in segments] == [(0.0, 7.25, False), (7.55, 8.0, False)]


@pytest.mark.parametrize(
    "text, content_type",
    [
        ("I like this", "cta"),
        ("whatever happens", "emotional"),
        ("in 2019 we moved", "factual"),
        ("the history of it", "story"),
        ("step 3", "factual"),
        ("first we go", "list"),
        ("when it rains", "story"),
        ("according to them", "factual"),
        ("in ٣ days", "factual"),  # any Unicode decimal digit
        ("plain words here", "factual"),
        ("Subscribe and LOVE it", "cta"),
    ],
)
def test_content_type_first_matching_rule(text, content_type):
    assert analyze.detect_content_type(text) == content_type


@pytest.mark.parametrize(
    "text, crop",
    [
        ("I like this", "tight"),
        ("whatever happens", "tight"),
        ("the history of it", "punched_in"),
        ("in 2019 we moved", "normal"),
        ("first we go", "normal"),
    ],
)
def test_framing_of_the_first_segment_by_content(text, crop):
    words = [w(token, i * 0.3, i * 0.3 + 0.2) for i, token in enumerate(text.split())]
    assert analyze.build_segments(words, analyze.CONFIDENT)[0]["crop"] == crop


def test_energy_pattern_advances_at_every_cut_and_wraps():
    words = [w("go", i * 2.0, i * 2.0 + 0.5) for i in range(6)]  # 1.5 s pauses: every phrase cuts
    segments = analyze.build_segments(words, analyze.ENERGY)
    speech = [s["crop"] for s in segments if not s["silence"]]
    assert speech == ["punched_in", "tight", "normal", "tight", "punched_in", "punched_in"]
    silences = [s for s in segments if s["silence"]]
    assert [(s["start"], s["end"], s["crop"]) for s in silences[:2]] == [(0.5, 0.7, "punched_in"), (2.5, 2.7, "tight")]
    assert [s["start"] for s in segments if not s["silence"]][1] == 0.7  # the pause after the natural pause


def test_story_framing_still_advances_the_pattern():
    words = [w("story", 0.0, 0.5), w("go", 2.0, 2.5), w("go", 4.0, 4.5)]
    crops = [s["crop"] for s in analyze.build_segments(words, analyze.CONFIDENT) if not s["silence"]]
    assert crops == ["punched_in", "punched_in", "normal"]


@pytest.mark.parametrize(
    "name, style",
    [
        ("confident", "CONFIDENT"),
        ("Confident Cuts", "CONFIDENT"),
        ("professional", "PROFESSIONAL"),
        ("Clean Professional", "PROFESSIONAL"),
        ("energy", "ENERGY"),
        ("High Energy", "ENERGY"),
        ("Energy", "CONFIDENT"),
        ("", "CONFIDENT"),
        (" energy", "CONFIDENT"),
    ],
)
def test_style_names_are_looked_up_exactly(name, style):
    assert analyze.select_style(name) is getattr(analyze, style)


@pytest.mark.parametrize(
    "text, highlight",
    [
        ("we grew to 10x revenue", "10x"),
        ("absolutely incredible results here", "incredible"),
        ("go to it", "to"),
        ("a big cat ran", "cat"),
        ("  Spaced   Upper  ", "Spaced"),
    ],
)
def test_caption_highlight_of_a_segment(text, highlight):
    words = [w(token, 0, 0) for token in text.split()]
    if text.startswith("  "):
        words = [w("  Spaced ", 0, 0), w(" Upper", 0, 0)]
    assert analyze.find_highlight_word(words) == highlight


def test_segment_times_are_rounded_to_three_decimals():
    words = [w("go", 0.12345, 0.98765), w("on", 3.0004, 3.5)]
    segments = analyze.build_segments(words, analyze.CONFIDENT)
    assert [(s["start"], s["end"]) for s in segments] == [(0.123, 0.988), (0.988, 1.288), (1.288, 3.5)]


# ---- Full-edit render: the filter graph --------------------------------------------------------------------

FULL_HD = calibrate.build_crop_config(1920, 1080)
AUDIO = (
    "highpass=f=80,lowpass=f=14000,equalizer=f=3000:t=q:w=1.5:g=3,equalizer=f=200:t=q:w=1:g=2,"
    "acompressor=threshold=0.089:ratio=3:attack=10:release=100:makeup=4,loudnorm=I=-16:LRA=11:TP=-1.5"
)


def test_graph_golden_for_two_segments():
    graph = edit.build_filter_complex(
        [{"start": 1.5, "end": 4, "crop": "tight"}, {"start": 2, "end": 2.25}], FULL_HD, 30, 1920, 1080
    )
    assert graph == (
        "[0:v]trim=start=1.500:end=4.000,setpts=PTS-STARTPTS,crop=1286:722:317:17,scale=1920:1080:flags=lanczos,"
        "fps=30,setsar=1:1[v0];\n"
        "[0:a]atrim=start=1.500:end=4.000,asetpts=PTS-STARTPTS[a0];\n"
        "[0:v]trim=start=2.000:end=2.250,setpts=PTS-STARTPTS,scale=1920:1080:flags=lanczos,fps=30,setsar=1:1[v1];\n"
        "[0:a]atrim=start=2.000:end=2.250,asetpts=PTS-STARTPTS[a1];\n"
        "[v0][a0][v1][a1]concat=n=2:v=1:a=1[outv][outa_raw];\n"
        "[outa_raw]" + AUDIO + "[outa]"
    )


@pytest.mark.parametrize("fps, rate", [(30, 30), (29.97, 30), (23.98, 24), (24.5, 24), (25.5, 26), (60.0, 60)])
def test_frame_rate_is_rounded_halves_to_even(fps, rate):
    assert edit.output_rate(fps) == rate
    assert ",fps={},".format(rate) in edit.build_filter_complex([{"start": 0, "end": 1}], FULL_HD, fps, 1920, 1080)


def video_filter_of(segment, calibration, width=640, height=360):
    first = edit.build_filter_complex([segment], calibration, 30, width, height).split(";\n")[0]
    return first.split("setpts=PTS-STARTPTS,", 1)[1].rsplit(",fps=", 1)[0]


@pytest.mark.parametrize(
    "segment, calibration, expected",
    [
        ({"start": 0, "end": 1, "crop": "tight"}, FULL_HD, "crop=1286:722:317:17,scale=1920:1080:flags=lanczos"),
        ({"start": 0, "end": 1, "crop": "wide"}, FULL_HD, "scale=1920:1080:flags=lanczos"),  # unknown: normal
        ({"start": 0, "end": 1}, FULL_HD, "scale=1920:1080:flags=lanczos"),  # absent: normal
        ({"start": 0, "end": 1, "crop": "tight"}, {"crops": {"tight": {"crop": None}}}, "scale=640:360:flags=lanczos"),
        ({"start": 0, "end": 1, "crop": "x"}, {"crops": {"tight": {}}}, "scale=640:360:flags=lanczos"),  # no normal
        ({"start": 0, "end": 1, "crop": "tight"}, {"source_width": 1}, "scale=640:360:flags=lanczos"),  # no crops
        ({"start": 0, "end": 1, "crop": ["tight"]}, FULL_HD, "scale=1920:1080:flags=lanczos"),
    ],
)
def test_preset_lookup_and_fallbacks(segment, calibration, expected):
    assert video_filter_of(segment, calibration) == expected


@pytest.mark.parametrize(
    "text, used",
    [
        ("crop=1286:722:317:17,scale=1920:1080:flags=lanczos", "crop=1286:722:317:17,scale=1920:1080:flags=lanczos"),
        ("scale=720:1280:flags=lanczos", "scale=720:1280:flags=lanczos"),
        ("crop=0100:02:3:4,scale=5:6:flags=lanczos", "crop=100:2:3:4,scale=5:6:flags=lanczos"),  # rebuilt from numbers
        ("movie=/etc/passwd[m];[m]scale=1920:1080", None),
        ("scale=1920:1080:flags=lanczos,movie=/tmp/x.mp4", None),
        ("crop=1:2:3:4,scale=5:6:flags=lanczos[v9];[0:v]null", None),
        ("scale=1920:1080:flags=lanczos\n", None),
        ("scale=iw:ih:flags=lanczos", None),
        ("crop=-1:2:3:4,scale=5:6:flags=lanczos", None),
        ("scale=١٢:3:flags=lanczos", None),  # digits of another script are not ffmpeg numbers
        ("", None),
        (42, None),
    ],
)
def test_framing_filters_are_used_only_in_calibration_shapes(text, used):
    assert edit.safe_framing_filter(text) == used
    calibration = {"crops": {"normal": {"filter": text}}}
    assert video_filter_of({"start": 0, "end": 1}, calibration) == (used or "scale=640:360:flags=lanczos")


@pytest.mark.parametrize(
    "segments, kept",
    [
        ([{"start": 0, "end": 1, "silence": True}, {"start": 1, "end": 2}], [{"start": 1, "end": 2}]),
        ([{"start": 0, "end": 1, "silence": False}], [{"start": 0, "end": 1, "silence": False}]),
        ([{"start": 0, "end": 1, "silence": True}], []),
    ],
)
def test_silence_segments_are_dropped(segments, kept):
    assert edit.kept_segments(segments) == kept


@pytest.mark.parametrize(
    "segment",
    [
        {"end": 1},
        {"start": "0", "end": 1},
        {"start": 0, "end": float("nan")},
        {"start": True, "end": 1},
        {"start": 0, "end": "1;movie=x"},
    ],
)
def test_segments_without_real_times_are_refused(segment):
    with pytest.raises((KeyError, ValueError)):
        edit.build_filter_complex([segment], FULL_HD, 30, 1920, 1080)


@pytest.mark.parametrize(
    "seconds, limit",
    [
        (0, 600),
        (10, 600),
        (27, 600),
        (30, 660),
        (3600, 72060),
        (float("nan"), 600),
        (float("inf"), 600),
        (-4, 600),
    ],
)
def test_time_limit_grows_with_the_edited_length(seconds, limit):
    assert edit.render_time_limit(seconds) == limit


def test_ffmpeg_failure_message_joins_the_last_five_lines_and_cuts_at_500():
    stderr = "\n".join("line {}".format(i) for i in range(9)) + "\n\n  "
    assert edit.ffmpeg_failure_message(stderr) == "ffmpeg failed: line 4line 5line 6line 7line 8"
    assert edit.ffmpeg_failure_message("") == "ffmpeg failed: "
    assert len(edit.ffmpeg_failure_message("é" * 900)) == 500


def test_companion_names_replace_every_mp4():
    assert edit.companion_path("/c/a.mp4/edited.mp4", "-filter.txt") == "/c/a-filter.txt/edited-filter.txt"


def test_ffmpeg_command_line_in_order():
    assert edit.ffmpeg_command("/f", "/in.mp4", "/g.txt", "/out.mp4") == [
        "/f",
        "-y",
        "-i",
        "/in.mp4",
        "-filter_complex_script",
        "/g.txt",
        "-map",
        "[outv]",
        "-map",
        "[outa]",
        "-c:v",
        "libx264",
        "-preset",
        "medium",
        "-crf",
        "18",
        "-c:a",
        "aac",
        "-b:a",
        "320k",
        "/out.mp4",
    ]


# ---- Subtitle captions -------------------------------------------------------------------------------------


def cw(text, start, end):
    return {"word": text, "start": start, "end": end}


def test_six_words_without_pauses_make_phrases_of_five_and_one():
    words = [cw(str(i), i * 0.3, i * 0.3 + 0.25) for i in range(6)]
    assert [len(p.words) for p in captions.group_phrases(words)] == [5, 1]


@pytest.mark.parametrize("pause_end, phrases", [(0.88, 2), (0.87, 1)])  # 0.38 s exactly ends a phrase
def test_a_pause_of_038_seconds_ends_a_phrase(pause_end, phrases):
    words = [cw("a", 0.0, 0.5), cw("b", pause_end, pause_end + 0.2)]
    assert len(captions.group_phrases(words)) == phrases


@pytest.mark.parametrize(
    "words, highlight",
    [
        (["we", "made", "3", "million"], "3"),
        (["the", "amazing", "thing"], "amazing"),
        (["go", "to", "it"], "to"),
        (["a", "big", "cat", "ran"], "cat"),
        (["quick", "brown", "fox"], "quick"),  # equal lengths: the earliest
        (["four", "five"], "five"),  # not over four characters: the middle (later of two)
    ],
)
def test_caption_highlight_of_a_phrase(words, highlight):
    assert captions.highlight_word(words) == highlight


@pytest.mark.parametrize(
    "seconds, text",
    [
        (3725.456, "1:02:05.45"),
        (0, "0:00:00.00"),
        (59.999, "0:00:59.99"),
        (61.5, "0:01:01.50"),
        (36000, "10:00:00.00"),
    ],
)
def test_ass_times_are_cut_not_rounded(seconds, text):
    assert captions.ass_time(seconds) == text


@pytest.mark.parametrize(
    "name, style",
    [
        ("professional", "PROFESSIONAL"),
        ("Clean Professional", "PROFESSIONAL"),
        ("anything", "PROFESSIONAL"),
        ("energy", "ENERGY"),
        ("High Energy", "ENERGY"),
        ("confident", None),
        ("Confident Cuts", None),
    ],
)
def test_caption_style_mapping(name, style):
    assert captions.select_style(name) is (getattr(captions, style) if style else None)


def test_document_golden_for_one_phrase_of_a_portrait_video():
    phrases = captions.group_phrases([cw("We", 1.0, 1.2), cw("grew", 1.25, 1.5), cw("fast", 1.55, 1.9)])
    text = captions.ass_document(phrases, captions.ENERGY, 1080, 1920)
    assert text == (
        "[Script Info]\nTitle: Reelvane Captions\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 0\n\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Default,Inter,110,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,5,1,2,10,10,80,1\n"
        "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:01.90,Default,,0,0,0,,we {\\c&H004ADE80}grew{\\c&H00FFFFFF} fast\n"
    )


def test_highlight_matches_the_first_occurrence_even_inside_a_longer_word():
    phrase = captions.Phrase(["theatre", "the"], 0, 1)
    assert captions.event_text(phrase, "the", captions.PROFESSIONAL) == "{\\c&H00E8A04A}the{\\c&H00FFFFFF}atre the"


@pytest.mark.parametrize(
    "words, text",
    [
        (["{\\an8}Hi"], "\\{\\\u2060an8\\}hi"),
        (["a\\N", "b"], "a\\\u2060n b"),
        (
            ["one\nDialogue: 0,0:00:00.00,9:00:00.00,Default,,0,0,0,,pwned"],
            "one dialogue: 0,0:00:00.00,9:00:00.00,default,,0,0,0,,pwned",
        ),
        (["end\\"], "end\\\u2060"),
    ],
)
def test_transcript_text_cannot_inject_tags_or_events(words, text):
    phrase = captions.Phrase(words, 0, 1)
    assert captions.event_text(phrase, None, captions.PROFESSIONAL) == text
    document = captions.ass_document([phrase], captions.PROFESSIONAL, 640, 360)
    assert sum(line.startswith("Dialogue:") for line in document.splitlines()) == 1


def test_a_highlight_next_to_a_backslash_keeps_its_tags_whole():
    phrase = captions.Phrase(["x\\", "{big}"], 0, 1)
    out = captions.event_text(phrase, "{big}", captions.PROFESSIONAL)
    assert out == "x\\\u2060 {\\c&H00E8A04A}\\{big\\}{\\c&H00FFFFFF}"
