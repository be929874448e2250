"""Status lines of the clip-finding worker: one JSON object per line on standard output, `status` first.

Members are separated by ", " and ": ", non-ASCII characters are escaped, and every line is flushed at once.
A lock keeps lines whole when the local-call watchdog thread prints beside the main thread.
"""

import json
import sys
import threading

_lock = threading.Lock()
_secrets = []  # texts that must never appear in a line (guarded by _lock)
SECRET_MASK = "[redacted]"


def protect(secret):
    """Masks `secret` in every later line (a provider echoing the key back must not show it)."""
    if secret and len(secret.strip()) >= 4:
        with _lock:
            _secrets.append(secret.strip())


def status_line(status, **members):
    """The text of one status line (without its line end)."""
    payload = {"status": status}
    payload.update(members)
    return json.dumps(payload, ensure_ascii=True)


def emit(status, **members):
    line = status_line(status, **members)
    with _lock:
        for secret in _secrets:
            line = line.replace(secret, SECRET_MASK).replace(json.dumps(secret, ensure_ascii=True)[1:-1], SECRET_MASK)
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
