"""The speech model manager: folders, completeness, the size answer, and downloads against the stand-in hub
(network failures retried, permission and disk-full not)."""

import json
import os
import subprocess

import pytest

import model_manager as mm
from .transcription_support import FAKES, PYTHON, SCRIPTS

MEDIUM = "Systran--faster-whisper-medium"


@pytest.fixture
def models(tmp_path, monkeypatch):
    monkeypatch.setenv("REELVANE_MODELS_DIR", str(tmp_path / "models"))
    return tmp_path / "models"


def complete(folder, skip=()):
    folder.mkdir(parents=True, exist_ok=True)
    for name in mm.REQUIRED_MODEL_FILES:
        if name not in skip:
            (folder / name).write_bytes(b"x")
    return folder


def run_script(models_dir, *argv, hub=None, tmp=None):
    env = {
        "PATH": os.environ["PATH"],
        "PYTHONPATH": FAKES,
        "REELVANE_MODELS_DIR": str(models_dir),
        "HOME": str(tmp or models_dir),
    }
    if hub is not None:
        script = models_dir.parent / "hub.json"
        script.write_text(json.dumps(hub))
        env["FAKE_HF_SCRIPT"] = str(script)
    completed = subprocess.run(
        [PYTHON, os.path.join(SCRIPTS, "model_manager.py")] + list(argv), env=env, capture_output=True, timeout=60
    )
    lines = completed.stdout.decode().splitlines()
    return completed.returncode, lines


def test_folders_follow_the_models_root(models):
    assert mm.get_cache_dir() == str(models / "whisper") and (models / "whisper").is_dir()
    assert mm.get_model_local_dir("medium") == str(models / "whisper" / "local" / MEDIUM)
    assert mm.get_model_local_dir("huge") == mm.get_model_local_dir("medium")
    assert mm.get_model_name("large") == "Systran/faster-whisper-large-v3"
    assert mm.get_hf_cache_dir() == str(models / "whisper" / "hf-cache")


def test_without_a_models_root_the_application_data_folder_is_used(tmp_path, monkeypatch):
    monkeypatch.delenv("REELVANE_MODELS_DIR", raising=False)
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    assert mm.get_cache_dir() == str(tmp_path / "data" / "reelvane" / "models" / "whisper")


def test_completeness_and_the_older_snapshot_layout(models):
    local = models / "whisper" / "local" / MEDIUM
    complete(local, skip=("vocabulary.txt",))
    assert mm.find_model_path("medium") is None
    (local / "vocabulary.txt").write_bytes(b"")
    assert mm.find_model_path("medium") is None  # an empty file is not a model file
    snapshot = complete(models / "whisper" / ("models--" + MEDIUM) / "snapshots" / "abc123")
    assert mm.find_model_path("medium") == str(snapshot)
    (local / "vocabulary.txt").write_bytes(b"a")
    assert mm.find_model_path("medium") == str(local)


def test_check_action_lines(models):
    code, lines = run_script(models, "check", "medium")
    assert (code, lines) == (0, ['{"status": "checking"}', '{"status": "not_found"}'])
    local = complete(models / "whisper" / "local" / MEDIUM)
    code, lines = run_script(models, "download", "medium")
    assert code == 0
    assert [json.loads(line) for line in lines] == [
        {"status": "checking"},
        {"status": "found", "path": str(local)},
        {"status": "complete", "path": "already downloaded"},
    ]


@pytest.mark.parametrize(
    "argv, code, line",
    [
        (["check"], 1, "Usage: python model_manager.py <check|size|download> <model_size>"),
        (["remove", "medium"], 1, "Unknown action: remove"),
    ],
)
def test_bad_command_lines(models, argv, code, line):
    assert run_script(models, *argv) == (code, [line])


@pytest.mark.parametrize(
    "hub, total",
    [
        ({"files": {"model.bin": 1572864000, "config.json": 2048, "README.md": 0}}, 1500.0),
        ({"sizes_missing": True}, None),
        ({"model_info_error": "Connection refused"}, None),
    ],
)
def test_size_action(models, hub, total):
    code, lines = run_script(models, "size", "medium", hub=hub)
    assert code == 0 and [json.loads(line) for line in lines] == [{"status": "size", "total_mb": total}]


@pytest.mark.parametrize(
    "error, category",
    [
        (ImportError("huggingface_hub"), "runtime_incomplete"),
        (RuntimeError("No module named 'ssl'"), "runtime_incomplete"),
        (PermissionError(13, "Permission denied"), "permission"),
        (OSError(28, "write failed"), "disk_full"),
        (OSError("Disk full while writing"), "disk_full"),
        (OSError("SSL: CERTIFICATE_VERIFY_FAILED"), "tls"),
        (RuntimeError("403 Client Error: Forbidden"), "server_rejected"),
        (ConnectionError("Connection reset by peer"), "network"),
        (TimeoutError("The read operation timed out"), "network"),
        (RuntimeError("Remote end closed connection without response"), "network"),
        (ValueError("bad json"), "unknown"),
    ],
)
def test_failure_categories(error, category):
    assert mm.classify_download_error(error) == category


@pytest.fixture
def hub(tmp_path, monkeypatch, models):
    """Runs the in-process download against the stand-in hub; sleeps are recorded, not slept."""
    import huggingface_hub

    monkeypatch.setitem(huggingface_hub._calls, "snapshot_download", 0)
    sleeps = []
    monkeypatch.setattr(mm.time, "sleep", sleeps.append)

    def download(script, capsys):
        path = tmp_path / "hub.json"
        path.write_text(json.dumps(script))
        monkeypatch.setenv("FAKE_HF_SCRIPT", str(path))
        ok = mm.download_model("medium")
        lines = [json.loads(line) for line in capsys.readouterr().out.splitlines()]
        return ok, [line for line in lines if line["status"] != "downloading"], lines, sleeps

    return download


