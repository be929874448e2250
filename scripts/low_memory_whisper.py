"""Low-memory mode of the speech model.

The medium model ships with 16-bit weights and runs on the processor as 8-bit integers; converting while
loading holds both copies at once, which machines with little memory cannot afford. On such machines the
transcription worker loads an int8 copy of the model that this module converts once on disk, tensor by tensor
in slices of at most 8 MiB, decodes with options that hold less memory and transcribes in shorter windows.

Nothing here stops a run: when the copy cannot be made, the caller gets None and uses the normal model.
The module imports no numerics package at import time, so the worker can read the memory figures and limit
the numerics package's per-thread memory before it is loaded.
"""

import json
import os
import shutil
import struct

LOW_MEMORY_COMMIT_FREE_MB = 4096
LOW_MEMORY_TOTAL_MB = 10240
LOW_MEMORY_DECODE = {"condition_on_previous_text": False, "best_of": 1}
LOW_MEMORY_WINDOW_SECONDS = 600

BLOCK_BYTES = 8 * 1024 * 1024
MODEL_FILE_VERSION = 6
MARKER_NAME = "reelvane-low-memory.json"
MARKER_VERSION = 1

DTYPE_FLOAT32 = 0
DTYPE_INT8 = 1
DTYPE_FLOAT16 = 4

MEMINFO_PATH = "/proc/meminfo"
OVERCOMMIT_PATH = "/proc/sys/vm/overcommit_memory"


def _strict_commit_accounting(overcommit_path):
    try:
        with open(overcommit_path, "r", encoding="ascii") as handle:
            return handle.read().strip() == "2"
    except OSError:
        return False


def memory_status(meminfo_path=MEMINFO_PATH, overcommit_path=OVERCOMMIT_PATH):
    """{"total_mb", "free_mb", "commit_free_mb"} in whole MiB, or None when the figures cannot be read.

    Free commit is what the kernel would still grant: CommitLimit - Committed_AS (never below 0) where that
    limit is enforced (strict accounting); otherwise allocations are granted up to the available memory and
    the free swap, and the commit figures mean nothing.
    """
    try:
        fields = {}
        with open(meminfo_path, "r", encoding="ascii", errors="replace") as handle:
            for line in handle:
                name, _, rest = line.partition(":")
                parts = rest.split()
                if parts and parts[0].isdigit():
                    fields[name.strip()] = int(parts[0])  # kB
        total_kb = fields["MemTotal"]
        available_kb = fields["MemAvailable"]
        if _strict_commit_accounting(overcommit_path):
            commit_free_kb = max(0, fields["CommitLimit"] - fields["Committed_AS"])
        else:
            commit_free_kb = available_kb + fields.get("SwapFree", 0)
    except (OSError, KeyError, ValueError):
        return None
    return {
        "total_mb": total_kb // 1024,
        "free_mb": available_kb // 1024,
        "commit_free_mb": commit_free_kb // 1024,
    }


def needs_low_memory_mode(status):
    if os.environ.get("REELVANE_FORCE_LOW_MEMORY") == "1":
        return True
    if not status:
        return False
    return status["total_mb"] < LOW_MEMORY_TOTAL_MB or status["commit_free_mb"] < LOW_MEMORY_COMMIT_FREE_MB


def stored_model_dir(speech_model_dir, size):
    return os.path.join(speech_model_dir, "local", "low-memory-%s-int8" % size)


def _marker_matches(folder, source_bytes):
    try:
        with open(os.path.join(folder, MARKER_NAME), "r", encoding="utf-8") as handle:
            marker = json.load(handle)
        model_bytes = os.path.getsize(os.path.join(folder, "model.bin"))
    except (OSError, ValueError):
        return False
    return (
        isinstance(marker, dict)
        and marker.get("version") == MARKER_VERSION
        and marker.get("source_bytes") == source_bytes
        and marker.get("model_bytes") == model_bytes
    )


