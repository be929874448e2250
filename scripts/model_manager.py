"""The speech model on disk: where it lives, when it is complete, how big the download is, and the download.

Usage: model_manager.py <check|size|download> <model_size>

Status lines are single JSON objects on standard output, "status" first, flushed at once. The transcription
worker imports get_cache_dir and find_model_path so that it loads the model from the folder it was
downloaded into.
"""

import errno
import os
import platform
import sys
import threading
import time

import engine_install
import worker_status

MODEL_REPOSITORIES = {
    "tiny": "Systran/faster-whisper-tiny",
    "base": "Systran/faster-whisper-base",
    "small": "Systran/faster-whisper-small",
    "medium": "Systran/faster-whisper-medium",
    "large": "Systran/faster-whisper-large-v3",
}
MLX_REPOSITORIES = {
    "tiny": "mlx-community/whisper-tiny-mlx",
    "base": "mlx-community/whisper-base-mlx",
    "small": "mlx-community/whisper-small-mlx",
    "medium": "mlx-community/whisper-medium-mlx",
    "large": "mlx-community/whisper-large-v3-mlx",
}
REQUIRED_MODEL_FILES = ["config.json", "model.bin", "tokenizer.json", "vocabulary.txt"]
MLX_REQUIRED_MODEL_FILES = ["config.json", "weights.npz"]

MAX_ATTEMPTS = 3
PROGRESS_INTERVAL_SECONDS = 2.0
PROGRESS_STOP_WAIT_SECONDS = 5.0
MODEL_INFO_TIMEOUT_SECONDS = 8
SUPPORT_EMAIL = "support@reelvane.app"

DOWNLOAD_ERROR_MESSAGES = {
    "permission": "Reelvane could not write the transcription model to its storage folder. Open Settings > "
    "Storage and choose a folder you own (for example in Documents), or check that the current folder is "
    "writable, then try again.",
    "disk_full": "There is not enough free disk space for the transcription model. Free at least 2 GB, then "
    "try again.",
    "tls": "Reelvane could not establish a secure connection to the transcription model server. Check VPN, "
    "proxy, antivirus, or firewall settings, then try again.",
    "server_rejected": "The transcription model server rejected the download request. Wait a few minutes and "
    "try again.",
    "network": "Reelvane lost contact with the transcription model server. Check the internet connection and "
    "try again. The partial download will resume.",
    "runtime_incomplete": "Reelvane's transcription downloader is incomplete. Quit Reelvane and reinstall the "
    "latest version. Do not ignore any installer error.",
    "incomplete_model": "The transcription model download finished without all required files. Try again and "
    "Reelvane will resume the missing files.",
    "unknown": "Reelvane could not download the transcription model. Try again. If it still fails, email "
    + SUPPORT_EMAIL
    + ".",
}
# On Linux the runtime's engines come from `make deps`: the advice that names the missing module follows this.
RUNTIME_INCOMPLETE_LEAD = "Reelvane's transcription downloader is incomplete. "
RETRY_INCOMPLETE_MESSAGE = "The download was incomplete. Reelvane is fetching the missing files now."
RETRY_INTERRUPTED_MESSAGE = "The download was interrupted. Reelvane is resuming it now."


emit = worker_status.writer("speech_model_download").emit  # the progress thread prints too: whole lines only


def is_apple_silicon():
    return sys.platform == "darwin" and platform.machine() == "arm64"


def get_model_name(size):
    table = MLX_REPOSITORIES if is_apple_silicon() else MODEL_REPOSITORIES
    return table.get(size, table["medium"])


def required_files():
    return MLX_REQUIRED_MODEL_FILES if is_apple_silicon() else REQUIRED_MODEL_FILES


def _default_models_dir():
    # The application's own data folder (the default models folder of the native side).
    base = os.environ.get("XDG_DATA_HOME", "")
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "reelvane", "models")


