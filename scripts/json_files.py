"""Writing the workers' JSON (and other result) files so that a reader never sees half of one."""

import fcntl
import json
import os
import secrets

ORDINARY_FILE = 0o666  # the mode of a plain create (less the umask), for files the user may share


def temporary_name(path):
    """A fresh temporary name beside `path`, in the form the application gives the temporary files of its atomic
    writes (".{name}.reelvane-{32 hex digits}.tmp"): a fixed marker and 128 random bits, so that no other file
    has that name."""
    folder, name = os.path.split(os.path.abspath(path))
    return os.path.join(folder, ".{}.reelvane-{}.tmp".format(name, secrets.token_hex(16)))


def _create_locked(path, mode):
    """Creates a temporary file for `path` and takes its writer's lock (flock, on a descriptor of its own) that
    the application's sweep of leftovers tests: the file is the sweep's only once this process has let go of
    it. Returns (temporary path, write descriptor, lock descriptor or None where locks are unsupported)."""
    while True:
        temporary = temporary_name(path)
        try:
            handle = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, mode)
        except FileExistsError:
            continue
        try:
            lock = os.open(temporary, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK)
        except FileNotFoundError:
            os.close(handle)
            continue  # a sweep took the new file before it was locked: take another name
        except OSError:
            lock = None
        if lock is not None:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX)
            except OSError:
                pass  # no locks here: a sweep cannot take the file either
        written = os.fstat(handle)
        locked = os.fstat(lock) if lock is not None else written
        if written.st_nlink > 0 and (locked.st_dev, locked.st_ino) == (written.st_dev, written.st_ino):
            return temporary, handle, lock
        os.close(handle)
        if lock is not None:
            os.close(lock)


def write_text_atomic(path, text, mode=0o600):
    """Writes `text` (UTF-8) under a unique temporary name beside `path`, syncs it, then renames it over the old
    file. The file is created with `mode` less the umask: private by default, 0o666 for an ordinary file.

    On any failure the temporary file is removed and the old file, if any, is left as it was.
    """
    temporary, handle, lock = _create_locked(path, mode)
    try:
        with os.fdopen(handle, "w", encoding="utf-8", newline="") as output:
            output.write(text)
            output.flush()
            os.fsync(output.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    finally:
        if lock is not None:
            os.close(lock)


def write_json_atomic(path, value, ensure_ascii=True, allow_nan=True, mode=0o600):
    """Writes `value` as pretty JSON (two-space indent) by write_text_atomic."""
    write_text_atomic(path, json.dumps(value, indent=2, ensure_ascii=ensure_ascii, allow_nan=allow_nan), mode)
