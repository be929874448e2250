"""The catalogue of local language models: list, check, download and delete one model file.

    download_local_model.py list
    download_local_model.py check|download|delete <model_key>

The models folder comes from REELVANE_MODELS_DIR. Every result is one JSON object per line on standard output
(the list action prints one JSON array). The local model server imports MODELS, resolve_model_key,
expected_model_bytes and model_file_problem from here. Nothing runs on import; the hub client is imported only
when an action needs it.
"""

import json
import os
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import engine_install
from json_files import ORDINARY_FILE, write_text_atomic
import worker_status

HUB_ACCOUNT = "bartowski"
MB = 1024 * 1024
FOUND_SHARE = 0.8
UNSIZED_FOUND_BYTES = 100 * MB
SIDECAR_SUFFIX = ".reelvane.json"
STAGING_PARTS = (".cache", "huggingface", "download")
GGUF_MAGIC = b"GGUF"


def _entry(display_name, repo_name, filename, size_mb, min_vram_gb, notes):
    return {
        "display_name": display_name,
        "repo": HUB_ACCOUNT + "/" + repo_name,
        "filename": filename,
        "size_mb": size_mb,
        "min_vram_gb": min_vram_gb,
        "notes": notes,
    }


MODELS = {
    "qwen-1.5b": _entry(
        "Qwen 2.5 1.5B",
        "Qwen2.5-1.5B-Instruct-GGUF",
        "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf",
        1000,
        0,
        "Smallest, fastest, runs on anything. Lower quality.",
    ),
    "gemma-2b": _entry(
        "Gemma 2 2B",
        "gemma-2-2b-it-GGUF",
        "gemma-2-2b-it-Q4_K_M.gguf",
        1600,
        4,
        "Google's small model. Good for low-end hardware.",
    ),
    "qwen-3b": _entry(
        "Qwen 2.5 3B",
        "Qwen2.5-3B-Instruct-GGUF",
        "Qwen2.5-3B-Instruct-Q4_K_M.gguf",
        2000,
        4,
        "Solid quality at small size.",
    ),
    "qwen-7b": _entry(
        "Qwen 2.5 7B",
        "Qwen2.5-7B-Instruct-GGUF",
        "Qwen2.5-7B-Instruct-Q4_K_M.gguf",
        4700,
        8,
        "Best balance for most modern computers.",
    ),
    "llama-8b": _entry(
        "Llama 3.1 8B",
        "Meta-Llama-3.1-8B-Instruct-GGUF",
        "Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf",
        4900,
        8,
        "Meta's option in the same tier as Qwen 7B.",
    ),
    "gemma-9b": _entry(
        "Gemma 2 9B",
        "gemma-2-9b-it-GGUF",
        "gemma-2-9b-it-Q4_K_M.gguf",
        5500,
        10,
        "Google's stronger model. Slightly heavier than Qwen 7B.",
    ),
    "qwen-14b": _entry(
        "Qwen 2.5 14B",
        "Qwen2.5-14B-Instruct-GGUF",
        "Qwen2.5-14B-Instruct-Q4_K_M.gguf",
        8500,
        12,
        "Highest quality. Needs serious GPU or patience.",
    ),
}
LEGACY_KEYS = {"standard": "qwen-7b", "lightweight": "qwen-3b"}

emit = worker_status.writer("local_model_download").emit  # the progress monitor prints too: whole lines only


def round_mb(size_bytes):
    return round(size_bytes / MB, 1)


def resolve_model_key(key):
    if not isinstance(key, str):
        return None
    if key in MODELS:
        return key
    return LEGACY_KEYS.get(key)


# ---- Models folder ---------------------------------------------------------------------------------------


def legacy_models_dir():
    return os.path.join(os.path.expanduser("~"), ".cache", "reelvane", "models")


def canonical_models_dir():
    # The application's own data folder (the default models folder of the native side).
    base = os.environ.get("XDG_DATA_HOME", "")
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "reelvane", "models")


def holds_model_file(folder):
    try:
        return os.path.isdir(folder) and any(name.lower().endswith(".gguf") for name in os.listdir(folder))
    except OSError:
        return False


