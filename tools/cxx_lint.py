#!/usr/bin/python3
"""Runs clang-tidy with the checkout's .clang-tidy on the C++ sources of the application and the benchmarks.

    tools/cxx_lint.py BUILD_DIR [--share K/N] [--jobs J]

The sources and their compile commands come from BUILD_DIR/compile_commands.json (the build writes it): every source
under src/ and bench/. --share K/N takes the K-th of N equal shares of them (the test suite runs the shares side by
side); --jobs J runs J clang-tidy processes at once (default 1).

clang-tidy parses a source as the compiler does, which takes seconds. A source that passed is remembered, in
$XDG_CACHE_HOME/reelvane/clang-tidy (~/.cache by default), under a key made of clang-tidy's version, .clang-tidy,
the compile command and the preprocessed source with every header it includes: a source is checked again when any
of them changes, and a clone in another folder is served as the compiler cache serves it.

The tests' sources are not checked: clang-tidy would take as long again as the application's sources in every run of
the test suite, and what the tests do wrong shows when they run.
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("src", "bench")


def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "reelvane", "clang-tidy")


def relative(path):
    return os.path.relpath(os.path.realpath(path), os.path.realpath(ROOT))


def sources(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as listed:
        entries = json.load(listed)
    chosen = {}
    for entry in entries:
        name = relative(os.path.join(entry["directory"], entry["file"]))
        if name.split(os.sep)[0] in FOLDERS:
            chosen[name] = entry
    return [chosen[name] for name in sorted(chosen)]


def preprocess_command(entry):
    """The entry's compile command turned into one that writes the preprocessed source to standard output."""
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD"):
            continue
        out.append(word)
    return out + ["-E", "-P", "-o", "-"]


def key(entry, tidy_version, settings):
    """The key of one source's check, relative to the checkout so that another clone finds it; None when the source
    cannot be preprocessed (clang-tidy then says why)."""
    done = subprocess.run(preprocess_command(entry), cwd=entry["directory"], capture_output=True)
    if done.returncode != 0:
        return None
    digest = hashlib.sha256()
    command = entry.get("command", " ".join(entry.get("arguments", [])))
    for part in (tidy_version, settings, command.replace(os.path.realpath(ROOT), "<root>"), done.stdout):
        digest.update(part if isinstance(part, bytes) else part.encode("utf-8"))
        digest.update(b"\0")
    return digest.hexdigest()


def check(entry, build_dir, tidy_version, settings):
    """(source, passed, what clang-tidy said)."""
    name = relative(os.path.join(entry["directory"], entry["file"]))
    remembered = key(entry, tidy_version, settings)
    mark = os.path.join(cache_folder(), remembered) if remembered else None
    if mark and os.path.exists(mark):
        return name, True, ""
    done = subprocess.run(
        ["clang-tidy", "-p", build_dir, "--quiet", os.path.join(entry["directory"], entry["file"])],
        cwd=ROOT,
        capture_output=True,
        text=True,
    )
    said = "\n".join(
        line for line in (done.stdout + done.stderr).splitlines() if not line.endswith("warnings generated.")
    )
    passed = done.returncode == 0
    if passed and mark:
        os.makedirs(cache_folder(), exist_ok=True)
        with open(mark, "w") as note:
            note.write(name + "\n")
    return name, passed, said


def main(argv):
    if not argv or argv[0].startswith("-"):
        sys.exit(__doc__.strip().splitlines()[2].strip())
    build_dir = os.path.abspath(argv[0])
    share, shares, jobs = 1, 1, 1
    for index, word in enumerate(argv):
        if word == "--share":
            share, shares = (int(part) for part in argv[index + 1].split("/"))
        if word == "--jobs":
            jobs = int(argv[index + 1])
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from code_style import tool

    tool("clang-tidy")
    tidy_version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
    with open(os.path.join(ROOT, ".clang-tidy"), encoding="utf-8") as profile:
        settings = profile.read()
    chosen = sources(build_dir)[share - 1 :: shares]
    if not chosen:
        sys.exit("cxx lint: no C++ source of {} in {}".format(" or ".join(FOLDERS), build_dir))
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, passed, said in pool.map(lambda entry: check(entry, build_dir, tidy_version, settings), chosen):
            if not passed:
                failed.append(name)
                print(said)
    if failed:
        print("cxx lint: clang-tidy rejects {} of {} sources: {}".format(len(failed), len(chosen), ", ".join(failed)))
        return 1
    print("cxx lint: {} sources checked".format(len(chosen)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
