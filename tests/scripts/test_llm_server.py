import json
import os
import selectors
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

import llm_server
import llm_server_front
from local_ai_support import (
    FAKE_BIN,
    SERVER,
    ServerProcess,
    environment,
    gguf_header,
    llama_log,
    string_array,
    write_model,
)

MODEL_KEY = "qwen-3b"
MODEL_FILE = "Qwen2.5-3B-Instruct-Q4_K_M.gguf"


@pytest.fixture
def models(tmp_path):
    folder = tmp_path / "models"
    folder.mkdir()
    return folder


@pytest.fixture
def servers():
    started = []
    yield lambda *args, **kwargs: started.append(ServerProcess(*args, **kwargs)) or started[-1]
    for server in started:
        server.stop()


# ---- Tables of the pure rules ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "n_ctx, reserve, max_prompt, kept_reserve",
    [
        (4096, 2048, 1280, 2048),
        (4096, 100, 2304, 1024),
        (32768, 20000, 32768 - 768 - 8192, 8192),
        (4096, None, 2304, 1024),
        (4096, 0, 2304, 1024),
        (4096, 1500.9, 4096 - 768 - 1500, 1500),
        (1000, 2048, 0, 2048),
        (-5, 2048, 0, 2048),
    ],
)
def test_prompt_capacity(n_ctx, reserve, max_prompt, kept_reserve):
    answer = llm_server.prompt_capacity(n_ctx, reserve)
    assert (answer["max_prompt_tokens"], answer["output_reserve_tokens"]) == (max_prompt, kept_reserve)
    assert answer["chat_template_margin_tokens"] == 256 and answer["retry_margin_tokens"] == 512


@pytest.mark.parametrize(
    "n_ctx, attempts",
    [
        (16384, [16384, 8192, 4096]),
        (12288, [12288, 8192, 4096]),
        (8192, [8192, 8192, 4096]),  # a trained 8192 is tried again before 4096
        (4096, [4096, 4096]),
        (2048, [2048]),
    ],
)
def test_context_attempts(n_ctx, attempts):
    assert llm_server.context_attempts(n_ctx) == attempts


@pytest.mark.parametrize(
    "header, expected",
    [
        (gguf_header(8192), 8192),
        (gguf_header(32768, context_type=10), 32768),
        (gguf_header(511), None),
        (gguf_header(4000001, context_type=11), None),
        (gguf_header(8192, version=1), None),
        (gguf_header(None), None),
        (
            gguf_header(
                8192,
                before=[
                    ("general.name", 8, b"\x04\x00\x00\x00\x00\x00\x00\x00qwen"),
                    ("general.flag", 7, b"\x01"),
                    ("general.alignment", 4, b"\x20\x00\x00\x00"),
                    ("tokenizer.tokens", 9, string_array(["a", "bb", "ccc"])),
                    ("tokenizer.scores", 9, b"\x06\x00\x00\x00" + b"\x03\x00\x00\x00\x00\x00\x00\x00" + b"\x00" * 12),
                ],
            ),
            8192,
        ),
        (gguf_header(8192, before=[("x.unknown", 99, b"")]), None),
        (gguf_header(8192, before=[("k%d" % i, 4, b"\0\0\0\0") for i in range(64)]), None),
        (b"GGML" + gguf_header(8192)[4:], None),
        (gguf_header(8192)[:30], None),
    ],
)
def test_trained_context_length(tmp_path, header, expected):
    path = tmp_path / "model.gguf"
    path.write_bytes(header)
    assert llm_server.trained_context_length(str(path)) == expected


@pytest.mark.parametrize(
    "error, code, message_start",
    [
        (
            ImportError("no llama"),
            "local_runtime_incomplete",
            "Reelvane's local AI runtime is incomplete. Run `make deps` with internet access to install Reelvane's engines, "
            "then try again. Technical detail: ImportError.",
        ),
        (
            ModuleNotFoundError("No module named 'llama_cpp'", name="llama_cpp"),
            "local_runtime_incomplete",
            "Reelvane's local AI runtime is incomplete. The engine module 'llama_cpp' is missing. Run `make deps` with "
            "internet access to install it, then try again. Technical detail: ModuleNotFoundError.",
        ),
        (RuntimeError("CUDA error: out of memory"), "local_memory_exhausted", "Local AI could not load: CUDA error"),
        (MemoryError(), "local_memory_exhausted", "Local AI could not load: "),
        (RuntimeError("failed to allocate buffer"), "local_memory_exhausted", "Local AI could not load: failed"),
        (
            RuntimeError("bad magic in /home/ann/models/x.gguf"),
            "local_model_load_failed",
            "Local AI could not load: bad magic in [local path]",
        ),
        (
            llm_server.LoadFailure("local_gpu_unavailable", llm_server.GPU_NOT_USED_DETAIL),
            "local_gpu_unavailable",
            "Local AI could not load: GPU mode was requested, but the loaded llama.cpp runtime is not using CUDA.",
        ),
        (
            llm_server.LoadFailure("local_gpu_engine_unavailable", llm_server.MESSAGES["local_gpu_engine_unavailable"]),
            "local_gpu_engine_unavailable",
            "GPU mode is selected, but Reelvane's graphics-card engine",
        ),
    ],
)
def test_load_failure_codes(error, code, message_start):
    got_code, message = llm_server.classify_load_failure(error)
    assert got_code == code and message.startswith(message_start), message


