"""The transcription worker run end to end: real ffmpeg, spoken media, the stand-in speech engine."""

import json
import os
import signal
import struct

import pytest

import sys

from .transcription_support import FAKE_BIN


def test_spoken_video_gives_word_timings_and_the_documented_status_order(worker, media):
    worker.model({"words_every": 0.5, "word_texts": [" Reel ", "vane"], "segment_words": 2})
    result = worker.run(media["spoken"], "--language", "auto")

    assert result.code == 0, result.stderr
    assert result.statuses() == [
        "extracting_audio",
        "audio_ready",
        "loading_model",
        "cuda_unavailable",
        "loading_model",
        "model_ready",
        "transcribing",
        "transcription_iterator_ready",
    ] + ["transcribing"] * (len(result.all("transcribing")) - 1) + ["output_written", "complete"]
    assert result.other == []  # nothing but status lines on standard error

    output = result.output()
    assert list(output) == ["words", "word_count", "duration", "language", "time_offset"]
    assert output["word_count"] == len(output["words"]) > 10
    assert output["words"][0] == {"word": "Reel", "start": 0.0, "end": 0.4}
    audio = result.first("audio_ready")["audio_seconds"]
    assert abs(output["duration"] - audio) < 0.1
    assert output["language"] == "en" and output["time_offset"] == 0.0

    progress = [line["progress"] for line in result.all("transcribing")]
    assert progress[0] == 0 and progress == sorted(progress) and max(progress) <= 99
    assert {"available_mb", "commit_free_mb"} <= set(result.first("model_ready"))
    assert result.first("complete") == {
        "status": "complete",
        "word_count": output["word_count"],
        "language": "en",
        "cleanup": "process_exit",
    }
    assert worker.leftover_temp_files() == []  # the working WAV is gone


def test_time_range_shifts_word_times_into_the_source(worker, media):
    worker.model({"words_every": 1.0})
    result = worker.run(media["tone"], "--start", "30", "--end", "36")

    assert result.code == 0, result.stderr
    assert result.first("extracting_audio") == {"status": "extracting_audio", "start": 30.0, "end": 36.0}
    output = result.output()
    assert output["time_offset"] == 30.0
    assert abs(output["duration"] - 6.0) < 0.1
    assert output["words"][0]["start"] == 30.0 and output["words"][-1]["end"] <= 36.0


@pytest.mark.parametrize(
    "case, make_video, code, message_start",
    [
        ("no audio", lambda m, t: m["no_audio"], "no_audio_track", "This video has no audio track"),
        ("missing source", lambda m, t: str(t / "gone.mp4"), "source_missing", "File not found: "),
        ("damaged", lambda m, t: _garbage(t), "audio_extraction", "Reelvane couldn't read the audio"),
    ],
)
def test_unreadable_sources_end_with_their_error_and_leave_no_working_file(
    worker, media, tmp_path, case, make_video, code, message_start
):
    worker.model()
    result = worker.run(make_video(media, tmp_path))

    assert result.code == 1
    assert result.lines[-1]["status"] == "error"
    assert result.lines[-1]["error_code"] == code
    assert result.lines[-1]["message"].startswith(message_start)
    assert not os.path.exists(worker.output)
    assert worker.leftover_temp_files() == []


def _garbage(folder):
    path = folder / "damaged.mp4"
    path.write_bytes(b"\x00\x00\x00\x18ftypmp42" + os.urandom(4096))
    return str(path)


def test_missing_model_and_missing_engine_are_reported(worker, media):
    result = worker.run(media["speech_wav"])
    assert result.code == 1
    assert result.lines[-1] == {
        "status": "error",
        "error_code": "model_missing",
        "message": "Whisper transcription model is missing. Open Settings and download the transcription "
        "engine, then try again.",
    }

    worker.model()
    result = worker.run(media["speech_wav"], env={"PYTHONPATH": ""})
    assert result.code == 1
    assert result.lines[-1] == {
        "status": "dependency_missing",
        "error_code": "runtime_incomplete",
        "component": "transcription_runtime",
        "module": "faster_whisper",
        "message": "Reelvane's transcription runtime is incomplete. The engine module 'faster_whisper' is missing. "
        "Run `make deps` with internet access to install it, then try again. Technical detail: "
        "ModuleNotFoundError.",
    }
    assert "ModuleNotFoundError: No module named 'faster_whisper'" in result.stderr
    assert worker.leftover_temp_files() == []


