"""Writing the workers' JSON (and other result) files so that a reader never sees half of one."""

import itertools
import json
import os

ORDINARY_FILE = 0o666  # the mode of a plain create (less the umask), for files the user may share
_SEQUENCE = itertools.count()
_OWN_TAG = None


def _own_tag():
    """"{pid}-{start}" of this process, where start is its start time in clock ticks after boot (field 22 of
    /proc/self/stat), which tells a later process with the same id apart; "{pid}" alone when it cannot be read."""
    global _OWN_TAG
    pid = os.getpid()
    if _OWN_TAG is None or _OWN_TAG[0] != pid:
        tag = str(pid)
        try:
            with open("/proc/self/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
            tag = "{}-{}".format(pid, int(fields[19]))  # fields after the name start at field 3
        except (OSError, IndexError, ValueError):
            pass
        _OWN_TAG = (pid, tag)
    return _OWN_TAG[1]


def temporary_name(path):
    """A fresh temporary name beside `path`, named as the application names the temporary files of its atomic
    writes ("{name}.{pid}-{start}-{sequence}.tmp"), so that a write that a kill cut short is swept once its
    writer is gone."""
    folder, name = os.path.split(os.path.abspath(path))
    return os.path.join(folder, "{}.{}-{}.tmp".format(name, _own_tag(), next(_SEQUENCE)))


def write_text_atomic(path, text, mode=0o600):
    """Writes `text` (UTF-8) under a unique temporary name beside `path`, syncs it, then renames it over the old
    file. The file is created with `mode` less the umask: private by default, 0o666 for an ordinary file.

    On any failure the temporary file is removed and the old file, if any, is left as it was.
    """
    while True:
        temporary = temporary_name(path)
        try:
            handle = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, mode)
            break
        except FileExistsError:
            continue  # a stale leftover of that name: take the next one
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


def write_json_atomic(path, value, ensure_ascii=True, allow_nan=True, mode=0o600):
    """Writes `value` as pretty JSON (two-space indent) by write_text_atomic."""
    write_text_atomic(path, json.dumps(value, indent=2, ensure_ascii=ensure_ascii, allow_nan=allow_nan), mode)