def test_a_missing_engine_module_is_named_on_the_error_line_and_standard_error(tmp_path, models, servers):
    write_model(models / MODEL_FILE)
    blocked = tmp_path / "without-llama"
    blocked.mkdir()
    (blocked / "llama_cpp.py").write_text(
        "raise ModuleNotFoundError(\"No module named 'llama_cpp'\", name='llama_cpp')\n"
    )
    env = environment(tmp_path, models)
    env["PYTHONPATH"] = str(blocked) + os.pathsep + env["PYTHONPATH"]
    server = servers(env)
    error = server.read_until({"model_ready", "error"})
    assert (error["status"], error["error_code"], error["module"]) == ("error", "local_runtime_incomplete", "llama_cpp")
    assert "The engine module 'llama_cpp' is missing. Run `make deps`" in error["message"]
    server.process.kill()
    server.process.wait(10)
    assert "ModuleNotFoundError: No module named 'llama_cpp'" in server.process.stderr.read()


def test_details_hide_paths_and_are_cut():
    text = 'C:\\Users\\ann\\model.gguf" broke at /Users/ann/x and /home/bob/y\n\n  and /root/z ' + "w " * 200
    detail = llm_server.sanitize_detail(text)
    assert "ann" not in detail and "bob" not in detail and "/root" not in detail and len(detail) == 240
    assert detail.startswith('[local path]" broke at [local path] and [local path] and [local path] w w')


@pytest.mark.parametrize(
    "preference, smi, layers",
    [
        ("cpu", {"FAKE_NVIDIA_SMI_NAME": "Card", "FAKE_NVIDIA_SMI_MEMORY": "0, 0, 24000"}, 0),
        ("auto", {"FAKE_NVIDIA_SMI_NAME": "Card", "FAKE_NVIDIA_SMI_MEMORY": "0, 0, 8192"}, -1),
        ("cuda", {"FAKE_NVIDIA_SMI_NAME": "Card", "FAKE_NVIDIA_SMI_MEMORY": "0, 0, 6000"}, -1),
        ("auto", {"FAKE_NVIDIA_SMI_NAME": "Card", "FAKE_NVIDIA_SMI_MEMORY": "0, 0, 4000"}, 20),
        ("auto", {"FAKE_NVIDIA_SMI_NAME": "Card", "FAKE_NVIDIA_SMI_MEMORY": "0, 0, 3999"}, 0),
        ("auto", {}, 0),
        ("gpu", {}, 0),
        ("cuda", {"FAKE_NVIDIA_SMI_NAME": "Card", "FAKE_NVIDIA_SMI_MEMORY": "0, 0, 3000"}, llm_server.NO_GPU_DETECTED),
        ("cuda", {}, llm_server.NO_GPU_DETECTED),
    ],
)
def test_gpu_layer_choice(monkeypatch, preference, smi, layers):
    monkeypatch.setenv("PATH", FAKE_BIN + os.pathsep + os.environ["PATH"])
    for name in ("FAKE_NVIDIA_SMI_NAME", "FAKE_NVIDIA_SMI_MEMORY", "FAKE_NVIDIA_SMI_HANG"):
        monkeypatch.delenv(name, raising=False)
    for name, value in smi.items():
        monkeypatch.setenv(name, value)
    if isinstance(layers, str):
        with pytest.raises(RuntimeError, match=layers):
            llm_server.detect_gpu_layers(preference)
    else:
        assert llm_server.detect_gpu_layers(preference) == layers


def test_a_hanging_nvidia_smi_is_cut_off_by_its_time_limit(monkeypatch):
    monkeypatch.setenv("PATH", FAKE_BIN + os.pathsep + os.environ["PATH"])
    monkeypatch.setenv("FAKE_NVIDIA_SMI_HANG", "1")
    monkeypatch.setattr(llm_server, "VRAM_QUERY_TIMEOUT_SECONDS", 0.5)
    monkeypatch.setattr(llm_server, "INFO_QUERY_TIMEOUT_SECONDS", 0.5)
    started = time.monotonic()
    assert llm_server.detect_gpu_layers("auto") == 0
    assert llm_server.query_gpu_name() is None and llm_server.query_vram_mb() is None
    with pytest.raises(subprocess.TimeoutExpired):
        llm_server.detect_gpu_layers("cuda")
    assert time.monotonic() - started < 10


def test_a_large_model_on_a_small_card_gets_a_smaller_context(tmp_path, monkeypatch, capsys):
    monkeypatch.setenv("PATH", FAKE_BIN + os.pathsep + os.environ["PATH"])
    monkeypatch.setenv("FAKE_NVIDIA_SMI_NAME", "Card")
    monkeypatch.setenv("FAKE_NVIDIA_SMI_MEMORY", "100, 8092, 8192")
    path = write_model(tmp_path / "big.gguf", size=int(4.7 * 1024**3), context_length=None)
    assert llm_server.choose_context(path, os.path.getsize(path)) == 12288
    lines = [json.loads(line) for line in capsys.readouterr().out.splitlines()]
    assert lines == [{"status": "context_reduced", "n_ctx": 12288, "reason": "7B-class model (4.7 GB) on 8192 MB VRAM"}]
    small = write_model(tmp_path / "small.gguf", size=4096, context_length=8192)
    assert llm_server.choose_context(small, 4096) == 8192
    assert json.loads(capsys.readouterr().out) == {
        "status": "context_reduced",
        "n_ctx": 8192,
        "reason": "model trained context",
    }
    monkeypatch.setenv("FAKE_NVIDIA_SMI_MEMORY", "100, 8092, 12000")
    assert llm_server.choose_context(path, os.path.getsize(path)) == 16384


# ---- The server as a process --------------------------------------------------------------------------------


