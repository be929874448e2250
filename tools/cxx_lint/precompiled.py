"""Precompiled headers of the system and library headers the lint's sources share, which clang-tidy reads in place of
parsing them again for every source.

Most of a source's time in clang-tidy is its front end reading the C++ library, GoogleTest and fmt and instantiating
their templates. The build (the rv_cxx_lint_pch target) has `precompile()` read them once into precompiled headers in
BUILD_DIR/cxx-lint/pch: one for each set of compile flags (the defines, the language and code options clang checks a
precompiled header against) and each choice of the LIBRARIES that sources reach (through their own #include lines and
the project headers those name), holding the standard headers those sources include and those libraries' headers,
with the library templates they instantiate. Never a project header: clang-tidy reads the project's own headers from
the source as before, so a finding in one is reported as before. The lint hands a source the precompiled header made
for its flags and libraries (`pch_for()`); a source with none (a flag set of fewer than LEAST_SOURCES sources,
includes that moved on since the build), or whose precompiled header's files changed since it was made, is read
whole. A pass made with one lists every file in it as clang-tidy names them, and its note is found by the header's
identity too.

What this rests on, each checked where it can break:
- A source's #include lines say what it reads: the include scanner reads them as text, without a preprocessor. An
  #include inside #if, #ifdef or #ifndef (the tree uses #pragma once, not include guards) or one naming a macro would
  make it guess, so the scanner stops there with the file and line (Unreadable) rather than hand a source a header
  it may not include.
- The project uses no C++20 modules: the headers are made and read with them off (WITH_PCH, clang's cc1 option
  -fno-cxx-modules; only the module syntax goes). A source using them fails to parse, loudly.
- The headers are made by the clang++ of clang-tidy's own LLVM: clang-tidy rejects a precompiled header of another
  clang, loudly, and without that clang++ the build stops saying what to install.
- clang checks a precompiled header's input files by their time: a header list written again only when it changes
  keeps a precompiled header made before usable until its new one replaces it.
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

from .store import read_depfile, sha256_of

# The libraries' headers a precompiled header holds, for the sources that include them (each choice of them has its
# own header, so that a source never sees a library's macros and names it does not include).
LIBRARIES = ("fmt/format.h", "gtest/gtest.h")
STANDARD = re.compile(r"[a-z_]+")  # the C++ library's own headers (<string>, <vector>): no folder, no suffix
# Read with the precompiled header and built into it alike. clang-tidy hands the preprocessor's events of C++20 code
# (modules on) through a step that re-reads headers taken from a module or a precompiled header for the checks, and
# with a precompiled header that step walks all of its source locations at every event, a macro's use included: more
# than the header saves in a source that uses GLib's macros. So modules are off where a precompiled header is.
WITH_PCH = ["-Xclang", "-fno-cxx-modules"]
PCH_OPTIONS = WITH_PCH + ["-fpch-instantiate-templates"]  # the library templates the headers use are instantiated there
FOLDER = os.path.join("cxx-lint", "pch")
LEAST_SOURCES = 4  # fewer sources than this with the same flags and libraries save less than the header costs
DIRECTIVE = re.compile(r"^[ \t]*#[ \t]*(\w+)(.*)$", re.MULTILINE)
INCLUDED = re.compile(r'\s*([<"])([^>"]+)[>"]')
# Clang's -include FILE reads a file before the source's own lines, which the scanner does not follow.
UNFOLLOWED = ("-include", "-imacros")


class Unreadable(Exception):
    """A source's includes the scanner cannot read without guessing."""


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


class Scanner:
    """Reads the #include lines of sources and project headers, each file once."""

    def __init__(self):
        self._includes = {}  # file -> the (bracket, name) of its #include lines

    def includes_of(self, path):
        """The (bracket, name) of the file's #include lines; Unreadable where one is conditional or names a macro."""
        if path not in self._includes:
            try:
                with open(path, encoding="utf-8", errors="replace") as text:
                    content = text.read()
            except OSError:
                content = ""
            found, depth = [], 0
            for match in DIRECTIVE.finditer(content):
                directive, rest = match.groups()
                line = content.count("\n", 0, match.start()) + 1
                if directive in ("if", "ifdef", "ifndef"):
                    depth += 1
                elif directive == "endif":
                    depth -= 1
                elif directive == "include":
                    named = INCLUDED.match(rest)
                    if depth > 0 or not named:
                        raise Unreadable(
                            "%s:%d: the lint's include scanner reads #include lines as text and cannot tell whether"
                            " this one is read (%s): put it outside any #if, name the header plainly, or teach"
                            " tools/cxx_lint/precompiled.py to read it"
                            % (path, line, "it is inside a condition" if depth > 0 else "it names no header")
                        )
                    found.append(named.groups())
            self._includes[path] = found
        return self._includes[path]

    def system_headers_reached(self, entry):
        """The names of the headers outside the project (not found in the source's folder or the command's include
        folders) that the source includes, itself or through the project headers it includes."""
        if any(word in UNFOLLOWED for word in words_of(entry)):
            raise Unreadable(
                "%s: its compile command reads a file first (%s), which the lint's include scanner does not follow"
                % (entry["file"], " or ".join(UNFOLLOWED))
            )
        folders = include_folders(entry)
        waiting, seen, reached = [os.path.normpath(os.path.join(entry["directory"], entry["file"]))], set(), set()
        while waiting:
            path = waiting.pop()
            if path in seen:
                continue
            seen.add(path)
            for bracket, name in self.includes_of(path):
                near = [os.path.dirname(path)] if bracket == '"' else []
                found = [os.path.join(folder, name) for folder in near + folders]
                found = [candidate for candidate in found if os.path.isfile(candidate)]
                if found:
                    waiting.append(os.path.normpath(found[0]))
                else:
                    reached.add(name)
        return reached

    def key_of(self, entry, reached=None, libraries=LIBRARIES):
        """What a source's precompiled header is made for: its flags and the `libraries` it reaches."""
        reached = self.system_headers_reached(entry) if reached is None else reached
        return sha256_of(flags_of(entry), *[library for library in libraries if library in reached])


