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


def build_plugin(test_class):
    """Builds the lint's scope plugin once for the class's tests, into a folder of its own."""
    folder = tempfile.mkdtemp(prefix="cxx-lint-plugin-")
    test_class.addClassCleanup(shutil.rmtree, folder)
    test_class.plugin = cxx_lint.scope_plugin(folder, "clang-tidy 14")


class StoreTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build_plugin(cls)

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
            "command": "c++ -I%s -isystem %s -std=c++20 -o square.o -c %s"
            % tuple(shlex.quote(os.path.join(folder, name)) for name in ("", "library", "square.cpp")),
        }
        with open(os.path.join(folder, "build", "compile_commands.json"), "w", encoding="utf-8") as out:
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

    def check(self, tidy_version="clang-tidy 14", settings=PROFILE):
        """(passed, whether clang-tidy read the source) for a new run."""
        passed, _, ran = self.check_saying(tidy_version, settings)
        return passed, ran

    def check_saying(self, tidy_version="clang-tidy 14", settings=PROFILE):
        """(passed, what clang-tidy said, whether clang-tidy read the source) for a new run."""
        cxx_lint._digests.clear()
        _, passed, said, ran = cxx_lint.check(
            self.entry, os.path.join(self.folder, "build"), tidy_version, settings, self.plugin
        )
        return passed, said, ran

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

    def test_clang_tidy_walks_all_of_the_project_code_and_no_system_header(self):
        # clang-tidy walks only what is declared outside system headers (tools/cxx_lint_scope.cpp): each finding in
        # project code is still reported wherever the code sits, and one in a system header (-isystem) never is.
        self.write(
            os.path.join("library", "calls.h"),
            "inline int library_nothing(int x) { return x - x; }\n"
            "template <typename F>\nint call(F f) { return f(1); }\n"
            "template <typename T>\nstruct Hasher {\n  int operator()(const T&) const { return 0; }\n};\n",
        )
        # (where the finding is, the project header, the source, the line reported or None for a pass)
        cases = [
            ("a function of the source", "", "int twice(int x) { return x - x; }\n", "square.cpp:1"),
            (
                "an inline function of a project header",
                HEADER.split("  //")[0] + "\n",
                '#include "shape.h"\n',
                "shape.h:1",
            ),
            (
                "a namespace's function defined outside it",
                "namespace shapes {\nint side(int x);\n}\n",
                '#include "shape.h"\nint shapes::side(int x) { return x - x; }\n',
                "square.cpp:2",
            ),
            (
                "a template of a project header used by the source",
                "template <typename T>\nT twice(T x) {\n  return x - x;\n}\n",
                '#include "shape.h"\nint four() { return twice(2); }\n',
                "shape.h:3",
            ),
            (
                "a GoogleTest case (a function a system header's macro declares)",
                "",
                "#include <gtest/gtest.h>\nTEST(Shape, Twice) {\n  int x = 2;\n  int y = x - x;\n  EXPECT_EQ(y, 0);\n}\n",
                "square.cpp:4",
            ),
            (
                "a lambda handed to a system header's template",
                "",
                "#include <calls.h>\nint run() {\n  return call([](int x) { return x - x; });\n}\n",
                "square.cpp:3",
            ),
            (
                "a specialisation of a system header's template",
                "",
                "#include <calls.h>\ntemplate <>\nstruct Hasher<long> {\n  long operator()(long x) const { return x - x; }\n};\n",
                "square.cpp:4",
            ),
            ("a system header", "", "#include <calls.h>\nint one() { return library_nothing(1); }\n", None),
        ]
        for where, header, source, reported in cases:
            with self.subTest(finding=where):
                self.write("shape.h", header)
                self.write("square.cpp", source)
                passed, said, _ = self.check_saying()
                self.assertEqual(passed, reported is None, said)
                if reported:
                    self.assertIn(os.path.join(self.folder, reported) + ":", said)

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
