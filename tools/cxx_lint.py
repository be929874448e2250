#!/usr/bin/python3
"""Runs clang-tidy with the checkout's .clang-tidy on the C++ sources of the application, its tests and the
benchmarks.

    tools/cxx_lint.py BUILD_DIR [--share K/N] [--jobs J]
    tools/cxx_lint.py BUILD_DIR --precompile   (the build runs it: see below)

The sources and their compile commands come from BUILD_DIR/compile_commands.json (the build writes it): every source
under src/, tests/ and bench/. --share K/N takes the K-th of N equal shares of them (the test suite runs the shares
side by side); --jobs J runs J clang-tidy processes at once (default 1).

clang-tidy parses a source as the compiler does, which takes seconds. A source that passed is remembered, in
$XDG_CACHE_HOME/reelvane/clang-tidy (~/.cache by default), by a note found by clang-tidy's version, .clang-tidy, the
compile command and the source's name (all relative to the checkout, so that a clone in another folder finds it, as
the compiler cache serves it). The note lists every file clang-tidy read for that pass, as clang-tidy itself names
them (its dependency output), with a hash of each one's exact content, comments and all: the source passes from the
store only while every one of them holds what it held, byte for byte, which costs a hash of each file and no parse.
Any other change, a comment's included (a NOLINT taken away, the closing comment a check reads), has it checked
again. A note keeps the last few passes of its source, so going back to an earlier state of the tree needs no check.

clang-tidy runs with tools/cxx_lint_scope.cpp loaded, which has its checks walk the project's own declarations and
not the system headers' (whose findings it drops anyway): that walk was most of a check's time. The lint builds the
plugin once into BUILD_DIR/cxx-lint with the clang of clang-tidy's own LLVM, against that LLVM's headers (Debian's
libclang-N-dev and llvm-N-dev, as deps/apt.txt lists them).

What was left of a source's time was mostly the front end reading the C++ library, GoogleTest and fmt again for every
source, and instantiating their templates. The build (its rv_cxx_lint_pch target) has `--precompile` read them once
into precompiled headers in BUILD_DIR/cxx-lint/pch, with the clang++ of clang-tidy's LLVM: one for each set of compile
flags (the defines, the language and code options clang checks a precompiled header against) and each choice of the
LIBRARIES that sources reach (through their own #include lines and the project headers those name), holding the
standard headers those sources include and those libraries' headers, with the library templates they instantiate.
Never a project header: clang-tidy reads the project's own headers from the source as before, so a finding in one is
reported as before. The lint hands a source the precompiled header made for its flags and libraries (with C++20
modules off, WITH_PCH); a source with none (a flag set of fewer than PCH_LEAST_SOURCES sources, includes that moved on
since the build), or whose precompiled header's files changed since it was made, is read whole as before. A pass made
with one lists every file in it as clang-tidy names them, and its note is found by the header's identity too.
"""

import concurrent.futures
import fcntl
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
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


def read_depfile(path):
    """The files a make rule (as -MD writes it) names after its target."""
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


PASSES_KEPT = 8  # the passes a source's note keeps, the latest first


def note_of(entry, tidy_version, settings):
    """The path of the source's note: the same in every clone while clang-tidy, the profile and the command are."""
    command = entry.get("command", " ".join(entry.get("arguments", []))).replace(os.path.realpath(ROOT), "<root>")
    source = in_checkout(os.path.join(entry["directory"], entry["file"]))
    return os.path.join(cache_folder(), "notes", sha256_of(tidy_version, settings, command, source))


def passes_in(note):
    """The passes a note holds, each the list of [file, sha256 of its content] clang-tidy read for it."""
    try:
        with open(note, encoding="utf-8") as kept:
            passes = json.load(kept)["passes"]
    except (OSError, ValueError, KeyError, TypeError):
        return []
    return passes if isinstance(passes, list) else []


def holds(files):
    """Whether every file of a pass holds exactly what it held then."""
    try:
        return bool(files) and all(digest_of(from_checkout(name)) == digest for name, digest in files)
    except (TypeError, ValueError):
        return False


def remember(note, files, started_ns):
    """Adds a pass made from `files` (absolute paths) to the note. A file changed while clang-tidy read it (or within
    the second before) leaves no pass: what it holds now might not be what clang-tidy read. Such a source is checked
    again next time."""
    try:
        if any(os.stat(path).st_mtime_ns >= started_ns - 10**9 for path in files):
            return
    except OSError:
        return
    made = [[in_checkout(path), digest_of(path, again=True)] for path in files]
    if any(digest is None for _, digest in made):
        return
    passes = [made] + [kept for kept in passes_in(note) if kept != made]
    os.makedirs(os.path.dirname(note), exist_ok=True)
    new = "%s.%d.%d.new" % (note, os.getpid(), threading.get_ident())
    with open(new, "w", encoding="utf-8") as out:
        json.dump({"passes": passes[:PASSES_KEPT]}, out)
    os.replace(new, note)


