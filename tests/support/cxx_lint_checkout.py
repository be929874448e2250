"""A checkout of one header and one source with its build folder, for the C++ lint's tests (tools/cxx_lint), and the
lint's store in a folder of the test's own.

The test script is run with the source folder as its first argument (ctest passes it); this module puts tools/ on the
import path.
"""

import atexit
import json
import os
import shlex
import shutil
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else ".")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from cxx_lint import plugin, precompiled, runner
from cxx_lint.store import Store

AN_HOUR_AGO_S = 3600
TIDY = "clang-tidy 14"
PROFILE = "Checks: '-*,misc-redundant-expression'\nWarningsAsErrors: '*'\nHeaderFilterRegex: '.*'\n"
# A finding in the header and one in the source, each allowed by its NOLINT.
HEADER = "inline int nothing(int x) { return x - x; }  // NOLINT(misc-redundant-expression): on purpose\n"
SOURCE = (
    '#include "shape.h"\n'
    "int twice(int x) { return x - x + nothing(x); }  // NOLINT(misc-redundant-expression): on purpose\n"
    "int main() { return twice(2); }\n"
)


_built = {}


def scope_plugin():
    """The lint's scope plugin, built once for the test script's classes, into a folder of its own."""
    if not _built:
        folder = tempfile.mkdtemp(prefix="cxx-lint-plugin-")
        atexit.register(shutil.rmtree, folder, True)
        _built["plugin"] = plugin.scope_plugin(folder, TIDY)
    return _built["plugin"]


class Checkout(unittest.TestCase):
    """A checkout of shape.h and square.cpp in a folder of the test's own, with its build folder."""

    libraries = precompiled.LIBRARIES  # the libraries the lint's precompiled headers hold

    @classmethod
    def setUpClass(cls):
        cls.plugin = scope_plugin()

    def setUp(self):
        self.assertIsNotNone(shutil.which("clang-tidy"), "clang-tidy is required")
        self.top = tempfile.mkdtemp(prefix="cxx-lint-")
        self.addCleanup(shutil.rmtree, self.top)
        os.environ["XDG_CACHE_HOME"] = os.path.join(self.top, "cache")
        self.checkout(os.path.join(self.top, "checkout"))
        self.write(".clang-tidy", PROFILE)
        self.write("shape.h", HEADER)
        self.write("square.cpp", SOURCE)

    def checkout(self, folder):
        """Works on the checkout in `folder` from here on, with its build folder's compile_commands.json."""
        os.makedirs(os.path.join(folder, "build"), exist_ok=True)
        self.folder, self.build = folder, os.path.join(folder, "build")
        self.entry = {
            "directory": self.build,
            "file": os.path.join(folder, "square.cpp"),
            "command": "/usr/bin/c++ -I%s -isystem %s -std=c++20 -o square.o -c %s"
            % tuple(shlex.quote(os.path.join(folder, name)) for name in ("", "library", "square.cpp")),
        }
        with open(os.path.join(self.build, "compile_commands.json"), "w", encoding="utf-8") as out:
            json.dump([self.entry], out)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        # Written well before the check: a file as fresh as the clock's last tick leaves no pass.
        os.utime(path, (os.path.getmtime(path) - AN_HOUR_AGO_S,) * 2)

    def edit(self, name, old, new):
        with open(os.path.join(self.folder, name), encoding="utf-8") as text:
            self.write(name, text.read().replace(old, new))

    def store(self):
        """The store as a new run finds it (every file read again)."""
        return Store(self.folder)

    def check(self, tidy_version=TIDY, settings=PROFILE):
        """(passed, whether clang-tidy read the source) for a new run."""
        passed, _, ran = self.check_saying(tidy_version, settings)
        return passed, ran

    def check_saying(self, tidy_version=TIDY, settings=PROFILE, use_pch=True):
        """(passed, what clang-tidy said, whether clang-tidy read the source) for a new run."""
        store = self.store()
        made = precompiled.Made(self.build, store, self.libraries) if use_pch else None
        checked = runner.Lint(self.build, store, tidy_version, settings, self.plugin, made).check(self.entry)
        return checked.passed, checked.said, checked.ran

    def copy(self):
        copy = os.path.join(self.top, "another-clone")
        shutil.copytree(self.folder, copy)
        self.checkout(copy)
