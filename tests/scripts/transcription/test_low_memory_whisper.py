"""Low-memory mode: the memory figures, the decision, and the int8 copy of a model file, checked bit for bit
against a numpy reference of the engine's own int8 conversion."""

import json
import os
import struct

import numpy as np
import pytest

import low_memory_whisper as lm

MEMINFO = """MemTotal:       {total} kB
MemFree:          123456 kB
MemAvailable:   {available} kB
SwapFree:         {swap} kB
CommitLimit:    {limit} kB
Committed_AS:   {committed} kB
"""


@pytest.mark.parametrize(
    "overcommit, total, available, swap, limit, committed, expected",
    [
        # Strict accounting: the kernel refuses past CommitLimit, so the headroom below it counts.
        (
            "2",
            16 * 1048576,
            8 * 1048576,
            0,
            12 * 1048576,
            9 * 1048576,
            {"total_mb": 16384, "free_mb": 8192, "commit_free_mb": 3072},
        ),
        ("2", 8_000_000, 1_500_000, 0, 4_000_000, 6_000_000, {"total_mb": 7812, "free_mb": 1464, "commit_free_mb": 0}),
        # Heuristic overcommit: Committed_AS may pass CommitLimit freely; available memory and swap count.
        (
            "0",
            24 * 1048576,
            20 * 1048576,
            1048576,
            12 * 1048576,
            30 * 1048576,
            {"total_mb": 24576, "free_mb": 20480, "commit_free_mb": 21504},
        ),
        (
            None,
            24 * 1048576,
            3 * 1048576,
            0,
            12 * 1048576,
            1048576,
            {"total_mb": 24576, "free_mb": 3072, "commit_free_mb": 3072},
        ),
    ],
)
def test_memory_status_reads_meminfo(tmp_path, overcommit, total, available, swap, limit, committed, expected):
    path = tmp_path / "meminfo"
    path.write_text(MEMINFO.format(total=total, available=available, swap=swap, limit=limit, committed=committed))
    mode = tmp_path / "overcommit_memory"
    if overcommit is not None:
        mode.write_text(overcommit + "\n")
    assert lm.memory_status(str(path), str(mode)) == expected


def test_memory_status_without_figures_is_none(tmp_path):
    path = tmp_path / "meminfo"
    path.write_text("MemTotal: 100 kB\n")
    assert lm.memory_status(str(path)) is None
    assert lm.memory_status(str(tmp_path / "missing")) is None
    assert lm.memory_status() is not None  # this machine's own figures


@pytest.mark.parametrize(
    "force, status, expected",
    [
        ("1", {"total_mb": 65536, "commit_free_mb": 60000}, True),
        ("1", None, True),
        ("true", {"total_mb": 65536, "commit_free_mb": 60000}, False),
        (None, {"total_mb": 16384, "commit_free_mb": 3072}, True),
        (None, {"total_mb": 10239, "commit_free_mb": 9000}, True),
        (None, {"total_mb": 10240, "commit_free_mb": 4096}, False),
        (None, None, False),
    ],
)
def test_low_memory_decision(monkeypatch, force, status, expected):
    if force is None:
        monkeypatch.delenv("REELVANE_FORCE_LOW_MEMORY", raising=False)
    else:
        monkeypatch.setenv("REELVANE_FORCE_LOW_MEMORY", force)
    assert lm.needs_low_memory_mode(status) is expected


# ---- The model file --------------------------------------------------------------------------------------


def string(text):
    raw = text.encode() + b"\0"
    return struct.pack("<H", len(raw)) + raw


def variable(name, dims, dtype, payload):
    return (
        string(name)
        + struct.pack("<B", len(dims))
        + b"".join(struct.pack("<I", d) for d in dims)
        + struct.pack("<BI", dtype, len(payload))
        + payload
    )


def model_file(variables, rest=b"", version=6):
    head = struct.pack("<I", version) + string("TransformerSpec") + struct.pack("<II", 7, len(variables))
    return head + b"".join(variable(*v) for v in variables) + rest


def reference_int8(weights):
    """The engine's int8 conversion: per-row scale 127/max|row| (127 for zero rows), round half to even."""
    rows = weights.astype(np.float32)
    largest = np.abs(rows).max(axis=1)
    largest[largest == 0] = np.float32(127.0)
    scale = (np.float32(127.0) / largest).astype(np.float32)
    return np.rint(rows * scale[:, None]).astype(np.int8), scale


