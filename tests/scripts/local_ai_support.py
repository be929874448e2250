"""Helpers of the local AI tests: GGUF header fixtures, free ports and the real server script as a process."""

import json
import os
import struct
import subprocess
import sys
import time
import urllib.error
import urllib.request

from conftest import FAKES_DIR, SCRIPTS_DIR
from free_ports import free_port

SERVER = os.path.join(SCRIPTS_DIR, "llm_server.py")
CATALOGUE = os.path.join(SCRIPTS_DIR, "download_local_model.py")
FAKE_BIN = os.path.join(FAKES_DIR, "bin")


def _string(text):
    data = text.encode("utf-8")
    return struct.pack("<Q", len(data)) + data


def gguf_header(context_length=None, context_type=4, version=3, before=()):
    """A GGUF header: `before` metadata entries (key, type, payload bytes), then the context length key."""
    entries = list(before)
    if context_length is not None:
        size = "<I" if context_type in (4, 5) else "<Q"
        entries.append(("llama.context_length", context_type, struct.pack(size, context_length)))
    body = b"GGUF" + struct.pack("<I", version) + struct.pack("<Q", 0) + struct.pack("<Q", len(entries))
    for key, kind, payload in entries:
        body += _string(key) + struct.pack("<I", kind) + payload
    return body


def string_array(items):
    return struct.pack("<I", 8) + struct.pack("<Q", len(items)) + b"".join(_string(item) for item in items)


def write_model(path, size=4096, context_length=None, header=None):
    """A model file of exactly `size` bytes that starts with a GGUF header."""
    data = header if header is not None else gguf_header(context_length)
    with open(path, "wb") as handle:
        handle.write(data)
        handle.truncate(max(size, len(data)))
    return str(path)


def environment(tmp_path, models_dir, llama=None, key=None, extra=None):
    env = dict(
        os.environ,
        PYTHONDONTWRITEBYTECODE="1",
        REELVANE_MODELS_DIR=str(models_dir),
        HOME=str(tmp_path),
        PATH=FAKE_BIN + os.pathsep + os.environ.get("PATH", ""),
    )
    env["PYTHONPATH"] = FAKES_DIR
    for name in (
        "REELVANE_ACTIVE_MODEL_KEY",
        "REELVANE_CUDA_DIR",
        "REELVANE_LLAMA_CPU",
        "FAKE_NVIDIA_SMI_NAME",
        "FAKE_NVIDIA_SMI_MEMORY",
        "FAKE_NVIDIA_SMI_HANG",
        "FAKE_LLAMA_SCRIPT",
        "XDG_DATA_HOME",
    ):
        env.pop(name, None)
    if llama is not None:
        script = tmp_path / "llama-script.json"
        script.write_text(json.dumps(llama))
        env["FAKE_LLAMA_SCRIPT"] = str(script)
    env["FAKE_LLAMA_LOG"] = str(tmp_path / "llama-log.jsonl")
    if key is not None:
        env["REELVANE_ACTIVE_MODEL_KEY"] = key
    env.update(extra or {})
    return env


class ServerProcess:
    """The server script on a free port, its status lines collected."""

    def __init__(self, env, device="auto", port=None):
        self.port = port or free_port()
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--port", str(self.port), "--device", device],
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.lines = []

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.port

    def read_until(self, statuses, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            raw = self.process.stdout.readline()
            if not raw:
                break
            line = json.loads(raw)
            self.lines.append(line)
            if line["status"] in statuses:
                return line
        raise AssertionError("no %s line; got %s; stderr %s" % (statuses, self.lines, self._stderr()))

    def _stderr(self):
        if self.process.poll() is None:
            return ""
        return self.process.stderr.read()

    def statuses(self):
        return [line["status"] for line in self.lines]

    def request(self, method, path, body=None, headers=None, raw=None, timeout=20):
        """(status, answer object, headers)."""
        data = raw if raw is not None else (json.dumps(body).encode("utf-8") if body is not None else None)
        request = urllib.request.Request(self.base + path, data=data, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return answer.status, json.loads(answer.read()), answer.headers
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read()), error.headers

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        self.process.stdout.close()
        self.process.stderr.close()


def llama_log(tmp_path):
    path = tmp_path / "llama-log.jsonl"
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines()]
