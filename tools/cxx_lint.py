#!/usr/bin/python3
"""Runs clang-tidy with the checkout's .clang-tidy on the C++ sources of the application, its tests and the
benchmarks.

    tools/cxx_lint.py BUILD_DIR [--share K/N] [--jobs J]

The sources and their compile commands come from BUILD_DIR/compile_commands.json (the build writes it): every source
under src/, tests/ and bench/. --share K/N takes the K-th of N equal shares of them (the test suite runs the shares
side by side); --jobs J runs J clang-tidy processes at once (default 1).

clang-tidy parses a source as the compiler does, which takes seconds. A source that passed is remembered, in
$XDG_CACHE_HOME/reelvane/clang-tidy (~/.cache by default), under a key made of clang-tidy's version, .clang-tidy,
the compile command and the preprocessed source with every header it includes: a source is checked again when any
of them changes, and a clone in another folder is served as the compiler cache serves it.

Making that key preprocesses the source, a good part of a second each. So that a run in which nothing changed costs
next to nothing, a note beside the marks (under notes/, found by clang-tidy's version, .clang-tidy, the compile command
and the source's name, all relative to the checkout) holds the key with the files the preprocessor read for it and a
hash of each one's content: while each file holds what it held, the key is taken from the note without preprocessing,
in this clone or another, as the compiler cache's direct mode does.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("src", "tests", "bench")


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


def preprocess_command(entry, depfile):
    """The entry's compile command turned into one that writes the preprocessed source to standard output, and the
    files it read to `depfile` (as make rules)."""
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
    return out + ["-E", "-P", "-MD", "-MF", depfile, "-o", "-"]


def read_depfile(path):
    """The files a make rule written by the preprocessor names after its target."""
    with open(path, encoding="utf-8") as rule:
        text = rule.read().replace("\\\n", " ")
    needed = text.split(": ", 1)[1] if ": " in text else ""
    return [word.replace("\\ ", " ").replace("$$", "$") for word in re.findall(r"(?:\\ |\S)+", needed)]


_digests = {}  # file -> sha256 of its content, read once a run


def digest_of(path, again=False):
    """The sha256 of the file's content (read again when `again`, else once a run); None when it cannot be read."""
    if again or path not in _digests:
        try:
            with open(path, "rb") as content:
                _digests[path] = hashlib.sha256(content.read()).hexdigest()
        except OSError:
            _digests[path] = None
    return _digests[path]


def in_checkout(path):
    """A path inside the checkout written relative to it (so that another clone finds it), any other as it is."""
    name = relative(path)
    return path if name.startswith(".." + os.sep) else os.path.join("<root>", name)


def from_checkout(name):
    return os.path.join(ROOT, name[len("<root>" + os.sep) :]) if name.startswith("<root>" + os.sep) else name


def sha256_of(*parts):
    digest = hashlib.sha256()
    for part in parts:
        digest.update(part if isinstance(part, bytes) else part.encode("utf-8"))
        digest.update(b"\0")
    return digest.hexdigest()


def key(entry, tidy_version, settings):
    """The key of one source's check, relative to the checkout so that another clone finds it; None when the source
    cannot be preprocessed (clang-tidy then says why). Taken from the source's note while the files it was made from
    hold what they held."""
    command = entry.get("command", " ".join(entry.get("arguments", []))).replace(os.path.realpath(ROOT), "<root>")
    source = in_checkout(os.path.join(entry["directory"], entry["file"]))
    note = os.path.join(cache_folder(), "notes", sha256_of(tidy_version, settings, command, source))
    try:
        with open(note, encoding="utf-8") as kept:
            kept = json.load(kept)
        if all(digest_of(from_checkout(name)) == digest for name, digest in kept["files"]):
            return kept["key"]
    except (OSError, ValueError, KeyError, TypeError):
        pass
    os.makedirs(os.path.dirname(note), exist_ok=True)
    depfile = "%s.%d.d" % (note, os.getpid())
    started_ns = time.time_ns()
    done = subprocess.run(preprocess_command(entry, depfile), cwd=entry["directory"], capture_output=True)
    if done.returncode != 0:
        if os.path.exists(depfile):
            os.remove(depfile)
        return None
    made = sha256_of(tidy_version, settings, command, done.stdout)
    files = [os.path.join(entry["directory"], path) for path in read_depfile(depfile)]
    os.remove(depfile)
    # A file changed while the preprocessor read it (or within the second before) leaves no note: what it holds now
    # might not be what the key was made from. Such a source is preprocessed again next time.
    try:
        fresh = any(os.stat(path).st_mtime_ns >= started_ns - 10**9 for path in files)
    except OSError:
        fresh = True
    if not fresh:
        written = {"files": [[in_checkout(path), digest_of(path, again=True)] for path in files], "key": made}
        with open("%s.%d.new" % (note, os.getpid()), "w", encoding="utf-8") as kept:
            json.dump(written, kept)
        os.replace("%s.%d.new" % (note, os.getpid()), note)
    return made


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