def test_a_model_loads_and_answers_requests(tmp_path, models, servers):
    write_model(models / MODEL_FILE, context_length=8192)
    write_model(models / "other-bigger.gguf", size=8192)
    server = servers(environment(tmp_path, models, llama={}, key=MODEL_KEY))
    assert server.read_until({"server_started"})["port"] == server.port
    ready = server.read_until({"model_ready", "error"})
    assert ready["status"] == "model_ready", ready
    assert ready["path"].endswith(MODEL_FILE) and ready["n_ctx"] == 8192 and ready["model_key"] == MODEL_KEY
    assert ready["using_gpu"] is False and ready["gpu_layers"] == 0 and ready["gpu_engine_error"] is None
    assert server.statuses() == ["server_started", "loading_model", "context_reduced", "model_ready"]
    creation = [entry for entry in llama_log(tmp_path) if entry["call"] == "Llama"]
    assert creation == [
        {
            "call": "Llama",
            "model_path": ready["path"],
            "n_ctx": 8192,
            "n_threads": None,
            "n_gpu_layers": 0,
            "verbose": False,
        }
    ]

    status, health, headers = server.request("GET", "/health")
    assert status == 200 and health["status"] == "ready" and health["load_stage"] == "ready"
    assert health["generation"]["seconds_since_progress"] is None and health["model_size_bytes"] == 4096
    assert headers["Access-Control-Allow-Origin"] == "reelvane://localhost"

    status, counted, _ = server.request("POST", "/token-count", {"prompt": "one two three"})
    assert (status, counted["input_tokens"], counted["max_prompt_tokens"], counted["fits"]) == (200, 3, 5376, True)

    status, answer, _ = server.request("POST", "/analyze", {"prompt": "[0.0s] hello there", "force_json_object": True})
    assert status == 200 and answer["input_tokens"] == 3 and answer["output_tokens"] >= 1
    assert answer["total_tokens"] == answer["input_tokens"] + answer["output_tokens"]
    assert "elapsed_seconds" in answer and answer["model_path"] == ready["path"]
    completion = [entry for entry in llama_log(tmp_path) if entry["call"] == "create_chat_completion"][-1]
    assert completion["temperature"] == 0.3 and completion["response_format"] == {"type": "json_object"}
    assert completion["stream"] is True and completion["max_tokens"] == 8192 - 3 - 256
    assert server.read_until({"max_tokens_computed"})["max_tokens_used"] == 8192 - 3 - 256

    status, answer, _ = server.request("POST", "/analyze", {"prompt": "word " * 7000})
    assert status == 413 and answer["error"] == (
        "PROMPT_EXCEEDS_CONTEXT: prompt uses 7000 tokens, but the loaded " "model has a 8192-token context window."
    )

    status, _, _ = server.request("POST", "/shutdown")
    assert status == 200
    assert server.process.wait(10) == 0


@pytest.mark.parametrize(
    "method, path, body, headers, status, error",
    [
        ("POST", "/analyze", {"prompt": "x"}, {"Origin": "https://evil.example"}, 403, "Forbidden"),
        ("POST", "/shutdown", None, {"Origin": "null"}, 403, "Forbidden"),
        ("POST", "/cancel", None, {"Host": "evil.example:80"}, 403, "Forbidden"),
        ("GET", "/health", None, {"Host": "rebound.example"}, 403, "Forbidden"),
        ("POST", "/analyze", b"{not json", {"Content-Type": "application/json"}, 400, "Invalid JSON"),
        ("POST", "/analyze", [1, 2], {}, 400, "Invalid JSON"),
        ("POST", "/token-count", {"prompt": ""}, {}, 400, "No prompt provided"),
        ("POST", "/analyze", None, {}, 400, "No prompt provided"),
        ("POST", "/analyze", b"x", {"Content-Length": str(64 * 1024 * 1024)}, 413, "Request body too large"),
        ("GET", "/nothing", None, {}, 404, "Not found"),
        ("POST", "/nothing", {}, {}, 404, "Not found"),
    ],
)
def test_refused_and_bad_requests(tmp_path, models, servers, method, path, body, headers, status, error):
    write_model(models / MODEL_FILE)
    server = servers(environment(tmp_path, models, llama={}))
    server.read_until({"model_ready"})
    raw = body if isinstance(body, bytes) else None
    if method == "POST" and body is None:
        raw = b""
    got, answer, answer_headers = server.request(
        method, path, None if raw is not None else body, headers=headers, raw=raw
    )
    assert (got, answer["error"]) == (status, error)
    assert answer_headers.get("Access-Control-Allow-Origin") in (None, "reelvane://localhost")
    assert server.process.poll() is None


def test_work_waits_for_the_load_and_cancel_stops_a_generation(tmp_path, models, servers):
    write_model(models / MODEL_FILE)
    script = tmp_path / "llama-script.json"
    # The load and the generation last until the test ends them.
    loading, hold = tmp_path / "loading", tmp_path / "hold"
    loading.write_text("")
    hold.write_text("")
    env = environment(
        tmp_path, models, llama={"load_while": str(loading), "chunks": ["a", "a"], "hold_while": str(hold)}
    )
    server = servers(env)
    server.read_until({"server_started"})
    status, health, _ = server.request("GET", "/health")
    assert (health["status"], health["n_ctx"], health["generation"]["seconds_since_progress"]) == (
        "loading",
        4096,
        None,
    )
    status, answer, _ = server.request("POST", "/analyze", {"prompt": "hello"})
    assert (status, answer) == (503, {"error": "Model not loaded yet", "error_code": None, "status": "loading"})
    loading.unlink()
    server.read_until({"model_ready"})

    results = {}
    worker = threading.Thread(
        target=lambda: results.update(first=server.request("POST", "/analyze", {"prompt": "hello"}))
    )
    worker.start()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        _, health, _ = server.request("GET", "/health")
        if health["generation"]["phase"] == "generating":
            break
    assert health["generation"]["seconds_since_progress"] is not None
    status, answer, _ = server.request("POST", "/cancel")
    assert status == 200 and answer == {"status": "cancelling", "phase": "generating"}
    worker.join(20)
    assert results["first"][0] == 409 and results["first"][1] == {"error": "Local AI request was cancelled"}
    script.write_text(json.dumps({"chunks": ["[", "]"]}))
    status, answer, _ = server.request("POST", "/analyze", {"prompt": "hello"})
    assert (status, answer["text"]) == (200, "[]")
    assert server.request("GET", "/health")[1]["generation"]["phase"] == "idle"


