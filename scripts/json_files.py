"""Writing the workers' JSON (and other result) files so that a reader never sees half of one."""

import errno
import fcntl
import hashlib
import json
import os
import secrets

ORDINARY_FILE = 0o666  # the mode of a plain create (less the umask), for files the user may share
DEFAULT_NAME_MAX = 255  # the longest file name where a folder cannot tell its own

_MARKER = b".reelvane-"
_SUFFIX = b".tmp"
_UNIQUE_DIGITS = 32
_DIGEST_DIGITS = 16
_WHOLE_FORM_FIXED = 1 + len(_MARKER) + _UNIQUE_DIGITS + len(_SUFFIX)
_CUT_FORM_FIXED = _WHOLE_FORM_FIXED + _DIGEST_DIGITS + 1


def _name_max(folder):
    try:
        limit = os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        return DEFAULT_NAME_MAX
    return limit if limit and limit > 0 else DEFAULT_NAME_MAX


def _cut_on_character(name, room):
    """The longest start of `name` (bytes) of at most `room` bytes that does not end inside a UTF-8 character; at
    least one character."""
    if len(name) <= room:
        return name
    cut = room
    while cut > 0 and name[cut] & 0xC0 == 0x80:
        cut -= 1
    if cut == 0:
        cut = 1
        while cut < len(name) and name[cut] & 0xC0 == 0x80:
            cut += 1
    return name[:cut]


def temporary_file_name(name, name_max=DEFAULT_NAME_MAX):
    """A fresh temporary file name for a write of the file named `name` in a folder whose names may be `name_max`
    bytes long, in the form the application gives the temporary files of its atomic writes
    (".{name}.reelvane-{32 hex digits}.tmp"): a fixed marker and 128 random bits, so that no other file has that
    name. Where that would be longer than the folder takes, the name is cut on a character boundary and the first
    16 hex digits of the SHA-256 of the whole name follow the marker (".{cut name}.reelvane-{16 hex}-{32 hex}.tmp")."""
    encoded = os.fsencode(name)
    unique = secrets.token_hex(_UNIQUE_DIGITS // 2).encode("ascii")
    if len(encoded) + _WHOLE_FORM_FIXED <= name_max:
        return os.fsdecode(b"." + encoded + _MARKER + unique + _SUFFIX)
    digest = hashlib.sha256(encoded).hexdigest()[:_DIGEST_DIGITS].encode("ascii")
    cut = _cut_on_character(encoded, max(name_max - _CUT_FORM_FIXED, 0))
    return os.fsdecode(b"." + cut + _MARKER + digest + b"-" + unique + _SUFFIX)


def temporary_name(path):
    """A fresh temporary path beside `path`, named by temporary_file_name for the folder's own limit."""
    folder, name = os.path.split(os.path.abspath(path))
    return os.path.join(folder, temporary_file_name(name, _name_max(folder)))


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
    file. The file is created with `mode` less the umask: private by default, 0o666 for an ordinary file. A name
    longer than its folder takes fails as the system does (OSError ENAMETOOLONG) and leaves nothing.

    On any failure the temporary file is removed and the old file, if any, is left as it was.
    """
    folder, name = os.path.split(os.path.abspath(path))
    if len(os.fsencode(name)) > _name_max(folder):
        raise OSError(errno.ENAMETOOLONG, os.strerror(errno.ENAMETOOLONG), path)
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
