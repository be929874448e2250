"""The local model server's own cost: per /health call and per streamed chunk, beside a bare http.server.

    /usr/bin/python3 bench/local_ai_server.py [--health-calls N] [--chunks N] [--rounds N]

Both servers run as separate processes on 127.0.0.1 with the stand-in engine of tests/fakes:
- /health: N sequential GET requests to scripts/llm_server.py (model loaded) and to a bare ThreadingHTTPServer
  that answers the same JSON body.
- streamed chunks: one /analyze whose stand-in answer has N pieces, on our server and on a bare server whose
  handler streams the same stand-in completion and joins its text; the cost per chunk is the time of that
  request divided by N.
Reports the medians of the rounds and the ratios (aim: at most 1.2).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAKES = os.path.join(ROOT, "tests", "fakes")
SERVER = os.path.join(ROOT, "scripts", "llm_server.py")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from free_ports import free_ports

BARE = r"""
import json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import llama_cpp
model = llama_cpp.Llama(model_path="bench", n_ctx=16384)
HEALTH = json.loads(sys.argv[2])

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        self.answer(HEALTH)
    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        pieces = []
        for chunk in model.create_chat_completion(messages=[{"role": "user", "content": request["prompt"]}],
                                                  stream=True):
            text = chunk["choices"][0]["delta"].get("content") or ""
            if text:
                pieces.append(text)
        self.answer({"text": "".join(pieces)})

ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
"""


def request(port, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    with urllib.request.urlopen(
        urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method), timeout=60
    ) as answer:
        return answer.read()


def wait_ready(port):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            if json.loads(request(port, "GET", "/health")).get("status", "ready") == "ready":
                return
        except OSError:
            pass
        time.sleep(0.05)
    raise RuntimeError("server on %d did not become ready" % port)


def timed(action, repeat):
    started = time.perf_counter()
    for _ in range(repeat):
        action()
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--health-calls", type=int, default=300)
    parser.add_argument("--chunks", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="rv-bench-localai-")
    models = os.path.join(work, "models")
    os.makedirs(models)
    with open(os.path.join(models, "bench.gguf"), "wb") as handle:
        handle.write(b"GGUF\x03\x00\x00\x00" + b"\x00" * 4088)
    script = os.path.join(work, "llama.json")
    with open(script, "w") as handle:
        json.dump({"chunks": ["x"] * options.chunks}, handle)
    env = dict(
        os.environ, PYTHONPATH=FAKES, REELVANE_MODELS_DIR=models, FAKE_LLAMA_SCRIPT=script, PYTHONDONTWRITEBYTECODE="1"
    )
    env.pop("FAKE_LLAMA_LOG", None)
    ours_port, bare_port = free_ports(2)
    ours = subprocess.Popen([sys.executable, SERVER, "--port", str(ours_port)], env=env, stdout=subprocess.DEVNULL)
    try:
        wait_ready(ours_port)
        health = request(ours_port, "GET", "/health").decode()
        bare = subprocess.Popen([sys.executable, "-c", BARE, str(bare_port), health], env=env)
        try:
            wait_ready(bare_port)
            prompt = {"prompt": "one two three"}
            rows = {"health": ([], []), "chunk": ([], [])}
            for _ in range(options.rounds):  # interleaved, so both see the same machine load
                rows["health"][0].append(
                    timed(lambda: request(ours_port, "GET", "/health"), options.health_calls) / options.health_calls
                )
                rows["health"][1].append(
                    timed(lambda: request(bare_port, "GET", "/health"), options.health_calls) / options.health_calls
                )
                rows["chunk"][0].append(
                    timed(lambda: request(ours_port, "POST", "/analyze", prompt), 1) / options.chunks
                )
                rows["chunk"][1].append(
                    timed(lambda: request(bare_port, "POST", "/analyze", prompt), 1) / options.chunks
                )
            for name, (mine, baseline) in rows.items():
                a, b = statistics.median(mine), statistics.median(baseline)
                print("%-7s ours %8.1f us   bare %8.1f us   ratio %.2f" % (name, a * 1e6, b * 1e6, a / b))
        finally:
            bare.kill()
            bare.wait()
    finally:
        ours.kill()
        ours.wait()


if __name__ == "__main__":
    main()
