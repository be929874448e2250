"""A fake of the language-model providers and of the local model server, on 127.0.0.1.

One HTTP server answers every provider's API shape:
    POST /v1beta/models/{model}:generateContent   gemini
    POST /v1/chat/completions                     openai
    POST /v1/messages                             claude
    POST /openai/v1/chat/completions              groq
    POST /api/v1/chat/completions                 openrouter
    GET /health, POST /token-count, /analyze, /cancel   the local model server

Tests script the replies of each provider (`script("openai", [Reply(...), ...])`); once a provider's script is
used up it answers with a good answer built from the prompt's own transcript lines, so a run over any transcript
gets usable clips. Every request is recorded (`requests`). Run as a program it serves until killed:

    fake_llm_providers.py --port-file PATH [--script FILE]

where FILE holds {"provider": [reply, ...]} with replies as {"answer": text} or
{"status": n, "body": value, "headers": {...}} plus an optional "delay" in seconds.
"""

import argparse
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PROVIDERS = ("gemini", "openai", "claude", "groq", "openrouter", "local")
_LINE = re.compile(r"^\[(\d+(?:\.\d+)?)s\] (.*)$", re.MULTILINE)
_TARGET = re.compile(r"BEST (\d+) clip topics")


class Reply:
    """One scripted answer: a model answer text wrapped in the provider's shape, or a raw HTTP reply."""

    def __init__(
        self, answer=None, status=200, body=None, headers=None, delay=0.0, usage=True, finish=None, until_cancel=False
    ):
        self.answer = answer
        self.until_cancel = until_cancel  # the local server: answer 409 once /cancel arrives (or `delay` passed)
        self.status = status
        self.body = body
        self.headers = headers or {}
        self.delay = delay
        self.usage = usage
        self.finish = finish

    @classmethod
    def from_json(cls, value):
        return cls(
            answer=value.get("answer"),
            status=value.get("status", 200),
            body=value.get("body"),
            headers=value.get("headers"),
            delay=value.get("delay", 0.0),
            until_cancel=value.get("until_cancel", False),
        )


