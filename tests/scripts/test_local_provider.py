import json
import os
import subprocess
import sys

import pytest

import local_provider as lp
from analysis_errors import LocalPromptSizingError
from conftest import SCRIPTS_DIR
from fake_llm_providers import FakeProviders, Reply
from free_ports import free_port

GIB = 2**30


class FakeClock:
    """Time that moves only when the code under test sleeps (plus an optional hook per sleep)."""

    def __init__(self):
        self.now = 1000.0
        self.slept = []
        self.on_sleep = None

    def clock(self):
        return self.now

    def sleep(self, seconds):
        self.slept.append(seconds)
        self.now += seconds
        if self.on_sleep:
            self.on_sleep(self)


@pytest.fixture
def fake(monkeypatch):
    server = FakeProviders()
    server.start()
    monkeypatch.setenv("REELVANE_LOCAL_API_BASE", server.base_url)
    monkeypatch.delenv("REELVANE_LLM_SERVER_PID", raising=False)
    monkeypatch.delenv("REELVANE_ACTIVE_MODEL_KEY", raising=False)
    lp.reset_run_state()
    yield server
    server.stop()


@pytest.fixture
def fake_time(monkeypatch):
    clock = FakeClock()
    monkeypatch.setattr(lp, "clock", clock.clock)
    monkeypatch.setattr(lp, "sleep", clock.sleep)
    return clock


def lines(capsys):
    return [json.loads(line) for line in capsys.readouterr().out.splitlines()]


def closed_port():
    return free_port()


def loading(size=None):
    return {"status": "loading", "load_stage": "reading_model", "model_size_bytes": size, "n_ctx": 4096}


class StopWaiting(Exception):
    pass


@pytest.mark.parametrize("size, allowance", [(None, 180), (1 * GIB, 195), (9 * GIB, 795), (20 * GIB, 900)])
def test_loading_deadline_grows_with_the_model_size(fake, fake_time, size, allowance):
    fake.health = loading(size)
    wait = lp._Wait()

    def stop(clock):
        raise StopWaiting()

    fake_time.on_sleep = stop
    with pytest.raises(StopWaiting):
        lp._wait_for_local_ready(wait)
    assert wait.deadline - wait.started == allowance


def test_a_model_that_never_loads_times_out_with_progress_every_five_seconds(fake, fake_time, capsys):
    fake.health = loading()
    with pytest.raises(LocalPromptSizingError) as raised:
        lp._wait_for_local_ready(lp._Wait())
    assert raised.value.code == "local_model_start_timeout"
    assert fake_time.now - 1000.0 == pytest.approx(180.0)
    assert str(raised.value).endswith("Technical detail: stage=reading_model; waited=180s")
    progress = [line for line in lines(capsys) if line["status"] == "waiting_for_local_tokenizer"]
    assert len(progress) == 36
    assert progress[1] == {
        "status": "waiting_for_local_tokenizer",
        "message": "Waiting for the selected local AI model to finish loading...",
        "elapsed_seconds": 5.0,
        "load_stage": "reading_model",
    }


@pytest.mark.parametrize(
    "health, code",
    [
        ({"status": "no_model"}, "local_model_missing"),
        (
            {
                "status": "error",
                "error_code": "local_memory_exhausted",
                "error": "alloc failed at C:\\Users\\ann\\m.gguf",
            },
            "local_memory_exhausted",
        ),
        ({"status": "error", "error_code": "strange_code", "error": "boom"}, "local_model_load_failed"),
        ({"status": "weird"}, "local_tokenizer_failed"),
    ],
)
def test_server_states_that_end_the_wait(fake, fake_time, health, code):
    fake.health = health
    with pytest.raises(LocalPromptSizingError) as raised:
        lp._wait_for_local_ready(lp._Wait())
    assert raised.value.code == code
    assert str(raised.value).startswith(lp.LOCAL_ERRORS[code] + " (Code: {})".format(code))
    assert "ann" not in str(raised.value)


