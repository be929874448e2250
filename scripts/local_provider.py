"""The clip-finding worker's side of the local model server (plain HTTP on the loopback address).

Waits until the server has loaded its model (with a deadline that grows with the model's size, and quick
failure when the server process is gone), measures prompts with the loaded model's tokenizer, sends the
analysis request (with a JSON grammar for small models), watches the running request every 15 seconds and
cancels it when it stops making progress, and turns every failure into a user text with a fixed code.
There is no fallback to loading a model inside the worker: an unreachable server is an error.
"""

import json
import math
import os
import re
import socket
import threading
import time
import urllib.error
import urllib.request

from analysis_errors import LocalPromptSizingError
from analysis_status import emit

DEFAULT_SERVER = "http://127.0.0.1:11435"
SITE_ADDRESS = "https://reelvane.app"
DRIVER_ADDRESS = "https://www.nvidia.com/Download/index.aspx"

LOADING_ALLOWANCE_SECONDS = 180.0
LOADING_BASE_SECONDS = 120.0
LOADING_SECONDS_PER_GIB = 75.0
LOADING_MAX_SECONDS = 900.0
SERVER_GONE_SECONDS = 10.0
PROGRESS_EVERY_SECONDS = 5.0
READY_PAUSE_SECONDS = 0.5
HEALTH_WAIT_TIMEOUT_SECONDS = 2.0
TOKEN_COUNT_TIMEOUT_SECONDS = 10.0
ANALYZE_CEILING_SECONDS = 14_400
WATCHDOG_PERIOD_SECONDS = 15.0
PROMPT_STALL_SECONDS = 2_700
GENERATION_STALL_SECONDS = 300
CANCEL_GRACE_SECONDS = 30.0
WATCHDOG_TIMEOUT_SECONDS = 5.0
MODEL_KEY_TIMEOUT_SECONDS = 5.0
OUTPUT_RESERVE_TOKENS = 2_048
HEALTH_ANSWER_LIMIT = 65_536
ANALYZE_ATTEMPTS = 3
ANALYZE_BACKOFF_SECONDS = (0.5, 1.0)

SMALL_MODELS = frozenset(("qwen-1.5b", "gemma-2b", "qwen-3b"))
LOAD_STAGES = frozenset(
    ("starting", "checking_model", "checking_gpu_engine", "starting_engine", "reading_model", "ready", "failed")
)
CONTENT_TYPES = ["story", "opinion", "tip", "controversial", "emotional", "funny"]

LOCAL_ERRORS = {
    "local_model_missing": "The selected local AI model is missing. Open Settings and download it again.",
    "local_cpu_unsupported": (
        "This computer's processor needs Reelvane's compatible local AI engine, which is missing from this install. "
        "Update Reelvane from " + SITE_ADDRESS + " or use API mode in Settings."
    ),
    "local_runtime_incomplete": (
        "Reelvane's local AI runtime is incomplete. Quit Reelvane and reinstall the latest " "version, then retry."
    ),
    "local_memory_exhausted": (
        "There was not enough memory to load the local AI model. Close other memory-heavy apps "
        "or choose a smaller model in Settings, then retry."
    ),
    "local_gpu_unavailable": (
        "The requested GPU could not load the local AI model. Select Auto or CPU in Settings, "
        "then retry. CPU processing can be slower."
    ),
    "local_gpu_engine_unavailable": (
        "GPU mode is selected, but Reelvane's graphics-card engine could not start on this PC, usually because the "
        "NVIDIA driver is out of date. Update the driver from " + DRIVER_ADDRESS + " or set Local processing device "
        "to Automatic in Settings."
    ),
    "local_model_corrupt": (
        "The selected local AI model file is damaged or incomplete. Open Settings, delete that "
        "model, download it again, then retry."
    ),
    "local_model_load_failed": (
        "The selected local AI model could not load. Restart Reelvane and retry. If it fails "
        "again, open Help & Support and send the sanitized diagnostics."
    ),
    "local_model_start_timeout": (
        "The local AI model took too long to load. Close other memory-heavy apps and retry, "
        "or choose a smaller model in Settings. If it keeps happening, open Help & Support "
        "and send the sanitized diagnostics."
    ),
    "local_server_stopped": (
        "The local AI stopped before it could finish. Try again. If it keeps happening, restart "
        "Reelvane, and if that does not help, open Help & Support and send the sanitized "
        "diagnostics."
    ),
    "local_server_exited": (
        "The local AI engine closed while loading the model, so Reelvane couldn't find clips. "
        "Restart Reelvane and try again. If it happens again, choose a smaller model in Settings > "
        "AI provider, or use an API key there instead."
    ),
    "local_server_busy": "The local AI is busy with other requests. Wait for them to finish, then try again.",
    "local_tokenizer_failed": (
        "Reelvane could not safely measure the transcript with the local AI model. Restart "
        "Reelvane and retry. If it keeps happening, open Help & Support and send the sanitized "
        "diagnostics."
    ),
}

