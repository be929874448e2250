"""The transcription worker's rules as pure functions: the language list, the chosen-language check, the
jumbled-text check, windowing and the error-code mapping."""

import json
import os
import subprocess

import pytest
from media_kit import make_tone

import transcribe
import transcription_language
from .transcription_support import SCRIPTS

LANGUAGE_TABLE = (
    "en English; af Afrikaans; sq Albanian; am Amharic; ar Arabic; hy Armenian; as Assamese; az Azerbaijani; "
    "ba Bashkir; eu Basque; be Belarusian; bn Bengali; bs Bosnian; br Breton; bg Bulgarian; my Burmese; "
    "ca Catalan; zh Chinese; hr Croatian; cs Czech; da Danish; nl Dutch; et Estonian; fo Faroese; fi Finnish; "
    "fr French; gl Galician; ka Georgian; de German; el Greek; gu Gujarati; ht Haitian Creole; ha Hausa; "
    "haw Hawaiian; he Hebrew; hi Hindi; hu Hungarian; is Icelandic; id Indonesian; it Italian; ja Japanese; "
    "jw Javanese; kn Kannada; kk Kazakh; km Khmer; ko Korean; lo Lao; la Latin; lv Latvian; ln Lingala; "
    "lt Lithuanian; lb Luxembourgish; mk Macedonian; mg Malagasy; ms Malay; ml Malayalam; mt Maltese; mi Maori; "
    "mr Marathi; mn Mongolian; ne Nepali; no Norwegian; nn Norwegian Nynorsk; oc Occitan; ps Pashto; fa Persian; "
    "pl Polish; pt Portuguese; pa Punjabi; ro Romanian; ru Russian; sa Sanskrit; sr Serbian; sn Shona; "
    "sd Sindhi; si Sinhala; sk Slovak; sl Slovenian; so Somali; es Spanish; su Sundanese; sw Swahili; "
    "sv Swedish; tl Tagalog; tg Tajik; ta Tamil; tt Tatar; te Telugu; th Thai; bo Tibetan; tr Turkish; "
    "tk Turkmen; uk Ukrainian; ur Urdu; uz Uzbek; vi Vietnamese; cy Welsh; yi Yiddish; yo Yoruba"
)


def test_language_list_file_is_byte_exact():
    entries = [item.strip().split(" ", 1) for item in LANGUAGE_TABLE.split(";")]
    lines = ['  {"id": "%s", "label": "%s"}' % (code, label) for code, label in entries]
    expected = ("[\n" + ",\n".join(lines) + "\n]\n").encode("utf-8")
    with open(os.path.join(SCRIPTS, "transcription_languages.json"), "rb") as handle:
        actual = handle.read()
    assert len(actual) == 3590
    assert actual == expected
    assert len(json.loads(actual)) == 99


@pytest.mark.parametrize(
    "given, expected",
    [(None, None), ("auto", None), ("  AUTO ", None), (" ru ", "ru"), ("RU", "ru"), ("haw", "haw")],
)
def test_language_normalisation(given, expected):
    supported = {"auto"} | set(transcription_language.load_language_ids())
    assert transcription_language.normalize_language(given, supported) == expected


def test_unsupported_language_is_an_error_of_the_final_handler():
    with pytest.raises(ValueError, match="^Unsupported transcription language: xx$"):
        transcription_language.normalize_language(" XX ", {"auto", "en"})


@pytest.mark.parametrize(
    "audio_seconds, stretch",
    [(100.0, (20.0, 50.0)), (20.0, (0.0, 20.0)), (4.0, (0.0, 4.0)), (3000.0, (600.0, 630.0)), (35.0, (5.0, 35.0))],
)
def test_heard_language_stretch_lies_past_the_intro_and_never_past_the_end(audio_seconds, stretch):
    start, end = transcription_language.heard_language_stretch(audio_seconds)
    assert (round(start, 6), round(end, 6)) == stretch


