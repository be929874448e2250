import json
import os
import threading
import time

import pytest

import cloud_providers as cp
from analysis_errors import ProviderHttpError, ProviderUserError, RateLimitWaitTooLong
from fake_llm_providers import FakeProviders, Reply

KEY = "sk-test-secret-4242"


@pytest.fixture
def fake(monkeypatch):
    server = FakeProviders()
    server.start()
    for name, value in server.environment().items():
        monkeypatch.setenv(name, value)
    yield server
    server.stop()


@pytest.fixture
def sleeps(monkeypatch):
    waited = []
    monkeypatch.setattr(cp, "sleep", waited.append)
    return waited


def lines(capsys):
    return [json.loads(line) for line in capsys.readouterr().out.splitlines()]


REQUEST_SHAPES = [
    ("gemini", "/v1beta/models/gemini-3.1-flash-lite:generateContent", "x-goog-api-key", KEY),
    ("openai", "/v1/chat/completions", "authorization", "Bearer " + KEY),
    ("claude", "/v1/messages", "x-api-key", KEY),
    ("groq", "/openai/v1/chat/completions", "authorization", "Bearer " + KEY),
    ("openrouter", "/api/v1/chat/completions", "authorization", "Bearer " + KEY),
]


@pytest.mark.parametrize("provider, path, header, value", REQUEST_SHAPES)
def test_each_provider_gets_its_request_shape_and_answers_text(fake, sleeps, capsys, provider, path, header, value):
    fake.script(provider, [Reply(answer='[{"title": "x"}]')])
    assert cp.call_api(KEY, "PROMPT", provider) == '[{"title": "x"}]'
    [(_, method, seen_path, headers, body)] = fake.requests_to(provider)
    assert (method, seen_path, headers[header]) == ("POST", path, value)
    assert headers["content-type"] == "application/json"
    usage = [line for line in lines(capsys) if line["status"] == "token_usage"]
    assert usage and usage[0]["input_tokens"] == 100 and usage[0]["total_tokens"] == 150
    if provider == "gemini":
        assert body["contents"] == [{"role": "user", "parts": [{"text": "PROMPT"}]}]
        config = body["generationConfig"]
        assert (config["temperature"], config["maxOutputTokens"], config["responseMimeType"]) == (
            0.3,
            8192,
            "application/json",
        )
        assert config["thinkingConfig"] == {"thinkingLevel": "minimal"}
        assert config["responseSchema"]["items"]["properties"]["content_type"]["enum"] == [
            "story",
            "opinion",
            "tip",
            "controversial",
            "emotional",
            "funny",
        ]
        return
    assert body["messages"] == [{"role": "user", "content": "PROMPT"}] and body["temperature"] == 0.3
    expected = {
        "openai": {"model": "gpt-4o-mini", "max_tokens": 8192, "response_format": {"type": "json_object"}},
        "claude": {"model": "claude-sonnet-4-6", "max_tokens": 8192},
        "groq": {
            "model": "openai/gpt-oss-20b",
            "max_completion_tokens": 3000,
            "reasoning_effort": "low",
            "include_reasoning": False,
            "response_format": {"type": "json_object"},
        },
        "openrouter": {"model": "google/gemini-3.1-flash-lite", "max_tokens": 8192},
    }[provider]
    assert {name: body.get(name) for name in expected} == expected
    if provider == "claude":
        assert headers["anthropic-version"] == "2023-06-01"
    if provider == "openrouter":
        assert (headers["http-referer"], headers["x-title"]) == ("https://reelvane.app", "Reelvane")


def test_model_names_are_percent_encoded_in_the_gemini_path(fake, sleeps):
    cp.call_api(KEY, "P", "gemini", model="gemini-2.0 flash/../x")
    [(_, _, path, _, body)] = fake.requests_to("gemini")
    assert path == "/v1beta/models/gemini-2.0%20flash%2F..%2Fx:generateContent"
    assert "thinkingConfig" not in body["generationConfig"]