STRUCTURED_OVERRIDE = (
    'OUTPUT FORMAT OVERRIDE: return a JSON object shaped {"clips": [ ... ]} where "clips" is the '
    "array of clip objects described above. Use real start and end times in seconds from the "
    "transcript, and make every segment at least 5 seconds long (end minus start)."
)
PROMPT_STALL_TEXT = (
    "Local AI stopped making progress ({}): this computer needed more than {} minutes to read one part "
    "of the transcript, so Reelvane stopped it. Local AI is too slow for this video on this computer. "
    "Go back and process a shorter section, or add an API key in Settings > AI provider and try again."
)
OTHER_STALL_TEXT = (
    "Local AI stopped making progress ({}), so Reelvane cancelled it. Close other heavy apps or choose a "
    "smaller AI model in Settings, then try again. If it repeats, open Help & Support and email the "
    "sanitized diagnostics."
)
HTTP_FAILURE_TEXT = (
    "Local AI inference failed (HTTP {}): {}. Restart Reelvane and try again. If it repeats, open Help "
    "& Support and email the sanitized diagnostics."
)
AFTER_ATTEMPTS_TEXT = (
    "Local AI inference failed after 3 attempts: {}. Restart Reelvane and try again. If it repeats, "
    "open Help & Support and email the sanitized diagnostics."
)
UNREACHABLE_TEXT = (
    "Local AI server is unreachable. The persistent llama-cpp server isn't responding after 3 retries "
    "(last error: {}). This usually means the local AI server crashed or ran out of memory. Try: (1) "
    "restart Reelvane to reload the model, (2) close other heavy apps, or (3) switch to API mode in "
    "Settings for cloud-based clip finding."
)
UNREADABLE_ERROR = "The local AI process returned an unreadable error response."
STALL_CODE = "local_inference_stalled"

# Replaced by tests so that waits do not really sleep.
sleep = time.sleep
clock = time.monotonic

_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class _RunState:
    """What one worker run remembers about the server."""

    def __init__(self):
        self.server_seen = False
        self.unreachable_since = None
        self.model_key = None


_run = _RunState()


def reset_run_state():
    global _run
    _run = _RunState()


def server_address():
    return (os.environ.get("REELVANE_LOCAL_API_BASE", "").strip() or DEFAULT_SERVER).rstrip("/")


def _request(method, path, body=None, timeout=10.0, json_body=True):
    """(status, answer bytes) of one request; HTTP refusals raise HTTPError, transport failures OSError."""
    data = None
    headers = {}
    if body is not None:
        data = json.dumps(body).encode("utf-8") if json_body else body
        if json_body:
            headers["Content-Type"] = "application/json"
    request = urllib.request.Request(server_address() + path, data=data, headers=headers, method=method)
    with _opener.open(request, timeout=max(0.05, timeout)) as response:
        return response.status, response.read(HEALTH_ANSWER_LIMIT + 1 if path == "/health" else -1)