@pytest.mark.parametrize("argv", [["--language", "RU"], ["--language", "xx"], ["--device", "gpu"], ["--bogus"]])
def test_bad_command_line_exits_2_before_any_status(worker, media, argv):
    result = worker.run(media["speech_wav"], *argv)
    assert result.code == 2
    assert result.lines == []
    assert "usage:" in result.stderr


def test_language_choices_are_listed_sorted_in_the_usage_text(worker, media):
    result = worker.run(media["speech_wav"], "--language", "RU")
    listed = result.stderr.split("choose from")[1]
    ids = [part.strip(" '\n").rstrip(")") for part in listed.split(",")]
    assert ids[:3] == ["af", "am", "ar"] and "auto" in ids and len(ids) == 100
    assert ids == sorted(ids)


# ---- Device choice --------------------------------------------------------------------------------------

CUDNN9 = ["nvidia/cudnn/lib/libcudnn.so.9", "nvidia/cudnn/lib/libcudnn_ops.so.9"]
CUDNN8 = ["nvidia/cudnn/lib/libcudnn_ops_infer.so.8"]
CUDA_BASE = ["nvidia/cuda_runtime/lib/libcudart.so.12", "nvidia/cublas/lib/libcublas.so.12"]

# (name, preference, libraries, compute types, nvidia-smi, flavour, expected device or error code, extra check)
DEVICE_MATRIX = [
    (
        "cpu chosen",
        "cpu",
        CUDA_BASE + CUDNN9,
        "float16",
        "7000",
        None,
        "cpu",
        ("cuda_unavailable", "CPU transcription selected; skipping CUDA"),
    ),
    (
        "auto without libraries",
        "auto",
        [],
        "float16",
        "7000",
        None,
        "cpu",
        ("cuda_unavailable", "CUDA support DLLs not found; using CPU transcription"),
    ),
    ("cuda without libraries", "cuda", [], "float16", "7000", None, "error:cuda_runtime_missing", None),
    ("auto with a card", "auto", CUDA_BASE + CUDNN9, "int8,float16", "7000", None, "cuda:float16", None),
    ("cudnn 8 is enough", "cuda", CUDA_BASE + CUDNN8, "int8_float32,int8", "7000", None, "cuda:int8_float32", None),
    (
        "blackwell needs cudnn 9",
        "auto",
        CUDA_BASE + CUDNN8,
        "float16",
        "7000",
        "blackwell",
        "cpu",
        ("cuda_unavailable", "CUDA support DLLs not found; using CPU transcription"),
    ),
    (
        "auto, too little memory",
        "auto",
        CUDA_BASE + CUDNN9,
        "float16",
        "2047",
        None,
        "cpu",
        ("gpu_low_vram", "GPU has low free VRAM; using CPU transcription"),
    ),
    ("auto, exactly enough", "auto", CUDA_BASE + CUDNN9, "float16", "2048", None, "cuda:float16", None),
    (
        "cuda, too little memory",
        "cuda",
        CUDA_BASE + CUDNN9,
        "float16",
        "2047",
        None,
        "error:gpu_memory_low",
        ("error", "needs at least 2 GB of free VRAM"),
    ),
    (
        "float32 needs 3.5 GB",
        "cuda",
        CUDA_BASE + CUDNN9,
        "float32",
        "3583",
        None,
        "error:gpu_memory_low",
        ("error", "needs at least 3.5 GB of free VRAM"),
    ),
    ("no memory answer", "auto", CUDA_BASE + CUDNN9, "float16", None, None, "cuda:float16", None),
    (
        "no usable format",
        "cuda",
        CUDA_BASE + CUDNN9,
        "bfloat16,int16",
        "7000",
        None,
        "error:cuda_unsupported",
        ("error", "Supported types: ['bfloat16', 'int16']"),
    ),
    (
        "probe fails, auto",
        "auto",
        CUDA_BASE + CUDNN9,
        None,
        "7000",
        None,
        "cpu",
        ("cuda_unavailable", "CUDA probe failed; using CPU transcription: CUDA driver version is insufficient"),
    ),
    (
        "probe fails, cuda",
        "cuda",
        CUDA_BASE + CUDNN9,
        None,
        "7000",
        None,
        "error:cuda_probe_failed",
        ("error", "CUDA transcription was requested, but CUDA probing failed: CUDA driver version"),
    ),
]


