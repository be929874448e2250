"""Stand-in for the language-model engine package: a deterministic tokenizer and scripted streamed answers.

FAKE_LLAMA_SCRIPT names a JSON file (every key optional):
  import_error    text: importing the package raises ImportError with it (a library that does not load)
  gpu_offload     bool: what llama_supports_gpu_offload answers (default false)
  oom_above       n: creating a model with n_ctx above n fails with "CUDA error: out of memory"
  oom_gpu_always  true: every creation with n_gpu_layers != 0 fails with "CUDA error: out of memory"
  load_error      text: every creation fails with RuntimeError(text)
  load_while      a path: each creation waits while a file is there (a load that lasts until the test ends it)
  chunks          the streamed pieces of every answer (default: a good clip answer built from the prompt,
                  cut into pieces of 40 characters)
  chunk_delay     seconds between pieces
  hold_while      a path: while a file is there, the stream gives pieces without text after its first piece
                  (an analysis that lasts until the test ends it)
  fail_stream     text: the stream raises RuntimeError(text) after its first piece
FAKE_LLAMA_LOG names a file that gets one JSON line per constructor and completion call.

Tokenizer: one token per white-space separated word of the text.
"""

import json
import os
import time

__version__ = "0.0-standin"


def _script():
    path = os.environ.get("FAKE_LLAMA_SCRIPT")
    if not path:
        return {}
    with open(path, "r", encoding="utf-8") as handle:
        return json.load(handle)


def _log(record):
    path = os.environ.get("FAKE_LLAMA_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps(record) + "\n")


if _script().get("import_error"):
    raise ImportError(_script()["import_error"])


def llama_supports_gpu_offload():
    return bool(_script().get("gpu_offload", False))


def _default_answer(prompt):
    try:
        from fake_llm_providers import good_answer
    except ImportError:
        return "[]"
    return good_answer(prompt)


class Llama:
    def __init__(self, model_path, n_ctx=512, n_threads=None, n_gpu_layers=0, verbose=True, **kwargs):
        script = _script()
        _log(
            {
                "call": "Llama",
                "model_path": model_path,
                "n_ctx": n_ctx,
                "n_threads": n_threads,
                "n_gpu_layers": n_gpu_layers,
                "verbose": verbose,
            }
        )
        while script.get("load_while") and os.path.exists(script["load_while"]):
            time.sleep(0.05)
        if script.get("load_error"):
            raise RuntimeError(script["load_error"])
        if script.get("oom_gpu_always") and n_gpu_layers != 0:
            raise RuntimeError("CUDA error: out of memory")
        if "oom_above" in script and n_ctx > int(script["oom_above"]):
            raise RuntimeError("CUDA error: out of memory (n_ctx=%d)" % n_ctx)
        self.model_path = model_path
        self.n_ctx = n_ctx
        self.n_gpu_layers = n_gpu_layers
        self.closed = False

    def tokenize(self, text, add_bos=True, special=False):
        if isinstance(text, bytes):
            text = text.decode("utf-8")
        return list(range(len(text.split())))

    def create_chat_completion(
        self, messages, temperature=0.8, max_tokens=None, response_format=None, stream=False, **kwargs
    ):
        script = _script()
        prompt = messages[-1]["content"] if messages else ""
        _log(
            {
                "call": "create_chat_completion",
                "temperature": temperature,
                "max_tokens": max_tokens,
                "response_format": response_format,
                "stream": stream,
                "seed": kwargs.get("seed"),
                "prompt_words": len(prompt.split()),
            }
        )
        pieces = script.get("chunks")
        if pieces is None:
            text = _default_answer(prompt)
            pieces = [text[i : i + 40] for i in range(0, len(text), 40)]
        delay = float(script.get("chunk_delay", 0))
        fail = script.get("fail_stream")
        hold = script.get("hold_while")

        def stream_pieces():
            yield {"choices": [{"delta": {"role": "assistant"}}]}
            for index, piece in enumerate(pieces):
                if delay:
                    time.sleep(delay)
                while hold and index > 0 and os.path.exists(hold):  # a model still working: pieces without text
                    yield {"choices": [{"delta": {}}]}
                    time.sleep(0.1)
                yield {"choices": [{"delta": {"content": piece}}]}
                if fail and index == 0:
                    raise RuntimeError(fail)

        return stream_pieces()

    def close(self):
        self.closed = True
