"""Calls to the cloud language-model providers (and, through the same entry point, the local model server).

`call_api` picks the model, calls the provider once or several times, prints token usage and failures as
status lines, waits out short rate limits, and turns the providers' refusals into texts that say what to do.
Every API base address can be replaced through the environment (REELVANE_<PROVIDER>_API_BASE); the key travels
only in request headers: for Groq, which is called through curl, through an inherited pipe, never on curl's
command line. Redirects are never followed, so a key never reaches another host.
"""

import json
import math
import os
import re
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

from analysis_errors import LocalPromptSizingError, ProviderHttpError, ProviderUserError, RateLimitWaitTooLong
from analysis_status import emit

REQUEST_TIMEOUT_SECONDS = 120
TEMPERATURE = 0.3
MAX_TOKENS = 8192
GROQ_MAX_COMPLETION_TOKENS = 1800
GROQ_REASONING_MAX_COMPLETION_TOKENS = 3000
MAX_RATE_LIMIT_WAIT_SECONDS = 65
MESSAGE_LIMIT = 400
SITE_ADDRESS = "https://reelvane.app"

DEFAULT_MODELS = {
    "openai": "gpt-4o-mini",
    "claude": "claude-sonnet-4-6",
    "gemini": "gemini-3.1-flash-lite",
    "groq": "openai/gpt-oss-20b",
    "openrouter": "google/gemini-3.1-flash-lite",
}
GROQ_REPLACED_MODELS = frozenset(
    (
        "llama-3.1-8b-instant",
        "llama-3.3-70b-versatile",
        "qwen/qwen3-32b",
        "qwen/qwen3.6-27b",
        "meta-llama/llama-4-scout-17b-16e-instruct",
        "meta-llama/llama-4-maverick-17b-128e-instruct",
        "moonshotai/kimi-k2-instruct-0905",
        "groq/compound",
        "groq/compound-mini",
    )
)
DISPLAY_NAMES = {
    "openai": "OpenAI",
    "claude": "Anthropic",
    "gemini": "Google Gemini",
    "groq": "Groq",
    "openrouter": "OpenRouter",
}
DEFAULT_BASES = {
    "gemini": "https://generativelanguage.googleapis.com",
    "openai": "https://api.openai.com",
    "claude": "https://api.anthropic.com",
    "groq": "https://api.groq.com",
    "openrouter": "https://openrouter.ai",
}
GEMINI_KEY_REASONS = frozenset(("API_KEY_INVALID", "API_KEY_SERVICE_BLOCKED", "API_KEY_HTTP_REFERRER_BLOCKED"))
CONTENT_TYPES = ["story", "opinion", "tip", "controversial", "emotional", "funny"]
GEMINI_RESPONSE_SCHEMA = {
    "type": "ARRAY",
    "items": {
        "type": "OBJECT",
        "properties": {
            "title": {"type": "STRING"},
            "hook": {"type": "STRING"},
            "post_caption": {"type": "STRING"},
            "content_type": {"type": "STRING", "enum": CONTENT_TYPES},
            "segments": {
                "type": "ARRAY",
                "items": {
                    "type": "OBJECT",
                    "properties": {
                        "start": {"type": "NUMBER"},
                        "end": {"type": "NUMBER"},
                        "reason": {"type": "STRING"},
                    },
                    "required": ["start", "end", "reason"],
                },
            },
        },
        "required": ["title", "hook", "post_caption", "content_type", "segments"],
    },
}