@pytest.mark.parametrize("case", DEVICE_MATRIX, ids=[row[0] for row in DEVICE_MATRIX])
def test_device_choice_matrix(tmp_path, monkeypatch, capsys, case):
    import transcribe

    _name, preference, libraries, types, free_mb, flavour, expected, line = case
    cuda_dir = tmp_path / "cuda"
    for library in libraries:
        (cuda_dir / library).parent.mkdir(parents=True, exist_ok=True)
        (cuda_dir / library).write_bytes(b"\x7fELF")
    monkeypatch.setenv("PATH", FAKE_BIN + os.pathsep + os.environ["PATH"])
    monkeypatch.setenv("REELVANE_CUDA_DIR", str(cuda_dir))
    monkeypatch.delenv("LD_LIBRARY_PATH", raising=False)
    for name, value in (("REELVANE_CUDA_FLAVOR", flavour), ("FAKE_CT2_CUDA_TYPES", types)):
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, value)
    if free_mb is None:
        monkeypatch.delenv("FAKE_NVIDIA_SMI_NAME", raising=False)
    else:
        monkeypatch.setenv("FAKE_NVIDIA_SMI_NAME", "NVIDIA GeForce RTX 4070")
        monkeypatch.setenv("FAKE_NVIDIA_SMI_MEMORY", "900, %s, 12282" % free_mb)
    monkeypatch.setattr(transcribe, "cuda_library_dirs", transcribe.find_cuda_library_dirs())

    if expected.startswith("error:"):
        with pytest.raises(SystemExit) as ended:
            transcribe.choose_device(preference)
        assert ended.value.code == 1
    else:
        device, compute = transcribe.choose_device(preference)
        assert "%s:%s" % (device, compute) == (expected if ":" in expected else expected + ":int8")
    lines = [json.loads(text) for text in capsys.readouterr().err.splitlines()]
    if expected.startswith("error:"):
        assert lines[-1]["status"] == "error" and lines[-1]["error_code"] == expected[len("error:") :]
    if line:
        status, text = line
        assert [entry for entry in lines if entry["status"] == status and text in entry["message"]]
    if free_mb == "2047":
        low = lines[-1]
        assert (low["free_mb"], low["required_free_mb"], low["compute"]) == (2047, 2048, "float16")


def test_gpu_library_folders_come_from_the_gpu_folder_and_ld_library_path(tmp_path, monkeypatch):
    import transcribe

    cuda_dir = tmp_path / "cuda"
    (cuda_dir / "nvidia" / "cublas" / "lib" / "extra").mkdir(parents=True)
    (cuda_dir / "nvidia" / "cublas" / "lib" / "libcublas.so.12").write_bytes(b"")
    system = tmp_path / "system-libs"
    system.mkdir()
    for name in ("libcudart.so.12", "libcudnn_ops_infer.so.8"):
        (system / name).write_bytes(b"")
    monkeypatch.setenv("REELVANE_CUDA_DIR", str(cuda_dir))
    monkeypatch.delenv("REELVANE_CUDA_FLAVOR", raising=False)
    folders = transcribe.find_cuda_library_dirs()
    assert folders[:2] == [
        str(cuda_dir / "nvidia" / "cublas" / "lib"),
        str(cuda_dir / "nvidia" / "cublas" / "lib" / "extra"),
    ]
    assert sys.path[0] == str(cuda_dir)
    monkeypatch.setattr(transcribe, "cuda_library_dirs", folders)
    monkeypatch.setenv("LD_LIBRARY_PATH", "")
    assert not transcribe.cuda_libraries_ready()
    monkeypatch.setenv("LD_LIBRARY_PATH", "::" + str(system))
    assert transcribe.cuda_libraries_ready()
    sys.path.remove(str(cuda_dir))


