"""The local model server: keeps one GGUF language model loaded and answers over HTTP on 127.0.0.1.

    llm_server.py [--port N] [--device auto|cpu|cuda]

GET /health, POST /token-count, /analyze, /cancel and /shutdown. The model loads on a background thread while
the server already answers; each loading step and every failure is one JSON status line on standard output.
The HTTP front (llm_server_front.py) takes the connections and hands the requests for the model, one at a time,
to this module, which loads the model and answers them. Nothing runs on import; the engine package (llama_cpp) is
imported only when the model loads.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time

import engine_install
import llm_server_front
import nvidia_smi
import worker_status

MAKER_WEB_ADDRESS = "https://reelvane.app"
DRIVER_WEB_ADDRESS = "https://www.nvidia.com/Download/index.aspx"

LOCAL_MIN_OUTPUT_TOKENS = 1024
CHAT_TEMPLATE_MARGIN_TOKENS = 256
PROMPT_RETRY_MARGIN_TOKENS = 512
CONTEXT_WINDOW_ERROR_PREFIX = "PROMPT_EXCEEDS_CONTEXT"
GENERATION_CANCELLED_ERROR = "Local AI request was cancelled"
OUTPUT_CEILING_TOKENS = 16384
DEFAULT_OUTPUT_RESERVE = 2048
MIN_RESERVE, MAX_RESERVE = 1024, 8192

FIRST_CONTEXT = 16384
LARGE_MODEL_CONTEXT = 12288
LARGE_MODEL_BYTES = 4 * 1024**3
SMALL_VRAM_MB = 10000
RETRY_CONTEXTS = (8192, 4096)
PROBE_TIMEOUT_SECONDS = 90
VRAM_QUERY_TIMEOUT_SECONDS = 5
INFO_QUERY_TIMEOUT_SECONDS = 2

# GPU library folders of a support root (Linux names; the dynamic loader reads LD_LIBRARY_PATH).
CUDA_LIBRARY_SUBDIRS = ("nvidia/cublas/lib", "nvidia/cudnn/lib", "nvidia/cuda_runtime/lib")
_LIBRARY_LOAD_FAILURE = re.compile(
    r"failed to load shared library|winerror 12[67]|procedure could not be found|could not find module|"
    r"dll load failed|cannot load library|cannot open shared object file",
    re.IGNORECASE,
)

MESSAGES = {
    "local_cpu_unsupported": "This computer's processor needs Reelvane's compatible local AI engine, which is "
    "missing from this install. Update Reelvane from %s, or use API mode in Settings." % MAKER_WEB_ADDRESS,
    "local_model_missing": "The selected local AI model is missing. Open Settings and download it again.",
    "local_model_corrupt": "The selected local AI model file is damaged or incomplete (%s). Delete it in Settings "
    "and download it again.",
    "local_gpu_engine_unavailable": "GPU mode is selected, but Reelvane's graphics-card engine could not start on "
    "this PC. This usually means the NVIDIA graphics driver is out of date. Update "
    "it from %s, or set Local processing device to Automatic in Settings to use "
    "the processor." % DRIVER_WEB_ADDRESS,
    "local_runtime_incomplete": "Reelvane's local AI runtime is incomplete. Quit Reelvane, install the latest "
    "version again, and retry. Technical detail: %s.",
}
# On Linux the runtime's engines come from `make deps`: the advice that names the missing module goes between.
LINUX_RUNTIME_INCOMPLETE = "Reelvane's local AI runtime is incomplete. %s Technical detail: %s."
GPU_NOT_USED_DETAIL = (
    "GPU mode was requested, but the loaded llama.cpp runtime is not using CUDA. Install GPU "
    "support or switch Local AI processing to Auto/CPU."
)
NO_GPU_DETECTED = "GPU mode was requested, but no NVIDIA GPU was detected by nvidia-smi."
VRAM_TOO_SMALL = "Could not load model even at n_ctx=4096 \u2014 VRAM too small for this model"
MEMORY_WORDS = ("out of memory", "cannot allocate memory", "failed to allocate", "vram too small")

# ---- Server state (one set per process) ------------------------------------------------------------------

_model = None
_model_path = None
_model_ready = False
_loading = False
_device_preference = "auto"
_gpu_layers = 0
_using_gpu = False
_load_error = None
_load_error_code = None
_gpu_engine_error = None
_load_stage = "starting"
_model_size_bytes = None
_model_n_ctx = 4096
_model_lock = threading.Lock()
_cancel_event = threading.Event()
# (phase, tokens, started_at, last_progress_at): replaced as a whole, so a reader sees one consistent record.
_generation = ("idle", 0, 0.0, 0.0)

_cpu_variant = "default"
_compat_needed = False
_compat_available = False
_cuda_root = None  # the GPU support folder while it is on the module search path
emit = worker_status.writer("llm_server").emit


def sanitize_detail(text, limit=240):
    """Paths replaced by "[local path]", white space collapsed, cut to `limit` characters."""
    text = str(text)
    text = re.sub(r"[A-Za-z]:\\[^\"'\r\n]*", "[local path]", text)
    text = re.sub(r"/(?:Users|home)/\S*", "[local path]", text)
    text = re.sub(r"(?<![\w/])/root(?:/\S*)?", "[local path]", text)
    home = os.path.expanduser("~")
    if home not in ("", "/") and home in text:
        text = text.replace(home, "[local path]")
    text = " ".join(text.split())
    return text[:limit]


# ---- Engine search paths ---------------------------------------------------------------------------------


def _python_dir():
    return os.path.dirname(os.path.abspath(sys.executable))


def runtime_site_packages():
    prefix = os.path.dirname(_python_dir())
    return os.path.join(prefix, "lib", "python%d.%d" % sys.version_info[:2], "site-packages")


def prepare_engine_paths(environ=None):
    """Chooses the engine build and the GPU support folder before anything imports the engine."""
    global _cpu_variant, _compat_needed, _compat_available, _cuda_root
    environ = os.environ if environ is None else environ
    _cpu_variant = (environ.get("REELVANE_LLAMA_CPU") or "default").strip() or "default"
    _compat_needed = _cpu_variant in ("avx", "sse")
    roots = []
    if _compat_needed:
        compat = os.path.join(_python_dir(), "llama-compat-" + _cpu_variant)
        _compat_available = os.path.isdir(os.path.join(compat, "llama_cpp"))
        if _compat_available and compat not in sys.path:
            sys.path.insert(0, compat)
    else:
        cuda = environ.get("REELVANE_CUDA_DIR", "")
        if cuda and os.path.isdir(cuda):
            _cuda_root = cuda
            roots.append(cuda)
            if cuda not in sys.path:
                sys.path.insert(0, cuda)
    roots.append(runtime_site_packages())
    library_path = [part for part in environ.get("LD_LIBRARY_PATH", "").split(os.pathsep) if part]
    for root in roots:
        for sub in CUDA_LIBRARY_SUBDIRS:
            folder = os.path.join(root, sub)
            if not os.path.isdir(folder):
                continue
            found = [folder] + sorted(
                os.path.join(folder, name) for name in os.listdir(folder) if os.path.isdir(os.path.join(folder, name))
            )
            for entry in found:
                if entry not in library_path:
                    library_path.insert(0, entry)
    if library_path:
        environ["LD_LIBRARY_PATH"] = os.pathsep.join(library_path)


# ---- Model file ------------------------------------------------------------------------------------------


def candidate_folders():
    """A configured models folder is the only one searched; without one, the default and the legacy folder."""
    configured = os.environ.get("REELVANE_MODELS_DIR", "")
    if configured:
        return [configured]
    import download_local_model as catalogue

    return [catalogue.canonical_models_dir(), catalogue.legacy_models_dir()]


def active_model_key():
    return os.environ.get("REELVANE_ACTIVE_MODEL_KEY", "").strip()


def find_model():
    key = active_model_key()
    folders = candidate_folders()
    if key:
        try:
            import download_local_model as catalogue

            filename = catalogue.MODELS[catalogue.resolve_model_key(key)]["filename"]
        except Exception:
            return None
        for folder in folders:
            path = os.path.join(folder, filename)
            if os.path.isfile(path):
                return path
        return None
    for folder in folders:
        try:
            names = [name for name in os.listdir(folder) if name.lower().endswith(".gguf")]
        except OSError:
            continue
        files = [os.path.join(folder, name) for name in names if os.path.isfile(os.path.join(folder, name))]
        if files:
            return max(files, key=os.path.getsize)
    return None


_GGUF_SIZES = {0: 1, 1: 1, 7: 1, 2: 2, 3: 2, 4: 4, 5: 4, 6: 4, 10: 8, 11: 8, 12: 8}
_MAX_KEYS = 64
_MAX_STRING = 1 << 20
_MAX_STRING_ITEMS = 2000000


def trained_context_length(path):
    """The model's trained context from its GGUF header, or None."""
    try:
        with open(path, "rb") as handle:

            def read(count):
                data = handle.read(count)
                if len(data) != count:
                    raise EOFError
                return data

            def number(size):
                return int.from_bytes(read(size), "little")

            def string():
                length = number(8)
                if length > _MAX_STRING:
                    raise ValueError("string too long")
                return read(length).decode("utf-8", "replace")

            if read(4) != b"GGUF" or number(4) < 2:
                return None
            number(8)
            keys = number(8)
            for _ in range(min(keys, _MAX_KEYS)):
                key = string()
                kind = number(4)
                if key.endswith(".context_length") and kind in (4, 5, 10, 11):
                    value = number(4 if kind in (4, 5) else 8)
                    return value if 512 <= value <= 4000000 else None
                if kind in _GGUF_SIZES:
                    read(_GGUF_SIZES[kind])
                elif kind == 8:
                    string()
                elif kind == 9:
                    item = number(4)
                    count = number(8)
                    if item in _GGUF_SIZES:
                        handle.seek(_GGUF_SIZES[item] * count, os.SEEK_CUR)
                    elif item == 8 and count <= _MAX_STRING_ITEMS:
                        for _ in range(count):
                            string()
                    else:
                        return None
                else:
                    return None
    except (OSError, EOFError, ValueError, OverflowError):
        return None
    return None