def good_answer(prompt, segment_seconds=12.0, wrapped=False):
    """Clips whose two moments start at transcript lines of the prompt, spread over the section."""
    transcript = prompt.rsplit("TRANSCRIPT:", 1)[-1]
    lines = [(float(start), text) for start, text in _LINE.findall(transcript)]
    match = _TARGET.search(prompt)
    count = int(match.group(1)) if match else 1
    if "exactly 1 clip" in prompt or "ONLY one valid JSON clip" in prompt:
        count = 1
    clips = []
    if lines:
        step = max(1, len(lines) // max(1, count * 2))
        for index in range(count):
            first = (2 * index * step) % len(lines)
            second = (first + step) % len(lines)
            if second == first:
                continue
            words = lines[first][1].split()
            clips.append(
                {
                    "title": " ".join(words[:5]) or "A moment",
                    "hook": " ".join(words[:12]),
                    "post_caption": "Worth hearing. #talk",
                    "content_type": "story",
                    "segments": [
                        {
                            "start": lines[first][0],
                            "end": lines[first][0] + segment_seconds,
                            "reason": "opens the idea",
                        },
                        {"start": lines[second][0], "end": lines[second][0] + segment_seconds, "reason": "pays it off"},
                    ],
                }
            )
    return json.dumps({"clips": clips} if wrapped else clips)


def _prompt_of(provider, body):
    if not isinstance(body, dict):
        return ""
    if provider == "gemini":
        try:
            return body["contents"][0]["parts"][0]["text"]
        except (KeyError, IndexError, TypeError):
            return ""
    if provider == "local":
        return body.get("prompt") or ""
    try:
        return body["messages"][0]["content"]
    except (KeyError, IndexError, TypeError):
        return ""


def _shaped(provider, answer, reply, model):
    if provider == "gemini":
        value = {
            "candidates": [
                {"content": {"parts": [{"text": answer}], "role": "model"}, "finishReason": reply.finish or "STOP"}
            ]
        }
        if reply.usage:
            value["usageMetadata"] = {"promptTokenCount": 100, "candidatesTokenCount": 50, "totalTokenCount": 150}
        return value
    if provider == "claude":
        value = {"content": [{"type": "text", "text": answer}], "model": model, "stop_reason": "end_turn"}
        if reply.usage:
            value["usage"] = {"input_tokens": 100, "output_tokens": 50}
        return value
    if provider == "local":
        return {
            "text": answer,
            "input_tokens": 100,
            "output_tokens": 50,
            "total_tokens": 150,
            "model_path": "/models/Qwen2.5-7B-Instruct-Q4_K_M.gguf",
            "elapsed_seconds": 0.01,
        }
    value = {
        "choices": [{"message": {"role": "assistant", "content": answer}, "finish_reason": reply.finish or "stop"}],
        "model": model,
    }
    if reply.usage:
        value["usage"] = {"prompt_tokens": 100, "completion_tokens": 50, "total_tokens": 150}
    return value


class FakeProviders:
    """The fake server; start() binds a free port on 127.0.0.1 and serves on a daemon thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.scripts = {provider: [] for provider in PROVIDERS}
        self.requests = []  # (provider or path, method, path, headers dict, parsed body)
        self.health = {
            "status": "ready",
            "model": "/models/Qwen2.5-7B-Instruct-Q4_K_M.gguf",
            "model_key": "qwen-7b",
            "n_ctx": 32768,
            "error": None,
            "error_code": None,
            "load_stage": "ready",
            "model_size_bytes": 4 * 2**30,
            "generation": {"phase": "idle", "tokens": 0, "seconds_since_progress": None},
        }
        self.health_script = []  # replies for GET /health before `health` is used
        self.token_script = []  # replies for POST /token-count before counting
        self.tokens_per_char = 0.25
        self.cancelled = threading.Event()
        self.release = threading.Event()  # ends every "hold" delay at once
        self.server = None

    # ---- scripting -------------------------------------------------------------------------------------

    def script(self, provider, replies):
        with self.lock:
            self.scripts[provider].extend(replies)

    def next_reply(self, provider):
        with self.lock:
            return self.scripts[provider].pop(0) if self.scripts[provider] else None

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def requests_to(self, provider):
        with self.lock:
            return [entry for entry in self.requests if entry[0] == provider]

    # ---- serving ---------------------------------------------------------------------------------------

    def start(self):
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                fake.handle(self, "GET")

            def do_POST(self):
                fake.handle(self, "POST")

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
        return self.port

    @property
    def port(self):
        return self.server.server_address[1]

    @property
    def base_url(self):
        return "http://127.0.0.1:{}".format(self.port)

    def environment(self):
        """Variables that point the worker at this server for every provider."""
        env = {
            "REELVANE_{}_API_BASE".format(provider.upper()): self.base_url
            for provider in PROVIDERS
            if provider != "local"
        }
        env["REELVANE_LOCAL_API_BASE"] = self.base_url
        return env

    def stop(self):
        self.release.set()
        if self.server:
            self.server.shutdown()
            self.server.server_close()

    @staticmethod
    def provider_of(method, path):
        if method == "GET":
            return "local" if path == "/health" else None
        if path.startswith("/v1beta/models/") and path.endswith(":generateContent"):
            return "gemini"
        return {
            "/v1/chat/completions": "openai",
            "/v1/messages": "claude",
            "/openai/v1/chat/completions": "groq",
            "/api/v1/chat/completions": "openrouter",
            "/analyze": "local",
            "/token-count": "local",
            "/cancel": "local",
        }.get(path)

    def send(self, handler, status, value, headers=None):
        data = (
            value
            if isinstance(value, bytes)
            else (value.encode("utf-8") if isinstance(value, str) else json.dumps(value).encode("utf-8"))
        )
        try:
            handler.send_response(status)
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(data)))
            for name, header in (headers or {}).items():
                handler.send_header(name, str(header))
            handler.end_headers()
            handler.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def wait(self, seconds):
        if seconds:
            self.release.wait(seconds)

    def handle(self, handler, method):
        path = handler.path.split("?", 1)[0]
        length = int(handler.headers.get("Content-Length") or 0)
        raw = handler.rfile.read(length) if length else b""
        try:
            body = json.loads(raw.decode("utf-8")) if raw else None
        except ValueError:
            body = raw.decode("utf-8", "replace")
        provider = self.provider_of(method, path)
        self.record(
            (
                provider if path not in ("/health", "/token-count", "/cancel") else path,
                method,
                path,
                {name.lower(): value for name, value in handler.headers.items()},
                body,
            )
        )
        if provider is None:
            self.send(handler, 404, {"error": "Not found"})
        elif path == "/health":
            self.answer_health(handler)
        elif path == "/token-count":
            self.answer_token_count(handler, body)
        elif path == "/cancel":
            self.cancelled.set()
            self.send(handler, 200, {"status": "cancelling", "phase": "generating"})
        else:
            self.answer_model(handler, provider, path, body)

    def answer_health(self, handler):
        with self.lock:
            reply = self.health_script.pop(0) if self.health_script else None
            health = json.loads(json.dumps(self.health))
        if reply is None:
            self.send(handler, 200, health)
        else:
            self.wait(reply.delay)
            self.send(handler, reply.status, reply.body if reply.body is not None else health, reply.headers)

    def answer_token_count(self, handler, body):
        with self.lock:
            reply = self.token_script.pop(0) if self.token_script else None
            n_ctx = self.health.get("n_ctx") or 4096
        if reply is not None:
            self.wait(reply.delay)
            self.send(handler, reply.status, reply.body, reply.headers)
            return
        prompt = body.get("prompt", "") if isinstance(body, dict) else ""
        reserve = min(8192, max(1024, int(body.get("output_reserve_tokens") or 1024)))
        capacity = max(0, n_ctx - 256 - 512 - reserve)
        tokens = int(len(prompt) * self.tokens_per_char)
        self.send(
            handler,
            200,
            {
                "input_tokens": tokens,
                "max_prompt_tokens": capacity,
                "n_ctx": n_ctx,
                "output_reserve_tokens": reserve,
                "fits": tokens <= capacity,
            },
        )

    def answer_model(self, handler, provider, path, body):
        reply = self.next_reply(provider) or Reply()
        if reply.until_cancel:
            deadline = time.monotonic() + (reply.delay or 3600)
            while not self.cancelled.is_set() and not self.release.is_set() and time.monotonic() < deadline:
                self.cancelled.wait(0.02)
            self.send(handler, 409, {"error": "Local AI request was cancelled"})
            return
        self.wait(reply.delay)
        if reply.body is not None or reply.status != 200:
            self.send(handler, reply.status, reply.body if reply.body is not None else {}, reply.headers)
            return
        prompt = _prompt_of(provider, body)
        answer = reply.answer
        if answer is None:
            answer = good_answer(prompt, wrapped='{"clips"' in prompt)
        model = body.get("model", "") if isinstance(body, dict) else ""
        if provider == "gemini":
            model = path[len("/v1beta/models/") : -len(":generateContent")]
        self.send(handler, 200, _shaped(provider, answer, reply, model), reply.headers)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--script")
    args = parser.parse_args()
    fake = FakeProviders()
    if args.script:
        with open(args.script, encoding="utf-8") as handle:
            for provider, replies in json.load(handle).items():
                fake.script(provider, [Reply.from_json(reply) for reply in replies])
    fake.start()
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as handle:
        handle.write(str(fake.port))
    os.replace(temporary, args.port_file)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        fake.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