def test_graphics_card_query_that_hangs_counts_as_no_card(monkeypatch):
    import transcribe

    monkeypatch.setenv("PATH", FAKE_BIN + os.pathsep + os.environ["PATH"])
    monkeypatch.setenv("FAKE_NVIDIA_SMI_NAME", "NVIDIA RTX A2000")
    assert transcribe.gpu_name() == "NVIDIA RTX A2000"
    assert transcribe.gpu_memory() == {"used_mb": 1000, "free_mb": 7000, "total_mb": 8192}
    monkeypatch.setenv("FAKE_NVIDIA_SMI_HANG", "1")
    assert transcribe.gpu_name() is None


def _cuda_env(tmp_path):
    cuda_dir = tmp_path / "cuda"
    for library in CUDA_BASE + CUDNN9:
        (cuda_dir / library).parent.mkdir(parents=True, exist_ok=True)
        (cuda_dir / library).write_bytes(b"")
    return {"REELVANE_CUDA_DIR": str(cuda_dir), "FAKE_CT2_CUDA_TYPES": "float16"}


def test_gpu_failure_in_auto_mode_falls_back_to_a_full_cpu_attempt(worker, media, tmp_path):
    worker.model({"fail_on_device": {"cuda": "CUDA failed with error out of memory"}})
    result = worker.run(media["speech_wav"], env=_cuda_env(tmp_path))

    assert result.code == 0, result.stderr
    statuses = result.statuses()
    fallback = statuses.index("gpu_fallback")
    assert result.first("gpu_fallback")["message"] == (
        "GPU transcription failed, falling back to CPU: CUDA failed with error out of memory"
    )
    assert statuses[fallback + 1 : fallback + 4] == ["loading_model", "model_ready", "transcribing"]
    assert result.lines[fallback + 3]["progress"] == 0
    assert result.lines[fallback + 1]["device"] == "cpu" and result.lines[fallback + 1]["compute"] == "int8"
    assert result.output()["word_count"] > 0


def test_gpu_failure_with_cuda_requested_is_an_error(worker, media, tmp_path):
    worker.model({"fail_on_device": {"cuda": "cuDNN failed: " + "x" * 300}})
    result = worker.run(media["speech_wav"], "--device", "cuda", env=_cuda_env(tmp_path))
    assert result.code == 1
    last = result.lines[-1]
    assert last["error_code"] == "cuda_runtime"
    assert (
        last["message"]
        == "GPU transcription was requested, but CUDA transcription failed: " + ("cuDNN failed: " + "x" * 300)[:200]
    )
    assert "gpu_fallback" not in result.statuses()


# ---- Language rules in a run ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "heard, probability, accept, code, mismatch",
    [
        ("de", 0.80, False, 1, True),
        ("de", 0.79, False, 0, False),
        ("pt", 0.95, False, 0, False),  # requested es: same sound-alike group
        ("de", 0.95, True, 0, True),
    ],
)
def test_chosen_language_check(worker, media, heard, probability, accept, code, mismatch):
    requested = "es" if heard == "pt" else "en"
    worker.model({"language": heard, "language_probability": probability})
    argv = ["--language", requested] + (["--accept-language-mismatch"] if accept else [])
    result = worker.run(media["spoken"], *argv)

    assert result.code == code, result.stderr
    assert result.first("heard_language") == {
        "status": "heard_language",
        "requested": requested,
        "heard": heard,
        "probability": probability,
        "mismatch": mismatch,
        "accepted": accept,
    }
    if code:
        assert result.lines[-1] == {
            "status": "error",
            "error_code": "language_mismatch",
            "message": "The speech sounds like a different language than the one chosen. requested_language=en "
            "heard_language=de heard_probability=0.8",
        }
        assert "transcription_iterator_ready" not in result.statuses()
    else:
        assert result.output()["language"] == requested
    detection = [entry for entry in worker.engine_log() if entry["event"] == "transcribe"][0]
    assert detection["language"] is None and detection["audio"] == "samples"
    assert 5 <= detection["duration"] <= 30