def test_health_refusals_fail_at_once_and_server_errors_are_waited_out(fake, fake_time):
    fake.health_script = [Reply(status=404, body={"error": "Not found"})]
    with pytest.raises(LocalPromptSizingError) as raised:
        lp._wait_for_local_ready(lp._Wait())
    assert raised.value.code == "local_tokenizer_failed"
    fake.health_script = [Reply(status=503, body={}), Reply(status=503, body={})]
    assert lp._wait_for_local_ready(lp._Wait())["status"] == "ready"
    assert fake_time.slept == [0.5, 0.5]


def test_a_vanished_server_process_fails_on_the_first_refused_connection(fake, fake_time, monkeypatch):
    finished = subprocess.Popen(["true"])
    finished.wait()
    monkeypatch.setenv("REELVANE_LLM_SERVER_PID", str(finished.pid))
    monkeypatch.setenv("REELVANE_LOCAL_API_BASE", "http://127.0.0.1:{}".format(closed_port()))
    with pytest.raises(LocalPromptSizingError) as raised:
        lp._wait_for_local_ready(lp._Wait())
    assert raised.value.code == "local_server_exited" and fake_time.slept == []


def test_a_live_server_process_is_waited_for_with_the_full_allowance(fake, fake_time, monkeypatch):
    monkeypatch.setenv("REELVANE_LLM_SERVER_PID", str(os.getpid()))
    monkeypatch.setenv("REELVANE_LOCAL_API_BASE", "http://127.0.0.1:{}".format(closed_port()))
    with pytest.raises(LocalPromptSizingError) as raised:
        lp._wait_for_local_ready(lp._Wait())
    assert raised.value.code == "local_model_start_timeout"


def test_a_server_that_answered_and_then_went_silent_stops_the_run_after_ten_seconds(fake, fake_time, monkeypatch):
    fake.health = loading()

    def crash(clock):
        monkeypatch.setenv("REELVANE_LOCAL_API_BASE", "http://127.0.0.1:{}".format(closed_port()))

    fake_time.on_sleep = crash
    with pytest.raises(LocalPromptSizingError) as raised:
        lp._wait_for_local_ready(lp._Wait())
    assert raised.value.code == "local_server_stopped"
    assert 10.0 <= fake_time.now - 1000.0 < 11.5


@pytest.mark.parametrize(
    "answer, accepted",
    [
        ({"input_tokens": 10, "max_prompt_tokens": 100, "n_ctx": 4096, "fits": True}, True),
        ({"input_tokens": 200, "max_prompt_tokens": 100, "n_ctx": 4096, "fits": False}, True),
        ({"input_tokens": 200, "max_prompt_tokens": 100, "n_ctx": 4096, "fits": True}, False),
        ({"input_tokens": True, "max_prompt_tokens": 100, "n_ctx": 4096, "fits": True}, False),
        ({"input_tokens": 10, "max_prompt_tokens": 5000, "n_ctx": 4096, "fits": True}, False),
        ({"input_tokens": 10.5, "max_prompt_tokens": 100, "n_ctx": 4096, "fits": True}, False),
    ],
)
def test_token_counts_are_trusted_only_when_consistent(fake, fake_time, answer, accepted):
    fake.token_script = [Reply(status=503, body={"status": "loading"}), Reply(body=answer)]
    if accepted:
        assert lp._query_local_prompt_metrics("prompt") == answer
    else:
        with pytest.raises(LocalPromptSizingError) as raised:
            lp._query_local_prompt_metrics("prompt")
        assert raised.value.code == "local_tokenizer_failed"
    body = [entry[4] for entry in fake.requests if entry[0] == "/token-count"][-1]
    assert body == {"prompt": "prompt", "output_reserve_tokens": 2048}


