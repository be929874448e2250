"""The scratch folder of one worker run, the partial files beside outputs, and the modes of finished files.

A scratch folder lies in the folder of the run's output and is named "{prefix}{32 hex digits}": a fixed prefix and
128 random bits, made with mode 0700. It holds a file ".lock" on which the run keeps an exclusive advisory lock
(flock) from the folder's creation until it has removed the folder. A stopped worker cannot clean up after itself,
so the next run sweeps: a folder of exactly that form, a real private folder of this user, whose ".lock" is a
regular file whose lock can be taken now, was left by a run that is gone, whatever process-id namespace it ran in,
and is removed under that lock. A folder in use, and a folder of any other name or kind (a person's look-alike, a
link, one without its lock file, the names of earlier versions), is never touched. The application's own scratch
folders follow the same rule.

A worker makes a file the user or the application reads (an export) as a partial file beside it, then renames it
over the output. The name forms of those partial files are declared in partial_files.json beside this module, which
the application reads as well: it removes the partial file that a worker it ended could not."""

from __future__ import annotations

import errno
import fcntl
import functools
import json
import os
import re
import secrets
import shutil
import stat

LOCK_NAME = ".lock"
_UNIQUE_HEX_DIGITS = 32
_CREATE_ATTEMPTS = 100

# The lock descriptors of this process's scratch folders, by path: held until the folder is removed, or by the
# system until the process ends.
_held: dict[str, int] = {}


def is_scratch_name(name: str, prefix: str) -> bool:
    """Whether `name` has exactly the form "{prefix}{32 lower-case hex digits}"."""
    return (
        bool(prefix)
        and name.startswith(prefix)
        and re.fullmatch("[0-9a-f]{%d}" % _UNIQUE_HEX_DIGITS, name[len(prefix) :]) is not None
    )


def _lock(fd: int, wait: bool) -> bool:
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX if wait else fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except InterruptedError:
            continue
        except OSError:
            return False


def make_run_scratch(folder: str, prefix: str) -> str:
    """A new private, locked scratch folder "{prefix}{32 hex digits}" inside `folder`; remove it with
    remove_run_scratch."""
    for _ in range(_CREATE_ATTEMPTS):
        path = os.path.join(folder, prefix + secrets.token_hex(_UNIQUE_HEX_DIGITS // 2))
        try:
            os.mkdir(path, 0o700)
        except FileExistsError:
            continue
        lock_path = os.path.join(path, LOCK_NAME)
        try:
            fd = os.open(
                lock_path, os.O_RDONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o600
            )
        except (FileNotFoundError, FileExistsError):
            _rmdir_quietly(path)
            continue
        # A sweep may have taken the new folder between the lock file's creation and the lock: then the lock file
        # is gone (or is another one), and the run takes another folder. Where the file system has no locks, the
        # folder is used unlocked: a sweep cannot lock it there either, so it never takes it.
        locked = _lock(fd, wait=True)
        try:
            held = os.fstat(fd)
            named = os.lstat(lock_path) if locked else held
            ours = held.st_nlink > 0 and (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino)
        except OSError:
            ours = False
        if ours:
            _held[path] = fd
            return path
        os.close(fd)
    raise FileExistsError(errno.EEXIST, "no free scratch folder name", folder)


def _rmdir_quietly(path: str) -> None:
    try:
        os.rmdir(path)
    except OSError:
        pass


def _remove_locked(path: str) -> bool:
    """Removes the scratch folder `path` whose lock the caller holds: everything but the lock file, in rounds
    while something comes back, then the lock file and the folder. False when something stays."""
    for _ in range(3):
        try:
            names = os.listdir(path)
        except FileNotFoundError:
            return True
        except OSError:
            return False
        others = [name for name in names if name != LOCK_NAME]
        for name in others:
            entry = os.path.join(path, name)
            if os.path.isdir(entry) and not os.path.islink(entry):
                shutil.rmtree(entry, ignore_errors=True)
            else:
                try:
                    os.unlink(entry)
                except FileNotFoundError:
                    pass
                except OSError:
                    pass
        if others:
            continue  # list again: a process that was still ending may have written meanwhile
        try:
            os.unlink(os.path.join(path, LOCK_NAME))
        except FileNotFoundError:
            pass
        except OSError:
            return False
        try:
            os.rmdir(path)
        except FileNotFoundError:
            pass
        except OSError:
            return False
        return True
    return False


def remove_run_scratch(path: str) -> None:
    """Removes this run's scratch folder `path` and lets its lock go. What cannot be removed stays, with its lock
    file, for a later sweep."""
    fd = _held.pop(path, None)
    try:
        _remove_locked(path)
    finally:
        if fd is not None:
            os.close(fd)


def sweep_stale_scratch(folder: str, prefix: str) -> None:
    """Removes the scratch folders named with `prefix` in `folder` whose run is gone (see above). Never fails: what
    cannot be read or removed stays."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if not is_scratch_name(name, prefix):
            continue
        path = os.path.join(folder, name)
        try:
            found = os.lstat(path)
        except OSError:
            continue
        if not stat.S_ISDIR(found.st_mode) or found.st_uid != os.geteuid() or found.st_mode & 0o077:
            continue
        try:
            fd = os.open(os.path.join(path, LOCK_NAME), os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            info = os.fstat(fd)
            opened = os.lstat(path)
            if (
                stat.S_ISREG(info.st_mode)
                and info.st_uid == os.geteuid()
                and (opened.st_dev, opened.st_ino) == (found.st_dev, found.st_ino)
                and _lock(fd, wait=False)
            ):
                _remove_locked(path)
        except OSError:
            pass
        finally:
            os.close(fd)


PARTIAL_FILES_DECLARATION = "partial_files.json"


@functools.lru_cache(maxsize=None)
def _partial_forms() -> dict:
    """The declared partial file forms by key, read once per process (not to be changed)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), PARTIAL_FILES_DECLARATION)
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)["forms"]


def is_partial_name(name: str, output_name: str, form: str) -> bool:
    """Whether `name` has exactly the declared form `form` (a key of partial_files.json) for the output whose file
    name is `output_name`."""
    declared = _partial_forms()[form]
    lead = declared["before_output"] + output_name + declared["after_output"]
    digits = declared["random_hex_digits"]
    return (
        len(name) == len(lead) + digits + len(declared["suffix"])
        and name.startswith(lead)
        and name.endswith(declared["suffix"])
        and re.fullmatch("[0-9a-f]{%d}" % digits, name[len(lead) : len(lead) + digits]) is not None
    )


def make_partial_file(output: str, form: str) -> str:
    """A new, empty private file (0600) beside `output`, named in the declared form `form` (a key of
    partial_files.json); the caller writes it, gives it its final mode and renames it over `output`, or removes it."""
    declared = _partial_forms()[form]
    folder, name = os.path.split(output)
    for _ in range(_CREATE_ATTEMPTS):
        random_part = secrets.token_hex((declared["random_hex_digits"] + 1) // 2)[: declared["random_hex_digits"]]
        path = os.path.join(
            folder or ".",
            declared["before_output"] + name + declared["after_output"] + random_part + declared["suffix"],
        )
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        except FileExistsError:
            continue
        os.close(fd)
        return path
    raise FileExistsError(errno.EEXIST, "no free partial file name", output)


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