def test_short_audio_is_not_language_checked(worker, media, tmp_path):
    worker.model({"language": "de"})
    result = worker.run(media["tone"], "--language", "en", "--end", "4")
    assert result.code == 0, result.stderr
    assert "heard_language" not in result.statuses()


def test_jumbled_transcript_is_stopped_at_the_first_checkpoint(worker, media):
    # Telugu expected; 60 % of the letters are Devanagari.
    texts = ["తెలుగు", "हिंदीहि", "हिंदीहि", "తెలు", "हिंदी"]
    worker.model({"language": "te", "words_every": 0.02, "word_texts": texts, "segment_words": 10})
    result = worker.run(media["spoken"], "--language", "te")

    assert result.code == 1
    last = result.lines[-1]
    assert last["error_code"] == "transcript_unreliable"
    assert list(last) == ["status", "error_code", "language", "foreign_script_share", "scripts", "message"]
    assert last["language"] == "te" and last["foreign_script_share"] >= 0.5
    assert list(last["scripts"]) == ["DEVANAGARI", "TELUGU"]
    assert last["message"].endswith("detected_language=te")
    progress_lines = len(result.all("transcribing")) - 1
    assert progress_lines == 14  # the 15th segment brings the 150th word and stops before its progress
    assert not os.path.exists(worker.output)
    assert worker.leftover_temp_files() == []


def test_latin_words_never_make_a_transcript_jumbled(worker, media):
    worker.model(
        {
            "language": "hi",
            "words_every": 0.02,
            "word_texts": ["हिंदी", "English", "words", "mixed"],
            "segment_words": 10,
        }
    )
    result = worker.run(media["spoken"], "--language", "hi")
    assert result.code == 0, result.stderr


# ---- Engine edge cases ---------------------------------------------------------------------------------


def test_a_piece_shorter_than_two_frames_gets_no_words_and_no_crash(worker, media):
    worker.model(
        {
            "segments": [
                {"start": 0.0, "end": 1.0, "words": [[" one", 0.1, 0.5], [" two", 0.5, 0.9]]},
                {"start": 1.0, "end": 1.01, "frames": 1, "words": [[" sliver", 1.0, 1.01]]},
                {"start": 1.5, "end": 2.0, "words": [[" three", 1.5, 1.9]]},
            ]
        }
    )
    result = worker.run(media["speech_wav"])
    assert result.code == 0, result.stderr
    assert [w["word"] for w in result.output()["words"]] == ["one", "two", "three"]
    assert len(result.all("transcribing")) == 3  # the wordless piece reports nothing


def test_a_crash_after_the_output_was_written_leaves_a_complete_file(worker, media):
    worker.model({"crash_after_output": True})
    result = worker.run(media["speech_wav"])
    assert result.code == -signal.SIGABRT
    assert result.statuses()[-1] == "output_written"
    output = result.output()
    assert output["word_count"] == len(output["words"]) > 0


def test_existing_output_is_replaced_only_by_a_complete_file(worker, media):
    with open(worker.output, "w", encoding="utf-8") as handle:
        handle.write('{"previous": true}')
    worker.model({"fail_on_device": {"cpu": "decoder failed"}})
    result = worker.run(media["speech_wav"])
    assert result.code == 1
    last = result.lines[-1]
    assert last["error_code"] == "unexpected_exception"
    assert last["message"] == "RuntimeError: decoder failed"
    assert "Traceback" in last["traceback"]
    with open(worker.output, encoding="utf-8") as handle:
        assert json.load(handle) == {"previous": True}
    assert [name for name in os.listdir(os.path.dirname(worker.output))] == ["transcription.json"]


@pytest.mark.parametrize("said, written", [(b"go\n", True), (b"", False), (b"stop\n", False)])
def test_with_the_output_gate_the_output_is_written_only_after_go(worker, media, said, written):
    with open(worker.output, "w", encoding="utf-8") as handle:
        handle.write('{"previous": true}')
    worker.model({"words_every": 1.0})
    result = worker.run(media["speech_wav"], env={"REELVANE_OUTPUT_GATE": "stdin"}, stdin=said)
    if written:
        assert result.code == 0, result.stderr
        assert result.statuses()[-2:] == ["output_written", "complete"]
        assert result.output()["word_count"] > 0
    else:
        assert result.code == 1, result.stderr
        assert "output_written" not in result.statuses()
        with open(worker.output, encoding="utf-8") as handle:
            assert json.load(handle) == {"previous": True}
    assert worker.leftover_temp_files() == []


