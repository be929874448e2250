"""The lint's store of passes: what lets a run skip a source whose files are as they were when it passed.

A source that passed is remembered in $XDG_CACHE_HOME/reelvane/clang-tidy (~/.cache by default) by a note found by
what checked it (clang-tidy's version and plugin, the precompiled header it read), .clang-tidy, the compile command
and the source's name, all relative to the checkout, so that a clone in another folder finds it as the compiler cache
serves it. The note lists every file clang-tidy read for that pass, as clang-tidy itself names them (its dependency
output), with a hash of each one's exact content, comments and all: the source passes from the store only while every
one of them holds what it held, byte for byte, which costs a hash of each file and no parse. Any other change, a
comment's included (a NOLINT taken away, the closing comment a check reads), has it checked again. A note keeps the
last few passes of its source, so going back to an earlier state of the tree needs no check.
"""

import hashlib
import json
import os
import re
import threading

PASSES_KEPT = 8  # the passes a note keeps, the latest first
IN_CHECKOUT = "<root>"  # what a path inside the checkout starts with in a note, in place of the checkout's folder


def default_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "reelvane", "clang-tidy")


def sha256_of(*parts):
    """One hash of the parts (texts or bytes), each ended so that no two lists of parts give the same input."""
    digest = hashlib.sha256()
    for part in parts:
        digest.update(part if isinstance(part, bytes) else part.encode("utf-8"))
        digest.update(b"\0")
    return digest.hexdigest()


def read_depfile(path):
    """The files a make rule (as clang's -MD writes it) names after its target."""
    with open(path, encoding="utf-8") as rule:
        text = rule.read().replace("\\\n", " ")
    needed = text.split(": ", 1)[1] if ": " in text else ""
    return [word.replace("\\ ", " ").replace("$$", "$") for word in re.findall(r"(?:\\ |\S)+", needed)]


class Store:
    """The notes of one checkout (`root`) in `folder`. One Store serves one run: it reads each file's content once."""

    def __init__(self, root, folder=None):
        self.root = os.path.realpath(root)
        self.folder = folder or default_folder()
        self._digests = {}  # file -> sha256 of its content

    def relative(self, path):
        return os.path.relpath(os.path.realpath(path), self.root)

    def in_checkout(self, path):
        """A path inside the checkout written relative to it (so that another clone finds it), any other as it is."""
        name = self.relative(path)
        return path if name.startswith(".." + os.sep) else os.path.join(IN_CHECKOUT, name)

    def from_checkout(self, name):
        prefix = IN_CHECKOUT + os.sep
        return os.path.join(self.root, name[len(prefix) :]) if name.startswith(prefix) else name

    def digest_of(self, path, again=False):
        """The sha256 of the file's content (read again when `again`, else once a run); None when it cannot be
        read."""
        if again or path not in self._digests:
            try:
                with open(path, "rb") as content:
                    self._digests[path] = hashlib.sha256(content.read()).hexdigest()
            except OSError:
                self._digests[path] = None
        return self._digests[path]

    def named(self, paths):
        """[name as a clone finds it, sha256 of its content now] of each path, sorted; None when one cannot be read."""
        made = sorted([self.in_checkout(path), self.digest_of(path, again=True)] for path in paths)
        return None if any(digest is None for _, digest in made) else made

    def holds(self, files):
        """Whether every file of a list of named() files holds exactly what it held then."""
        try:
            return bool(files) and all(self.digest_of(self.from_checkout(name)) == digest for name, digest in files)
        except (TypeError, ValueError):
            return False

    def note_of(self, entry, checked_by, settings):
        """The path of the source's note (`entry` of compile_commands.json): the same in every clone while what
        checked it (`checked_by`), the profile and the command are."""
        command = entry.get("command", " ".join(entry.get("arguments", [])))
        command = command.replace(self.root, IN_CHECKOUT)
        source = self.in_checkout(os.path.join(entry["directory"], entry["file"]))
        return os.path.join(self.folder, "notes", sha256_of(checked_by, settings, command, source))

    def passes_in(self, note):
        """The passes a note holds, each the list of [file, sha256 of its content] clang-tidy read for it."""
        try:
            with open(note, encoding="utf-8") as kept:
                passes = json.load(kept)["passes"]
        except (OSError, ValueError, KeyError, TypeError):
            return []
        return passes if isinstance(passes, list) else []

    def passed(self, note):
        """Whether one of the note's passes still holds."""
        return any(self.holds(files) for files in self.passes_in(note))

    def remember(self, note, files, started_ns):
        """Adds a pass made from `files` (absolute paths) to the note. A file changed while clang-tidy read it (or
        within the second before) leaves no pass: what it holds now might not be what clang-tidy read. Such a source
        is checked again next time."""
        try:
            if any(os.stat(path).st_mtime_ns >= started_ns - 10**9 for path in files):
                return
        except OSError:
            return
        made = self.named(files)
        if made is None:
            return
        passes = [made] + [kept for kept in self.passes_in(note) if kept != made]
        os.makedirs(os.path.dirname(note), exist_ok=True)
        new = "%s.%d.%d.new" % (note, os.getpid(), threading.get_ident())
        with open(new, "w", encoding="utf-8") as out:
            json.dump({"passes": passes[:PASSES_KEPT]}, out)
        os.replace(new, note)