# ---- Graphics card ---------------------------------------------------------------------------------------


def query_total_vram_mb():
    """The first card's memory in MB; raises on any failure (the caller decides what that means)."""
    code, out = nvidia_smi.run(
        ["--query-gpu=memory.total", "--format=csv,noheader,nounits"], VRAM_QUERY_TIMEOUT_SECONDS
    )
    if code != 0:
        raise RuntimeError(NO_GPU_DETECTED)
    return float(nvidia_smi.first_line(out))


def query_vram_mb():
    return nvidia_smi.gpu_memory_mb(INFO_QUERY_TIMEOUT_SECONDS, number=float)


def query_gpu_name():
    return nvidia_smi.gpu_name(INFO_QUERY_TIMEOUT_SECONDS)


def detect_gpu_layers(preference):
    if preference not in ("auto", "cpu", "cuda"):
        preference = "auto"
    if preference == "cpu":
        return 0
    try:
        total = query_total_vram_mb()
    except Exception:
        if preference == "cuda":
            raise
        return 0
    if total >= 6000:
        return -1
    if total >= 4000:
        return 20
    if preference == "cuda":
        raise RuntimeError(NO_GPU_DETECTED)
    return 0


def probe_gpu_engine():
    """(ok, detail) of the engine probe in a throwaway process."""
    try:
        done = subprocess.run(
            [sys.executable, os.path.abspath(__file__), "--probe-engine"],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=PROBE_TIMEOUT_SECONDS,
        )
    except subprocess.TimeoutExpired:
        return True, "probe_timeout"
    except OSError as error:
        return True, "probe_unavailable: %s" % error
    out = done.stdout.decode("utf-8", "replace")
    err = done.stderr.decode("utf-8", "replace")
    verdict = {}
    for line in reversed(out.splitlines()):
        if line.strip().startswith("{"):
            try:
                verdict = json.loads(line.strip())
            except ValueError:
                verdict = {}
            break
    if done.returncode == 0 and isinstance(verdict, dict) and verdict.get("ok") is True:
        return True, ""
    detail = verdict.get("error") if isinstance(verdict, dict) else None
    return False, detail or err[-400:]