QUOTA_TEXT = (
    "Your {0} account has run out of API credit or quota, so it refused the request. Add credit in your {0} "
    "billing settings (or wait for your plan's quota to reset), or switch to Local AI in Settings, then try "
    "again."
)
REJECTED_KEY_TEXT = (
    "The AI provider rejected this API key. Check that the key is valid, active, and belongs to the "
    "selected provider."
)
REGION_TEXT = (
    "Gemini isn't offered in your country, so Google refused the request. Choose another AI provider or "
    "switch to Local AI in Settings, then try again."
)
REJECTED_REQUEST_TEXT = (
    "The AI provider rejected this request. Check the selected provider and model in Settings, " "then try again."
)
RATE_LIMIT_TEXT = (
    "The AI provider rate limit was reached. Wait a moment or check the provider account's quota, then " "try again."
)
TOO_LARGE_TEXT = (
    "The selected AI provider says this transcript is too large for the current model or quota. Choose a "
    "model with a larger limit or try a shorter video."
)
WAIT_TOO_LONG_TEXT = (
    "The AI provider rate limit was reached and it asks to wait about {} minutes. Try again after "
    "that, or choose another model or provider in Settings > AI provider."
)
UNUSABLE_ANSWER_TEXT = (
    "The AI model returned an answer Reelvane couldn't use. Try again, or choose another model in "
    "Settings > AI provider."
)

# Replaced by tests so that retries do not really wait.
sleep = time.sleep


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, request, fp, code, msg, headers, new_url):
        return None  # the 3xx answer becomes an HTTPError


_opener = urllib.request.build_opener(_NoRedirect)


def api_base(provider):
    override = os.environ.get("REELVANE_{}_API_BASE".format(provider.upper()), "").strip()
    return (override or DEFAULT_BASES[provider]).rstrip("/")


def _post_json(url, headers, body, timeout=REQUEST_TIMEOUT_SECONDS):
    """POSTs a JSON body; returns the parsed answer. An HTTP refusal raises HTTPError with `body_text` set."""
    all_headers = {"Content-Type": "application/json"}
    all_headers.update(headers)
    request = urllib.request.Request(url, data=json.dumps(body).encode("utf-8"), headers=all_headers, method="POST")
    try:
        with _opener.open(request, timeout=timeout) as response:
            raw = response.read()
    except urllib.error.HTTPError as error:
        try:
            error.body_text = error.read().decode("utf-8", "replace")
        except Exception:  # a body that cannot be read is an empty body
            error.body_text = ""
        raise
    try:
        return json.loads(raw.decode("utf-8", "replace"))
    except ValueError:
        return None


def _emit_token_usage(input_tokens, output_tokens, total_tokens, model):
    emit("token_usage", input_tokens=input_tokens, output_tokens=output_tokens, total_tokens=total_tokens, model=model)


def _emit_chat_usage(answer):
    usage = answer.get("usage") if isinstance(answer, dict) else None
    if isinstance(usage, dict) and usage:
        _emit_token_usage(
            usage.get("prompt_tokens") or 0,
            usage.get("completion_tokens") or 0,
            usage.get("total_tokens") or 0,
            answer.get("model") or "unknown",
        )


def _raw(value):
    return json.dumps(value, ensure_ascii=False)[:MESSAGE_LIMIT]


def _error_message(value):
    if isinstance(value, dict) and isinstance(value.get("message"), str):
        return value["message"]
    return value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)


def _extract_chat_content(answer, label):
    if not isinstance(answer, dict):
        raise RuntimeError("{} returned non-JSON response".format(label))
    if "error" in answer:
        raise RuntimeError("{} error: {}".format(label, _error_message(answer["error"])))
    choices = answer.get("choices")
    if not isinstance(choices, list) or not choices:
        raise RuntimeError("{} response has no choices. Raw: {}".format(label, _raw(answer)))
    choice = choices[0]
    if not isinstance(choice, dict):
        raise RuntimeError("{} response choice is not an object".format(label))
    message = choice.get("message")
    if not isinstance(message, dict):
        raise RuntimeError("{} choice has no message object".format(label))
    content = message.get("content")
    if content is None or (isinstance(content, str) and not content.strip()):
        raise RuntimeError(
            "{} returned empty content (finish_reason={}). This usually means rate limit, content filter, or quota "
            "exhaustion - check your provider dashboard. Raw: {}".format(
                label, choice.get("finish_reason"), _raw(answer)
            )
        )
    if not isinstance(content, str):
        raise RuntimeError("{} content is not a string ({})".format(label, type(content).__name__))
    return content