def _remove_tree(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def stored_int8_model(source_dir, speech_model_dir, size, report):
    """The folder of a complete int8 copy of `source_dir`'s model (built now when needed), or None."""
    folder = stored_model_dir(speech_model_dir, size)
    partial = folder + ".partial"
    try:
        source = os.path.join(source_dir, "model.bin")
        source_bytes = os.path.getsize(source)
        if _marker_matches(folder, source_bytes):
            return folder
        _remove_tree(partial)
        _remove_tree(folder)
        os.makedirs(partial)
        if shutil.disk_usage(partial).free < source_bytes:
            report("low_memory_model_skipped", reason="disk_space")
            shutil.rmtree(partial, ignore_errors=True)
            return None
        report("preparing_low_memory_model", percent=0)
        convert_model_bin(
            source,
            os.path.join(partial, "model.bin"),
            lambda percent: report("preparing_low_memory_model", percent=percent),
        )
        for name in sorted(os.listdir(source_dir)):
            path = os.path.join(source_dir, name)
            if name != "model.bin" and name.endswith((".json", ".txt")) and os.path.isfile(path):
                shutil.copyfile(path, os.path.join(partial, name))
        marker = {
            "version": MARKER_VERSION,
            "source_bytes": source_bytes,
            "model_bytes": os.path.getsize(os.path.join(partial, "model.bin")),
        }
        with open(os.path.join(partial, MARKER_NAME), "w", encoding="utf-8") as handle:
            json.dump(marker, handle)
        os.rename(partial, folder)
        return folder
    except Exception as error:  # the copy is an optimisation: any failure falls back to the normal model
        report("low_memory_model_skipped", reason=type(error).__name__)
        shutil.rmtree(partial, ignore_errors=True)
        return None


# ---- The model file ------------------------------------------------------------------------------------


class _Reader:
    def __init__(self, handle):
        self.handle = handle

    def exact(self, count):
        data = self.handle.read(count)
        if len(data) != count:
            raise ValueError("Model file ended early")
        return data

    def u8(self):
        return self.exact(1)[0]

    def u16(self):
        return struct.unpack("<H", self.exact(2))[0]

    def u32(self):
        return struct.unpack("<I", self.exact(4))[0]

    def string(self):
        return self.exact(self.u16())  # the bytes with their terminating NUL


def _pack_string(raw_with_nul):
    return struct.pack("<H", len(raw_with_nul)) + raw_with_nul


def _read_variable_header(reader):
    name = reader.string()
    rank = reader.u8()
    dims = [reader.u32() for _ in range(rank)]
    dtype = reader.u8()
    size = reader.u32()
    return name, dims, dtype, size


def _pack_variable_header(name, dims, dtype, size):
    return (
        _pack_string(name)
        + struct.pack("<B", len(dims))
        + b"".join(struct.pack("<I", d) for d in dims)
        + struct.pack("<BI", dtype, size)
    )


def _is_quantizable(name, dims, dtype, size):
    return name.rstrip(b"\0").endswith(b"/weight") and len(dims) >= 2 and dtype == DTYPE_FLOAT16 and size > 0


def _copy_bytes(reader, out, count):
    remaining = count
    while remaining > 0:
        chunk = reader.exact(min(remaining, BLOCK_BYTES))
        out.write(chunk)
        remaining -= len(chunk)


def _quantize_variable(reader, out, dims, size):
    import numpy as np

    rows = dims[0]
    items_per_row = size // 2 // rows
    rows_per_block = max(1, BLOCK_BYTES // (items_per_row * 2))
    scales = []
    done = 0
    while done < rows:
        count = min(rows_per_block, rows - done)
        block = np.frombuffer(reader.exact(count * items_per_row * 2), dtype="<f2").astype(np.float32)
        block = block.reshape(count, items_per_row)
        largest = np.abs(block).max(axis=1)
        largest[largest == 0] = np.float32(127.0)
        scale = (np.float32(127.0) / largest).astype(np.float32)
        quantized = np.rint(block * scale[:, None]).astype(np.int8)
        out.write(quantized.tobytes())
        scales.append(scale.astype("<f4"))
        done += count
    return b"".join(s.tobytes() for s in scales)


def convert_model_bin(source_path, target_path, on_progress):
    """Writes the int8 copy of one model file; `on_progress` gets whole percentages as they change."""
    source_size = os.path.getsize(source_path)
    with open(source_path, "rb") as source, open(target_path, "wb") as out:
        reader = _Reader(source)
        version = reader.u32()
        if version != MODEL_FILE_VERSION:
            raise ValueError("Unsupported model format %d" % version)
        spec = reader.string()
        revision = reader.u32()
        count = reader.u32()
        variables_start = source.tell()

        to_quantize = 0
        for _ in range(count):
            name, dims, dtype, size = _read_variable_header(reader)
            source.seek(size, os.SEEK_CUR)
            if _is_quantizable(name, dims, dtype, size):
                to_quantize += 1
        if to_quantize == 0:
            raise ValueError("Model has no float16 weights to convert")

        out.write(struct.pack("<I", MODEL_FILE_VERSION) + _pack_string(spec))
        out.write(struct.pack("<II", revision, count + to_quantize))
        source.seek(variables_start)
        last_percent = None
        for _ in range(count):
            name, dims, dtype, size = _read_variable_header(reader)
            if _is_quantizable(name, dims, dtype, size):
                out.write(_pack_variable_header(name, dims, DTYPE_INT8, size // 2))
                scales = _quantize_variable(reader, out, dims, size)
                scale_name = name.rstrip(b"\0") + b"_scale\0"
                out.write(_pack_variable_header(scale_name, [dims[0]], DTYPE_FLOAT32, 4 * dims[0]))
                out.write(scales)
            else:
                out.write(_pack_variable_header(name, dims, dtype, size))
                _copy_bytes(reader, out, size)
            percent = source.tell() * 100 // source_size
            if percent != last_percent:
                on_progress(percent)
                last_percent = percent
        shutil.copyfileobj(source, out, BLOCK_BYTES)
        out.flush()
        os.fsync(out.fileno())