def _whole_analyze(port, prompt="hello"):
    """A connection that has sent a whole /analyze request."""
    body = json.dumps({"prompt": prompt}).encode("utf-8")
    connection = socket.create_connection(("127.0.0.1", port), timeout=60)
    connection.sendall(
        b"POST /analyze HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
        b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (port, len(body), body)
    )
    return connection


def _read_answer(connection):
    """(status, headers text, answer object) of the answer on `connection`, read to its end."""
    answer = b""
    while True:
        chunk = connection.recv(65536)
        if not chunk:
            break
        answer += chunk
    connection.close()
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), head.decode("latin-1"), json.loads(body)


def test_health_is_answered_while_requests_wait_for_the_model_and_past_the_queue_they_are_busy(
    tmp_path, models, servers
):
    write_model(models / MODEL_FILE)
    hold = tmp_path / "hold"
    hold.write_text("")
    env = environment(tmp_path, models, llama={"chunks": ["[", "]"], "hold_while": str(hold)})
    server = servers(env)
    server.read_until({"model_ready"})

    def queued():
        status, health, _ = server.request("GET", "/health", timeout=60)
        assert status == 200
        return health["queued"], health["generation"]["phase"]

    # 40 whole requests: the first holds the model, the queue takes MAX_QUEUED of them in all, and each one past
    # it is answered "busy" at once, while the held one still holds the model.
    waiting = []
    busy = []
    for index in range(40):
        connection = _whole_analyze(server.port)
        if index < llm_server_front.MAX_QUEUED:
            waiting.append(connection)
            deadline = time.monotonic() + 60
            while queued() != (index + 1, "generating") and time.monotonic() < deadline:
                pass
            assert queued() == (index + 1, "generating")
        else:
            busy.append(_read_answer(connection))
    assert queued() == (llm_server_front.MAX_QUEUED, "generating")  # nothing was released
    for status, head, answer in busy:
        assert (status, answer) == (
            503,
            {"error": "Local AI is busy with other requests", "error_code": "local_server_busy", "status": "busy"},
        )
        assert "\r\nRetry-After: 5" in head

    # /health is answered every time; /token-count needs the model too, and is busy.
    for _ in range(15):
        assert queued() == (llm_server_front.MAX_QUEUED, "generating")
    status, answer, headers = server.request("POST", "/token-count", {"prompt": "one two"}, timeout=60)
    assert (status, answer["status"], headers["Retry-After"]) == (503, "busy", "5")

    # The clip finder and the copy worker say so in words, with the code, and end; nothing restarts or waits.
    from transcript_fixture import talk_transcript

    busy_text = (
        "The local AI is busy with other requests. Wait for them to finish, then try again. "
        "(Code: local_server_busy)"
    )
    worker_env = dict(env, REELVANE_LOCAL_API_BASE=server.base, REELVANE_LLM_SERVER_PID=str(server.process.pid))
    (tmp_path / "transcription.json").write_text(json.dumps(talk_transcript()))
    (tmp_path / "copy-input.json").write_text(
        json.dumps({"current_headline": "A talk", "spoken_hook": "Listen", "transcript": "words of the talk"})
    )
    scripts = os.path.dirname(SERVER)
    for worker, arguments in [
        ("analyze_llm.py", ["transcription.json", "clips.json", "--provider", "local"]),
        ("generate_clip_copy.py", ["copy-input.json", "copy.json", "--provider", "local"]),
    ]:
        done = subprocess.run(
            [sys.executable, os.path.join(scripts, worker)]
            + [str(tmp_path / argument) if argument.endswith(".json") else argument for argument in arguments],
            env=worker_env,
            capture_output=True,
            text=True,
            timeout=120,
        )
        assert done.returncode == 1, done.stdout + done.stderr
        last = json.loads(done.stdout.splitlines()[-1])
        assert (last["status"], last["message"]) == ("error", busy_text), done.stdout
        assert last.get("error_code", "local_server_busy") == "local_server_busy"
    assert not (tmp_path / "clips.json").exists() and not (tmp_path / "copy.json").exists()
    assert queued() == (llm_server_front.MAX_QUEUED, "generating")

    # Released, every request in the queue gets its answer, and the queue is free again.
    hold.unlink()
    answers = [_read_answer(connection) for connection in waiting]
    assert [(status, answer["text"]) for status, _, answer in answers] == [(200, "[]")] * llm_server_front.MAX_QUEUED
    assert queued() == (0, "idle")
    status, answer, _ = server.request("POST", "/analyze", {"prompt": "again"}, timeout=60)
    assert (status, answer["text"]) == (200, "[]")


