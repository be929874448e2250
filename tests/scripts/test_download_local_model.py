import json
import os
import subprocess
import sys

import pytest

import download_local_model as catalogue
from local_ai_support import CATALOGUE, environment, write_model

MB = 1024 * 1024
QWEN_SMALL = "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf"
QWEN_7B = "Qwen2.5-7B-Instruct-Q4_K_M.gguf"


def run(tmp_path, models, *arguments, hub=None, extra=None, timeout=60):
    env = environment(tmp_path, models, extra=extra)
    if hub is not None:
        script = tmp_path / "hub.json"
        script.write_text(json.dumps(hub))
        env["FAKE_HF_SCRIPT"] = str(script)
    if models is None:
        env.pop("REELVANE_MODELS_DIR")
    done = subprocess.run(
        [sys.executable, CATALOGUE] + list(arguments), env=env, capture_output=True, text=True, timeout=timeout
    )
    return done


def lines(done):
    return [json.loads(line) for line in done.stdout.splitlines()]


@pytest.fixture
def models(tmp_path):
    folder = tmp_path / "models"
    folder.mkdir()
    return folder


@pytest.mark.parametrize(
    "key, resolved",
    [
        ("qwen-7b", "qwen-7b"),
        ("standard", "qwen-7b"),
        ("lightweight", "qwen-3b"),
        ("QWEN-7B", None),
        ("_", None),
        ("", None),
        (None, None),
        ("../qwen-7b", None),
    ],
)
def test_model_keys(key, resolved):
    assert catalogue.resolve_model_key(key) == resolved


@pytest.mark.parametrize(
    "sidecar, expected",
    [
        ({"bytes": 123, "repo": "a/b", "filename": "f"}, 123),
        ({"bytes": "77"}, 77),
        ({"bytes": 0}, None),
        ({"bytes": ""}, None),
        ({"bytes": "x"}, None),
        ({}, None),
        ([1], None),
        ("not json", None),
        (None, None),
    ],
)
def test_sidecar_sizes(tmp_path, sidecar, expected):
    model = tmp_path / "m.gguf"
    if sidecar is not None:
        text = sidecar if isinstance(sidecar, str) else json.dumps(sidecar)
        (tmp_path / "m.gguf.reelvane.json").write_text(text)
    assert catalogue.expected_model_bytes(str(model)) == expected


@pytest.mark.parametrize(
    "content, expected_bytes, problem",
    [
        (None, None, "missing"),
        (b"GGUF" + b"\0" * 96, None, None),
        (b"GGUF" + b"\0" * 96, 100, None),
        (b"GGUF" + b"\0" * 96, 101, "size_mismatch"),
        (b"GGUF" + b"\0" * 96, 99, "size_mismatch"),
        (b"<html>", None, "not_gguf"),
        (b"GG", None, "not_gguf"),
    ],
)
def test_model_file_problems(tmp_path, content, expected_bytes, problem):
    path = tmp_path / "m.gguf"
    if content is not None:
        path.write_bytes(content)
    assert catalogue.model_file_problem(str(path), expected_bytes) == problem


@pytest.mark.parametrize(
    "size, sidecar, line",
    [
        (800 * MB, None, {"status": "found", "size_mb": 800.0}),  # exactly 80 % of the catalogue size
        (800 * MB - 1, None, {"status": "partial", "size_mb": 800.0, "expected_mb": 1000}),
        (
            900 * MB,
            900 * MB + 1,
            {"status": "partial", "problem": "size_mismatch", "size_mb": 900.0, "expected_mb": 1000},
        ),
    ],
)
def test_check_uses_the_eighty_percent_rule(tmp_path, models, size, sidecar, line):
    path = write_model(models / QWEN_SMALL, size=size)
    if sidecar:
        (models / (QWEN_SMALL + ".reelvane.json")).write_text(json.dumps({"bytes": sidecar}))
    done = run(tmp_path, models, "check", "qwen-1.5b")
    assert done.returncode == 0
    assert lines(done) == [dict(line, path=path) if "status" in line else line]
    assert list(lines(done)[0]) == ["status", "path"] + [name for name in line if name != "status"]


def test_check_of_unknown_and_absent_models(tmp_path, models):
    assert lines(run(tmp_path, models, "check", "qwen-1.5b")) == [{"status": "not_found"}]
    (models / QWEN_SMALL).write_bytes(b"<html>")
    assert lines(run(tmp_path, models, "check", "qwen-1.5b"))[0]["problem"] == "not_gguf"
    done = run(tmp_path, models, "check", "mystery")
    assert (done.returncode, lines(done)) == (0, [{"status": "error", "message": "Unknown model: mystery"}])