def test_analysis_answer_reports_finish_and_usage(fake, fake_time, capsys):
    fake.script("local", [Reply(answer='{"clips": []}')])
    assert lp._call_local("PROMPT") == '{"clips": []}'
    [request] = fake.requests_to("local")
    assert request[4] == {"prompt": "PROMPT", "force_json_object": False}
    out = lines(capsys)
    assert out[0]["status"] == "analysis_finished"
    assert out[1] == {
        "status": "token_usage",
        "input_tokens": 100,
        "output_tokens": 50,
        "total_tokens": 150,
        "model": "local",
        "model_display": "Qwen 2.5 7B",
        "model_path": "/models/Qwen2.5-7B-Instruct-Q4_K_M.gguf",
        "elapsed": 0.01,
    }


def test_small_models_get_a_grammar_and_the_structured_override(fake, fake_time):
    fake.health = dict(fake.health, model_key="Qwen-3B ")
    assert lp.uses_structured_first_pass("local") and not lp.uses_structured_first_pass("openai")
    lp._call_local("PROMPT", structured_clips=5)
    body = fake.requests_to("local")[0][4]
    assert body["prompt"] == "PROMPT\n\n" + lp.STRUCTURED_OVERRIDE
    clips = body["response_schema"]["properties"]["clips"]
    assert (clips["minItems"], clips["maxItems"]) == (3, 5)
    assert clips["items"]["properties"]["segments"]["maxItems"] == 4


def test_model_key_comes_from_the_server_else_the_environment(fake, monkeypatch):
    fake.health = dict(fake.health, model_key="")
    monkeypatch.setenv("REELVANE_ACTIVE_MODEL_KEY", " QWEN-7B ")
    assert lp.local_model_key() == "qwen-7b"
    fake.health = dict(fake.health, model_key="gemma-2b")
    assert lp.local_model_key() == "qwen-7b"  # asked once per run


def test_server_errors_of_the_analysis_are_retried_then_reported(fake, fake_time, capsys):
    fake.script("local", [Reply(status=500, body={"error": "engine crashed in /home/ann/models/x.gguf"})] * 3)
    with pytest.raises(RuntimeError) as raised:
        lp._call_local("PROMPT")
    assert str(raised.value) == lp.HTTP_FAILURE_TEXT.format(500, "engine crashed in [local path]")
    errors = [line for line in lines(capsys) if line["status"] == "llm_server_http_error"]
    assert [line["attempt"] for line in errors] == [1, 2, 3]
    assert fake_time.slept == [0.5, 1.0]


def test_a_refused_analysis_is_not_retried(fake, fake_time):
    fake.script("local", [Reply(status=413, body={"error": "PROMPT_EXCEEDS_CONTEXT: prompt uses 9000 tokens"})])
    with pytest.raises(RuntimeError, match=r"Local AI inference failed \(HTTP 413\): PROMPT_EXCEEDS_CONTEXT"):
        lp._call_local("PROMPT")
    assert len(fake.requests_to("local")) == 1


def test_connection_failures_end_with_the_unreachable_text(fake, fake_time, monkeypatch, capsys):
    real_request = lp._request

    def refuse_analysis(method, path, *args, **kwargs):
        if path == "/analyze":
            raise ConnectionRefusedError(111, "Connection refused")
        return real_request(method, path, *args, **kwargs)

    monkeypatch.setattr(lp, "_request", refuse_analysis)
    with pytest.raises(RuntimeError) as raised:
        lp._call_local("PROMPT")
    assert str(raised.value).startswith(
        "Local AI server is unreachable. The persistent llama-cpp server isn't "
        "responding after 3 retries (last error: [Errno 111] Connection refused)"
    )
    retries = [line for line in lines(capsys) if line["status"] == "llm_server_retry"]
    assert [(line["attempt"], line["backoff_seconds"]) for line in retries] == [(1, 0.5), (2, 1.0)]


