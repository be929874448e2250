"""The C++ lint's scope plugin (tools/cxx_lint/scope_plugin.cpp, built by plugin.py): clang-tidy walks only what is
declared outside system headers, so each finding in project code is still reported wherever the code sits, and one in
a system header (-isystem) never is.

Usage: cxx_lint_scope_test.py <source folder>   (with clang-tidy and the headers of its LLVM)
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cxx_lint_checkout import HEADER, Checkout


class ScopeTest(Checkout):
    def test_clang_tidy_walks_all_of_the_project_code_and_no_system_header(self):
        # Each finding in project code is reported wherever the code sits, and one in a system header never is.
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


if __name__ == "__main__":
    unittest.main()
