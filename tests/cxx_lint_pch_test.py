"""The C++ lint's precompiled headers (tools/cxx_lint/precompiled.py): clang-tidy reports the same with them and
without them, a pass made with one holds only while the headers it holds do, and the include scanner they rest on
stops, naming the file, where it would have to guess.

Usage: cxx_lint_pch_test.py <source folder>   (with clang-tidy and the clang++ of its LLVM)
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cxx_lint_checkout import HEADER, PROFILE, Checkout, precompiled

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

    libraries = ("calls.h", "gtest/gtest.h")

    def setUp(self):
        super().setUp()
        # A check that reads the C++ library's declarations (std::string's size and empty) too.
        self.write(
            ".clang-tidy",
            PROFILE.replace("misc-redundant-expression", "misc-redundant-expression,readability-container-size-empty"),
        )
        self.write(os.path.join("library", "calls.h"), LIBRARY)
        self.write("shape.h", HEADER.split("  //")[0] + "\n")
        self.write("square.cpp", WITH_LIBRARIES)

    def precompile(self):
        made = precompiled.precompile(self.build, [self.entry], self.store(), 1, self.libraries)
        self.assertEqual(len(made), 1)
        return made[0]

    def has_pch(self):
        """Whether the lint hands the source a precompiled header in a new run."""
        return precompiled.Made(self.build, self.store(), self.libraries).pch_for(self.entry) is not None

    def findings(self, use_pch):
        passed, said, _ = self.check_saying(use_pch=use_pch)
        reported = sorted(set(re.findall(r"^(\S+:\d+):\d+: (?:warning|error): ", said, re.MULTILINE)))
        return passed, [os.path.relpath(place, self.folder) for place in reported]

    def test_clang_tidy_reports_the_same_with_the_precompiled_header(self):
        made = self.precompile()
        with open(os.path.join(self.build, "cxx-lint", "pch", made["key"][:16] + ".h")) as header:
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


class IncludeScannerTest(Checkout):
    """The include scanner reads #include lines as text: where that would be a guess it stops, naming the file and
    line, in the build's precompiling and in the lint alike."""

    def test_an_include_it_cannot_read_without_a_preprocessor_stops_it(self):
        self.write("shape.h", "#pragma once\n#include <string>\n#if 1\nint x;\n#endif\n")
        precompiled.precompile(self.build, [self.entry], self.store(), 1)
        self.assertIsNotNone(precompiled.Made(self.build, self.store()).pch_for(self.entry), "a plain include is read")
        # (what the project header holds, the line named)
        cases = [
            ("an include inside #if", "#pragma once\n\n#if FAST\n#include <vector>\n#endif\n", "shape.h:4"),
            ("an include inside #ifdef", "#ifdef SLOW\n#  include <list>\n#endif\n", "shape.h:2"),
            ("an include guard", "#ifndef SHAPE_H\n#define SHAPE_H\n#include <map>\n#endif\n", "shape.h:3"),
            ("an include naming a macro", "#pragma once\n#define WHICH <set>\n#include WHICH\n", "shape.h:3"),
        ]
        for what, header, named in cases:
            with self.subTest(header=what):
                self.write("shape.h", header)
                named = re.escape(os.path.join(self.folder, named) + ":")
                with self.assertRaisesRegex(precompiled.Unreadable, named):
                    precompiled.precompile(self.build, [self.entry], self.store(), 1)
                with self.assertRaisesRegex(precompiled.Unreadable, named, msg="the lint stops too"):
                    precompiled.Made(self.build, self.store()).pch_for(self.entry)

    def test_a_file_read_before_the_source_stops_it(self):
        self.entry["command"] = self.entry["command"].replace(" -c ", " -include first.h -c ")
        with self.assertRaisesRegex(precompiled.Unreadable, "square.cpp: .*-include"):
            precompiled.precompile(self.build, [self.entry], self.store(), 1)


if __name__ == "__main__":
    unittest.main()