def _model_file(variables):
    spec = b"whisper\0"
    data = struct.pack("<I", 6) + struct.pack("<H", len(spec)) + spec + struct.pack("<II", 1, len(variables))
    for name, dims, dtype, payload in variables:
        raw = name.encode() + b"\0"
        data += struct.pack("<H", len(raw)) + raw + struct.pack("<B", len(dims))
        data += b"".join(struct.pack("<I", d) for d in dims) + struct.pack("<BI", dtype, len(payload)) + payload
    return data


def test_forced_low_memory_mode_uses_the_int8_copy_and_short_windows(worker, media):
    import numpy as np

    weights = np.arange(-32, 32, dtype=np.float16).reshape(8, 8)
    worker.model({"words_every": 1.0}, model_bin=_model_file([("encoder/weight", [8, 8], 4, weights.tobytes())]))
    result = worker.run(media["tone"], env={"REELVANE_FORCE_LOW_MEMORY": "1"})

    assert result.code == 0, result.stderr
    statuses = result.statuses()
    assert statuses.index("preparing_low_memory_model") < statuses.index("low_memory_mode")
    assert result.first("low_memory_mode") == {"status": "low_memory_mode", "stored_model": True}
    construct = [entry for entry in worker.engine_log() if entry["event"] == "construct"][0]
    assert construct["model"].endswith(os.path.join("whisper", "local", "low-memory-medium-int8"))
    call = [entry for entry in worker.engine_log() if entry["event"] == "transcribe"][0]
    assert call["options"] == {"condition_on_previous_text": False, "best_of": 1}


def test_int8_copy_that_fails_to_load_is_deleted_and_the_normal_model_used(worker, media):
    import numpy as np

    weights = np.ones((4, 4), dtype=np.float16)
    worker.model(
        {"construct_error": {"int8": "unsupported model layout"}},
        model_bin=_model_file([("decoder/weight", [4, 4], 4, weights.tobytes())]),
    )
    result = worker.run(media["speech_wav"], env={"REELVANE_FORCE_LOW_MEMORY": "1"})

    assert result.code == 0, result.stderr
    assert result.first("low_memory_model_skipped") == {"status": "low_memory_model_skipped", "reason": "RuntimeError"}
    constructs = [entry["model"] for entry in worker.engine_log() if entry["event"] == "construct"]
    assert constructs[1] == worker.model_dir
    assert not os.path.exists(os.path.join(str(worker.models), "whisper", "local", "low-memory-medium-int8"))


def test_end_before_start_gives_an_empty_transcript(worker, media):
    worker.model({"words_every": 1.0})
    result = worker.run(media["tone"], "--start", "30", "--end", "20")
    assert result.code == 0, result.stderr
    assert result.first("audio_ready")["audio_seconds"] == 0.0
    assert result.output()["words"] == [] and result.output()["word_count"] == 0


def test_source_deleted_mid_run_loses_nothing(worker, media, tmp_path):
    import shutil
    import subprocess

    from .transcription_support import PYTHON, SCRIPTS, require_tool

    video = tmp_path / "going-away.m4a"
    shutil.copyfile(media["tone"], video)
    worker.model({"words_every": 1.0, "segment_delay": 0.05})
    env = dict(worker.env)
    process = subprocess.Popen(
        [PYTHON, os.path.join(SCRIPTS, "transcribe.py"), str(video), worker.output, "--ffmpeg", require_tool("ffmpeg")],
        env=env,
        stderr=subprocess.PIPE,
        text=True,
    )
    for line in process.stderr:
        if '"status": "audio_ready"' in line:
            video.unlink()
    assert process.wait(timeout=60) == 0
    assert not video.exists()
    output = json.loads(open(worker.output, encoding="utf-8").read())
    assert output["word_count"] == len(output["words"]) > 30