@pytest.fixture
def synthetic(tmp_path):
    rng = np.random.default_rng(7)
    weights = (rng.standard_normal((300, 40)) * 3).astype(np.float16)
    weights[5] = 0  # a zero row
    weights[6, :4] = [0.5, -0.5, 1.5, 2.5]  # halves that round to even
    weights[6, 4:] = 0
    bias = rng.standard_normal(40).astype(np.float16)
    float32_weight = rng.standard_normal((4, 4)).astype(np.float32)
    variables = [
        ("encoder/layer_0/weight", [300, 40], 4, weights.tobytes()),
        ("encoder/layer_0/bias", [40], 4, bias.tobytes()),
        ("encoder/norm/weight", [40], 4, bias.tobytes()),  # rank 1
        ("decoder/proj/weight", [4, 4], 0, float32_weight.tobytes()),  # already float32
        ("decoder/embeddings", [3, 2], 4, np.ones((3, 2), np.float16).tobytes()),  # no /weight
    ]
    source = tmp_path / "model.bin"
    source.write_bytes(model_file(variables, rest=b"ALIASES\x01\x02"))
    return source, weights, variables


def parse_model(data):
    position = 0

    def take(count):
        nonlocal position
        chunk = data[position : position + count]
        position += count
        return chunk

    def read_string():
        length = struct.unpack("<H", take(2))[0]
        return take(length)[:-1].decode()

    version = struct.unpack("<I", take(4))[0]
    spec = read_string()
    revision, count = struct.unpack("<II", take(8))
    variables = []
    for _ in range(count):
        name = read_string()
        rank = take(1)[0]
        dims = list(struct.unpack("<%dI" % rank, take(4 * rank)))
        dtype, size = struct.unpack("<BI", take(5))
        variables.append((name, dims, dtype, take(size)))
    return version, spec, revision, variables, data[position:]


@pytest.mark.parametrize("block_bytes", [lm.BLOCK_BYTES, 160])  # 160 bytes: two rows per slice
def test_conversion_is_bit_exact_against_the_reference(synthetic, tmp_path, monkeypatch, block_bytes):
    monkeypatch.setattr(lm, "BLOCK_BYTES", block_bytes)
    source, weights, variables = synthetic
    target = tmp_path / "int8.bin"
    reported = []
    lm.convert_model_bin(str(source), str(target), reported.append)

    version, spec, revision, converted, rest = parse_model(target.read_bytes())
    assert (version, spec, revision, rest) == (6, "TransformerSpec", 7, b"ALIASES\x01\x02")
    assert [v[0] for v in converted] == [
        "encoder/layer_0/weight",
        "encoder/layer_0/weight_scale",
        "encoder/layer_0/bias",
        "encoder/norm/weight",
        "decoder/proj/weight",
        "decoder/embeddings",
    ]
    quantized, scale = reference_int8(weights)
    assert converted[0][1:3] == ([300, 40], 1) and converted[0][3] == quantized.tobytes()
    assert converted[1][1:3] == ([300], 0) and converted[1][3] == scale.astype("<f4").tobytes()
    assert np.frombuffer(converted[1][3], "<f4")[5] == 1.0
    assert np.frombuffer(converted[0][3], np.int8).reshape(300, 40)[5].tolist() == [0] * 40
    assert list(converted[2:]) == [tuple(v) for v in variables[1:]]  # copied unchanged

    # Percentages of the source read after each variable, each reported once; the trailing rest is not counted.
    size = source.stat().st_size
    assert reported == sorted(set(reported))
    assert reported[0] == (size - 9 - sum(len(variable(*v)) for v in variables[1:])) * 100 // size
    assert reported[-1] == (size - 9) * 100 // size