def _json_object(raw):
    try:
        value = json.loads(raw.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return None
    return value if isinstance(value, dict) else None


def _error_body(error):
    """The body of an HTTP error answer, or None when it cannot be read."""
    try:
        return error.read()
    except Exception:
        return None


def _busy(error, raw):
    """Whether an HTTP error answer says that the server's queue for the model is full (a prompt "busy" answer,
    not a failure of the server: it goes on with the requests it has)."""
    if error.code != 503 or raw is None:
        return False
    answer = _json_object(raw)
    return answer is not None and answer.get("status") == "busy"


def _read_health(timeout):
    _, raw = _request("GET", "/health", timeout=timeout)
    if len(raw) > HEALTH_ANSWER_LIMIT:
        return None
    return _json_object(raw)


_WINDOWS_PATH = re.compile(r"[A-Za-z]:\\[^\"'\r\n]*")
_HOME_PATH = re.compile(r"/(?:Users|home)/\S*|/root(?:/\S*)?(?=\s|$)")


def sanitize_detail(detail, limit):
    """The detail with local paths masked, white space collapsed, cut to `limit` characters."""
    text = _WINDOWS_PATH.sub("[local path]", str(detail))
    text = _HOME_PATH.sub("[local path]", text)
    home = os.path.expanduser("~")
    if home not in ("", "/", "~"):
        text = text.replace(home, "[local path]")
    return " ".join(text.split())[:limit]


def _local_ai_error(code, detail=""):
    text = "{} (Code: {})".format(LOCAL_ERRORS[code], code)
    if detail is not None and str(detail).strip():
        text += " Technical detail: " + sanitize_detail(detail, 240)
    return LocalPromptSizingError(text, code)


def _process_exists(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        return True
    return True


def _server_pid():
    try:
        pid = int(os.environ.get("REELVANE_LLM_SERVER_PID", "").strip())
    except ValueError:
        return None
    return pid if pid > 0 else None


class _Wait:
    """One readiness wait: its clock, its deadline and its progress lines."""

    def __init__(self):
        self.started = clock()
        self.deadline = self.started + LOADING_ALLOWANCE_SECONDS
        self.next_progress = self.started
        self.stage = None

    def detail(self):
        return "stage={}; waited={}s".format(self.stage or "unknown", int(clock() - self.started))

    def fail(self, code):
        return _local_ai_error(code, self.detail())

    def time_left(self):
        return self.deadline - clock()

    def check_deadline(self):
        if clock() >= self.deadline:
            raise self.fail("local_model_start_timeout")

    def pause(self):
        self.check_deadline()
        now = clock()
        if now >= self.next_progress:
            emit(
                "waiting_for_local_tokenizer",
                message="Waiting for the selected local AI model to finish loading...",
                elapsed_seconds=round(now - self.started, 1),
                load_stage=self.stage,
            )
            self.next_progress = now + PROGRESS_EVERY_SECONDS
        sleep(max(0.0, min(READY_PAUSE_SECONDS, self.deadline - now)))


def _server_unreachable(wait):
    pid = _server_pid()
    if pid is not None and not _process_exists(pid):
        raise wait.fail("local_server_exited")
    if not _run.server_seen or pid is not None:
        return
    now = clock()
    if _run.unreachable_since is None:
        _run.unreachable_since = now
    elif now - _run.unreachable_since >= SERVER_GONE_SECONDS:
        raise wait.fail("local_server_stopped")


def _wait_for_local_ready(wait):
    """Returns the /health answer once the model is ready; raises a coded error otherwise."""
    while True:
        try:
            health = _read_health(min(HEALTH_WAIT_TIMEOUT_SECONDS, max(0.05, wait.time_left())))
        except urllib.error.HTTPError as error:
            if error.code >= 500:
                wait.pause()
                continue
            raise wait.fail("local_tokenizer_failed") from None
        except OSError:
            _server_unreachable(wait)
            wait.pause()
            continue
        if health is None:
            raise wait.fail("local_tokenizer_failed")
        _run.server_seen = True
        _run.unreachable_since = None
        if health.get("load_stage") in LOAD_STAGES:
            wait.stage = health["load_stage"]
        size = health.get("model_size_bytes")
        if isinstance(size, (int, float)) and not isinstance(size, bool) and math.isfinite(size) and size > 0:
            allowance = min(
                LOADING_MAX_SECONDS,
                max(LOADING_ALLOWANCE_SECONDS, LOADING_BASE_SECONDS + LOADING_SECONDS_PER_GIB * size / 2**30),
            )
            wait.deadline = max(wait.deadline, wait.started + allowance)
        wait.check_deadline()
        status = health.get("status")
        if status == "ready":
            return health
        if status == "error":
            code = health.get("error_code")
            code = code if code in LOCAL_ERRORS else "local_model_load_failed"
            raise _local_ai_error(code, health.get("error") or "")
        if status == "no_model":
            raise wait.fail("local_model_missing")
        if status != "loading":
            raise wait.fail("local_tokenizer_failed")
        wait.pause()


def _whole_number(value):
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def _query_local_prompt_metrics(prompt, output_reserve=OUTPUT_RESERVE_TOKENS):
    """The /token-count answer for `prompt`, checked; raises a coded error when it cannot be trusted."""
    wait = _Wait()
    while True:
        _wait_for_local_ready(wait)
        try:
            _, raw = _request(
                "POST",
                "/token-count",
                {"prompt": prompt, "output_reserve_tokens": output_reserve},
                timeout=min(TOKEN_COUNT_TIMEOUT_SECONDS, max(0.05, wait.time_left())),
            )
        except urllib.error.HTTPError as error:
            if _busy(error, _error_body(error)):
                raise _local_ai_error("local_server_busy") from None
            if error.code == 503:
                wait.pause()
                continue
            raise wait.fail("local_tokenizer_failed") from None
        except OSError:
            wait.pause()
            continue
        answer = _json_object(raw)
        if answer is None:
            raise wait.fail("local_tokenizer_failed")
        tokens, capacity, n_ctx, fits = (
            answer.get("input_tokens"),
            answer.get("max_prompt_tokens"),
            answer.get("n_ctx"),
            answer.get("fits"),
        )
        if (
            not all(_whole_number(value) for value in (tokens, capacity, n_ctx))
            or not 0 < capacity < n_ctx
            or not isinstance(fits, bool)
            or fits != (tokens <= capacity)
        ):
            raise wait.fail("local_tokenizer_failed")
        return answer


def local_health(timeout=3.0):
    """The /health answer, or None when the server does not answer with a JSON object."""
    try:
        return _read_health(timeout)
    except (OSError, ValueError):
        return None


def local_model_key():
    """The active model key (asked once per run): the server's, else REELVANE_ACTIVE_MODEL_KEY; may be ""."""
    if _run.model_key is None:
        health = local_health(MODEL_KEY_TIMEOUT_SECONDS)
        key = health.get("model_key") if isinstance(health, dict) else None
        if not isinstance(key, str) or not key.strip():
            key = os.environ.get("REELVANE_ACTIVE_MODEL_KEY", "")
        _run.model_key = key.strip().lower()
    return _run.model_key


def uses_structured_first_pass(provider):
    return provider == "local" and local_model_key() in SMALL_MODELS


def local_clip_schema(count):
    count = min(20, max(1, int(count)))
    segment = {
        "type": "object",
        "properties": {
            "start": {"type": "number"},
            "end": {"type": "number"},
            "reason": {"type": "string", "maxLength": 120},
        },
        "required": ["start", "end", "reason"],
        "additionalProperties": False,
    }
    clip = {
        "type": "object",
        "properties": {
            "title": {"type": "string", "minLength": 3, "maxLength": 80},
            "hook": {"type": "string", "maxLength": 160},
            "post_caption": {"type": "string", "maxLength": 320},
            "content_type": {"type": "string", "enum": CONTENT_TYPES},
            "segments": {"type": "array", "minItems": 1, "maxItems": 4, "items": segment},
        },
        "required": ["title", "hook", "post_caption", "content_type", "segments"],
        "additionalProperties": False,
    }
    return {
        "type": "object",
        "properties": {
            "clips": {"type": "array", "minItems": max(1, (count + 1) // 2), "maxItems": count, "items": clip}
        },
        "required": ["clips"],
        "additionalProperties": False,
    }


def structured_output_prompt(prompt):
    return prompt + "\n\n" + STRUCTURED_OVERRIDE


_QUANT_SUFFIX = re.compile(r"[-_]?[Qq]\d+\w*$")
_SIZE = re.compile(r"(\d+)([bm])")


def _friendly_model_name(model_path):
    if not model_path:
        return "Local AI"
    stem = os.path.splitext(re.split(r"[\\/]", str(model_path))[-1])[0]
    stem = _QUANT_SUFFIX.sub("", stem)
    lower = stem.lower()
    size = _SIZE.search(lower)
    size_text = size.group(0).upper() if size else ""
    for family, name in (("gemma", "Gemma"), ("qwen", "Qwen")):
        if lower.startswith(family):
            match = re.match(family + r"[-_]?(\d+(?:\.\d+)?)[-_]?(\d+(?:\.\d+)?[bm])", lower)
            return "{} {} {}".format(name, match.group(1), match.group(2).upper()) if match else name
    if "deepseek" in lower:
        return "DeepSeek R1 Distill {}".format(size_text).strip()
    if lower.startswith(("mistral", "mixtral")):
        return "Mistral {}".format(size_text).strip()
    if lower.startswith(("llama", "meta-llama")):
        return "Llama {}".format(size_text).strip()
    if lower.startswith("phi"):
        return "Phi"
    return re.sub(r"[-_]", " ", stem).title()


def stall_text(reason):
    if reason == "prompt_stalled":
        return PROMPT_STALL_TEXT.format(reason, PROMPT_STALL_SECONDS // 60)
    return OTHER_STALL_TEXT.format(reason)


def _post_cancel(timeout=WATCHDOG_TIMEOUT_SECONDS):
    try:
        _request("POST", "/cancel", b"{}", timeout=timeout, json_body=False)
    except Exception:  # a cancel that fails changes nothing
        pass


def _stall_reason(generation):
    if not isinstance(generation, dict):
        return None
    phase, idle = generation.get("phase"), generation.get("seconds_since_progress")
    if phase in (None, "idle") or isinstance(idle, bool) or not isinstance(idle, (int, float)):
        return None
    if phase == "prompt" and idle > PROMPT_STALL_SECONDS:
        return "prompt_stalled"
    if phase == "generating" and idle > GENERATION_STALL_SECONDS:
        return "generation_stalled"
    return None


class _Watchdog(threading.Thread):
    """Beside one /analyze request: heartbeats every period, and a cancel when the generation stalls."""

    def __init__(self, started):
        super().__init__(daemon=True, name="local-ai-watchdog")
        self.started = started
        self.stop_event = threading.Event()
        self.request_ended = threading.Event()
        self.stall = None

    def run(self):
        while not self.stop_event.wait(WATCHDOG_PERIOD_SECONDS):
            elapsed = int(clock() - self.started)
            health = local_health(WATCHDOG_TIMEOUT_SECONDS)
            generation = health.get("generation") if isinstance(health, dict) else None
            generation = generation if isinstance(generation, dict) else None
            emit(
                "analysis_heartbeat",
                elapsed_seconds=elapsed,
                generation_phase=generation.get("phase") if generation else None,
                generated_tokens=generation.get("tokens") if generation else None,
                message="AI still thinking... ({}s elapsed)".format(elapsed),
            )
            reason = _stall_reason(generation)
            if reason is None:
                continue
            self.stall = reason
            emit("llm_inference_stalled", reason=reason, elapsed_seconds=elapsed)
            _post_cancel()
            if not self.request_ended.wait(CANCEL_GRACE_SECONDS):
                # The engine cannot act on a cancel while it still reads the prompt: end the whole worker.
                emit("error", message=stall_text(reason), error_code=STALL_CODE)
                os._exit(1)
            return

    def finish(self):
        self.request_ended.set()
        self.stop_event.set()


def _error_detail(raw):
    if raw is None:
        return UNREADABLE_ERROR
    answer = _json_object(raw)
    if answer is not None and "error" in answer:
        detail = answer["error"] if isinstance(answer["error"], str) else json.dumps(answer["error"])
    else:
        detail = raw.decode("utf-8", "replace")
    return sanitize_detail(detail, 300)


def _is_timeout(error):
    if isinstance(error, (socket.timeout, TimeoutError)):
        return True
    if isinstance(getattr(error, "reason", None), (socket.timeout, TimeoutError)):
        return True
    return "timed out" in str(error)


def _call_local(prompt, force_json_object=False, structured_clips=None):
    """The local model's answer text; every failure is raised with its user text."""
    _wait_for_local_ready(_Wait())
    body = {
        "prompt": structured_output_prompt(prompt) if structured_clips else prompt,
        "force_json_object": bool(force_json_object),
    }
    if structured_clips:
        body["response_schema"] = local_clip_schema(structured_clips)
    answered_with_error = False
    last_detail = ""
    for attempt in range(ANALYZE_ATTEMPTS):
        started = clock()
        watchdog = _Watchdog(started)
        watchdog.start()
        try:
            _, raw = _request("POST", "/analyze", body, timeout=ANALYZE_CEILING_SECONDS)
        except urllib.error.HTTPError as error:
            watchdog.finish()
            if watchdog.stall:
                raise LocalPromptSizingError(stall_text(watchdog.stall), STALL_CODE) from None
            raw_error = _error_body(error)
            if _busy(error, raw_error):
                raise _local_ai_error("local_server_busy") from None
            detail = _error_detail(raw_error)
            answered_with_error = True
            last_detail = detail
            emit("llm_server_http_error", http_status=error.code, attempt=attempt + 1, error=detail)
            if error.code >= 500 and attempt + 1 < ANALYZE_ATTEMPTS:
                sleep(ANALYZE_BACKOFF_SECONDS[attempt])
                continue
            raise RuntimeError(HTTP_FAILURE_TEXT.format(error.code, detail)) from None
        except OSError as error:
            watchdog.finish()
            if watchdog.stall:
                raise LocalPromptSizingError(stall_text(watchdog.stall), STALL_CODE) from None
            if _is_timeout(error):
                _post_cancel()
                emit(
                    "llm_inference_timeout",
                    timeout_seconds=ANALYZE_CEILING_SECONDS,
                    attempt=attempt + 1,
                    message="Local AI exceeded the absolute request ceiling; not retrying.",
                )
                raise LocalPromptSizingError(stall_text("absolute_ceiling"), STALL_CODE) from None
            last_detail = str(error)[:200]
            if attempt + 1 < ANALYZE_ATTEMPTS:
                backoff = ANALYZE_BACKOFF_SECONDS[attempt]
                emit(
                    "llm_server_retry",
                    attempt=attempt + 1,
                    max_attempts=ANALYZE_ATTEMPTS,
                    backoff_seconds=backoff,
                    error=last_detail,
                )
                sleep(backoff)
            continue
        watchdog.finish()
        answer = _json_object(raw)
        if answer is None or not isinstance(answer.get("text"), str):
            raise RuntimeError(HTTP_FAILURE_TEXT.format(200, "the answer was not readable"))
        emit("analysis_finished", elapsed_seconds=round(clock() - started, 1))
        model_path = answer.get("model_path")
        emit(
            "token_usage",
            input_tokens=answer.get("input_tokens") or 0,
            output_tokens=answer.get("output_tokens") or 0,
            total_tokens=answer.get("total_tokens") or 0,
            model="local",
            model_display=_friendly_model_name(model_path),
            model_path=model_path,
            elapsed=answer.get("elapsed_seconds") or 0,
        )
        return answer["text"]
    if answered_with_error:
        raise RuntimeError(AFTER_ATTEMPTS_TEXT.format(last_detail))
    raise RuntimeError(UNREACHABLE_TEXT.format(last_detail))