def _call_gemini(api_key, prompt, model):
    url = "{}/v1beta/models/{}:generateContent".format(api_base("gemini"), urllib.parse.quote(model, safe=""))
    config = {
        "temperature": TEMPERATURE,
        "maxOutputTokens": MAX_TOKENS,
        "responseMimeType": "application/json",
        "responseSchema": GEMINI_RESPONSE_SCHEMA,
    }
    if model.startswith("gemini-3"):
        config["thinkingConfig"] = {"thinkingLevel": "minimal"}
    body = {"contents": [{"role": "user", "parts": [{"text": prompt}]}], "generationConfig": config}
    try:
        answer = _post_json(url, {"x-goog-api-key": api_key}, body)
    except urllib.error.HTTPError as error:
        try:
            details = json.loads(error.body_text)
        except ValueError:
            details = None
        problem = details.get("error") if isinstance(details, dict) else None
        problem = problem if isinstance(problem, dict) else {}
        message = problem.get("message") if isinstance(problem.get("message"), str) else "request rejected"
        reason = None
        for detail in problem.get("details") if isinstance(problem.get("details"), list) else []:
            if isinstance(detail, dict) and isinstance(detail.get("reason"), str):
                reason = detail["reason"]
                break
        if reason is None and isinstance(problem.get("status"), str):
            reason = problem["status"]
        raise ProviderHttpError(
            "Gemini",
            error.code,
            message[:MESSAGE_LIMIT],
            reason,
            retry_after=error.headers.get("Retry-After") if error.headers else None,
        ) from None
    answer = answer if isinstance(answer, dict) else {}
    candidates = answer.get("candidates")
    candidate = candidates[0] if isinstance(candidates, list) and candidates and isinstance(candidates[0], dict) else {}
    content = candidate.get("content") if isinstance(candidate.get("content"), dict) else {}
    parts = content.get("parts") if isinstance(content.get("parts"), list) else []
    text = "".join(part["text"] for part in parts if isinstance(part, dict) and isinstance(part.get("text"), str))
    text = text.strip()
    usage = answer.get("usageMetadata")
    if isinstance(usage, dict):
        prompt_tokens = usage.get("promptTokenCount") or 0
        output_tokens = usage.get("candidatesTokenCount") or 0
        total = usage.get("totalTokenCount")
        _emit_token_usage(
            prompt_tokens, output_tokens, total if total is not None else prompt_tokens + output_tokens, model
        )
    finish_reason = candidate.get("finishReason")
    if finish_reason is not None and finish_reason != "STOP":
        emit("provider_finish_reason", provider="gemini", finish_reason=finish_reason, response_chars=len(text))
    if not text:
        raise RuntimeError(
            "Gemini returned empty content (finish_reason={!r}). This usually means a safety filter, quota "
            "exhaustion, or rate limit. Check your Google AI Studio dashboard.".format(finish_reason)
        )
    return text


def _chat_body(model, prompt):
    return {"model": model, "messages": [{"role": "user", "content": prompt}], "temperature": TEMPERATURE}


def _call_openai(api_key, prompt, model):
    body = _chat_body(model, prompt)
    body.update(max_tokens=MAX_TOKENS, response_format={"type": "json_object"})
    answer = _post_json(api_base("openai") + "/v1/chat/completions", {"Authorization": "Bearer " + api_key}, body)
    _emit_chat_usage(answer)
    return _extract_chat_content(answer, "OpenAI")


def _call_openrouter(api_key, prompt, model):
    body = _chat_body(model, prompt)
    body["max_tokens"] = MAX_TOKENS
    headers = {"Authorization": "Bearer " + api_key, "HTTP-Referer": SITE_ADDRESS, "X-Title": "Reelvane"}
    answer = _post_json(api_base("openrouter") + "/api/v1/chat/completions", headers, body)
    _emit_chat_usage(answer)
    return _extract_chat_content(answer, "OpenRouter")


