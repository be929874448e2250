"""Writing a file that the build generates, shared by the generators in this folder."""

import os


def write_if_changed(path, data):
    """Writes the bytes `data` to `path` (making its folder) unless it already holds exactly them, so that what
    depends on the file is not rebuilt; the new content is written under a temporary name and renamed."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    try:
        with open(path, "rb") as handle:
            if handle.read() == data:
                return
    except OSError:
        pass
    temporary = path + ".tmp-%d" % os.getpid()
    with open(temporary, "wb") as handle:
        handle.write(data)
    os.replace(temporary, path)