def test_a_request_whose_client_hung_up_while_it_waited_never_reaches_the_model(tmp_path, models, servers):
    write_model(models / MODEL_FILE)
    hold = tmp_path / "hold"
    hold.write_text("")
    env = environment(tmp_path, models, llama={"chunks": ["[", "]"], "hold_while": str(hold)})
    server = servers(env)
    server.read_until({"model_ready"})

    def wait_for_queue(length):
        """Waits until the server's own count of queued requests is `length`, the first one still at the model."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            status, health, _ = server.request("GET", "/health", timeout=60)
            if status == 200 and (health["queued"], health["generation"]["phase"]) == (length, "generating"):
                return
        raise AssertionError("the server counts %s queued requests, not %d" % (health["queued"], length))

    # Six clients, told apart by the number of words they send: the first holds the model, five wait for it.
    connections = []
    for words in range(1, 7):
        connections.append(_whole_analyze(server.port, " ".join(["word"] * words)))
        wait_for_queue(words)
    # Two of the waiting clients hang up: one closes its connection, one resets it.
    connections[2].close()
    connections[4].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connections[4].close()
    wait_for_queue(4)  # their places in the queue are free again

    hold.unlink()
    kept = [connections[index] for index in (0, 1, 3, 5)]
    answers = [_read_answer(connection) for connection in kept]
    assert [(status, answer["text"]) for status, _, answer in answers] == [(200, "[]")] * 4
    completions = [entry["prompt_words"] for entry in llama_log(tmp_path) if entry["call"] == "create_chat_completion"]
    assert sorted(completions) == [1, 2, 4, 6], completions
    status, health, _ = server.request("GET", "/health", timeout=60)
    assert (health["queued"], health["generation"]["phase"]) == (0, "idle")


OOM = "CUDA error: out of memory"


@pytest.mark.parametrize(
    "device, llama, memory, expected",
    [
        # a context too large for the card is lowered step by step
        (
            "auto",
            {"oom_above": 4096},
            "0, 0, 8192",
            [("oom_retry", 16384, 8192), ("oom_retry", 8192, 4096), ("model_ready", 4096, -1)],
        ),
        # nothing fits on the card: one last processor attempt in automatic mode
        (
            "auto",
            {"oom_gpu_always": True},
            "0, 0, 8192",
            [
                ("oom_retry", 16384, 8192),
                ("oom_retry", 8192, 4096),
                ("oom_retry", 4096, None),
                ("gpu_load_fallback", 4096, 0),
                ("model_ready", 4096, 0),
            ],
        ),
        # never in "cuda" mode
        (
            "cuda",
            {"oom_gpu_always": True, "gpu_offload": True},
            "0, 0, 8192",
            [
                ("oom_retry", 16384, 8192),
                ("oom_retry", 8192, 4096),
                ("oom_retry", 4096, None),
                ("error", "local_memory_exhausted", None),
            ],
        ),
        ("cuda", {"gpu_offload": False}, "0, 0, 8192", [("error", "local_gpu_unavailable", None)]),
        ("cuda", {"gpu_offload": True}, None, [("error", "local_model_load_failed", None)]),
        ("cuda", {"gpu_offload": True}, "0, 0, 8192", [("model_ready", 16384, -1)]),
        ("auto", {"load_error": "unknown model architecture"}, None, [("error", "local_model_load_failed", None)]),
        (
            "auto",
            {"import_error": "libllama.so: cannot open shared object file"},
            None,
            [("error", "local_runtime_incomplete", None)],
        ),
    ],
)
def test_load_attempts(tmp_path, models, servers, device, llama, memory, expected):
    write_model(models / MODEL_FILE)
    extra = {"FAKE_NVIDIA_SMI_NAME": "Card", "FAKE_NVIDIA_SMI_MEMORY": memory} if memory else {}
    server = servers(environment(tmp_path, models, llama=llama, extra=extra), device=device)
    server.read_until({"model_ready", "error"})
    seen = []
    for line in server.lines:
        if line["status"] == "oom_retry":
            seen.append(("oom_retry", line["failed_n_ctx"], line["next_n_ctx"]))
        elif line["status"] == "gpu_load_fallback":
            seen.append(("gpu_load_fallback", line["n_ctx"], 0))
        elif line["status"] == "model_ready":
            seen.append(("model_ready", line["n_ctx"], line["gpu_layers"]))
        elif line["status"] == "error":
            seen.append(("error", line["error_code"], None))
    assert seen == expected, server.lines
    _, health, _ = server.request("GET", "/health")
    assert health["status"] == ("ready" if expected[-1][0] == "model_ready" else "error")
    if health["status"] == "error":
        assert health["error"] == server.lines[-1]["message"] and health["load_stage"] == "failed"
        status, answer, _ = server.request("POST", "/token-count", {"prompt": "x"})
        assert (status, answer["status"], answer["error_code"]) == (503, "error", expected[-1][1])


@pytest.mark.parametrize(
    "setup, key, variant, code, problem",
    [
        ("nothing", MODEL_KEY, None, "local_model_missing", None),
        ("other file only", MODEL_KEY, None, "local_model_missing", None),
        ("not gguf", MODEL_KEY, None, "local_model_corrupt", "not_gguf"),
        ("size mismatch", MODEL_KEY, None, "local_model_corrupt", "size_mismatch"),
        ("bad key", "../../etc", None, "local_model_missing", None),
        ("good", MODEL_KEY, "avx", "local_cpu_unsupported", None),
    ],
)
def test_model_file_failures(tmp_path, models, servers, setup, key, variant, code, problem):
    target = models / MODEL_FILE
    if setup in ("other file only",):
        write_model(models / "something-else.gguf")
    if setup == "not gguf":
        target.write_bytes(b"<html>not a model</html>")
    if setup in ("size mismatch", "good"):
        write_model(target, size=5000)
    if setup == "size mismatch":
        (models / (MODEL_FILE + ".reelvane.json")).write_text(json.dumps({"bytes": 5001}))
    extra = {"REELVANE_LLAMA_CPU": variant} if variant else {}
    server = servers(environment(tmp_path, models, llama={}, key=key, extra=extra))
    line = server.read_until({"error", "model_ready"})
    assert (line["status"], line["error_code"]) == ("error", code)
    if problem:
        assert "(%s)" % problem in line["message"]
    assert [entry for entry in llama_log(tmp_path) if entry["call"] == "Llama"] == []


def test_the_larger_model_file_is_chosen_without_a_key(tmp_path, models, servers):
    write_model(models / "small.gguf", size=5000)
    write_model(models / "large.gguf", size=9000)
    server = servers(environment(tmp_path, models, llama={}))
    assert server.read_until({"model_ready"})["path"] == str(models / "large.gguf")


def test_a_configured_models_folder_never_falls_back_to_the_legacy_one(tmp_path, models, servers):
    legacy = tmp_path / ".cache" / "reelvane" / "models"
    legacy.mkdir(parents=True)
    write_model(legacy / MODEL_FILE)
    server = servers(environment(tmp_path, models, llama={}, key=MODEL_KEY))
    assert server.read_until({"error", "model_ready"})["error_code"] == "local_model_missing"


@pytest.mark.parametrize(
    "device, status, code", [("auto", "model_ready", None), ("cuda", "error", "local_gpu_engine_unavailable")]
)
def test_a_gpu_engine_that_cannot_load_falls_back_to_the_processor(tmp_path, models, servers, device, status, code):
    write_model(models / MODEL_FILE)
    broken = tmp_path / "cuda" / "llama_cpp"
    broken.mkdir(parents=True)
    (broken / "__init__.py").write_text(
        "raise OSError('failed to load shared library /home/ann/cuda/libggml-cuda.so: libcuda.so.1')\n"
    )
    extra = {
        "REELVANE_CUDA_DIR": str(tmp_path / "cuda"),
        "FAKE_NVIDIA_SMI_NAME": "Card",
        "FAKE_NVIDIA_SMI_MEMORY": "0, 0, 8192",
    }
    server = servers(environment(tmp_path, models, llama={"gpu_offload": True}, extra=extra), device=device)
    line = server.read_until({"error", "model_ready"})
    unavailable = next(entry for entry in server.lines if entry["status"] == "gpu_engine_unavailable")
    assert "failed to load shared library [local path]" in unavailable["detail"] and "ann" not in unavailable["detail"]
    assert line["status"] == status
    if code:
        assert line["error_code"] == code
    else:
        assert line["gpu_layers"] == 0 and line["using_gpu"] is False
        assert line["gpu_engine_error"] == unavailable["detail"]


def test_probe_mode_reports_the_engine(tmp_path, models):
    env = environment(tmp_path, models, llama={"gpu_offload": True})
    done = subprocess.run([sys.executable, SERVER, "--probe-engine"], env=env, capture_output=True, text=True)
    assert (done.returncode, json.loads(done.stdout)) == (0, {"ok": True, "gpu": True})
    env = environment(tmp_path, models, llama={"import_error": "broken"})
    done = subprocess.run([sys.executable, SERVER, "--probe-engine"], env=env, capture_output=True, text=True)
    assert (done.returncode, json.loads(done.stdout)) == (3, {"ok": False, "error": "ImportError: broken"})


def test_a_port_that_is_taken_ends_the_server_with_one(tmp_path, models):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        env = environment(tmp_path, models, llama={})
        done = subprocess.run(
            [sys.executable, SERVER, "--port", str(port)], env=env, capture_output=True, text=True, timeout=30
        )
    assert done.returncode == 1 and "Could not listen on 127.0.0.1:%d" % port in done.stderr


@pytest.mark.parametrize("arguments", [["--device", "gpu"], ["--port", "x"], ["--verbose"]])
def test_bad_command_lines_exit_with_two(tmp_path, models, arguments):
    done = subprocess.run(
        [sys.executable, SERVER] + arguments, env=environment(tmp_path, models), capture_output=True, text=True
    )
    assert done.returncode == 2 and "usage" in done.stderr


def test_the_clip_finder_gets_clips_from_the_real_server(tmp_path, models, servers):
    from transcript_fixture import talk_transcript

    write_model(models / MODEL_FILE, context_length=8192)
    env = environment(tmp_path, models, llama={}, key=MODEL_KEY)
    server = servers(env)
    server.read_until({"model_ready"})
    transcript = tmp_path / "transcription.json"
    transcript.write_text(json.dumps(talk_transcript()))
    output = tmp_path / "clips.json"
    worker_env = dict(env, REELVANE_LOCAL_API_BASE=server.base, REELVANE_LLM_SERVER_PID=str(server.process.pid))
    worker = os.path.join(os.path.dirname(SERVER), "analyze_llm.py")
    done = subprocess.run(
        [sys.executable, worker, str(transcript), str(output), "--provider", "local"],
        env=worker_env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    statuses = [json.loads(line)["status"] for line in done.stdout.splitlines()]
    assert "local_context_verified" in statuses and "transcript_fallback_used" not in statuses
    clips = json.loads(output.read_text())
    assert clips and all(clip["end"] > clip["start"] for clip in clips)
    completions = [entry for entry in llama_log(tmp_path) if entry["call"] == "create_chat_completion"]
    assert completions and all(entry["response_format"]["type"] == "json_object" for entry in completions)


# ---- The listener's bounds ----------------------------------------------------------------------------------


class Front:
    """The server's listener in this process (no model loaded); `heads` is released once for every request head
    that it has read, and while `gate` is clear the connections it accepts wait before they read anything."""

    def __init__(self, monkeypatch):
        heads = self.heads = threading.Semaphore(0)
        gate = self.gate = threading.Event()
        gate.set()

        class Handler(llm_server_front.Handler):
            def handle(self):
                gate.wait()
                super().handle()

            def parse_request(self):
                parsed = super().parse_request()
                heads.release()
                return parsed

        self.server = llm_server_front.Server(("127.0.0.1", 0), Handler, llm_server)
        self.port = self.server.server_address[1]
        monkeypatch.setattr(llm_server_front, "_port", self.port)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def listener(monkeypatch):
    monkeypatch.setattr(llm_server_front, "HEAD_SECONDS", 0.5)
    front = Front(monkeypatch)
    yield front
    front.close()


@pytest.fixture
def front(listener):
    """The listener's port, with a short head time."""
    return listener.port


