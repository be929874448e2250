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


def _umask() -> int:
    """This process's file creation mask, read without changing it (Linux names it in /proc/self/status)."""
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def give_final_mode(partial: str, final: str) -> None:
    """Gives a finished temporary file the mode that `final` should have once the temporary is renamed over it:
    the mode of the file it replaces, or the mode a plain create gets (0666 less the umask). A temporary file
    made private (mkstemp's 0600) would otherwise carry that mode to the user's file."""
    try:
        mode = os.stat(final).st_mode & 0o777
    except FileNotFoundError:
        mode = 0o666 & ~_umask()
    os.chmod(partial, mode)
