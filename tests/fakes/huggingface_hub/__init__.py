"""Stand-in for the model hub client: file metadata and whole-repository downloads, scripted.

FAKE_HF_SCRIPT names a JSON file:
  files            {"name": bytes} of the repository (default: the four files of a speech model, small)
  sizes_missing    true: the metadata carries no sizes
  model_info_error text: model_info raises a connection error with it
  attempts         one entry per snapshot_download call, in order (the last one repeats):
                     {"raise": "ConnectionError" | "PermissionError" | "DiskFull" | "SSLError" | "HTTPError",
                      "message": text}
                     {"write": [names] (default all), "chunk_delay": seconds between 64 KiB chunks}
  download         for hf_hub_download (one model file): {"chunk_delay": seconds between 64 KiB chunks,
                     "size_delta": bytes written beyond (or short of) the listed size, "raise": kind as above,
                     "fixture": a file whose bytes are copied in place of the generated GGUF content}
Without FAKE_HF_SCRIPT (as when `make run` uses this stand-in installed from the test package index), a GGUF
file comes just above the 100 MiB from which an unsized local model counts as present, and other files 256 KiB.
FAKE_HF_LOG names a file that gets one JSON line per call.
"""

import errno
import json
import os
import time
from types import SimpleNamespace

__version__ = "0.0-standin"

DEFAULT_FILES = {"config.json": 2048, "model.bin": 262144, "tokenizer.json": 4096, "vocabulary.txt": 1024}
UNSCRIPTED_MODEL_BYTES = 110_000_000
_calls = {"snapshot_download": 0}


class SSLError(OSError):
    pass


class HTTPError(OSError):
    pass


def _script():
    path = os.environ.get("FAKE_HF_SCRIPT")
    if not path:
        return {}
    with open(path, "r", encoding="utf-8") as handle:
        return json.load(handle)


def _log(record):
    path = os.environ.get("FAKE_HF_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps(record) + "\n")


class HfApi:
    def model_info(self, repo_id, files_metadata=False, timeout=None, **kwargs):
        script = _script()
        _log({"call": "model_info", "repo_id": repo_id, "files_metadata": files_metadata, "timeout": timeout})
        if "model_info_error" in script:
            raise ConnectionError(script["model_info_error"])
        files = script.get("files", DEFAULT_FILES)
        missing = script.get("sizes_missing", False)
        siblings = [SimpleNamespace(rfilename=name, size=None if missing else size) for name, size in files.items()]
        return SimpleNamespace(id=repo_id, siblings=siblings)


def _raise(entry):
    kind = entry["raise"]
    message = entry.get("message", kind)
    if kind == "ConnectionError":
        raise ConnectionError(message)
    if kind == "PermissionError":
        raise PermissionError(errno.EACCES, message)
    if kind == "DiskFull":
        raise OSError(errno.ENOSPC, message)
    if kind == "SSLError":
        raise SSLError(message)
    if kind == "HTTPError":
        raise HTTPError(message)
    raise RuntimeError(message)


def snapshot_download(repo_id, cache_dir=None, local_dir=None, **kwargs):
    script = _script()
    attempts = script.get("attempts", [{}])
    index = _calls["snapshot_download"]
    _calls["snapshot_download"] += 1
    entry = attempts[min(index, len(attempts) - 1)]
    _log(
        {
            "call": "snapshot_download",
            "repo_id": repo_id,
            "cache_dir": cache_dir,
            "local_dir": local_dir,
            "attempt": index + 1,
        }
    )
    if "raise" in entry:
        _raise(entry)
    files = script.get("files", DEFAULT_FILES)
    os.makedirs(local_dir, exist_ok=True)
    delay = float(entry.get("chunk_delay", 0))
    for name in entry.get("write", list(files)):
        remaining = files[name]
        with open(os.path.join(local_dir, name), "wb") as handle:
            while remaining > 0:
                chunk = min(remaining, 65536)
                handle.write(b"\x01" * chunk)
                handle.flush()
                remaining -= chunk
                if delay:
                    time.sleep(delay)
    return local_dir


def hf_hub_download(repo_id, filename, local_dir=None, **kwargs):
    """Writes the file into `local_dir` through the staging folder .cache/huggingface/download, then moves it."""
    script = _script()
    entry = script.get("download", {})
    _log({"call": "hf_hub_download", "repo_id": repo_id, "filename": filename, "local_dir": local_dir})
    if "raise" in entry:
        _raise(entry)
    files = script.get("files", {})
    unscripted = not os.environ.get("FAKE_HF_SCRIPT") and filename.endswith(".gguf")
    size = int(files.get(filename, UNSCRIPTED_MODEL_BYTES if unscripted else 262144)) + int(entry.get("size_delta", 0))
    staging = os.path.join(local_dir, ".cache", "huggingface", "download")
    os.makedirs(staging, exist_ok=True)
    partial = os.path.join(staging, filename + ".incomplete")
    delay = float(entry.get("chunk_delay", 0))
    content = b""
    if entry.get("fixture"):
        with open(entry["fixture"], "rb") as handle:
            content = handle.read()
    else:
        content = b"GGUF" + b"\x03\x00\x00\x00"
    with open(partial, "ab") as handle:
        written = handle.tell()
        while written < size:
            start = written
            chunk = min(size - written, 65536)
            piece = content[start : start + chunk]
            piece += b"\x00" * (chunk - len(piece))
            handle.write(piece)
            handle.flush()
            written += chunk
            if delay:
                time.sleep(delay)
    target = os.path.join(local_dir, filename)
    os.replace(partial, target)
    return target