def test_a_stalled_generation_is_cancelled_and_reported(fake, fake_time, monkeypatch, capsys):
    monkeypatch.setattr(lp, "WATCHDOG_PERIOD_SECONDS", 0.05)
    fake.health = dict(fake.health, generation={"phase": "generating", "tokens": 12, "seconds_since_progress": 301})
    fake.script("local", [Reply(until_cancel=True, delay=20)])
    with pytest.raises(LocalPromptSizingError) as raised:
        lp._call_local("PROMPT")
    assert raised.value.code == "local_inference_stalled"
    assert str(raised.value) == lp.OTHER_STALL_TEXT.format("generation_stalled")
    assert fake.cancelled.is_set()
    out = lines(capsys)
    assert out[0]["status"] == "analysis_heartbeat" and out[0]["generated_tokens"] == 12
    assert {"status": "llm_inference_stalled", "reason": "generation_stalled", "elapsed_seconds": 0} in out


@pytest.mark.parametrize(
    "generation, reason",
    [
        (None, None),
        ({"phase": "idle", "seconds_since_progress": 9999}, None),
        ({"phase": "prompt", "seconds_since_progress": 2700}, None),
        ({"phase": "prompt", "seconds_since_progress": 2701}, "prompt_stalled"),
        ({"phase": "generating", "seconds_since_progress": 300}, None),
        ({"phase": "generating", "seconds_since_progress": "301"}, None),
    ],
)
def test_stall_rules(generation, reason):
    assert lp._stall_reason(generation) == reason


def test_a_stall_that_ignores_the_cancel_ends_the_worker(fake, tmp_path):
    fake.health = dict(fake.health, generation={"phase": "prompt", "tokens": 0, "seconds_since_progress": 2800})
    fake.script("local", [Reply(answer="[]", delay=60)])  # never reacts to /cancel
    driver = (
        "import sys; sys.path[:0] = [{!r}]; import local_provider as lp; lp.WATCHDOG_PERIOD_SECONDS = 0.05; "
        "lp.CANCEL_GRACE_SECONDS = 0.2; lp._call_local('PROMPT'); print('not reached')"
    ).format(SCRIPTS_DIR)
    env = dict(os.environ, REELVANE_LOCAL_API_BASE=fake.base_url)
    run = subprocess.run([sys.executable, "-c", driver], env=env, capture_output=True, text=True, timeout=60)
    fake.release.set()
    assert run.returncode == 1
    last = json.loads(run.stdout.splitlines()[-1])
    assert last == {
        "status": "error",
        "message": lp.PROMPT_STALL_TEXT.format("prompt_stalled", 45),
        "error_code": "local_inference_stalled",
    }


@pytest.mark.parametrize(
    "path, name",
    [
        (None, "Local AI"),
        ("C:\\m\\gemma-3-4b-it-Q4_K_M.gguf", "Gemma 3 4B"),
        ("/m/Qwen2.5-7B-Instruct-Q4_K_M.gguf", "Qwen 2.5 7B"),
        ("/m/qwen-latest.gguf", "Qwen"),
        ("/m/DeepSeek-R1-Distill-Qwen-14B-Q5_K_M.gguf", "DeepSeek R1 Distill 14B"),
        ("/m/deepseek.gguf", "DeepSeek R1 Distill"),
        ("/m/mistral-7b-instruct-v0.2.Q4_0.gguf", "Mistral 7B"),
        ("/m/Meta-Llama-3-8B.gguf", "Llama 8B"),
        ("/m/phi-3-mini.gguf", "Phi"),
        ("/m/my_custom-model.gguf", "My Custom Model"),
    ],
)
def test_friendly_model_names(path, name):
    assert lp._friendly_model_name(path) == name


def test_details_mask_local_paths_and_collapse_white_space():
    detail = 'failed:\n  C:\\Users\\ann\\x.gguf" and /Users/bob/m.gguf and /home/carl/m.gguf   end'
    assert lp.sanitize_detail(detail, 240) == 'failed: [local path]" and [local path] and [local path] end'
