"""Files of the workers' runs: whole-file writes of result files, and the scratch folder of one run.

A result file is written to a temporary file of its own beside the target and renamed over it when complete,
so a reader never finds a partial file and a failed write never destroys the previous one. A run's scratch
folder carries the worker's process id in its name; folders of runs whose process is gone are swept by the next
run, since a stopped worker cannot clean up after itself."""

from __future__ import annotations

import os
import re
import shutil
import tempfile


def write_text_atomic(path: str, text: str) -> None:
    folder = os.path.dirname(os.path.abspath(path))
    handle, partial = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".", suffix=".partial")
    try:
        with os.fdopen(handle, "w", encoding="utf-8", newline="") as out:
            out.write(text)
        os.replace(partial, path)
    except BaseException:
        try:
            os.remove(partial)
        except OSError:
            pass
        raise


def make_run_scratch(folder: str, prefix: str) -> str:
    """A new private folder `{prefix}{pid}-{random}` inside `folder`."""
    return tempfile.mkdtemp(prefix="{}{}-".format(prefix, os.getpid()), dir=folder)


def sweep_stale_scratch(folder: str, prefix: str) -> None:
    """Removes the scratch folders of `prefix` in `folder` whose run's process is gone."""
    for name in os.listdir(folder):
        match = re.match(re.escape(prefix) + r"(\d+)-", name)
        if not match:
            continue
        try:
            os.kill(int(match.group(1)), 0)
        except ProcessLookupError:
            shutil.rmtree(os.path.join(folder, name), ignore_errors=True)
        except (PermissionError, OverflowError, ValueError):
            pass