class LoadFailure(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def fall_back_from_broken_gpu_engine():
    global _gpu_engine_error, _cuda_root
    if _cuda_root is None or "llama_cpp" in sys.modules:
        return
    ok, detail = probe_gpu_engine()
    if ok or not _LIBRARY_LOAD_FAILURE.search(detail or ""):
        return
    _gpu_engine_error = sanitize_detail(detail)
    while _cuda_root in sys.path:
        sys.path.remove(_cuda_root)
    _cuda_root = None
    emit("gpu_engine_unavailable", detail=_gpu_engine_error, device_preference=_device_preference)
    if _device_preference == "cuda":
        raise LoadFailure("local_gpu_engine_unavailable", MESSAGES["local_gpu_engine_unavailable"])


def probe_engine():
    try:
        import llama_cpp

        gpu = bool(llama_cpp.llama_supports_gpu_offload())
    except BaseException as error:  # an engine that does not load may raise anything
        print(json.dumps({"ok": False, "error": "%s: %s" % (type(error).__name__, error)}), flush=True)
        return 3
    print(json.dumps({"ok": True, "gpu": gpu}), flush=True)
    return 0


# ---- Load ------------------------------------------------------------------------------------------------


def _fail_load(code, message, module=None):
    global _load_stage, _load_error, _load_error_code, _loading
    _load_stage = "failed"
    _load_error, _load_error_code = message, code
    _loading = False  # before the line: whoever reads it and then asks /health sees "error", not "loading"
    if module:
        emit("error", error_code=code, message=message, module=module)
    else:
        emit("error", error_code=code, message=message)


def _is_memory_text(text):
    lowered = text.lower()
    return "out of memory" in lowered or "cuda" in lowered or "alloc" in lowered


def context_attempts(n_ctx):
    return [n_ctx] + [size for size in RETRY_CONTEXTS if size <= n_ctx]


def choose_context(path, size_bytes):
    n_ctx = FIRST_CONTEXT
    if size_bytes > LARGE_MODEL_BYTES:
        try:
            total = query_total_vram_mb()
        except Exception:
            total = 0
        if 0 < total <= SMALL_VRAM_MB:
            n_ctx = LARGE_MODEL_CONTEXT
            emit(
                "context_reduced",
                n_ctx=n_ctx,
                reason="7B-class model (%.1f GB) on %d MB VRAM" % (size_bytes / 1024**3, total),
            )
    trained = trained_context_length(path)
    if trained is not None and trained < n_ctx:
        n_ctx = trained
        emit("context_reduced", n_ctx=n_ctx, reason="model trained context")
    return n_ctx


def create_model(Llama, path, n_ctx, n_gpu):
    """The model, trying the context sizes in order: (model, size, GPU layers used, last error)."""
    attempts = context_attempts(n_ctx)
    last_error = None
    for index, size in enumerate(attempts):
        try:
            model = Llama(model_path=path, n_ctx=size, n_threads=None, n_gpu_layers=n_gpu, verbose=False)
            return model, size, n_gpu, None
        except Exception as error:
            last_error = error
            if not _is_memory_text(str(error)):
                raise
            next_size = None if size <= 4096 else (8192 if index == 0 else 4096)
            emit("oom_retry", failed_n_ctx=size, next_n_ctx=next_size)
    if (
        _device_preference == "auto"
        and n_gpu != 0
        and last_error is not None
        and any(word in str(last_error).lower() for word in ("cuda", "out of memory", "alloc"))
    ):
        emit("gpu_load_fallback", failed_device="cuda", fallback_device="cpu", n_ctx=4096)
        return Llama(model_path=path, n_ctx=4096, n_threads=None, n_gpu_layers=0, verbose=False), 4096, 0, None
    return None, None, n_gpu, last_error


def load_model():
    global _model, _model_path, _model_ready, _loading, _gpu_layers, _using_gpu, _load_error, _load_error_code
    global _load_stage, _model_size_bytes, _model_n_ctx
    if _loading or _model_ready:
        return
    _loading = True
    _load_error = _load_error_code = None
    _load_stage = "checking_model"
    model = None
    try:
        if _compat_needed and not _compat_available:
            _fail_load("local_cpu_unsupported", MESSAGES["local_cpu_unsupported"])
            return
        path = find_model()
        if path is None:
            _fail_load("local_model_missing", MESSAGES["local_model_missing"])
            return
        try:
            import download_local_model as catalogue

            problem = catalogue.model_file_problem(path, catalogue.expected_model_bytes(path))
        except Exception:
            problem = None
        if problem in ("not_gguf", "size_mismatch"):
            _fail_load("local_model_corrupt", MESSAGES["local_model_corrupt"] % problem)
            return
        _model_path = path
        _model_size_bytes = os.path.getsize(path)
        emit(
            "loading_model",
            path=path,
            device_preference=_device_preference,
            cpu_variant=_cpu_variant,
            gpu_name=query_gpu_name(),
            cuda_flavor=os.environ.get("REELVANE_CUDA_FLAVOR"),
            cuda_version=os.environ.get("REELVANE_CUDA_VERSION"),
            vram_before_load_mb=query_vram_mb(),
        )
        try:
            _load_stage = "checking_gpu_engine"
            fall_back_from_broken_gpu_engine()
            _load_stage = "starting_engine"
            from llama_cpp import Llama

            n_gpu = 0 if _gpu_engine_error else detect_gpu_layers(_device_preference)
            n_ctx = choose_context(path, _model_size_bytes)
            _load_stage = "reading_model"
            model, size, n_gpu, last_error = create_model(Llama, path, n_ctx, n_gpu)
            if model is None:
                raise last_error if last_error is not None else RuntimeError(VRAM_TOO_SMALL)
            try:
                import llama_cpp

                using_gpu = bool(llama_cpp.llama_supports_gpu_offload()) and n_gpu != 0
            except Exception:
                using_gpu = False
            if _device_preference == "cuda" and not using_gpu:
                raise LoadFailure("local_gpu_unavailable", GPU_NOT_USED_DETAIL)
            _model, _model_n_ctx = model, size
            _gpu_layers, _using_gpu = n_gpu, using_gpu
            _load_stage = "ready"
            _model_ready = True
            emit(
                "model_ready",
                model_key=active_model_key(),
                gpu_layers=n_gpu,
                n_ctx=size,
                path=path,
                using_gpu=using_gpu,
                device_preference=_device_preference,
                gpu_name=query_gpu_name(),
                cuda_flavor=os.environ.get("REELVANE_CUDA_FLAVOR"),
                cuda_version=os.environ.get("REELVANE_CUDA_VERSION"),
                vram_after_load_mb=query_vram_mb(),
                gpu_engine_error=_gpu_engine_error,
            )
        except BaseException as error:
            _model_ready = False
            _using_gpu = False
            _gpu_layers = 0
            if model is not None:
                try:
                    model.close()
                except Exception:
                    pass
            code, message = classify_load_failure(error)
            if isinstance(error, ImportError):
                engine_install.report_import_error(error)
            _fail_load(code, message, engine_install.missing_module(error))
    finally:
        _loading = False


def classify_load_failure(error):
    """(code, message) of a failure while the engine starts or the model is read."""
    if isinstance(error, ImportError):
        if engine_install.on_linux():
            advice = engine_install.install_advice(engine_install.missing_module(error))
            return "local_runtime_incomplete", LINUX_RUNTIME_INCOMPLETE % (advice, type(error).__name__)
        return "local_runtime_incomplete", MESSAGES["local_runtime_incomplete"] % type(error).__name__
    if isinstance(error, LoadFailure):
        if error.code == "local_gpu_engine_unavailable":
            return error.code, str(error)
        return error.code, "Local AI could not load: %s" % sanitize_detail(str(error))
    text = str(error)
    lowered = text.lower()
    if isinstance(error, MemoryError) or any(word in lowered for word in MEMORY_WORDS):
        code = "local_memory_exhausted"
    else:
        code = "local_model_load_failed"
    return code, "Local AI could not load: %s" % sanitize_detail(text)


# ---- Requests --------------------------------------------------------------------------------------------


def prompt_capacity(n_ctx, reserve=DEFAULT_OUTPUT_RESERVE):
    n_ctx = max(0, int(n_ctx))
    try:
        reserve = int(reserve) if reserve is not None else 0
    except (TypeError, ValueError, OverflowError):
        reserve = 0
    if reserve == 0:
        reserve = MIN_RESERVE
    reserve = min(MAX_RESERVE, max(MIN_RESERVE, reserve))
    return {
        "n_ctx": n_ctx,
        "max_prompt_tokens": max(0, n_ctx - CHAT_TEMPLATE_MARGIN_TOKENS - PROMPT_RETRY_MARGIN_TOKENS - reserve),
        "output_reserve_tokens": reserve,
        "chat_template_margin_tokens": CHAT_TEMPLATE_MARGIN_TOKENS,
        "retry_margin_tokens": PROMPT_RETRY_MARGIN_TOKENS,
    }


def health_status():
    if _model_ready:
        return "ready"
    if _loading:
        return "loading"
    if _load_error is not None:
        return "error"
    return "no_model"


def health(queued=0):
    """The /health answer; `queued` is the number of requests that wait for the model or use it."""
    phase, tokens, started_at, last_progress_at = _generation
    generation = {"phase": phase, "tokens": tokens, "started_at": started_at, "last_progress_at": last_progress_at}
    generation["seconds_since_progress"] = (
        None if generation["phase"] == "idle" else round(time.time() - generation["last_progress_at"], 1)
    )
    return {
        "status": health_status(),
        "model": _model_path,
        "model_key": active_model_key(),
        "gpu_layers": _gpu_layers,
        "using_gpu": _using_gpu,
        "device_preference": _device_preference,
        "n_ctx": _model_n_ctx,
        "error": _load_error,
        "error_code": _load_error_code,
        "gpu_engine_error": _gpu_engine_error,
        "load_stage": _load_stage,
        "model_size_bytes": _model_size_bytes,
        "generation": generation,
        "queued": queued,
    }


def count_tokens(prompt):
    return len(_model.tokenize(prompt.encode("utf-8")))


def run_inference(prompt, force_json_object=False, response_schema=None):
    """The answer record; raises RuntimeError with the failure text."""
    global _generation
    if not _model_ready or _model is None:
        raise RuntimeError("Model not loaded")
    try:
        input_tokens = count_tokens(prompt)
    except Exception as error:
        raise RuntimeError("Local AI could not tokenize this request safely: %s" % str(error)[:200])
    available = _model_n_ctx - input_tokens - CHAT_TEMPLATE_MARGIN_TOKENS
    if available < LOCAL_MIN_OUTPUT_TOKENS:
        raise RuntimeError(
            "%s: prompt uses %d tokens, but the loaded model has a %d-token context window."
            % (CONTEXT_WINDOW_ERROR_PREFIX, input_tokens, _model_n_ctx)
        )
    max_tokens = min(OUTPUT_CEILING_TOKENS, available)
    emit(
        "max_tokens_computed",
        n_ctx=_model_n_ctx,
        input_tokens=input_tokens,
        available_output_budget=available,
        max_tokens_used=max_tokens,
    )
    schema = response_schema if isinstance(response_schema, dict) else None
    if force_json_object:
        temperature = 0.3
    elif schema is not None:
        temperature = 0.4
    else:
        temperature = 0.7
    options = {
        "messages": [{"role": "user", "content": prompt}],
        "temperature": temperature,
        "max_tokens": max_tokens,
        "stream": True,
    }
    if schema is not None:
        options["response_format"] = {"type": "json_object", "schema": schema}
    elif force_json_object:
        options["response_format"] = {"type": "json_object"}
    now = time.time()
    _generation = ("prompt", 0, now, now)
    cancelled = _cancel_event.is_set
    clock = time.time
    try:
        pieces = []
        append = pieces.append
        output_tokens = 0
        for chunk in _model.create_chat_completion(**options):
            if cancelled():
                raise RuntimeError(GENERATION_CANCELLED_ERROR)
            try:
                text = chunk["choices"][0]["delta"].get("content")
            except (KeyError, IndexError, TypeError, AttributeError):
                text = None
            if text:
                append(text)
                output_tokens += 1
                _generation = ("generating", output_tokens, now, clock())
        if cancelled():
            raise RuntimeError(GENERATION_CANCELLED_ERROR)
        return {
            "text": "".join(pieces),
            "input_tokens": input_tokens,
            "output_tokens": output_tokens,
            "total_tokens": input_tokens + output_tokens,
            "model_path": _model_path,
        }
    except Exception as error:
        raise RuntimeError(str(error)[:300])
    finally:
        _generation = ("idle",) + _generation[1:]


def generation_status(error_text):
    if error_text.startswith(CONTEXT_WINDOW_ERROR_PREFIX):
        return 413
    if error_text == GENERATION_CANCELLED_ERROR:
        return 409
    return 500


def unavailable():
    """The 503 answer while the model cannot take requests, or None once it is ready."""
    if _model_ready:
        return None
    return {"error": _load_error or "Model not loaded yet", "error_code": _load_error_code, "status": health_status()}


def cancel():
    """Asks the generation under way to stop; the phase it is in."""
    _cancel_event.set()
    return _generation[0]


def use_model(route, request, prompt):
    """(HTTP status, answer) of a /token-count or /analyze request, once the model is free for it."""
    if route == "/token-count":
        with _model_lock:
            tokens = count_tokens(prompt)
        answer = prompt_capacity(_model_n_ctx, request.get("output_reserve_tokens", DEFAULT_OUTPUT_RESERVE))
        answer["input_tokens"] = tokens
        answer["fits"] = tokens <= answer["max_prompt_tokens"]
        return 200, answer
    started = time.monotonic()
    try:
        with _model_lock:
            _cancel_event.clear()
            result = run_inference(
                prompt, bool(request.get("force_json_object", False)), request.get("response_schema")
            )
    except RuntimeError as error:
        text = str(error)
        return generation_status(text), {"error": text}
    result["elapsed_seconds"] = round(time.monotonic() - started, 2)
    return 200, result


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="llm_server.py")
    parser.add_argument("--port", type=int, default=llm_server_front.DEFAULT_PORT)
    parser.add_argument("--device", choices=("auto", "cpu", "cuda"), default="auto")
    parser.add_argument("--probe-engine", action="store_true", help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def main(argv=None):
    global _device_preference
    prepare_engine_paths()
    arguments = parse_arguments(sys.argv[1:] if argv is None else argv)
    if arguments.probe_engine:
        return probe_engine()
    _device_preference = arguments.device
    try:
        server = llm_server_front.listen(arguments.port, sys.modules[__name__])
    except OSError as error:
        sys.stderr.write("Could not listen on %s:%d: %s\n" % (llm_server_front.HOST, arguments.port, error))
        return 1
    threading.Thread(target=load_model, name="reelvane-model-load", daemon=True).start()
    emit("server_started", port=arguments.port)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        emit("shutdown")
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