@pytest.mark.parametrize(
    "content, message",
    [
        (model_file([("a/weight", [2, 2], 4, b"\0" * 8)], version=5), "Unsupported model format 5"),
        (model_file([("a/bias", [2, 2], 4, b"\0" * 8)]), "Model has no float16 weights to convert"),
        (model_file([("a/weight", [2, 2], 0, b"\0" * 16)]), "Model has no float16 weights to convert"),
        (model_file([("a/weight", [4, 4], 4, b"\0" * 32)])[:-10], "Model file ended early"),
    ],
)
def test_conversion_refuses_bad_model_files(tmp_path, content, message):
    source = tmp_path / "model.bin"
    source.write_bytes(content)
    with pytest.raises(ValueError, match="^%s$" % message):
        lm.convert_model_bin(str(source), str(tmp_path / "out.bin"), lambda _p: None)


# ---- The stored copy -------------------------------------------------------------------------------------


@pytest.fixture
def model_folder(tmp_path, synthetic):
    source_file, _weights, _variables = synthetic
    folder = tmp_path / "source-model"
    folder.mkdir()
    (folder / "model.bin").write_bytes(source_file.read_bytes())
    (folder / "config.json").write_text("{}")
    (folder / "vocabulary.txt").write_text("a\n")
    (folder / "notes.md").write_text("not copied")
    return folder


def test_stored_copy_is_built_once_and_rebuilt_when_the_model_changes(model_folder, tmp_path):
    speech = tmp_path / "whisper"
    lines = []
    report = lambda status, **members: lines.append(dict(status=status, **members))

    folder = lm.stored_int8_model(str(model_folder), str(speech), "medium", report)
    assert folder == str(speech / "local" / "low-memory-medium-int8")
    assert sorted(os.listdir(folder)) == ["config.json", "model.bin", "reelvane-low-memory.json", "vocabulary.txt"]
    marker = json.loads((speech / "local" / "low-memory-medium-int8" / "reelvane-low-memory.json").read_text())
    assert marker == {
        "version": 1,
        "source_bytes": os.path.getsize(model_folder / "model.bin"),
        "model_bytes": os.path.getsize(os.path.join(folder, "model.bin")),
    }
    assert lines[0] == {"status": "preparing_low_memory_model", "percent": 0}
    assert {line["status"] for line in lines} == {"preparing_low_memory_model"}

    lines.clear()
    assert lm.stored_int8_model(str(model_folder), str(speech), "medium", report) == folder
    assert lines == []  # the marker matched: nothing converted

    with open(model_folder / "model.bin", "ab") as handle:
        handle.write(b"more")  # the model was downloaded again
    assert lm.stored_int8_model(str(model_folder), str(speech), "medium", report) == folder
    assert lines and json.loads(open(os.path.join(folder, "reelvane-low-memory.json")).read())[
        "source_bytes"
    ] == os.path.getsize(model_folder / "model.bin")


def test_left_over_partial_folder_is_replaced(model_folder, tmp_path):
    partial = tmp_path / "whisper" / "local" / "low-memory-medium-int8.partial"
    partial.mkdir(parents=True)
    (partial / "model.bin").write_bytes(b"half")
    folder = lm.stored_int8_model(str(model_folder), str(tmp_path / "whisper"), "medium", lambda *a, **k: None)
    assert folder and not partial.exists()


def test_copy_failures_fall_back_to_the_normal_model(model_folder, tmp_path, monkeypatch):
    lines = []
    report = lambda status, **members: lines.append(dict(status=status, **members))

    monkeypatch.setattr(lm.shutil, "disk_usage", lambda _p: type("U", (), {"free": 10})())
    assert lm.stored_int8_model(str(model_folder), str(tmp_path / "w1"), "medium", report) is None
    assert lines == [{"status": "low_memory_model_skipped", "reason": "disk_space"}]
    assert os.listdir(tmp_path / "w1" / "local") == []
    monkeypatch.undo()

    lines.clear()
    (model_folder / "model.bin").write_bytes(model_file([("a/weight", [2, 2], 4, b"\0" * 8)], version=3))
    assert lm.stored_int8_model(str(model_folder), str(tmp_path / "w2"), "medium", report) is None
    assert lines[-1] == {"status": "low_memory_model_skipped", "reason": "ValueError"}
    assert os.listdir(tmp_path / "w2" / "local") == []

    lines.clear()
    assert lm.stored_int8_model(str(tmp_path / "nowhere"), str(tmp_path / "w3"), "small", report) is None
    assert lines == [{"status": "low_memory_model_skipped", "reason": "FileNotFoundError"}]