def test_groq_replaces_retired_models_and_sends_plain_limits_for_others(fake, sleeps):
    cp.call_api(KEY, "P", "groq", model="llama-3.3-70b-versatile")
    cp.call_api(KEY, "P", "groq", model="mixtral-next")
    first, second = [entry[4] for entry in fake.requests_to("groq")]
    assert (first["model"], first["max_completion_tokens"], first["reasoning_effort"]) == (
        "openai/gpt-oss-20b",
        3000,
        "low",
    )
    assert (second["model"], second["max_completion_tokens"]) == ("mixtral-next", 1800)
    assert "reasoning_effort" not in second


def _children_of(pid):
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/{}/stat".format(entry)) as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            children.append(int(entry))
    return children


def test_groq_key_never_appears_on_curls_command_line(fake, sleeps):
    fake.script("groq", [Reply(answer="[]", delay=30)])
    result = {}
    worker = threading.Thread(target=lambda: result.setdefault("answer", cp.call_api(KEY, "P", "groq")))
    worker.start()
    command_line = None
    deadline = time.monotonic() + 20
    while command_line is None and time.monotonic() < deadline:
        for child in _children_of(os.getpid()):
            with open("/proc/{}/cmdline".format(child), "rb") as handle:
                arguments = handle.read().split(b"\0")
            if arguments and arguments[0].endswith(b"curl"):
                command_line = arguments
        if command_line is None and not fake.requests_to("groq"):
            time.sleep(0.01)
        elif command_line is None:
            break
    fake.release.set()
    worker.join()
    assert command_line is not None, "no curl child was seen"
    assert not any(KEY.encode() in argument for argument in command_line)
    assert b"--data-binary" in command_line and b"@-" in command_line
    assert fake.requests_to("groq")[0][3]["authorization"] == "Bearer " + KEY
    assert result["answer"] == "[]"


def test_groq_json_validation_refusal_gets_one_call_without_json_mode(fake, sleeps, capsys):
    refusal = {
        "error": {"message": "Failed to validate JSON", "type": "invalid_request_error", "code": "json_validate_failed"}
    }
    fake.script("groq", [Reply(status=400, body=refusal), Reply(answer="[1]")])
    assert cp.call_api(KEY, "P", "groq") == "[1]"
    first, second = [entry[4] for entry in fake.requests_to("groq")]
    assert "response_format" in first and "response_format" not in second
    assert lines(capsys)[0] == {
        "status": "provider_error",
        "provider": "groq",
        "http_status": 400,
        "reason": "json_validate_failed",
    }


def test_groq_answers_without_status_or_json_fail_clearly(fake, sleeps):
    fake.script("groq", [Reply(status=502, body="<html>bad gateway</html>")] * 3)
    with pytest.raises(ProviderHttpError, match="Groq HTTP 502: invalid JSON response"):
        cp.call_api(KEY, "P", "groq")
    assert sleeps == [1, 2]


def groq_rate_limit(message):
    return Reply(status=429, body={"error": {"message": message, "type": "tokens", "code": "rate_limit_exceeded"}})


@pytest.mark.parametrize(
    "message, wait",
    [
        ("Rate limit reached. Please try again in 7.5s. Need more tokens?", 7.5),
        ("Please try again in 520ms.", 1.0),
        ("Limit hit, retry after: 12 please", 12.0),
        ("Slow down.", 2.0),
    ],
)
def test_short_rate_limits_are_waited_out(fake, sleeps, capsys, message, wait):
    fake.script("groq", [groq_rate_limit(message)])
    assert cp.call_api(KEY, "P", "groq")
    assert sleeps == [wait]
    waits = [line for line in lines(capsys) if line["status"] == "rate_limit_wait"]
    assert waits == [
        {"status": "rate_limit_wait", "provider": "groq", "attempt": 1, "max_attempts": 3, "wait_seconds": wait}
    ]