@pytest.mark.parametrize(
    "requested, heard, probability, mismatch",
    [
        ("en", "de", 0.80, True),
        ("en", "de", 0.79, False),
        ("es", "pt", 0.95, False),
        ("hr", "bs", 0.99, False),
        ("no", "sv", 0.99, False),
        ("zh", "yue", 0.99, False),
        ("ru", "bg", 0.99, True),
        ("en", "en", 0.99, False),
        ("en", None, 0.99, False),
    ],
)
def test_sound_alike_languages_are_no_mismatch(requested, heard, probability, mismatch):
    assert transcription_language.is_language_mismatch(requested, heard, probability) is mismatch


def test_heard_language_check_that_cannot_run_lets_the_run_continue(tmp_path, capsys):
    def detect(_samples):
        raise RuntimeError("decoder unavailable")

    wav = tmp_path / "tone.wav"
    make_tone(wav, 8, sample_rate=16000)
    transcribe.report_heard_language(detect, str(wav), 8.0, "en")
    assert json.loads(capsys.readouterr().err) == {"status": "heard_language_unavailable", "reason": "RuntimeError"}


def _words(pattern, repeat):
    return [{"word": text, "start": 0.0, "end": 0.1} for text in pattern * repeat]


# Each word below has 4 letters: Telugu తలప (3 letters, a vowel sign is no letter) is written as four
# letters "తలపన"; Devanagari "कमलन"; Latin "word".
TELUGU, DEVANAGARI, LATIN, HANGUL = "తలపన", "कमलन", "word", "한국어요"


@pytest.mark.parametrize(
    "language, pattern, repeat, share",
    [
        ("te", [DEVANAGARI] * 6 + [TELUGU] * 4, 10, 0.6),  # 400 letters, 60 % foreign
        ("te", [DEVANAGARI] * 3 + [TELUGU] * 7, 10, 0.3),
        ("te", [DEVANAGARI] * 1 + [TELUGU] * 9, 10, None),  # 10 % is not above 10 %
        ("te", [DEVANAGARI] * 6 + [TELUGU] * 4, 4, None),  # 160 letters: too few to judge
        ("hi", [LATIN] * 9 + [DEVANAGARI], 10, None),  # Latin is never foreign
        ("HI", [HANGUL] * 2 + [DEVANAGARI] * 8, 10, 0.2),
        ("unknown", [HANGUL] * 10, 10, None),
        ("xx", [HANGUL] * 10, 10, None),
        ("ja", ["カーテン"] * 10, 10, None),
    ],
)
def test_foreign_script_share(language, pattern, repeat, share):
    assert transcription_language.jumbled_script_share(_words(pattern, repeat), language) == share


def test_early_check_stops_only_at_half_foreign_and_final_check_at_ten_percent(capsys):
    thirty = _words([DEVANAGARI] * 3 + [TELUGU] * 7, 40)  # 400 words, 30 % foreign
    done = set()
    transcribe.stop_early_if_jumbled(thirty[:150], "te", done)
    transcribe.stop_early_if_jumbled(thirty, "te", done)
    assert done == {150, 400}
    assert capsys.readouterr().err == ""

    with pytest.raises(SystemExit) as ended:
        transcribe.stop_if_jumbled(thirty, "te")
    assert ended.value.code == 1
    line = json.loads(capsys.readouterr().err)
    assert line == {
        "status": "error",
        "error_code": "transcript_unreliable",
        "language": "te",
        "foreign_script_share": 0.3,
        "scripts": {"TELUGU": 1120, "DEVANAGARI": 480},
        "message": "The speech could not be transcribed reliably: the text came out mixed across several "
        "languages. detected_language=te",
    }


def test_script_counts_keep_five_largest_with_ties_in_order_of_appearance():
    words = [{"word": "αβ ab абв", "start": 0, "end": 0}, {"word": "אב 가나 กข ძ", "start": 0, "end": 0}]
    assert transcription_language.script_counts(words) == {
        "CYRILLIC": 3,
        "GREEK": 2,
        "LATIN": 2,
        "HEBREW": 2,
        "HANGUL": 2,
    }


def _dense_window(start, end, _language):
    # One word per second of the window, times relative to the window start.
    return [{"word": "w", "start": float(t), "end": t + 0.8} for t in range(int(end - start))], "en"