def test_network_failures_are_retried_and_then_succeed(hub, models, capsys):
    ok, lines, everything, sleeps = hub(
        {
            "attempts": [
                {"raise": "ConnectionError", "message": "Connection reset by peer"},
                {"raise": "ConnectionError", "message": "Read timed out"},
                {},
            ]
        },
        capsys,
    )
    assert ok
    retry = "The download was interrupted. Reelvane is resuming it now."
    assert lines == [
        {"status": "retrying", "attempt": 2, "max_attempts": 3, "category": "network", "message": retry},
        {"status": "retrying", "attempt": 3, "max_attempts": 3, "category": "network", "message": retry},
        {"status": "complete", "path": str(models / "whisper" / "local" / MEDIUM)},
    ]
    assert sleeps[:2] == [2, 4]
    assert everything[0] == {
        "status": "downloading",
        "progress": 0,
        "downloaded_mb": 0,
        "total_mb": 0.3,
        "speed_mbps": 0,
    }
    assert mm.find_model_path("medium") is not None


@pytest.mark.parametrize(
    "failure, category",
    [("PermissionError", "permission"), ("DiskFull", "disk_full")],
)
def test_permission_and_disk_full_are_not_retried(hub, capsys, failure, category):
    ok, lines, _all, sleeps = hub({"attempts": [{"raise": failure}]}, capsys)
    assert not ok
    assert lines == [{"status": "error", "category": category, "message": mm.DOWNLOAD_ERROR_MESSAGES[category]}]
    assert [s for s in sleeps if s != mm.PROGRESS_INTERVAL_SECONDS] == []


def test_three_network_failures_give_up_with_network(hub, capsys):
    ok, lines, _all, _sleeps = hub(
        {"attempts": [{"raise": "ConnectionError", "message": "Connection refused"}]}, capsys
    )
    assert not ok
    assert [line["status"] for line in lines] == ["retrying", "retrying", "error"]
    assert lines[-1]["category"] == "network"


def test_incomplete_download_is_fetched_again_and_reported_when_still_incomplete(hub, capsys):
    partial = {"write": ["config.json", "model.bin", "tokenizer.json"]}
    ok, lines, _all, sleeps = hub({"attempts": [partial]}, capsys)
    assert not ok
    incomplete = "The download was incomplete. Reelvane is fetching the missing files now."
    assert lines == [
        {"status": "retrying", "attempt": 2, "max_attempts": 3, "category": "incomplete_model", "message": incomplete},
        {"status": "retrying", "attempt": 3, "max_attempts": 3, "category": "incomplete_model", "message": incomplete},
        {"status": "error", "category": "incomplete_model", "message": mm.DOWNLOAD_ERROR_MESSAGES["incomplete_model"]},
    ]
    assert mm.find_model_path("medium") is None


def test_unknown_failure_names_the_support_address(hub, capsys):
    ok, lines, _all, _sleeps = hub({"attempts": [{"raise": "Other", "message": "weird"}]}, capsys)
    assert not ok and lines[-1]["category"] == "unknown"
    assert lines[-1]["message"] == (
        "Reelvane could not download the transcription model. Try again. If it still "
        "fails, email support@reelvane.app."
    )


def test_missing_hub_package_is_runtime_incomplete(models):
    env = {"PATH": os.environ["PATH"], "REELVANE_MODELS_DIR": str(models), "HOME": str(models)}
    completed = subprocess.run(
        [PYTHON, os.path.join(SCRIPTS, "model_manager.py"), "download", "small"],
        env=env,
        capture_output=True,
        timeout=60,
    )
    lines = [json.loads(line) for line in completed.stdout.decode().splitlines()]
    assert completed.returncode == 1
    assert lines[-1] == {
        "status": "error",
        "category": "runtime_incomplete",
        "module": "huggingface_hub",
        "message": "Reelvane's transcription downloader is incomplete. The engine module 'huggingface_hub' is "
        "missing. Run `make deps` with internet access to install it, then try again.",
    }
    assert completed.stderr.decode().splitlines()[-1] == "ModuleNotFoundError: No module named 'huggingface_hub'"


def test_a_runtime_failure_that_names_no_module_still_says_how_to_install(hub, capsys):
    ok, lines, _all, _sleeps = hub({"attempts": [{"raise": "Other", "message": "No module named x"}]}, capsys)
    assert not ok
    assert lines[-1] == {
        "status": "error",
        "category": "runtime_incomplete",
        "message": "Reelvane's transcription downloader is incomplete. Run `make deps` with "
        "internet access to install Reelvane's engines, then try again.",
    }


def test_progress_samples_follow_the_folder(tmp_path, capsys):
    folder = tmp_path / "model"
    known = mm.ProgressMonitor(str(folder), 2.0)
    unknown = mm.ProgressMonitor(str(folder), None)
    known.sample()  # the folder does not exist yet
    folder.mkdir()
    (folder / "model.bin").write_bytes(b"\0" * (3 * 1048576))
    known.sample()
    unknown.sample()
    first, second, third = [json.loads(line) for line in capsys.readouterr().out.splitlines()]
    assert first == {"status": "downloading", "progress": 0, "downloaded_mb": 0.0, "total_mb": 2.0, "speed_mbps": 0.0}
    assert (second["progress"], second["downloaded_mb"], second["total_mb"]) == (99, 2.0, 2.0)
    assert second["speed_mbps"] > 0
    assert (third["progress"], third["downloaded_mb"], third["total_mb"]) == (0, 3.0, None)