def test_a_download_goes_through_staging_and_leaves_a_sidecar(tmp_path, models):
    hub = {"files": {QWEN_7B: 600000}, "download": {"chunk_delay": 0.15}}
    done = run(tmp_path, models, "download", "standard", hub=hub)
    assert done.returncode == 0, done.stderr
    got = lines(done)
    assert got[0] == {"status": "not_found"}
    assert got[1] == {
        "status": "downloading",
        "model": "standard",
        "repo": "bartowski/Qwen2.5-7B-Instruct-GGUF",
        "filename": QWEN_7B,
        "total_mb": 0.6,
    }
    progress = [line for line in got[2:] if line["status"] == "downloading"]
    assert progress and all(
        list(line) == ["status", "progress", "downloaded_mb", "total_mb", "speed_mbps"] for line in progress
    )
    amounts = [line["downloaded_mb"] for line in progress]
    assert amounts == sorted(amounts) and all(line["progress"] <= 99 for line in progress)
    assert all(line["downloaded_mb"] <= 0.6 for line in progress)
    target = models / QWEN_7B
    assert got[-1] == {"status": "complete", "path": str(target), "size_mb": 0.6}
    assert json.loads((models / (QWEN_7B + ".reelvane.json")).read_text()) == {
        "bytes": 600000,
        "repo": "bartowski/Qwen2.5-7B-Instruct-GGUF",
        "filename": QWEN_7B,
    }


def test_a_model_that_is_present_is_not_downloaded_again(tmp_path, models):
    path = write_model(models / QWEN_SMALL, size=900 * MB)
    done = run(tmp_path, models, "download", "qwen-1.5b", hub={"download": {"raise": "ConnectionError"}})
    assert (done.returncode, lines(done)) == (0, [{"status": "found", "path": path, "size_mb": 900.0}])


@pytest.mark.parametrize(
    "hub, code, message",
    [
        (
            {"files": {QWEN_SMALL: 300000}, "download": {"size_delta": 1}},
            "model_download_incomplete",
            "The AI model download was incomplete (size_mismatch). Please download it again.",
        ),
        (
            {"files": {QWEN_SMALL: 300000}, "download": {"fixture": "/dev/null"}},
            "model_download_incomplete",
            "The AI model download was incomplete (not_gguf). Please download it again.",
        ),
        (
            {"files": {QWEN_SMALL: 300000}, "download": {"raise": "ConnectionError", "message": "hub unreachable"}},
            None,
            "hub unreachable",
        ),
    ],
)
def test_failed_downloads_leave_no_model_file(tmp_path, models, hub, code, message):
    done = run(tmp_path, models, "download", "qwen-1.5b", hub=hub)
    assert done.returncode == 1
    last = lines(done)[-1]
    assert last["status"] == "error" and last["message"] == message and last.get("code") == code
    assert not (models / QWEN_SMALL).exists() and not (models / (QWEN_SMALL + ".reelvane.json")).exists()


def test_a_missing_hub_package_is_named_with_the_way_to_install_it(tmp_path, models):
    blocked = tmp_path / "without-hub"
    blocked.mkdir()
    (blocked / "huggingface_hub.py").write_text(
        "raise ModuleNotFoundError(\"No module named 'huggingface_hub'\", name='huggingface_hub')\n"
    )
    done = run(tmp_path, models, "download", "qwen-1.5b", extra={"PYTHONPATH": str(blocked)})
    assert done.returncode == 1
    assert lines(done)[-1] == {
        "status": "error",
        "module": "huggingface_hub",
        "message": "The engine module 'huggingface_hub' is missing. Run `make deps` with internet access to install "
        "it, then try again.",
    }
    assert done.stderr.splitlines()[-1] == "ModuleNotFoundError: No module named 'huggingface_hub'"
    assert not (models / QWEN_SMALL).exists()


def test_an_unknown_key_fails_the_download_twice(tmp_path, models):
    done = run(tmp_path, models, "download", "mystery")
    assert done.returncode == 1
    assert lines(done) == [{"status": "error", "message": "Unknown model: mystery"}] * 2