SCOPE_SOURCE = os.path.join(ROOT, "tools", "cxx_lint_scope.cpp")


def scope_plugin(build_dir, tidy_version):
    """The plugin of tools/cxx_lint_scope.cpp built for the clang-tidy on the PATH (once for a build folder, while its
    source and clang-tidy stay as they are), found by clang-tidy's LLVM folder (/usr/lib/llvm-N/bin/clang-tidy)."""
    tidy = shutil.which("clang-tidy")
    llvm = os.path.dirname(os.path.dirname(os.path.realpath(tidy))) if tidy else ""
    compiler, headers = os.path.join(llvm, "bin", "clang++"), os.path.join(llvm, "include")
    with open(SCOPE_SOURCE, "rb") as source:
        made_from = sha256_of(source.read(), tidy_version, llvm)
    folder = os.path.join(build_dir, "cxx-lint")
    plugin = os.path.join(folder, "scope-%s.so" % made_from[:16])
    if os.path.exists(plugin):
        return plugin
    for needed, what in (
        (compiler, "clang++"),
        (os.path.join(headers, "clang", "AST", "ASTContext.h"), "clang's headers"),
    ):
        if not os.path.exists(needed):
            sys.exit("cxx lint: %s of clang-tidy's LLVM (%s) is missing: `make deps` installs it" % (what, needed))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "scope.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # the shares start side by side: one builds, the others wait for it
        if not os.path.exists(plugin):
            new = plugin + ".%d.new" % os.getpid()
            # No RTTI, as LLVM is built; the symbols come from the clang-tidy that loads it.
            argv = [compiler, "-shared", "-fPIC", "-O1", "-std=c++17", "-fno-rtti", "-isystem", headers]
            done = subprocess.run(argv + [SCOPE_SOURCE, "-o", new], capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit("cxx lint: could not build %s:\n%s" % (SCOPE_SOURCE, done.stderr))
            os.replace(new, plugin)
    return plugin


# The libraries' headers a precompiled header holds, for the sources that include them (each choice of them has its
# own header, so that a source never sees a library's macros and names it does not include).
LIBRARIES = ("fmt/format.h", "gtest/gtest.h")
STANDARD = re.compile(r"[a-z_]+")  # the C++ library's own headers (<string>, <vector>): no folder, no suffix
# Read with the precompiled header and built into it alike. clang-tidy hands the preprocessor's events of C++20 code
# (modules on) through a step that re-reads headers taken from a module or a precompiled header for the checks, and
# with a precompiled header that step walks all of its source locations at every event, a macro's use included: more
# than the header saves in a source that uses GLib's macros. The project uses no C++20 modules, so the lint turns them
# off where it hands over a precompiled header (clang's -fno-cxx-modules: only the module syntax goes).
WITH_PCH = ["-Xclang", "-fno-cxx-modules"]
PCH_OPTIONS = WITH_PCH + ["-fpch-instantiate-templates"]  # the library templates the headers use are instantiated there
PCH_FOLDER = os.path.join("cxx-lint", "pch")
PCH_LEAST_SOURCES = 4  # fewer sources than this with the same flags and libraries save less than the header costs
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def words_of(entry):
    return shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])


def options_of(entry):
    """The compile command's options: its words but the compiler, the input source, -c and the output (-o FILE)."""
    words, kept, skip = words_of(entry)[1:], [], False
    source = os.path.join(entry["directory"], entry["file"])
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word != "-c" and os.path.join(entry["directory"], word) != source:
            kept.append(word)
    return kept


def flags_of(entry):
    """The compile command's options that a precompiled header must share (all but the compiler, the input, the output
    and the include folders, which only say where headers are found), as one text."""
    kept, skip = [], False
    for word in options_of(entry):
        if skip:
            skip = False
        elif word in ("-I", "-isystem", "-iquote", "-MF", "-MT", "-MQ"):
            skip = True
        elif not word.startswith(("-I", "-MD", "-MMD")):
            kept.append(word)
    return " ".join(kept)


def include_folders(entry):
    """The folders the command names for headers (-I, -iquote), absolute."""
    words, folders = words_of(entry), []
    for index, word in enumerate(words):
        if word in ("-I", "-iquote") and index + 1 < len(words):
            folders.append(words[index + 1])
        elif word.startswith("-I") and len(word) > 2:
            folders.append(word[2:])
    return [os.path.normpath(os.path.join(entry["directory"], folder)) for folder in folders]