def _answer(port, request):
    """What the listener answers `request` with, read to its end (generous limit: it is expected at once); b""
    when it closes or resets the connection without an answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
        connection.sendall(request)
        answer = b""
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    return answer
                answer += chunk
        except ConnectionResetError:
            return answer


def _health(port):
    return _answer(port, b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)


def _closed_by_peer(connection, limit):
    connection.settimeout(limit)
    try:
        return connection.recv(1) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


def test_a_head_that_never_ends_is_dropped(front):
    with socket.create_connection(("127.0.0.1", front), timeout=60) as slow:
        slow.sendall(b"GET /health HTTP/1.1\r\nHost: ")
        assert _closed_by_peer(slow, 60)
    assert _health(front).startswith(b"HTTP/1.0 200 ")


def _open(connection):
    """True while the peer has not closed the connection (nothing is waited for)."""
    connection.setblocking(False)
    try:
        return connection.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        connection.settimeout(60)


@pytest.mark.parametrize(
    "grace, closed, kept",
    [
        # A young connection keeps its place: the newcomers without a head are closed instead, and the request with
        # its head takes the place of the oldest.
        (600, [0] + list(range(32, 52)), range(1, 32)),
        # Past the grace time the oldest connections without a head make room for the newer ones.
        (0, range(0, 21), range(21, 52)),
    ],
)
def test_connections_without_a_head_beyond_the_limit(front, monkeypatch, grace, closed, kept):
    monkeypatch.setattr(llm_server_front, "HEAD_SECONDS", 600)  # only the limit may drop them here
    monkeypatch.setattr(llm_server_front, "GRACE_SECONDS", grace)
    waiting = []
    for _ in range(llm_server_front.MAX_CONNECTIONS + 20):
        connection = socket.create_connection(("127.0.0.1", front), timeout=60)
        connection.sendall(b"G")  # the start of a head, so the system hands them over in this order
        waiting.append(connection)
    try:
        # The request comes after them: each of them was settled before it was taken.
        assert _health(front).startswith(b"HTTP/1.0 200 ")
        assert [index for index in closed if not _closed_by_peer(waiting[index], 60)] == []
        assert [index for index in kept if not _open(waiting[index])] == []
    finally:
        for connection in waiting:
            connection.close()


def _trickling(port):
    """A work request whose head is whole and whose body has only begun, as a body trickled a byte at a time."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=60)
    connection.sendall(
        b"POST /analyze HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
        b"Content-Length: 4096\r\n\r\n{" % port
    )
    return connection


