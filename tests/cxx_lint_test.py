"""The C++ linter's store of passed sources (tools/cxx_lint.py): a source passes from the store only while every file
clang-tidy read for its pass holds exactly what it held, comments included, in this checkout or a copy of it
elsewhere; a change to any of them, to clang-tidy or to the profile has clang-tidy read it again.

Usage: cxx_lint_test.py <source folder>   (with clang-tidy)
"""
import json
import os
import shlex
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "."), "tools"))
import cxx_lint

AN_HOUR_AGO_S = 3600
PROFILE = "Checks: '-*,misc-redundant-expression'\nWarningsAsErrors: '*'\nHeaderFilterRegex: '.*'\n"
# A finding in the header and one in the source, each allowed by its NOLINT.
HEADER = "inline int nothing(int x) { return x - x; }  // NOLINT(misc-redundant-expression): on purpose\n"
SOURCE = (
    '#include "shape.h"\n'
    "int twice(int x) { return x - x + nothing(x); }  // NOLINT(misc-redundant-expression): on purpose\n"
    "int main() { return twice(2); }\n"
)


class StoreTest(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(shutil.which("clang-tidy"), "clang-tidy is required")
        self.top = tempfile.mkdtemp(prefix="cxx-lint-")
        self.addCleanup(shutil.rmtree, self.top)
        os.environ["XDG_CACHE_HOME"] = os.path.join(self.top, "cache")
        self.addCleanup(setattr, cxx_lint, "ROOT", cxx_lint.ROOT)
        self.checkout(os.path.join(self.top, "checkout"))
        self.write(".clang-tidy", PROFILE)
        self.write("shape.h", HEADER)
        self.write("square.cpp", SOURCE)

    def checkout(self, folder):
        """Works on the checkout in `folder` from here on, with its build folder's compile_commands.json."""
        os.makedirs(os.path.join(folder, "build"), exist_ok=True)
        self.folder = cxx_lint.ROOT = folder
        self.entry = {
            "directory": os.path.join(folder, "build"),
            "file": os.path.join(folder, "square.cpp"),
            "command": "c++ -I%s -std=c++20 -o square.o -c %s"
            % (shlex.quote(folder), shlex.quote(os.path.join(folder, "square.cpp"))),
        }
        with open(os.path.join(folder, "build", "compile_commands.json"), "w", encoding="utf-8") as out:
            json.dump([self.entry], out)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        # Written well before the check: a file as fresh as the clock's last tick leaves no pass.
        os.utime(path, (os.path.getmtime(path) - AN_HOUR_AGO_S,) * 2)

    def edit(self, name, old, new):
        with open(os.path.join(self.folder, name), encoding="utf-8") as text:
            self.write(name, text.read().replace(old, new))

    def check(self, tidy_version="clang-tidy 14", settings=PROFILE):
        """(passed, whether clang-tidy read the source) for a new run."""
        cxx_lint._digests.clear()
        _, passed, said, ran = cxx_lint.check(self.entry, os.path.join(self.folder, "build"), tidy_version, settings)
        return passed, ran

    def test_a_pass_is_taken_from_the_store_only_for_exactly_what_clang_tidy_read(self):
        self.assertEqual(self.check(), (True, True))
        now = os.path.getmtime(os.path.join(self.folder, "shape.h"))
        # (what changes, then: passed, clang-tidy read it again)
        cases = [
            ("nothing", lambda: None, True, False),
            (
                "the header's time alone",
                lambda: os.utime(os.path.join(self.folder, "shape.h"), (now - 60,) * 2),
                True,
                False,
            ),
            ("a copy of the checkout elsewhere", self.copy, True, False),
            ("the header's NOLINT taken away", lambda: self.edit("shape.h", "// NOLINT", "//"), False, True),
            ("the header's NOLINT back", lambda: self.write("shape.h", HEADER), True, False),
            ("the source's NOLINT taken away", lambda: self.edit("square.cpp", "// NOLINT", "//"), False, True),
            ("the source back", lambda: self.write("square.cpp", SOURCE), True, False),
            ("a comment added", lambda: self.edit("square.cpp", "int main", "// The entry.\nint main"), True, True),
            ("the code changed", lambda: self.edit("shape.h", "x - x", "x - 1"), True, True),
        ]
        for what, change, passes, reads in cases:
            with self.subTest(change=what):
                change()
                self.assertEqual(self.check(), (passes, reads))
                self.assertEqual(self.check(), (passes, not passes), "a failure is never remembered")
        for what, options in (("clang-tidy", {"tidy_version": "clang-tidy 15"}), ("the profile", {"settings": "x"})):
            with self.subTest(change=what):
                self.assertEqual(self.check(**options), (True, True))

    def copy(self):
        copy = os.path.join(self.top, "another-clone")
        shutil.copytree(self.folder, copy)
        self.checkout(copy)

    def test_a_file_written_in_the_last_second_leaves_no_pass(self):
        path = os.path.join(self.folder, "shape.h")
        # Its time after the check's start stands for a write during the check, however long clang-tidy takes.
        os.utime(path, (os.path.getmtime(path) + 2 * AN_HOUR_AGO_S,) * 2)
        self.assertEqual(self.check(), (True, True))
        self.assertEqual(self.check(), (True, True))
        os.utime(path, (os.path.getmtime(path) - 2 * AN_HOUR_AGO_S,) * 2)
        self.assertEqual(self.check(), (True, True))
        self.assertEqual(self.check(), (True, False))

    def test_a_header_that_is_gone_fails_the_source(self):
        self.assertEqual(self.check(), (True, True))
        os.remove(os.path.join(self.folder, "shape.h"))
        self.assertEqual(self.check(), (False, True))


if __name__ == "__main__":
    unittest.main()