@pytest.mark.parametrize("message, minutes", [("Please try again in 1m26.4s.", 2), ("try again in 2h", 120)])
def test_long_rate_limits_end_at_once(fake, sleeps, message, minutes):
    fake.script("groq", [groq_rate_limit(message)])
    with pytest.raises(RateLimitWaitTooLong) as raised:
        cp.call_api(KEY, "P", "groq")
    assert str(raised.value) == (
        "The AI provider rate limit was reached and it asks to wait about {} minutes. Try "
        "again after that, or choose another model or provider in Settings > AI "
        "provider.".format(minutes)
    )
    assert sleeps == [] and len(fake.requests_to("groq")) == 1


def test_retry_after_header_decides_the_wait(fake, sleeps):
    fake.script("openai", [Reply(status=429, body={"error": {"message": "slow"}}, headers={"Retry-After": "3"})])
    cp.call_api(KEY, "P", "openai")
    assert sleeps == [3.0]


def test_rate_limits_without_a_hint_back_off_then_give_the_user_text(fake, sleeps):
    fake.script("openai", [Reply(status=429, body={"error": {"message": "slow"}})] * 3)
    with pytest.raises(ProviderUserError, match="The AI provider rate limit was reached. Wait a moment"):
        cp.call_api(KEY, "P", "openai")
    assert sleeps == [2, 4]


def test_exhausted_credit_is_never_retried(fake, sleeps, capsys):
    fake.script(
        "openai",
        [
            Reply(
                status=429, body={"error": {"message": "You exceeded your current quota", "code": "insufficient_quota"}}
            )
        ],
    )
    with pytest.raises(ProviderUserError) as raised:
        cp.call_api(KEY, "P", "openai")
    assert str(raised.value).startswith("Your OpenAI account has run out of API credit or quota")
    assert "Add credit in your OpenAI billing settings" in str(raised.value)
    assert raised.value.quota_exhausted and sleeps == [] and len(fake.requests_to("openai")) == 1


@pytest.mark.parametrize(
    "provider, reply, text",
    [
        (
            "gemini",
            Reply(
                status=400,
                body={
                    "error": {
                        "message": "API key not valid",
                        "status": "INVALID_ARGUMENT",
                        "details": [{"@type": "ErrorInfo", "reason": "API_KEY_INVALID"}],
                    }
                },
            ),
            "The AI provider rejected this API key.",
        ),
        (
            "gemini",
            Reply(
                status=400,
                body={
                    "error": {
                        "message": "User location is not supported for the API use.",
                        "status": "FAILED_PRECONDITION",
                    }
                },
            ),
            "Gemini isn't offered in your country",
        ),
        ("openai", Reply(status=401, body={"error": {"message": "bad key"}}), "The AI provider rejected this API key."),
        (
            "claude",
            Reply(status=400, body={"error": {"message": "Your credit balance is too low"}}),
            "Your Anthropic account has run out of API credit",
        ),
        (
            "claude",
            Reply(status=400, body={"error": {"message": "bad request"}}),
            "The AI provider rejected this request.",
        ),
        (
            "openrouter",
            Reply(status=402, body={"error": {"message": "Insufficient credits"}}),
            "Your OpenRouter account has run out of API credit",
        ),
        (
            "openai",
            Reply(status=413, body={"error": {"message": "too big"}}),
            "The selected AI provider says this transcript is too large",
        ),
    ],
)
def test_refusals_become_user_texts_without_retrying(fake, sleeps, provider, reply, text):
    fake.script(provider, [reply])
    with pytest.raises(ProviderUserError) as raised:
        cp.call_api(KEY, "P", provider)
    assert str(raised.value).startswith(text)
    assert sleeps == [] and len(fake.requests_to(provider)) == 1