@pytest.mark.parametrize(
    "grace, newcomer, closed",
    [
        # Past the grace time the connections that are still reading their bodies make room, the oldest first,
        (0, "whole", range(0, 9)),
        # and so do younger ones for newcomers whose heads have arrived: a body that trickles holds no place that
        # a whole request needs.
        (600, "whole", range(0, 9)),
        # A newcomer still without its head takes the place of the oldest once that is past the grace time,
        (0, "slow", [0]),
        # and is turned away while they are young.
        (600, "slow", []),
    ],
)
def test_connections_still_reading_their_bodies_beyond_the_limit(listener, monkeypatch, grace, newcomer, closed):
    monkeypatch.setattr(llm_server_front, "REQUEST_SECONDS", 600)  # only the limit may drop them here
    monkeypatch.setattr(llm_server_front, "HEAD_SECONDS", 600)
    monkeypatch.setattr(llm_server_front, "GRACE_SECONDS", grace)
    port = listener.port
    # Whole newcomers: 8 more bodies past the limit, then /health. A slow one: the start of a head past the limit.
    count = llm_server_front.MAX_CONNECTIONS + (8 if newcomer == "whole" else 0)
    waiting = []
    slow = None
    try:
        for _ in range(count):
            waiting.append(_trickling(port))
            # Its head is read before the next one comes (generous limit: it is expected at once).
            assert listener.heads.acquire(timeout=60), "head %d not read" % len(waiting)
        if newcomer == "whole":
            health = _health(port)
            assert health.startswith(b"HTTP/1.0 200 "), health
        else:
            slow = socket.create_connection(("127.0.0.1", port), timeout=60)
            slow.sendall(b"G")
        assert [index for index in closed if not _closed_by_peer(waiting[index], 60)] == []
        if slow is not None:
            # It has taken the place of the one that left, or it is closed itself.
            assert _open(slow) if closed else _closed_by_peer(slow, 60)
        assert [index for index in range(count) if index not in closed and not _open(waiting[index])] == []
    finally:
        for connection in waiting + ([slow] if slow else []):
            connection.close()


