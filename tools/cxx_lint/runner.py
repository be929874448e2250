"""The lint's run: clang-tidy on a share of the lint's sources, each source skipped while its pass in the store holds.

The sources and their compile commands come from BUILD_DIR/compile_commands.json (the build writes it): every source
under src/, tests/ and bench/. A run takes the K-th of N equal shares of them (the test suite runs the shares side by
side) and runs J clang-tidy processes at once, each with the scope plugin loaded and the source's precompiled header
when the build made one.
"""

import collections
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import time

from . import plugin, precompiled
from .store import Store, read_depfile

FOLDERS = ("src", "tests", "bench")

Checked = collections.namedtuple("Checked", "name passed said ran")  # ran: clang-tidy read the source


def sources(build_dir, root):
    """The compile commands of the lint's sources (those under FOLDERS of the checkout `root`), by name."""
    with open(os.path.join(build_dir, "compile_commands.json")) as listed:
        entries = json.load(listed)
    chosen = {}
    for entry in entries:
        name = os.path.relpath(
            os.path.realpath(os.path.join(entry["directory"], entry["file"])), os.path.realpath(root)
        )
        if name.split(os.sep)[0] in FOLDERS:
            chosen[name] = entry
    return [chosen[name] for name in sorted(chosen)]


class Lint:
    """What a run checks with: clang-tidy (its version and the plugin), the profile, the store and the precompiled
    headers the build made (None: the source is read whole)."""

    def __init__(self, build_dir, store, tidy_version, settings, plugin_path, made=None):
        self.build_dir, self.store, self.settings, self.plugin, self.made = (
            build_dir,
            store,
            settings,
            plugin_path,
            made,
        )
        # A changed plugin checks every source again.
        self.checked_by = tidy_version + (os.path.basename(plugin_path) if plugin_path else "")

    def check(self, entry):
        path = os.path.join(entry["directory"], entry["file"])
        name = self.store.relative(path)
        pch = self.made.pch_for(entry) if self.made else None
        note = self.store.note_of(entry, self.checked_by + (pch["identity"] if pch else ""), self.settings)
        if self.store.passed(note):
            return Checked(name, True, "", False)
        # clang-tidy names the files it reads as the compiler does (-MD, through -Wp: its own -M options are taken out
        # of the command), so the pass is kept for exactly what it read.
        handle, depfile = tempfile.mkstemp(prefix="cxx-lint-", suffix=".d")
        os.close(handle)
        started_ns = time.time_ns()
        argv = ["clang-tidy", "-p", self.build_dir, "--quiet"]
        argv += ["--load=" + self.plugin] if self.plugin else []
        argv += precompiled.arguments(pch["pch"]) if pch else []
        try:
            done = subprocess.run(
                argv + ["--extra-arg=-Wp,-MD," + depfile, path], cwd=self.store.root, capture_output=True, text=True
            )
            passed = done.returncode == 0
            if passed and os.path.getsize(depfile) > 0:
                read = [os.path.normpath(os.path.join(entry["directory"], file)) for file in read_depfile(depfile)]
                self.store.remember(note, read, started_ns)
        finally:
            if os.path.exists(depfile):  # clang-tidy takes it away when it fails
                os.remove(depfile)
        said = "\n".join(
            line for line in (done.stdout + done.stderr).splitlines() if not line.endswith("warnings generated.")
        )
        return Checked(name, passed, said, True)


def tidy_version():
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from code_style import tool

    tool("clang-tidy")  # the version the tree is checked with, or a message saying which one is
    return subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout


def run(build_dir, root, share=(1, 1), jobs=1, use_pch=True, out=sys.stdout):
    """Lints the `share` (K, N) of the sources, `jobs` at once, and says what failed. Returns the exit status."""
    version = tidy_version()
    with open(os.path.join(root, ".clang-tidy"), encoding="utf-8") as profile:
        settings = profile.read()
    store = Store(root)
    made = precompiled.Made(build_dir, store) if use_pch else None
    lint = Lint(build_dir, store, version, settings, plugin.scope_plugin(build_dir, version), made)
    number, shares = share
    chosen = sources(build_dir, root)[number - 1 :: shares]
    if not chosen:
        print("cxx lint: no C++ source of {} in {}".format(" or ".join(FOLDERS), build_dir), file=out)
        return 1
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for checked in pool.map(lint.check, chosen):
            if not checked.passed:
                failed.append(checked.name)
                print(checked.said, file=out)
    if failed:
        print(
            "cxx lint: clang-tidy rejects {} of {} sources: {}".format(len(failed), len(chosen), ", ".join(failed)),
            file=out,
        )
        return 1
    print("cxx lint: {} sources checked".format(len(chosen)), file=out)
    return 0
