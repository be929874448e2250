"""The workers' one way to ask nvidia-smi: an answer only when it ran in time and exited 0, the first card's
name and memory read from it, and no other script starting the tool itself."""

import os
import pathlib
import subprocess

import pytest

import nvidia_smi
from conftest import FAKES_DIR, SCRIPTS_DIR

FAKE_BIN = os.path.join(FAKES_DIR, "bin")


@pytest.fixture
def card(monkeypatch):
    """Puts the stand-in nvidia-smi first on the search path with no card; returns a setter of its answers."""
    monkeypatch.setenv("PATH", FAKE_BIN + os.pathsep + os.environ["PATH"])
    for name in ("FAKE_NVIDIA_SMI_NAME", "FAKE_NVIDIA_SMI_MEMORY", "FAKE_NVIDIA_SMI_HANG"):
        monkeypatch.delenv(name, raising=False)
    return lambda **values: [
        monkeypatch.setenv("FAKE_NVIDIA_SMI_" + name.upper(), value) for name, value in values.items()
    ]


# (case, the stand-in's settings, name, memory as int, memory as float)
CASES = [
    (
        "a card",
        {"name": "NVIDIA RTX A2000", "memory": "900, 7000, 8192"},
        "NVIDIA RTX A2000",
        {"used_mb": 900, "free_mb": 7000, "total_mb": 8192},
        {"used_mb": 900.0, "free_mb": 7000.0, "total_mb": 8192.0},
    ),
    ("no card: the tool fails", {}, None, None, None),
    ("memory that is no number", {"name": "Card", "memory": "[N/A], [N/A], 8192"}, "Card", None, None),
    ("a tool that never answers", {"name": "Card", "hang": "1"}, None, None, None),
]


@pytest.mark.parametrize("case", CASES, ids=[row[0] for row in CASES])
def test_the_first_cards_name_and_memory_or_none(card, case):
    _name, settings, name, memory, memory_float = case
    card(**settings)
    assert nvidia_smi.gpu_name(1) == name
    assert nvidia_smi.gpu_memory_mb(1) == memory
    assert nvidia_smi.gpu_memory_mb(1, number=float) == memory_float


def test_run_tells_a_missing_tool_and_a_time_out_apart(card, monkeypatch, tmp_path):
    card(name="Card", hang="1")
    with pytest.raises(subprocess.TimeoutExpired):
        nvidia_smi.run(["--query-gpu=name", "--format=csv,noheader"], 0.5)
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(FileNotFoundError):
        nvidia_smi.run(["--query-gpu=name", "--format=csv,noheader"], 5)
    assert nvidia_smi.query(["--query-gpu=name"], 5) is None


def test_no_other_script_starts_nvidia_smi():
    starters = sorted(
        path.name
        for path in pathlib.Path(SCRIPTS_DIR).glob("*.py")
        if '"nvidia-smi"]' in path.read_text(encoding="utf-8")
    )
    assert starters == ["nvidia_smi.py"]