@pytest.mark.parametrize("held", ["before its head is read", "while it is answered"])
def test_a_whole_request_keeps_its_place_however_many_follow(listener, monkeypatch, held):
    """A /health held up before its thread reads its head, or while it is answered, is not taken for a slow request
    when requests come past the limit: the bodies that trickle make room, and it is answered."""
    monkeypatch.setattr(llm_server_front, "REQUEST_SECONDS", 600)
    monkeypatch.setattr(llm_server_front, "HEAD_SECONDS", 600)
    monkeypatch.setattr(llm_server_front, "GRACE_SECONDS", 600)
    answering, release = threading.Event(), threading.Event()

    def health(queued=0):
        answering.set()
        release.wait()
        return {"status": "ready", "queued": queued}

    monkeypatch.setattr(llm_server, "health", health)
    port = listener.port
    bodies, newcomers = [], []
    try:
        for _ in range(llm_server_front.MAX_CONNECTIONS - 1):
            bodies.append(_trickling(port))
            assert listener.heads.acquire(timeout=60)
        if held == "before its head is read":
            listener.gate.clear()
        probe = socket.create_connection(("127.0.0.1", port), timeout=60)
        newcomers.append(probe)
        probe.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        if held == "while it is answered":
            assert answering.wait(60) and listener.heads.acquire(timeout=60)
        # As many whole requests as there are places, each settled before the next comes: while heads are read,
        # the last one finds the first newcomer the oldest body; while they wait, it finds no room.
        for _ in range(llm_server_front.MAX_CONNECTIONS):
            newcomers.append(_trickling(port))
            if held == "while it is answered":
                assert listener.heads.acquire(timeout=60)
        assert [index for index, body in enumerate(bodies) if not _closed_by_peer(body, 60)] == []
        assert _closed_by_peer(newcomers[-1 if held == "before its head is read" else 1], 60)
        assert _open(probe)
    finally:
        listener.gate.set()
        release.set()
    try:
        status, _, answer = _read_answer(probe)
        assert (status, answer) == (200, {"status": "ready", "queued": 0})
    finally:
        for connection in bodies + newcomers:
            connection.close()


class _Flood:
    """`count` clients that each send a whole /analyze head and then a body that never ends, each one reconnecting
    as soon as the listener drops it."""

    def __init__(self, port, count):
        self.port = port
        self.error = None
        self._wake, self._waker = socket.socketpair()
        self._watch = selectors.DefaultSelector()
        self._watch.register(self._wake, selectors.EVENT_READ)
        self._thread = threading.Thread(target=self._run, args=(count,), daemon=True)
        self._thread.start()

    def _run(self, count):
        try:
            for _ in range(count):
                self._watch.register(_trickling(self.port), selectors.EVENT_READ)
            while True:
                for key, _ in self._watch.select():
                    if key.fileobj is self._wake:
                        return
                    # Readable: the listener has dropped it (an answer to a cut-short body, or the end).
                    self._watch.unregister(key.fileobj)
                    key.fileobj.close()
                    self._watch.register(_trickling(self.port), selectors.EVENT_READ)
        except Exception as error:  # the test fails on it
            self.error = error

    def stop(self):
        self._waker.send(b"\0")
        self._thread.join()
        for key in list(self._watch.get_map().values()):
            key.fileobj.close()
        self._watch.close()
        self._waker.close()


def test_health_and_cancel_find_room_however_many_bodies_trickle(listener, monkeypatch):
    """A hundred clients hold bodies that never end and reconnect whenever they are dropped; every /health and
    every /cancel is still answered, and each cancel reaches the model."""
    monkeypatch.setattr(llm_server_front, "REQUEST_SECONDS", 600)
    monkeypatch.setattr(llm_server_front, "GRACE_SECONDS", 600)  # no connection grows old enough to be dropped
    cancels = []
    monkeypatch.setattr(llm_server, "cancel", lambda: cancels.append(True) or "idle")
    port = listener.port
    flood = _Flood(port, 100)
    try:
        # Every place is held by a body before the first request comes.
        for index in range(llm_server_front.MAX_CONNECTIONS):
            assert listener.heads.acquire(timeout=60), "head %d not read" % index
        cancel = b"POST /cancel HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 2\r\n\r\n{}" % port
        answers = [_health(port) if index % 2 else _answer(port, cancel) for index in range(20)]
    finally:
        flood.stop()
    assert flood.error is None
    assert [answer.split(b"\r\n", 1)[0] for answer in answers] == [b"HTTP/1.0 200 OK"] * 20
    assert [json.loads(answer.partition(b"\r\n\r\n")[2]) for answer in answers[::2]] == [
        {"status": "cancelling", "phase": "idle"}
    ] * 10
    assert len(cancels) == 10


def test_a_body_that_never_ends_is_dropped(listener, monkeypatch):
    """The whole request, head and body, is bounded in time, however steadily its bytes arrive."""
    monkeypatch.setattr(llm_server_front, "REQUEST_SECONDS", 0.5)
    monkeypatch.setattr(llm_server_front.Handler, "timeout", 600)  # no single read waits long enough to end it
    with _trickling(listener.port) as slow:
        assert listener.heads.acquire(timeout=60)
        assert _closed_by_peer(slow, 60)
    assert _health(listener.port).startswith(b"HTTP/1.0 200 ")
