"""Audio extraction with real ffmpeg on spoken, silent and damaged media, and the WAV header repair."""

import json
import stat
import struct
import wave

import pytest
from media_kit import make_tone

import transcription_audio
from .transcription_support import require_tool


def wav_bytes(data_size_declared, payload, extra_chunk=b""):
    fmt = struct.pack("<HHIIHH", 1, 1, 16000, 32000, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + extra_chunk
    body += b"data" + struct.pack("<I", data_size_declared) + payload
    return b"RIFF" + struct.pack("<I", len(body)) + body


def test_spoken_video_becomes_16k_mono_wav(media, tmp_path):
    wav = str(tmp_path / "out.wav")
    result = transcription_audio.extract_audio(media["spoken"], wav, require_tool("ffmpeg"))
    assert result["ok"] and not result["damaged"] and not result["partial"]
    with wave.open(wav, "rb") as reader:
        assert (reader.getframerate(), reader.getnchannels(), reader.getsampwidth()) == (16000, 1, 2)
        seconds = reader.getnframes() / 16000
    assert abs(result["recovered_seconds"] - seconds) <= 0.05
    assert seconds > 5


def test_range_is_cut_from_the_source(media, tmp_path):
    wav = str(tmp_path / "out.wav")
    result = transcription_audio.extract_audio(media["tone"], wav, require_tool("ffmpeg"), 30.0, 36.5)
    assert result["ok"] and not result["partial"]
    assert result["recovered_seconds"] == 6.5


def test_video_without_audio_is_no_audio_track(media, tmp_path):
    result = transcription_audio.extract_audio(media["no_audio"], str(tmp_path / "out.wav"), require_tool("ffmpeg"))
    assert result == {
        "ok": False,
        "error_code": "no_audio_track",
        "message": "This video has no audio track, so there is nothing to transcribe. Import a video "
        "that includes sound.",
    }


def test_truncated_file_keeps_what_was_readable(media, tmp_path):
    ffmpeg = require_tool("ffmpeg")
    source = tmp_path / "long.mkv"
    make_tone(source, 40, codec="pcm_s16le", ffmpeg=ffmpeg)
    data = source.read_bytes()
    cut = tmp_path / "cut.mkv"
    cut.write_bytes(data[: len(data) * 3 // 5])  # the writing stopped after about 24 of 40 seconds
    result = transcription_audio.extract_audio(str(cut), str(tmp_path / "out.wav"), ffmpeg)
    assert result["ok"] and result["damaged"] and result["partial"]
    assert 20 <= result["recovered_seconds"] <= 26

    tiny = tmp_path / "tiny.mkv"
    tiny.write_bytes(data[:3000])
    result = transcription_audio.extract_audio(str(tiny), str(tmp_path / "out2.wav"), ffmpeg)
    # ffmpeg succeeds on the header alone and writes no audio: that is unreadable audio, not an empty one.
    assert result["ok"] is False and result["error_code"] == "audio_extraction"


def test_wav_source_with_zeroed_sizes_is_read_whole(tmp_path):
    source = tmp_path / "zeroed.wav"
    source.write_bytes(wav_bytes(0, b"\x10\x00" * 16000 * 12))
    result = transcription_audio.extract_audio(str(source), str(tmp_path / "out.wav"), require_tool("ffmpeg"))
    assert result["ok"]
    assert 11.8 <= result["recovered_seconds"] <= 12.0  # the declared 0 bytes do not stop the reading


@pytest.mark.parametrize(
    "content, seconds, repaired_data_size",
    [
        (wav_bytes(0, b"\x00" * 320000), 10.0, 320000),
        (wav_bytes(0xFFFFFFFF, b"\x00" * 32001), 1.0, 32000),  # an odd tail byte is no sample
        (wav_bytes(64000, b"\x00" * 64000, extra_chunk=b"LIST" + struct.pack("<I", 5) + b"INFOx\x00"), 2.0, None),
        (b"RIFX" + b"\x00" * 60, 0.0, None),
        (b"RIFF\x00\x00\x00\x00WAVEfmt ", 0.0, None),
    ],
)
def test_wav_header_repair(tmp_path, content, seconds, repaired_data_size):
    path = tmp_path / "a.wav"
    path.write_bytes(content)
    assert transcription_audio.repair_wav_header(str(path)) == seconds
    repaired = path.read_bytes()
    if repaired_data_size is None:
        assert repaired == content
    else:
        assert struct.unpack("<I", repaired[4:8])[0] == len(repaired) - 8
        assert struct.unpack("<I", repaired[40:44])[0] == repaired_data_size
        with wave.open(str(path), "rb") as reader:
            assert reader.getnframes() == repaired_data_size // 2


def test_missing_wav_counts_as_no_audio(tmp_path):
    assert transcription_audio.repair_wav_header(str(tmp_path / "none.wav")) == 0.0


FAKE_FFMPEG = """#!/usr/bin/python3
import json, os, sys
args = sys.argv[1:]
with open(os.environ["FAKE_FFMPEG_ARGS"], "w") as handle:
    json.dump(args, handle)
seconds = float(os.environ.get("FAKE_FFMPEG_SECONDS", "0"))
if seconds:
    with open(args[-1], "wb") as out:
        out.write(b"RIFF\\0\\0\\0\\0WAVEdata\\0\\0\\0\\0" + b"\\0" * int(seconds * 32000))
sys.stderr.write(os.environ.get("FAKE_FFMPEG_LOG", ""))
sys.exit(int(os.environ.get("FAKE_FFMPEG_EXIT", "0")))
"""


@pytest.fixture
def fake_ffmpeg(tmp_path, monkeypatch):
    program = tmp_path / "ffmpeg"
    program.write_text(FAKE_FFMPEG)
    program.chmod(program.stat().st_mode | stat.S_IXUSR)
    args_file = tmp_path / "args.json"
    monkeypatch.setenv("FAKE_FFMPEG_ARGS", str(args_file))

    def run(video, start=0.0, end=None, seconds=0, log="", exit_code=0):
        monkeypatch.setenv("FAKE_FFMPEG_SECONDS", str(seconds))
        monkeypatch.setenv("FAKE_FFMPEG_LOG", log)
        monkeypatch.setenv("FAKE_FFMPEG_EXIT", str(exit_code))
        result = transcription_audio.extract_audio(video, str(tmp_path / "out.wav"), str(program), start, end)
        return result, json.loads(args_file.read_text())

    return run


def test_ffmpeg_arguments_in_order(fake_ffmpeg):
    _result, args = fake_ffmpeg("/videos/in.mp4", 30.0, 90.0, seconds=60)
    assert args[:11] == [
        "-y",
        "-err_detect",
        "ignore_err",
        "-fflags",
        "+discardcorrupt",
        "-ss",
        "30.000",
        "-i",
        "/videos/in.mp4",
        "-t",
        "60.000",
    ]
    assert args[11:-1] == ["-map", "0:a:0", "-vn", "-acodec", "pcm_s16le", "-ar", "16000", "-ac", "1"]
    _result, args = fake_ffmpeg("/videos/in.mp4", 50.0, 40.0)
    assert args[args.index("-t") + 1] == "0.000"
    _result, args = fake_ffmpeg("-dash.mp4")
    assert "-ss" not in args and "-t" not in args
    assert args[args.index("-i") + 1] == "file:-dash.mp4"
    _result, args = fake_ffmpeg("clip:1.mp4")
    assert args[args.index("-i") + 1] == "file:clip:1.mp4"


DURATION_LOG = "  Duration: 00:01:01.80, start: 0.000000, bitrate: 128 kb/s\n"


@pytest.mark.parametrize(
    "seconds, log, exit_code, expected",
    [
        (38.2, DURATION_LOG, 0, {"ok": True, "damaged": True, "partial": True, "recovered_seconds": 38.2}),
        (59.0, DURATION_LOG, 0, {"ok": True, "damaged": False, "partial": False, "recovered_seconds": 59.0}),
        (
            61.8,
            DURATION_LOG + "[aac] Invalid data found when processing input\n",
            0,
            {"ok": True, "damaged": True, "partial": False, "recovered_seconds": 61.8},
        ),
        (
            4440.0,
            "Error while decoding stream #0:1\n",
            1,
            {"ok": True, "damaged": True, "partial": True, "recovered_seconds": 4440.0},
        ),
        (9.9, "Conversion failed!\n", 1, None),
        (0, "Stream map '0:a:0' matches no streams.\n", 1, "no_audio_track"),
        (0, "Output file #0 does not contain any stream\n", 1, "no_audio_track"),
    ],
)
def test_extraction_outcomes(fake_ffmpeg, seconds, log, exit_code, expected):
    result, _args = fake_ffmpeg("/videos/in.mp4", seconds=seconds, log=log, exit_code=exit_code)
    if expected is None:
        assert result["ok"] is False and result["error_code"] == "audio_extraction"
        assert result["detail"] == log[-300:]
        assert "detail" not in result["message"]
    elif isinstance(expected, str):
        assert result["error_code"] == expected
    else:
        assert result == expected


def test_expected_length_counts_from_the_range(fake_ffmpeg):
    # 61.8 s declared, from 30 s to 50 s: 20 s expected; 19 s is within the tolerance, 17 s is not.
    result, _ = fake_ffmpeg("/videos/in.mp4", 30.0, 50.0, seconds=19, log=DURATION_LOG)
    assert not result["partial"]
    result, _ = fake_ffmpeg("/videos/in.mp4", 30.0, 50.0, seconds=17, log=DURATION_LOG)
    assert result["partial"]
