"""Status lines of the clip-finding worker and of the copy worker, which shares its provider calls: standard
output, non-ASCII characters escaped, provider keys masked once protected (worker_status.py)."""

from worker_status import writer

_writer = writer("clip_analysis")

protect = _writer.protect
emit = _writer.emit