def _call_claude(api_key, prompt, model):
    body = _chat_body(model, prompt)
    body["max_tokens"] = MAX_TOKENS
    headers = {"x-api-key": api_key, "anthropic-version": "2023-06-01"}
    answer = _post_json(api_base("claude") + "/v1/messages", headers, body)
    if not isinstance(answer, dict):
        raise RuntimeError("Claude error: the answer was not a JSON object")
    usage = answer.get("usage")
    if isinstance(usage, dict) and usage:
        input_tokens, output_tokens = usage.get("input_tokens") or 0, usage.get("output_tokens") or 0
        _emit_token_usage(input_tokens, output_tokens, input_tokens + output_tokens, answer.get("model") or "unknown")
    if "error" in answer:
        raise RuntimeError("Claude error: {}".format(_error_message(answer["error"])))
    content = answer.get("content")
    if not isinstance(content, list) or not content:
        raise RuntimeError(
            "Claude response missing 'content' array. stop_reason={}. Raw: {}".format(
                answer.get("stop_reason"), _raw(answer)
            )
        )
    first = content[0] if isinstance(content[0], dict) else {}
    text = first.get("text")
    if not isinstance(text, str) or not text.strip():
        raise RuntimeError(
            "Claude returned empty text. stop_reason={}. Raw: {}".format(answer.get("stop_reason"), _raw(answer))
        )
    return text