def test_the_progress_monitor_never_falls_nor_reaches_one_hundred():
    measured = iter([100, 50, 0, 400, 2000, 900])
    clock = iter([0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    monitor = catalogue.ProgressMonitor(
        "t", "s", 1000 * 1, clock=lambda: next(clock), measure=lambda target, staging: next(measured) * 1
    )
    monitor.total_bytes = 1000
    samples = [monitor.sample() for _ in range(6)]
    assert [sample["progress"] for sample in samples] == [10, 10, 10, 40, 99, 99]
    downloaded = [sample["downloaded_mb"] for sample in samples]
    assert downloaded == sorted(downloaded)
    unsized = catalogue.ProgressMonitor("t", "s", None, clock=lambda: 1.0, measure=lambda target, staging: 5 * MB)
    assert unsized.sample() == {"progress": 0, "downloaded_mb": 5.0, "total_mb": None, "speed_mbps": 0}


def test_staging_leftovers_are_counted(tmp_path):
    staging = tmp_path / ".cache" / "huggingface" / "download"
    (staging / "other").mkdir(parents=True)
    (staging / "other" / "x.incomplete").write_bytes(b"\0" * 300)
    (staging / "y.incomplete").write_bytes(b"\0" * 200)
    (tmp_path / "final.gguf").write_bytes(b"\0" * 50)
    assert catalogue.bytes_on_disk(str(tmp_path / "final.gguf"), str(staging)) == 550


def test_list_without_the_hub(tmp_path, models):
    write_model(models / QWEN_SMALL, size=150 * MB)
    write_model(models / "gemma-2-2b-it-Q4_K_M.gguf", size=90 * MB)
    done = run(tmp_path, models, "list", hub={"model_info_error": "offline"})
    assert done.returncode == 0 and len(done.stdout.splitlines()) == 1
    entries = json.loads(done.stdout)
    assert [entry["key"] for entry in entries] == list(catalogue.MODELS)
    assert all(entry["size_mb"] is None for entry in entries)
    assert list(entries[0]) == [
        "key",
        "display_name",
        "size_mb",
        "min_vram_gb",
        "notes",
        "downloaded",
        "path",
        "actual_size_mb",
    ]
    assert (entries[0]["downloaded"], entries[0]["path"], entries[0]["actual_size_mb"]) == (
        True,
        str(models / QWEN_SMALL),
        150.0,
    )
    assert (entries[1]["downloaded"], entries[1]["path"], entries[1]["actual_size_mb"]) == (False, None, 90.0)
    assert entries[2]["actual_size_mb"] is None


def test_list_with_hub_sizes(tmp_path, models):
    write_model(models / QWEN_SMALL, size=300000)
    done = run(tmp_path, models, "list", hub={"files": {QWEN_SMALL: 375000}})
    first = json.loads(done.stdout)[0]
    assert (first["size_mb"], first["downloaded"]) == (0.4, True)
    done = run(tmp_path, models, "list", hub={"files": {QWEN_SMALL: 375001}})
    assert json.loads(done.stdout)[0]["downloaded"] is False


def test_delete_twice_and_unknown(tmp_path, models):
    write_model(models / QWEN_SMALL, size=3 * MB)
    (models / (QWEN_SMALL + ".reelvane.json")).write_text("{}")
    assert lines(run(tmp_path, models, "delete", "qwen-1.5b")) == [
        {"status": "deleted", "key": "qwen-1.5b", "freed_mb": 3.0}
    ]
    assert os.listdir(models) == []
    again = run(tmp_path, models, "delete", "qwen-1.5b")
    assert (again.returncode, lines(again)) == (0, [{"status": "deleted", "key": "qwen-1.5b", "freed_mb": 0}])
    unknown = run(tmp_path, models, "delete", "_")
    assert (unknown.returncode, lines(unknown)) == (1, [{"status": "error", "message": "Unknown model: _"}])


def test_the_legacy_folder_serves_only_without_a_configured_folder(tmp_path, models):
    legacy = tmp_path / ".cache" / "reelvane" / "models"
    legacy.mkdir(parents=True)
    path = write_model(legacy / QWEN_SMALL, size=900 * MB)
    found = run(tmp_path, None, "check", "qwen-1.5b", extra={"XDG_DATA_HOME": str(tmp_path / "data")})
    assert lines(found)[0] == {"status": "found", "path": path, "size_mb": 900.0}
    assert lines(run(tmp_path, models, "check", "qwen-1.5b")) == [{"status": "not_found"}]


@pytest.mark.parametrize(
    "arguments, text",
    [
        ([], "Usage: python download_local_model.py <list|check|download|delete> [model_key]"),
        (["check"], "Usage: python download_local_model.py check <model_key>"),
        (["delete"], "Usage: python download_local_model.py delete <model_key>"),
        (["fetch", "x"], "Unknown action: fetch"),
    ],
)
def test_usage(tmp_path, models, arguments, text):
    done = run(tmp_path, models, *arguments)
    assert (done.returncode, done.stdout) == (1, text + "\n")