_includes = {}  # file -> the (bracket, name) of its #include lines


def includes_of(path):
    if path not in _includes:
        try:
            with open(path, encoding="utf-8", errors="replace") as text:
                _includes[path] = INCLUDE.findall(text.read())
        except OSError:
            _includes[path] = []
    return _includes[path]


def system_headers_reached(entry):
    """The names of the headers outside the project (not found in the source's folder or the command's include
    folders) that the source includes, itself or through the project headers it includes."""
    folders = include_folders(entry)
    waiting, seen, reached = [os.path.normpath(os.path.join(entry["directory"], entry["file"]))], set(), set()
    while waiting:
        path = waiting.pop()
        if path in seen:
            continue
        seen.add(path)
        for bracket, name in includes_of(path):
            near = [os.path.dirname(path)] if bracket == '"' else []
            found = [os.path.join(folder, name) for folder in near + folders]
            found = [candidate for candidate in found if os.path.isfile(candidate)]
            if found:
                waiting.append(os.path.normpath(found[0]))
            else:
                reached.add(name)
    return reached


def pch_key(entry, reached=None):
    """What a source's precompiled header is made for: its flags and the libraries of LIBRARIES it reaches."""
    reached = system_headers_reached(entry) if reached is None else reached
    return sha256_of(flags_of(entry), *[library for library in LIBRARIES if library in reached])