@pytest.mark.parametrize(
    "audio_seconds, window, expected",
    [
        (3000.0, 1200, [(0.0, 1200.0), (1184.8, 2384.8), (2369.6, 3000.0)]),
        (
            3000.0,
            600,
            [(0.0, 600.0), (584.8, 1184.8), (1169.6, 1769.6), (1754.4, 2354.4), (2339.2, 2939.2), (2924.0, 3000.0)],
        ),
        (1200.4, 1200, [(0.0, 1200.0)]),
    ],
)
def test_windowing_of_long_audio(audio_seconds, window, expected):
    windows = []

    def transcribe_window(start, end, language):
        windows.append((round(start, 3), round(end, 3)))
        return _dense_window(start, end, language)

    checked = []
    words, language = transcribe.windowed_transcription(
        transcribe_window, audio_seconds, window, lambda words, lang: checked.append(len(words))
    )
    assert windows == expected
    assert language == "en"
    assert len(checked) == len(expected)
    starts = [w["start"] for w in words]
    assert starts == sorted(starts) and len(set(starts)) == len(starts)  # no word twice across windows


def test_window_without_words_moves_on_to_its_cut_and_keeps_the_first_language():
    calls = []

    def transcribe_window(start, end, language):
        calls.append(language)
        return ([], "de") if start == 0 else ([{"word": "x", "start": 0.0, "end": 0.5}], "fr")

    words, language = transcribe.windowed_transcription(transcribe_window, 2500.0, 1200, lambda *_: None)
    assert calls == [None, "de", "de"]
    assert language == "de"
    assert [w["start"] for w in words] == [1185.0, 2370.0]


@pytest.mark.parametrize(
    "error, video_exists, code",
    [
        (PermissionError("denied"), True, "permission"),
        (FileNotFoundError("x.wav"), True, "working_file_missing"),
        (FileNotFoundError("x.mp4"), False, "source_missing"),
        (subprocess.TimeoutExpired("ffmpeg", 1), True, "timeout"),
        (MemoryError(), True, "memory_pressure"),
        (RuntimeError("CUDNN_STATUS_EXECUTION_FAILED"), True, "cuda_runtime"),
        (RuntimeError("Whisper model not found"), True, "model_missing"),
        (OSError("No space left on device"), True, "disk_full"),
        (RuntimeError("std::bad_alloc"), True, "memory_pressure"),
        (ValueError("something else"), True, "unexpected_exception"),
    ],
)
def test_error_code_mapping(tmp_path, error, video_exists, code):
    video = tmp_path / "video.mp4"
    if video_exists:
        video.write_bytes(b"")
    assert transcribe.error_code_for(error, str(video)) == code


def test_short_slice_guard_is_installed_once():
    class Model:
        def find_alignment(self, tokenizer, text_tokens, encoder_output, num_frames, median_filter_width=7):
            return ["aligned", num_frames, median_filter_width]

    transcribe.install_short_slice_guard(Model)
    guarded = Model.find_alignment
    transcribe.install_short_slice_guard(Model)
    assert Model.find_alignment is guarded and guarded._reelvane_sliver_guard
    assert Model().find_alignment(None, [], None, 1) == []
    assert Model().find_alignment(None, [], None, 2, median_filter_width=3) == ["aligned", 2, 3]


@pytest.mark.parametrize(
    "text_tokens, answer",
    [
        ([], []),  # nothing to time
        ([50364, 291, 50414], []),  # one segment's tokens (the older engines)
        ([[50364, 291], [50414, 312, 50464]], [[], []]),  # a batch of segments: one empty alignment each
        ([[]], [[]]),
    ],
)
def test_short_slice_guard_answers_no_alignment_in_the_engines_shape(text_tokens, answer):
    class Model:
        def find_alignment(self, tokenizer, text_tokens, encoder_output, num_frames, median_filter_width=7):
            raise AssertionError("the engine's word timer was reached with %d frames" % num_frames)

    transcribe.install_short_slice_guard(Model)
    assert Model().find_alignment(None, text_tokens, None, 1) == answer