def get_cache_dir():
    """The speech-model folder, created when missing."""
    models_dir = os.environ.get("REELVANE_MODELS_DIR")
    root = models_dir if models_dir else _default_models_dir()
    path = os.path.join(root, "whisper")
    os.makedirs(path, exist_ok=True)
    return path


def get_hf_cache_dir():
    path = os.path.join(get_cache_dir(), "hf-cache")
    os.makedirs(path, exist_ok=True)
    return path


def get_model_local_dir(size):
    return os.path.join(get_cache_dir(), "local", get_model_name(size).replace("/", "--"))


def has_model_files(path):
    if not path:
        return False
    for name in required_files():
        file_path = os.path.join(path, name)
        try:
            if not os.path.isfile(file_path) or os.path.getsize(file_path) <= 0:
                return False
        except OSError:
            return False
    return True


def find_model_path(size):
    local = get_model_local_dir(size)
    if has_model_files(local):
        return local
    snapshots = os.path.join(get_cache_dir(), "models--" + get_model_name(size).replace("/", "--"), "snapshots")
    if os.path.isdir(snapshots):
        for name in os.listdir(snapshots):
            candidate = os.path.join(snapshots, name)
            if os.path.isdir(candidate) and has_model_files(candidate):
                return candidate
    return None


def check_model(size):
    emit("checking")
    path = find_model_path(size)
    if path:
        emit("found", path=path)
        return True
    emit("not_found")
    return False


def fetch_real_total_mb(size):
    try:
        from huggingface_hub import HfApi

        info = HfApi().model_info(get_model_name(size), files_metadata=True, timeout=MODEL_INFO_TIMEOUT_SECONDS)
        total = 0
        for sibling in info.siblings or []:
            file_size = getattr(sibling, "size", None)
            if file_size:
                total += file_size
        return total / (1024 * 1024) if total > 0 else None
    except Exception:
        return None


def _round_mb(value):
    return None if value is None else round(value, 1)


def classify_download_error(error):
    text = ("%s: %s" % (type(error).__name__, error)).lower()
    if isinstance(error, ImportError) or "no module named" in text:
        return "runtime_incomplete"
    if isinstance(error, PermissionError) or "permission denied" in text or "access is denied" in text:
        return "permission"
    if (isinstance(error, OSError) and error.errno == errno.ENOSPC) or "no space left" in text or "disk full" in text:
        return "disk_full"
    if "ssl" in text or "certificate" in text or "tls" in text:
        return "tls"
    if any(word in text for word in ("401", "403", "unauthorized", "forbidden")):
        return "server_rejected"
    network_words = (
        "connection",
        "connecttimeout",
        "readtimeout",
        "timed out",
        "name resolution",
        "temporary failure",
        "network is unreachable",
        "proxyerror",
        "remote end closed",
    )
    if any(word in text for word in network_words):
        return "network"
    return "unknown"


def download_error_message(category):
    return DOWNLOAD_ERROR_MESSAGES.get(category, DOWNLOAD_ERROR_MESSAGES["unknown"])


def emit_download_error(category, error):
    """Prints the "error" line of a failed download. An incomplete runtime also names the missing module
    (`module`), on Linux says how `make deps` installs it, and writes the import error to standard error."""
    members = {"category": category, "message": download_error_message(category)}
    if category == "runtime_incomplete":
        module = engine_install.missing_module(error)
        if engine_install.on_linux():
            members["message"] = RUNTIME_INCOMPLETE_LEAD + engine_install.install_advice(module)
        if module:
            members["module"] = module
        engine_install.report_import_error(error)
    emit("error", **members)


def _folder_mb(folder):
    total = 0
    try:
        for root, _dirs, files in os.walk(folder):
            for name in files:
                total += os.path.getsize(os.path.join(root, name))
    except OSError:
        pass  # the sum so far
    return total / (1024 * 1024)


