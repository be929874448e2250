"""Fails on any #include in src/ that points up the layers, or sideways between the feature subsystems.

    base -> model -> platform -> core -> projects -> {media, ai, render, accounts} -> app

A file may include its own folder and any folder of a lower layer. The libraries that the Linux layer wraps (the
window toolkit, the web view, the keyring, the HTTP client, ...) are included only in src/platform.
Usage: layers_test.py <source dir>
"""

import pathlib
import re
import sys

LAYERS = [["base"], ["model"], ["platform"], ["core"], ["projects"], ["media", "ai", "render", "accounts"], ["app"]]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z_]+)/[^"]+"')
PLATFORM_LIBRARY = re.compile(
    r'^\s*#\s*include\s*[<"]((gtk|gdk|glib|gio|webkit2|jsc|libsecret|curl|brotli)[/.-][^>"]*|'
    r'httplib\.h|zip\.h|sodium\.h)[>"]'
)


def violations(src):
    found, checked = [], 0
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in RANK:
            found.append(f"{path.relative_to(src.parent)}: src/{folder} is in no layer")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            library = PLATFORM_LIBRARY.match(line)
            if library and folder != "platform":
                found.append(
                    f"{path.relative_to(src.parent)}:{number}: {folder} includes {library.group(1)} "
                    "(only platform wraps it)"
                )
            match = INCLUDE.match(line)
            if not match or match.group(1) not in RANK:
                continue
            checked += 1
            target = match.group(1)
            if target != folder and RANK[target] >= RANK[folder]:
                where = "above" if RANK[target] > RANK[folder] else "beside"
                header = line.split('"')[1]
                found.append(
                    f"{path.relative_to(src.parent)}:{number}: {folder} includes {header} "
                    f"({target} is {where} {folder})"
                )
    return found, checked


def main():
    src = pathlib.Path(sys.argv[1]) / "src"
    found, checked = violations(src)
    if checked < 100:
        print(f"only {checked} includes of src/ folders found under {src}: wrong source folder?")
        return 1
    for line in found:
        print(line)
    print(f"{checked} includes checked, {len(found)} point the wrong way")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
