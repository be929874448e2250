"""The scratch folder of one worker run. Its name carries the worker's process id; folders of runs whose process
is gone are swept by the next run, since a stopped worker cannot clean up after itself."""

from __future__ import annotations

import os
import re
import shutil
import tempfile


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