def models_dir():
    """The folder of this run. A configured folder is always used as it stands (never the legacy one)."""
    configured = os.environ.get("REELVANE_MODELS_DIR", "")
    if configured:
        os.makedirs(configured, exist_ok=True)
        return configured
    canonical = canonical_models_dir()
    legacy = legacy_models_dir()
    if not holds_model_file(canonical) and holds_model_file(legacy):
        return legacy
    os.makedirs(canonical, exist_ok=True)
    return canonical


# ---- Integrity -------------------------------------------------------------------------------------------


def sidecar_path(model_path):
    return model_path + SIDECAR_SUFFIX


def expected_model_bytes(model_path):
    try:
        with open(sidecar_path(model_path), "r", encoding="utf-8") as handle:
            record = json.load(handle)
    except (OSError, ValueError):
        return None
    if not isinstance(record, dict):
        return None
    value = record.get("bytes")
    if value is None or value == "" or isinstance(value, bool):
        return None
    try:
        number = int(value)
    except (TypeError, ValueError, OverflowError):
        return None
    return number or None


def model_file_problem(model_path, expected_bytes=None):
    try:
        size = os.path.getsize(model_path)
        with open(model_path, "rb") as handle:
            magic = handle.read(4)
    except OSError:
        return "missing"
    if magic != GGUF_MAGIC:
        return "not_gguf"
    if expected_bytes is not None and size != expected_bytes:
        return "size_mismatch"
    return None


def write_sidecar(model_path, size_bytes, repo, filename):
    write_text_atomic(
        sidecar_path(model_path),
        json.dumps({"bytes": size_bytes, "repo": repo, "filename": filename}),
        mode=ORDINARY_FILE,
    )


# ---- Hub ---------------------------------------------------------------------------------------------------


def hub_file_bytes(entry):
    """The exact size of the entry's file on the hub, or None."""
    try:
        from huggingface_hub import HfApi

        info = HfApi().model_info(entry["repo"], files_metadata=True)
        for sibling in info.siblings or []:
            if getattr(sibling, "rfilename", None) == entry["filename"]:
                size = getattr(sibling, "size", None)
                return int(size) if size else None
    except Exception:
        return None
    return None


def staging_dir(folder):
    return os.path.join(folder, *STAGING_PARTS)


def bytes_on_disk(target, staging):
    total = 0
    try:
        total += os.path.getsize(target)
    except OSError:
        pass
    if os.path.isdir(staging):
        for root, _, names in os.walk(staging):
            for name in names:
                try:
                    total += os.path.getsize(os.path.join(root, name))
                except OSError:
                    pass  # vanished while measured
    return total


class ProgressMonitor:
    """Samples the bytes on disk once a second; the reported amount never falls and never reaches 100 %."""

    def __init__(self, target, staging, total_bytes, clock=time.monotonic, measure=bytes_on_disk):
        self.target = target
        self.staging = staging
        self.total_bytes = total_bytes
        self.clock = clock
        self.measure = measure
        self.high_water = 0
        self.started = clock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="model-download-progress", daemon=True)

    def sample(self):
        try:
            measured = self.measure(self.target, self.staging)
        except Exception:
            return None
        self.high_water = max(self.high_water, measured)
        shown = self.high_water
        if self.total_bytes:
            shown = min(shown, self.total_bytes)
        elapsed = self.clock() - self.started
        speed = round_mb(self.high_water / elapsed) if elapsed > 0 else 0
        progress = min(99, int(self.high_water / self.total_bytes * 100)) if self.total_bytes else 0
        line = {
            "progress": progress,
            "downloaded_mb": round_mb(shown),
            "total_mb": round_mb(self.total_bytes) if self.total_bytes else None,
            "speed_mbps": speed,
        }
        emit("downloading", **line)
        return line

    def _run(self):
        while True:
            self.sample()
            if self._stop.wait(1.0):
                return

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join(5.0)


# ---- Actions -----------------------------------------------------------------------------------------------


def check(key):
    """True when an intact file of the model is present; prints one line either way."""
    folder = models_dir()
    resolved = resolve_model_key(key)
    if resolved is None:
        emit("error", message="Unknown model: %s" % key)
        return False
    entry = MODELS[resolved]
    path = os.path.join(folder, entry["filename"])
    if not os.path.exists(path):
        emit("not_found")
        return False
    problem = model_file_problem(path, expected_model_bytes(path))
    try:
        size = os.path.getsize(path)
    except OSError:
        size = 0
    if problem:
        emit("partial", path=path, problem=problem, size_mb=round_mb(size), expected_mb=entry["size_mb"])
        return False
    if size >= FOUND_SHARE * entry["size_mb"] * MB:
        emit("found", path=path, size_mb=round_mb(size))
        return True
    emit("partial", path=path, size_mb=round_mb(size), expected_mb=entry["size_mb"])
    return False


