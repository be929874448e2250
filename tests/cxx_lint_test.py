"""The C++ linter's store of passed sources (tools/cxx_lint.py): a source passes from the store only while every file
clang-tidy read for its pass holds exactly what it held, comments included, in this checkout or a copy of it
elsewhere; a change to any of them, to clang-tidy or to the profile has clang-tidy read it again.

Usage: cxx_lint_test.py <source folder>   (with clang-tidy)
"""
import json
import os
import re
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


class Checkout(unittest.TestCase):
    """A checkout of a header and a source, with its build folder, and the lint's store in a folder of its own."""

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
            "command": "/usr/bin/c++ -I%s -isystem %s -std=c++20 -o square.o -c %s"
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

    def new_run(self):
        for kept in (cxx_lint._digests, cxx_lint._includes, cxx_lint._made):
            kept.clear()

    def check_saying(self, tidy_version="clang-tidy 14", settings=PROFILE, use_pch=True):
        """(passed, what clang-tidy said, whether clang-tidy read the source) for a new run."""
        self.new_run()
        _, passed, said, ran = cxx_lint.check(
            self.entry, os.path.join(self.folder, "build"), tidy_version, settings, self.plugin, use_pch
        )
        return passed, said, ran

    def copy(self):
        copy = os.path.join(self.top, "another-clone")
        shutil.copytree(self.folder, copy)
        self.checkout(copy)


class StoreTest(Checkout):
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


# A source that uses the C++ library, GoogleTest and a library header (-isystem), with findings in its own code, in a
# GoogleTest case, in a lambda handed to the library and in the project header it includes.
LIBRARY = "#pragma once\ntemplate <typename F>\nint call(F f) {\n  return f(1);\n}\n"
WITH_LIBRARIES = (
    '#include <gtest/gtest.h>\n#include <string>\n#include <calls.h>\n#include "shape.h"\n'
    "int twice(int x) { return x - x; }\n"
    "bool none(const std::string& text) { return text.size() == 0; }\n"
    "int run() {\n  return call([](int x) { return x - x; });\n}\n"
    "TEST(Shape, Twice) {\n  int x = 2;\n  int y = x - x;\n  EXPECT_EQ(y, 0);\n}\n"
)
FINDINGS = ["shape.h:1", "square.cpp:12", "square.cpp:5", "square.cpp:6", "square.cpp:8"]


class PrecompiledHeaderTest(Checkout):
    """The lint hands clang-tidy a precompiled header of the library headers a source reaches, never of a project
    header; what clang-tidy reports is the same with it and without it, and a pass made with it holds only while it
    and every header it was made from do."""

    def setUp(self):
        super().setUp()
        self.addCleanup(setattr, cxx_lint, "LIBRARIES", cxx_lint.LIBRARIES)
        cxx_lint.LIBRARIES = ("calls.h", "gtest/gtest.h")
        # A check that reads the C++ library's declarations (std::string's size and empty) too.
        self.write(
            ".clang-tidy",
            PROFILE.replace("misc-redundant-expression", "misc-redundant-expression,readability-container-size-empty"),
        )
        self.write(os.path.join("library", "calls.h"), LIBRARY)
        self.write("shape.h", HEADER.split("  //")[0] + "\n")
        self.write("square.cpp", WITH_LIBRARIES)

    def precompile(self):
        self.new_run()
        made = cxx_lint.precompile(os.path.join(self.folder, "build"), [self.entry], least_sources=1)
        self.assertEqual(len(made), 1)
        return made[0]

    def has_pch(self):
        """Whether the lint hands the source a precompiled header in a new run."""
        self.new_run()
        return cxx_lint.pch_for(self.entry, os.path.join(self.folder, "build")) is not None

    def findings(self, use_pch):
        passed, said, _ = self.check_saying(use_pch=use_pch)
        reported = sorted(set(re.findall(r"^(\S+:\d+):\d+: (?:warning|error): ", said, re.MULTILINE)))
        return passed, [os.path.relpath(place, self.folder) for place in reported]

    def test_clang_tidy_reports_the_same_with_the_precompiled_header(self):
        made = self.precompile()
        with open(os.path.join(self.folder, "build", "cxx-lint", "pch", made["key"][:16] + ".h")) as header:
            self.assertEqual(header.read(), "#include <string>\n#include <calls.h>\n#include <gtest/gtest.h>\n")
        self.assertFalse([name for name, _ in made["read"] if name.endswith(("shape.h", "square.cpp"))])
        self.assertTrue(self.has_pch())
        self.assertEqual(self.findings(use_pch=True), (False, FINDINGS))
        self.assertEqual(self.findings(use_pch=False), (False, FINDINGS))

    def test_a_pass_with_the_precompiled_header_holds_only_while_the_headers_it_holds_do(self):
        self.write("shape.h", "")
        self.write("square.cpp", WITH_LIBRARIES.replace("x - x", "x - 1").replace("size() == 0", "empty()"))
        self.precompile()
        passed, said, ran = self.check_saying()
        self.assertEqual((passed, ran), (True, True), said)
        self.assertEqual(self.check(), (True, False))
        # A header the precompiled one holds changes: it is not used until the build makes it again, and the pass
        # made with it does not hold.
        self.edit(os.path.join("library", "calls.h"), "f(1)", "f(2)")
        self.assertFalse(self.has_pch())
        self.assertEqual(self.check(), (True, True))
        self.precompile()
        self.assertEqual(self.check(), (True, True), "a new precompiled header checks the source again")
        self.assertEqual(self.check(), (True, False))
        self.copy()
        self.precompile()
        self.assertEqual(self.check(), (True, False), "a clone elsewhere finds the pass made with the same header")


if __name__ == "__main__":
    unittest.main()
