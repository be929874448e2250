"""Reading the declarations and writing the files that the build generates, shared by the generators in this
folder."""

import json
import os
import sys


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


def load_declaration(path, key):
    """The member `key` of the JSON declaration at `path`."""
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)[key]


def generate(argv, usage, inputs, forms):
    """Runs a generator's command line `<form> <input>... <output>` with `inputs` input paths. `forms` maps each
    form ("cpp", "ts") to the function that makes the text from those paths; the output is written only when it
    changes. Other words print `usage` and give 2."""
    if len(argv) != 3 + inputs or argv[1] not in forms:
        sys.stderr.write(usage)
        return 2
    write_if_changed(argv[-1], forms[argv[1]](*argv[2:-1]).encode("utf-8"))
    return 0