def download(key):
    if check(key):
        return 0
    resolved = resolve_model_key(key)
    if resolved is None:
        emit("error", message="Unknown model: %s" % key)
        return 1
    entry = MODELS[resolved]
    folder = models_dir()
    target = os.path.join(folder, entry["filename"])
    total = hub_file_bytes(entry)
    emit(
        "downloading",
        model=key,
        repo=entry["repo"],
        filename=entry["filename"],
        total_mb=round_mb(total) if total else None,
    )
    monitor = ProgressMonitor(target, staging_dir(folder), total)
    try:
        from huggingface_hub import hf_hub_download

        monitor.start()
        try:
            returned = hf_hub_download(repo_id=entry["repo"], filename=entry["filename"], local_dir=folder)
        finally:
            monitor.stop()
        size = os.path.getsize(target)
        exact = hub_file_bytes(entry)
        problem = model_file_problem(target, exact)
        if problem:
            try:
                os.remove(target)
            except OSError:
                pass
            emit(
                "error",
                code="model_download_incomplete",
                message="The AI model download was incomplete (%s). Please download it again." % problem,
            )
            return 1
        write_sidecar(target, size, entry["repo"], entry["filename"])
        emit("complete", path=str(returned), size_mb=round_mb(size))
        return 0
    except Exception as error:  # the package missing, network or disk failures, the sidecar write
        module = engine_install.missing_module(error)
        if module is None:
            emit("error", message=str(error)[:500])
            return 1
        engine_install.report_import_error(error)
        message = engine_install.install_advice(module) if engine_install.on_linux() else str(error)[:500]
        emit("error", message=message, module=module)
        return 1


def list_models():
    folder = models_dir()
    keys = list(MODELS)
    with ThreadPoolExecutor(max_workers=min(8, len(keys))) as pool:
        sizes = list(pool.map(lambda key: hub_file_bytes(MODELS[key]), keys))
    entries = []
    for key, hub_bytes in zip(keys, sizes):
        entry = MODELS[key]
        path = os.path.join(folder, entry["filename"])
        actual = None
        downloaded = False
        if os.path.isfile(path):
            try:
                actual = os.path.getsize(path)
            except OSError:
                actual = None
            if actual is not None:
                enough = actual >= FOUND_SHARE * hub_bytes if hub_bytes else actual >= UNSIZED_FOUND_BYTES
                downloaded = enough and model_file_problem(path, expected_model_bytes(path)) is None
        entries.append(
            {
                "key": key,
                "display_name": entry["display_name"],
                "size_mb": round_mb(hub_bytes) if hub_bytes else None,
                "min_vram_gb": entry["min_vram_gb"],
                "notes": entry["notes"],
                "downloaded": downloaded,
                "path": path if downloaded else None,
                "actual_size_mb": round_mb(actual) if actual is not None else None,
            }
        )
    sys.stdout.write(json.dumps(entries) + "\n")
    sys.stdout.flush()
    return 0


def delete(key):
    resolved = resolve_model_key(key)
    if resolved is None:
        emit("error", message="Unknown model: %s" % key)
        return 1
    path = os.path.join(models_dir(), MODELS[resolved]["filename"])
    freed = 0
    if os.path.exists(path):
        try:
            freed = round_mb(os.path.getsize(path))
            os.remove(path)
        except OSError as error:
            emit("error", message="Could not delete %s: %s" % (path, error))
            return 1
    try:
        os.remove(sidecar_path(path))
    except OSError:
        pass
    emit("deleted", key=resolved, freed_mb=freed)
    return 0


def main(argv):
    if len(argv) < 2:
        print("Usage: python download_local_model.py <list|check|download|delete> [model_key]")
        return 1
    action = argv[1]
    if action == "list":
        return list_models()
    if action in ("check", "download", "delete"):
        if len(argv) < 3:
            print("Usage: python download_local_model.py %s <model_key>" % action)
            return 1
        key = argv[2]
        if action == "check":
            check(key)
            return 0
        return download(key) if action == "download" else delete(key)
    print("Unknown action: %s" % action)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
