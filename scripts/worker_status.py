"""The status lines every worker prints: one JSON object per line, `status` first, then the status's members.

Which stream a worker prints on and whether non-ASCII characters are escaped come from the worker's entry in
worker_statuses.json, which also declares every status it prints and the members each one carries (the
application's relays and the interface's types are checked against the same file). Members are separated by
", " and ": " (json.dumps without indent), and every line is flushed at once. A lock keeps lines whole when a
progress or watchdog thread prints beside the main thread; workers that share a writer share its lock.
"""

import functools
import json
import os
import sys
import threading

DECLARATION_FILE = "worker_statuses.json"
SECRET_MASK = "[redacted]"

_writers = {}
_writers_lock = threading.Lock()


@functools.lru_cache(maxsize=None)
def declaration():
    """The parsed worker_statuses.json beside this module, read once per process (not to be changed)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), DECLARATION_FILE), encoding="utf-8") as handle:
        return json.load(handle)


class StatusWriter:
    def __init__(self, worker, stream, ascii_only):
        self.worker = worker
        self.stream = stream  # "stdout" or "stderr"; looked up on each line, so a replaced stream is honoured
        self.ascii_only = ascii_only
        self._lock = threading.Lock()
        self._secrets = []  # texts that must never appear in a line (guarded by _lock)

    def protect(self, secret):
        """Masks `secret` in every later line (a provider echoing the key back must not show it)."""
        if secret and len(secret.strip()) >= 4:
            with self._lock:
                self._secrets.append(secret.strip())

    def line(self, status, **members):
        """The text of one status line (without its line end)."""
        payload = {"status": status}
        payload.update(members)
        return json.dumps(payload, ensure_ascii=self.ascii_only)

    def emit(self, status, **members):
        line = self.line(status, **members)
        with self._lock:
            for secret in self._secrets:
                escaped = json.dumps(secret, ensure_ascii=self.ascii_only)[1:-1]
                line = line.replace(secret, SECRET_MASK).replace(escaped, SECRET_MASK)
            out = getattr(sys, self.stream)
            out.write(line + "\n")
            out.flush()


def writer(worker):
    """The one writer of `worker` (a name in worker_statuses.json)."""
    with _writers_lock:
        found = _writers.get(worker)
        if found is None:
            entry = declaration()["workers"][worker]
            found = _writers[worker] = StatusWriter(worker, entry["stream"], entry["ascii"])
        return found