def _run_curl(arguments, header_line, body):
    """Runs curl with the header line readable from an inherited pipe; returns (exit code, stdout, stderr)."""
    read_end, write_end = os.pipe()
    try:
        os.write(write_end, (header_line + "\n").encode("utf-8"))
        os.close(write_end)
        write_end = None
        arguments = [argument.replace("{header_fd}", str(read_end)) for argument in arguments]
        process = subprocess.Popen(
            arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(read_end,)
        )
    except OSError as error:
        raise RuntimeError("curl failed: {}".format(error.strerror or error)) from None
    finally:
        if write_end is not None:
            os.close(write_end)
        os.close(read_end)
    try:
        stdout, stderr = process.communicate(body, timeout=REQUEST_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise RuntimeError("curl failed: no answer within {} seconds".format(REQUEST_TIMEOUT_SECONDS)) from None
    return process.returncode, stdout, stderr


def _call_groq(api_key, prompt, model, json_mode=True):
    if model in GROQ_REPLACED_MODELS:
        model = DEFAULT_MODELS["groq"]
    body = _chat_body(model, prompt)
    body["max_completion_tokens"] = GROQ_MAX_COMPLETION_TOKENS
    if json_mode:
        body["response_format"] = {"type": "json_object"}
    if model.startswith("openai/gpt-oss"):
        body.update(
            max_completion_tokens=GROQ_REASONING_MAX_COMPLETION_TOKENS, reasoning_effort="low", include_reasoning=False
        )
    # The key is read by curl from an inherited pipe ("-H @file"), so it never shows on the command line.
    arguments = [
        "curl",
        "-sS",
        api_base("groq") + "/openai/v1/chat/completions",
        "-H",
        "Content-Type: application/json",
        "-H",
        "@/dev/fd/{header_fd}",
        "--data-binary",
        "@-",
        "-w",
        "\n%{http_code}",
    ]
    code, stdout, stderr = _run_curl(arguments, "Authorization: Bearer " + api_key, json.dumps(body).encode("utf-8"))
    if code != 0:
        raise RuntimeError("curl failed: {}".format(stderr.decode("utf-8", "replace")[:200]))
    output = stdout.decode("utf-8", "replace")
    text, _, status_text = output.rpartition("\n")
    if not status_text.strip().isdigit():
        raise RuntimeError("Groq returned a response without an HTTP status")
    status = int(status_text.strip())
    try:
        answer = json.loads(text)
    except ValueError:
        raise ProviderHttpError("Groq", status, "invalid JSON response") from None
    problem = answer.get("error") if isinstance(answer, dict) else None
    if not 200 <= status <= 299 or problem is not None:
        value = problem if problem is not None else answer
        reason = None
        if isinstance(problem, dict):
            reason = _safe_reason_code(problem.get("code")) or _safe_reason_code(problem.get("type"))
        raise ProviderHttpError("Groq", status, _error_message(value)[:MESSAGE_LIMIT], reason)
    _emit_chat_usage(answer)
    return _extract_chat_content(answer, "Groq")


_STATUS_IN_TEXT = re.compile(r"(?:http error|status code|http|status)\s*[:=]?\s*(\d{3})", re.IGNORECASE)
_REASON_CODE = re.compile(r"[a-z0-9_.\-]{1,60}")


def _http_status_code(error):
    for name in ("code", "status", "status_code"):
        value = getattr(error, name, None)
        if isinstance(value, bool):
            continue
        try:
            return int(value)
        except (TypeError, ValueError):
            continue
    match = _STATUS_IN_TEXT.search(str(error))
    return int(match.group(1)) if match else None


def _safe_reason_code(value):
    if value is None:
        return None
    text = str(value).strip().lower()
    return text if _REASON_CODE.fullmatch(text) else None


def _provider_error_text(error):
    if isinstance(error, urllib.error.HTTPError):
        return getattr(error, "body_text", "") or ""
    return str(error)


def _is_quota_exhausted(error):
    status = _http_status_code(error)
    text = _provider_error_text(error).lower()
    if status == 402:
        return True
    if status == 429:
        return any(
            phrase in text
            for phrase in (
                "insufficient_quota",
                "exceeded your current quota",
                "check your plan and billing",
                "insufficient credits",
                "credit balance",
            )
        )
    return status == 400 and "credit balance is too low" in text


def _reason_of(error):
    return getattr(error, "reason", None) if isinstance(error, ProviderHttpError) else None


def _provider_error_message(error, provider):
    status = _http_status_code(error)
    reason = _reason_of(error)
    if _is_quota_exhausted(error):
        name = DISPLAY_NAMES.get(provider, "AI provider")
        return QUOTA_TEXT.format(name)
    if status in (401, 403) or (isinstance(reason, str) and reason.upper() in GEMINI_KEY_REASONS):
        return REJECTED_KEY_TEXT
    if (
        status == 400
        and isinstance(reason, str)
        and reason.upper() == "FAILED_PRECONDITION"
        and "location" in _provider_error_text(error).lower()
    ):
        return REGION_TEXT
    return {400: REJECTED_REQUEST_TEXT, 429: RATE_LIMIT_TEXT, 413: TOO_LARGE_TEXT}.get(status)


def _retry_after_header(error):
    value = getattr(error, "retry_after", None)
    if value is None and isinstance(error, urllib.error.HTTPError) and error.headers is not None:
        value = error.headers.get("Retry-After")
    if value is None:
        return None
    try:
        seconds = float(str(value).strip())
    except ValueError:
        return None
    return seconds if math.isfinite(seconds) else None


_NUMBER = r"(\d+(?:\.\d+)?)"
_REQUESTED_WAIT = re.compile(
    r"try again in\s*(?:"
    + _NUMBER
    + r"\s*h)?\s*(?:"
    + _NUMBER
    + r"\s*m(?!s))?\s*(?:"
    + _NUMBER
    + r"\s*(ms|seconds|second|sec|s))?",
    re.IGNORECASE,
)
_DELAY_MINUTES_SECONDS = re.compile(
    r"try again in\s*(?:" + _NUMBER + r"\s*m(?!s))?\s*" + _NUMBER + r"\s*(ms|s)\b", re.IGNORECASE
)
_DELAY_SECONDS_WORD = re.compile(r"try again in\s*" + _NUMBER + r"\s*(?:seconds|second|sec|s)\b", re.IGNORECASE)
_DELAY_RETRY_AFTER = re.compile(r"retry[- ]after\s*[:=]?\s*" + _NUMBER, re.IGNORECASE)


def _requested_wait_seconds(error):
    """The wait the provider asks for, unbounded; None when it names none."""
    header = _retry_after_header(error)
    if header is not None:
        return header
    for match in _REQUESTED_WAIT.finditer(_provider_error_text(error)):
        hours, minutes, seconds, unit = match.groups()
        if hours is None and minutes is None and seconds is None:
            continue
        total = float(hours or 0) * 3600 + float(minutes or 0) * 60
        if seconds is not None:
            total += float(seconds) / 1000 if unit.lower() == "ms" else float(seconds)
        return total
    return None


def _clamp_delay(seconds):
    return min(float(MAX_RATE_LIMIT_WAIT_SECONDS), max(1.0, seconds))


def _retry_delay_seconds(error):
    """How long to wait before the next attempt (1 to 65 s), or None when the provider names no wait."""
    header = _retry_after_header(error)
    if header is not None:
        return _clamp_delay(header)
    text = _provider_error_text(error)
    match = _DELAY_MINUTES_SECONDS.search(text)
    if match:
        minutes, seconds, unit = match.groups()
        value = float(seconds) / 1000 if unit.lower() == "ms" else float(seconds)
        return _clamp_delay(float(minutes or 0) * 60 + value)
    for pattern in (_DELAY_SECONDS_WORD, _DELAY_RETRY_AFTER):
        match = pattern.search(text)
        if match:
            return _clamp_delay(float(match.group(1)))
    return None


def _is_http_failure(error):
    return isinstance(error, (ProviderHttpError, urllib.error.HTTPError))


def _user_error(text, error, status):
    return ProviderUserError(
        text,
        status=status,
        reason=_safe_reason_code(_reason_of(error)),
        quota_exhausted=_is_quota_exhausted(error),
        http_failure=_is_http_failure(error),
    )


def _call_provider(api_key, prompt, provider, model, force_json_object, structured_clips):
    if provider == "local":
        from local_provider import _call_local

        return _call_local(prompt, force_json_object=force_json_object, structured_clips=structured_clips)
    calls = {
        "gemini": _call_gemini,
        "openai": _call_openai,
        "claude": _call_claude,
        "groq": _call_groq,
        "openrouter": _call_openrouter,
    }
    if provider not in calls:
        raise RuntimeError("Unknown AI provider: {}".format(provider))
    return calls[provider](api_key, prompt, model)


def call_api(api_key, prompt, provider, model=None, max_retries=3, force_json_object=False, structured_clips=None):
    """The model's answer text for one prompt, or an error (a user text where the failure has one)."""
    model = model or DEFAULT_MODELS.get(provider)
    attempts = 1 if provider == "local" else max_retries
    for attempt in range(attempts):
        try:
            return _call_provider(api_key, prompt, provider, model, force_json_object, structured_clips)
        except (KeyboardInterrupt, SystemExit):
            raise
        except LocalPromptSizingError:
            raise
        except Exception as error:  # every provider failure is judged below
            status = _http_status_code(error)
            reason = _safe_reason_code(_reason_of(error))
            left = attempt + 1 < attempts
            if status is not None and status >= 400:
                emit("provider_error", provider=provider, http_status=status, reason=reason)
            if provider == "groq" and status == 400 and reason == "json_validate_failed":
                try:
                    return _call_groq(api_key, prompt, model, json_mode=False)
                except Exception as second:
                    text = _provider_error_message(second, provider) or UNUSABLE_ANSWER_TEXT
                    raise _user_error(text, second, _http_status_code(second)) from second
            if status == 429:
                requested = _requested_wait_seconds(error)
                if requested is not None and requested > MAX_RATE_LIMIT_WAIT_SECONDS:
                    minutes = max(2, round(requested / 60))
                    raise RateLimitWaitTooLong(
                        WAIT_TOO_LONG_TEXT.format(minutes),
                        status=429,
                        reason=reason,
                        http_failure=_is_http_failure(error),
                    ) from error
                if left and not _is_quota_exhausted(error):
                    wait = _retry_delay_seconds(error)
                    if wait is None:
                        wait = min(8, 2 ** (attempt + 1))
                    emit(
                        "rate_limit_wait",
                        provider=provider,
                        attempt=attempt + 1,
                        max_attempts=max_retries,
                        wait_seconds=round(wait, 1),
                    )
                    sleep(wait)
                    continue
            text = _provider_error_message(error, provider)
            if text:
                raise _user_error(text, error, status) from error
            if left:
                emit("retrying", attempt=attempt + 1, error=str(error)[:200])
                sleep(2**attempt)
                continue
            raise
    raise RuntimeError("No attempt was made")  # only reached with max_retries < 1