def precompile(build_dir, chosen=None, least_sources=PCH_LEAST_SOURCES):
    """Makes the precompiled headers of the lint's C++ sources (or of the `chosen` compile commands) in
    BUILD_DIR/cxx-lint/pch (see the top), with their list (pch.json) and the files they were made from (pch.d, for the
    build). Returns the list."""
    folder = os.path.join(build_dir, PCH_FOLDER)
    os.makedirs(folder, exist_ok=True)
    groups = {}  # key -> (an entry of the group, the standard headers its sources reach, the group's libraries, count)
    for entry in sources(build_dir) if chosen is None else chosen:
        if not entry["file"].endswith(".cpp") or "-std=c++" not in flags_of(entry):
            continue
        reached = system_headers_reached(entry)
        key = pch_key(entry, reached)
        first, standard, libraries, count = groups.get(key, (entry, set(), [], 0))
        standard |= {name for name in reached if STANDARD.fullmatch(name)}
        groups[key] = (first, standard, [name for name in LIBRARIES if name in reached], count + 1)
    tidy = shutil.which("clang-tidy")
    compiler = os.path.join(os.path.dirname(os.path.realpath(tidy)), "clang++") if tidy else None
    made, read = [], set()
    for key, (entry, standard, libraries, count) in sorted(groups.items()):
        if count < least_sources or not tidy:  # without clang-tidy there is no lint to serve (its test says so)
            continue
        if not os.path.exists(compiler):
            sys.exit("cxx lint: clang++ of clang-tidy's LLVM (%s) is missing: `make deps` installs it" % compiler)
        text = "".join("#include <%s>\n" % name for name in sorted(standard) + libraries)
        header = os.path.join(folder, key[:16] + ".h")
        pch, depfile = header[:-2] + ".pch", header[:-2] + ".pch.d"
        try:
            with open(header, encoding="utf-8") as made_before:
                same = made_before.read() == text
        except OSError:
            same = False
        if not same:
            with open(header + ".new", "w", encoding="utf-8") as out:
                out.write(text)
            # clang keeps the header's time in the precompiled one (and rejects it for another): one written again
            # only when it changes keeps a precompiled header made before usable until the new one replaces it. Set
            # a minute back, the lint started right after the build does not take it for a file written while
            # clang-tidy read it.
            os.utime(header + ".new", (time.time() - 60,) * 2)
            os.replace(header + ".new", header)
        argv = (
            [compiler]
            + options_of(entry)
            + PCH_OPTIONS
            + ["-x", "c++-header", header, "-o", pch + ".new", "-MD", "-MF", depfile]
        )
        done = subprocess.run(argv, cwd=entry["directory"], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("cxx lint: could not precompile %s:\n%s" % (header, done.stderr))
        os.replace(pch + ".new", pch)
        inputs = sorted({os.path.normpath(os.path.join(entry["directory"], file)) for file in read_depfile(depfile)})
        os.remove(depfile)
        read.update(inputs)
        # By their names as a clone elsewhere gives them, so that it finds the passes made with the same header.
        digests = sorted([in_checkout(path), digest_of(path, again=True)] for path in inputs)
        identity = sha256_of(" ".join(PCH_OPTIONS), text, json.dumps(digests))
        made.append({"key": key, "pch": pch, "identity": identity, "sources": count, "read": digests})
    listed = os.path.join(folder, "pch.json")
    with open(listed + ".new", "w", encoding="utf-8") as out:
        json.dump(made, out, indent=1)
    os.replace(listed + ".new", listed)
    kept = {os.path.basename(each["pch"])[: -len(".pch")] for each in made}
    for name in os.listdir(folder):  # those made for earlier flags and includes
        if name.endswith((".h", ".pch")) and name.rsplit(".", 1)[0] not in kept:
            os.remove(os.path.join(folder, name))
    with open(os.path.join(folder, "pch.d"), "w", encoding="utf-8") as out:
        out.write(
            "%s: %s\n" % (listed.replace(" ", "\\ "), " ".join(path.replace(" ", "\\ ") for path in sorted(read)))
        )
    return made


_made = {}  # pch.json -> its headers by key, read once a run


def pch_for(entry, build_dir):
    """The precompiled header made for the source ({"pch", "identity", ...} of pch.json), or None: none was made for
    its flags and libraries, or a file it was made from has changed since."""
    listed = os.path.join(build_dir, PCH_FOLDER, "pch.json")
    if listed not in _made:
        try:
            with open(listed, encoding="utf-8") as made:
                _made[listed] = {each["key"]: each for each in json.load(made)}
        except (OSError, ValueError, KeyError, TypeError):
            _made[listed] = {}
    found = _made[listed].get(pch_key(entry))
    if found is None or not os.path.exists(found["pch"]) or not holds(found["read"]):
        return None
    return found


def pch_arguments(pch):
    """clang-tidy's arguments that hand a source the precompiled header `pch` (a path), read before its own."""
    return ["--extra-arg-before=" + word for word in WITH_PCH + ["-include-pch", pch]]


def check(entry, build_dir, tidy_version, settings, plugin, use_pch=True):
    """(source, passed, what clang-tidy said, whether clang-tidy ran). clang-tidy runs with the `plugin` of
    scope_plugin(), whose source is part of `tidy_version` (a pass is remembered for what checked it), and with the
    source's precompiled header (pch_for()) when there is one and `use_pch`."""
    path = os.path.join(entry["directory"], entry["file"])
    name = relative(path)
    pch = pch_for(entry, build_dir) if use_pch else None
    note = note_of(entry, tidy_version + (pch["identity"] if pch else ""), settings)
    if any(holds(files) for files in passes_in(note)):
        return name, True, "", False
    # clang-tidy names the files it reads as the compiler does (-MD, through -Wp: its own -M options are taken out of
    # the command), so the pass is kept for exactly what it read.
    handle, depfile = tempfile.mkstemp(prefix="cxx-lint-", suffix=".d")
    os.close(handle)
    started_ns = time.time_ns()
    try:
        read_first = pch_arguments(pch["pch"]) if pch else []
        done = subprocess.run(
            ["clang-tidy", "--load=" + plugin, "-p", build_dir, "--quiet"]
            + read_first
            + ["--extra-arg=-Wp,-MD," + depfile, path],
            cwd=ROOT,
            capture_output=True,
            text=True,
        )
        passed = done.returncode == 0
        if passed and os.path.getsize(depfile) > 0:
            read = [os.path.normpath(os.path.join(entry["directory"], file)) for file in read_depfile(depfile)]
            remember(note, read, started_ns)
    finally:
        if os.path.exists(depfile):  # clang-tidy takes it away when it fails
            os.remove(depfile)
    said = "\n".join(
        line for line in (done.stdout + done.stderr).splitlines() if not line.endswith("warnings generated.")
    )
    return name, passed, said, True


def main(argv):
    if not argv or argv[0].startswith("-"):
        sys.exit(__doc__.strip().splitlines()[2].strip())
    build_dir = os.path.abspath(argv[0])
    if "--precompile" in argv:
        made = precompile(build_dir)
        print("cxx lint: %d precompiled headers, for %d sources" % (len(made), sum(each["sources"] for each in made)))
        return 0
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
    plugin = scope_plugin(build_dir, tidy_version)
    tidy_version += os.path.basename(plugin)  # a changed plugin checks every source again
    with open(os.path.join(ROOT, ".clang-tidy"), encoding="utf-8") as profile:
        settings = profile.read()
    chosen = sources(build_dir)[share - 1 :: shares]
    if not chosen:
        sys.exit("cxx lint: no C++ source of {} in {}".format(" or ".join(FOLDERS), build_dir))
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, passed, said, _ in pool.map(
            lambda entry: check(entry, build_dir, tidy_version, settings, plugin), chosen
        ):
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