class ProgressMonitor:
    """Reports the size of the model folder every two seconds (the first report at once)."""

    def __init__(self, folder, total_mb):
        self.folder = folder
        self.total_mb = total_mb
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self._previous = (0.0, time.monotonic())

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopped.set()
        self.thread.join(PROGRESS_STOP_WAIT_SECONDS)

    def sample(self):
        previous_mb, previous_time = self._previous
        size_mb = _folder_mb(self.folder)
        now = time.monotonic()
        elapsed = now - previous_time
        speed = (size_mb - previous_mb) / elapsed if elapsed > 0 else 0.0
        self._previous = (size_mb, now)
        if self.total_mb:
            progress = min(99, int(size_mb * 100 / self.total_mb))
            shown = min(size_mb, self.total_mb)
        else:
            progress, shown = 0, size_mb
        if not self.stopped.is_set():
            emit(
                "downloading",
                progress=progress,
                downloaded_mb=round(shown, 1),
                total_mb=_round_mb(self.total_mb),
                speed_mbps=round(speed, 1),
            )

    def _run(self):
        while True:
            try:
                self.sample()
            except Exception:
                pass  # a failing sample prints nothing
            if self.stopped.wait(PROGRESS_INTERVAL_SECONDS):
                return


def download_model(size):
    """Downloads the model of `size`; True on success. Prints every step."""
    try:
        import ssl  # noqa: F401  (a runtime without its TLS module cannot download anything)
        from huggingface_hub import snapshot_download
    except Exception as error:
        category = classify_download_error(error)
        if category == "unknown":
            category = "runtime_incomplete"
        emit_download_error(category, error)
        return False

    repository = get_model_name(size)
    total_mb = fetch_real_total_mb(size)
    emit("downloading", progress=0, downloaded_mb=0, total_mb=_round_mb(total_mb), speed_mbps=0)

    monitor = None
    try:
        local_dir = get_model_local_dir(size)
        os.makedirs(local_dir, exist_ok=True)
        monitor = ProgressMonitor(local_dir, total_mb)
        monitor.start()
        folder = None
        last_error = None
        for attempt in range(1, MAX_ATTEMPTS + 1):
            try:
                folder = snapshot_download(repo_id=repository, cache_dir=get_hf_cache_dir(), local_dir=local_dir)
            except Exception as error:
                last_error = error
                category = classify_download_error(error)
                if attempt == MAX_ATTEMPTS or category in ("permission", "disk_full", "runtime_incomplete"):
                    raise
                emit(
                    "retrying",
                    attempt=attempt + 1,
                    max_attempts=MAX_ATTEMPTS,
                    category=category,
                    message=RETRY_INTERRUPTED_MESSAGE,
                )
                time.sleep(attempt * 2)
                continue
            if has_model_files(folder):
                break
            if attempt < MAX_ATTEMPTS:
                emit(
                    "retrying",
                    attempt=attempt + 1,
                    max_attempts=MAX_ATTEMPTS,
                    category="incomplete_model",
                    message=RETRY_INCOMPLETE_MESSAGE,
                )
                time.sleep(attempt * 2)
        if folder is None:
            raise last_error
        monitor.stop()
        monitor = None
        if not has_model_files(folder):
            emit("error", category="incomplete_model", message=download_error_message("incomplete_model"))
            return False
        emit("complete", path=str(folder))
        return True
    except Exception as error:
        if monitor is not None:
            monitor.stop()
        emit_download_error(classify_download_error(error), error)
        return False


def main(argv):
    if len(argv) < 3:
        print("Usage: python model_manager.py <check|size|download> <model_size>", flush=True)
        return 1
    action, size = argv[1], argv[2]
    if action == "check":
        check_model(size)
        return 0
    if action == "size":
        emit("size", total_mb=_round_mb(fetch_real_total_mb(size)))
        return 0
    if action == "download":
        if check_model(size):
            emit("complete", path="already downloaded")
            return 0
        return 0 if download_model(size) else 1
    print("Unknown action: %s" % action, flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
