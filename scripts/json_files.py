"""Writing the workers' JSON (and other result) files so that a reader never sees half of one."""

import json
import os
import tempfile


def write_text_atomic(path, text):
    """Writes `text` (UTF-8) under a unique temporary name beside `path`, syncs it, then renames it over the old
    file.

    On any failure the temporary file is removed and the old file, if any, is left as it was.
    """
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=folder)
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


def write_json_atomic(path, value, ensure_ascii=True, allow_nan=True):
    """Writes `value` as pretty JSON (two-space indent) by write_text_atomic."""
    write_text_atomic(path, json.dumps(value, indent=2, ensure_ascii=ensure_ascii, allow_nan=allow_nan))