def compiler():
    """The clang++ of clang-tidy's LLVM, or None without clang-tidy."""
    tidy = shutil.which("clang-tidy")
    return os.path.join(os.path.dirname(os.path.realpath(tidy)), "clang++") if tidy else None


def precompile(build_dir, entries, store, least_sources=LEAST_SOURCES, libraries=LIBRARIES):
    """Makes the precompiled headers of the compile commands `entries` in BUILD_DIR/cxx-lint/pch (see the top), with
    their list (pch.json) and the files they were made from (pch.d, for the build), the files named by `store`.
    Returns the list."""
    folder = os.path.join(build_dir, FOLDER)
    os.makedirs(folder, exist_ok=True)
    scanner = Scanner()
    groups = {}  # key -> (an entry of the group, the standard headers its sources reach, the group's libraries, count)
    for entry in entries:
        if not entry["file"].endswith(".cpp") or "-std=c++" not in flags_of(entry):
            continue
        reached = scanner.system_headers_reached(entry)
        key = scanner.key_of(entry, reached, libraries)
        first, standard, _, count = groups.get(key, (entry, set(), [], 0))
        standard |= {name for name in reached if STANDARD.fullmatch(name)}
        groups[key] = (first, standard, [name for name in libraries if name in reached], count + 1)
    clang = compiler()
    made, read = [], set()
    for key, (entry, standard, chosen, count) in sorted(groups.items()):
        if count < least_sources or not clang:  # without clang-tidy there is no lint to serve (its test says so)
            continue
        if not os.path.exists(clang):
            sys.exit("cxx lint: clang++ of clang-tidy's LLVM (%s) is missing: `make deps` installs it" % clang)
        text = "".join("#include <%s>\n" % name for name in sorted(standard) + chosen)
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
            # Set a minute back: the store keeps no pass that read a file written in the second before clang-tidy
            # started, and the lint may start right after the build.
            os.utime(header + ".new", (time.time() - 60,) * 2)
            os.replace(header + ".new", header)
        argv = [clang] + options_of(entry) + PCH_OPTIONS + ["-x", "c++-header", header, "-o", pch + ".new"]
        done = subprocess.run(argv + ["-MD", "-MF", depfile], cwd=entry["directory"], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("cxx lint: could not precompile %s:\n%s" % (header, done.stderr))
        os.replace(pch + ".new", pch)
        inputs = sorted({os.path.normpath(os.path.join(entry["directory"], file)) for file in read_depfile(depfile)})
        os.remove(depfile)
        read.update(inputs)
        # By their names as a clone elsewhere gives them, so that it finds the passes made with the same header.
        digests = store.named(inputs)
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


class Made:
    """The precompiled headers the build made (pch.json of a build folder), read once."""

    def __init__(self, build_dir, store, libraries=LIBRARIES):
        self.store, self.libraries, self.scanner = store, libraries, Scanner()
        try:
            with open(os.path.join(build_dir, FOLDER, "pch.json"), encoding="utf-8") as made:
                self._by_key = {each["key"]: each for each in json.load(made)}
        except (OSError, ValueError, KeyError, TypeError):
            self._by_key = {}

    def pch_for(self, entry):
        """The precompiled header made for the source ({"pch", "identity", ...} of pch.json), or None: none was made
        for its flags and libraries, or a file it was made from has changed since."""
        if not self._by_key:
            return None
        found = self._by_key.get(self.scanner.key_of(entry, libraries=self.libraries))
        if found is None or not os.path.exists(found["pch"]) or not self.store.holds(found["read"]):
            return None
        return found


def arguments(pch):
    """clang-tidy's arguments that hand a source the precompiled header `pch` (a path), read before its own."""
    return ["--extra-arg-before=" + word for word in WITH_PCH + ["-include-pch", pch]]