def test_server_errors_are_retried_twice_then_raised_as_they_are(fake, sleeps, capsys):
    fake.script("gemini", [Reply(status=503, body={"error": {"message": "overloaded", "status": "UNAVAILABLE"}})] * 3)
    with pytest.raises(ProviderHttpError, match="Gemini HTTP 503: overloaded"):
        cp.call_api(KEY, "P", "gemini")
    statuses = [line["status"] for line in lines(capsys)]
    assert statuses == ["provider_error", "retrying", "provider_error", "retrying", "provider_error"]
    assert sleeps == [1, 2]


def test_redirects_are_not_followed(fake, sleeps):
    fake.script("openai", [Reply(status=302, body={}, headers={"Location": "/api/v1/chat/completions"})] * 3)
    with pytest.raises(Exception, match="302"):
        cp.call_api(KEY, "P", "openai")
    assert fake.requests_to("openrouter") == []


@pytest.mark.parametrize(
    "body, text",
    [
        ("not json at all", "OpenAI returned non-JSON response"),
        ({"error": {"message": "boom"}}, "OpenAI error: boom"),
        ({"choices": []}, "OpenAI response has no choices. Raw: "),
        ({"choices": ["x"]}, "OpenAI response choice is not an object"),
        ({"choices": [{"message": "x"}]}, "OpenAI choice has no message object"),
        (
            {"choices": [{"message": {"content": "  "}, "finish_reason": "length"}]},
            "OpenAI returned empty content (finish_reason=length).",
        ),
        ({"choices": [{"message": {"content": 5}}]}, "OpenAI content is not a string (int)"),
    ],
)
def test_chat_answer_failures(fake, sleeps, body, text):
    fake.script("openai", [Reply(status=200, body=body)] * 3)
    with pytest.raises(RuntimeError) as raised:
        cp.call_api(KEY, "P", "openai")
    assert str(raised.value).startswith(text)
    assert len(fake.requests_to("openai")) == 3


@pytest.mark.parametrize(
    "body, text",
    [
        ({"error": {"message": "overloaded"}}, "Claude error: overloaded"),
        (
            {"content": [], "stop_reason": "max_tokens"},
            "Claude response missing 'content' array. stop_reason=max_tokens.",
        ),
        (
            {"content": [{"type": "text", "text": ""}], "stop_reason": "end_turn"},
            "Claude returned empty text. stop_reason=end_turn.",
        ),
    ],
)
def test_claude_answer_failures(fake, sleeps, body, text):
    fake.script("claude", [Reply(status=200, body=body)])
    with pytest.raises(RuntimeError) as raised:
        cp.call_api(KEY, "P", "claude", max_retries=1)
    assert str(raised.value).startswith(text)


def test_gemini_empty_answer_names_its_finish_reason(fake, sleeps, capsys):
    fake.script("gemini", [Reply(answer="", finish="SAFETY")])
    with pytest.raises(RuntimeError, match=r"Gemini returned empty content \(finish_reason='SAFETY'\)"):
        cp.call_api(KEY, "P", "gemini", max_retries=1)
    assert {
        "status": "provider_finish_reason",
        "provider": "gemini",
        "finish_reason": "SAFETY",
        "response_chars": 0,
    } in lines(capsys)


@pytest.mark.parametrize(
    "text, status",
    [
        ("HTTP Error 503: Service Unavailable", 503),
        ("status code=404", 404),
        ("Local AI inference failed (HTTP 500): x", 500),
        ("status: 429", 429),
        ("no number here", None),
    ],
)
def test_status_is_read_from_error_texts(text, status):
    assert cp._http_status_code(RuntimeError(text)) == status


@pytest.mark.parametrize(
    "value, code",
    [
        (" JSON_Validate_Failed ", "json_validate_failed"),
        ("has space", None),
        ("x" * 61, None),
        (None, None),
        (12, "12"),
    ],
)
def test_safe_reason_codes(value, code):
    assert cp._safe_reason_code(value) == code
