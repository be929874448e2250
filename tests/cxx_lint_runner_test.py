"""The C++ lint's run (tools/cxx_lint/__main__.py, runner.py): its arguments, and a whole run in shares over a
checkout of its own, each source of src/, tests/ and bench/ in exactly one share, a rejected one named.

Usage: cxx_lint_runner_test.py <source folder>   (with clang-tidy and the headers of its LLVM)
"""

import contextlib
import io
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cxx_lint_checkout import PROFILE, SOURCE_DIR, Checkout

from cxx_lint import __main__ as command


class ArgumentsTest(unittest.TestCase):
    def test_the_arguments(self):
        # (arguments, then: (share, jobs, no_pch, precompile), or the words of the error)
        cases = [
            (["build"], ((1, 1), 1, False, False)),
            (["build", "--share", "3/8", "--jobs", "2"], ((3, 8), 2, False, False)),
            (["build", "--no-pch"], ((1, 1), 1, True, False)),
            (["build", "--precompile"], ((1, 1), 1, False, True)),
            (["build", "--share", "0/8"], "K must be from 1 to N"),
            (["build", "--share", "9/8"], "K must be from 1 to N"),
            (["build", "--share", "3"], "is not K/N"),
            (["build", "--jobs", "0"], "not a number of processes"),
            (["build", "--jobs", "many"], "not a number of processes"),
            (["build", "--precompile", "--share", "2/8"], "takes no --share"),
            ([], "the following arguments are required: build_dir"),
        ]
        for argv, expected in cases:
            with self.subTest(argv=argv):
                said = io.StringIO()
                with contextlib.redirect_stderr(said):
                    try:
                        parsed = command.arguments(argv)
                    except SystemExit as ended:
                        self.assertEqual(ended.code, 2)
                        self.assertIsInstance(expected, str, said.getvalue())
                        self.assertIn(expected, said.getvalue())
                        continue
                self.assertEqual((parsed.share, parsed.jobs, parsed.no_pch, parsed.precompile), expected)


FINDING = "int twice(int x) { return x - x; }\n"
CLEAN = "int one() { return 1; }\n"


class RunTest(Checkout):
    """A checkout with the lint's own code in it, so that the lint takes it for its checkout."""

    @classmethod
    def setUpClass(cls):
        pass  # the lint builds its plugin into the checkout's build folder

    def test_each_source_is_checked_in_one_share_and_a_rejected_one_is_named(self):
        for name in ("cxx_lint", "code_style.py"):
            copy = shutil.copytree if name == "cxx_lint" else shutil.copy
            copy(os.path.join(SOURCE_DIR, "tools", name), os.path.join(self.folder, "tools", name))
        shutil.rmtree(os.path.join(self.folder, "tools", "cxx_lint", "__pycache__"), ignore_errors=True)
        sources = {
            "src/a.cpp": CLEAN,
            "src/b.cpp": FINDING,
            "tests/c.cpp": CLEAN,
            "bench/d.cpp": CLEAN,
            "elsewhere/e.cpp": FINDING,  # not the lint's
        }
        entries = []
        for name, text in sources.items():
            self.write(name, text)
            path = os.path.join(self.folder, name)
            entries.append({"directory": self.build, "file": path, "command": "/usr/bin/c++ -std=c++20 -c " + path})
        with open(os.path.join(self.build, "compile_commands.json"), "w", encoding="utf-8") as out:
            json.dump(entries, out)
        self.write(".clang-tidy", PROFILE)

        def lint(*arguments):
            done = subprocess.run(
                [sys.executable, os.path.join(self.folder, "tools", "cxx_lint"), self.build] + list(arguments),
                capture_output=True,
                text=True,
                env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
            )
            return done.returncode, done.stdout + done.stderr

        # The sources by name: bench/d.cpp, src/a.cpp, src/b.cpp, tests/c.cpp; share K of 2 takes the K-th, then
        # every second one.
        status, said = lint("--share", "1/2", "--jobs", "2")
        self.assertEqual(status, 1, said)
        self.assertIn(os.path.join(self.folder, "src", "b.cpp") + ":1:", said)
        self.assertEqual(said.splitlines()[-1], "cxx lint: clang-tidy rejects 1 of 2 sources: src/b.cpp")
        status, said = lint("--share", "2/2", "--jobs", "2")
        self.assertEqual((status, said.splitlines()[-1]), (0, "cxx lint: 2 sources checked"), said)
        self.write("src/b.cpp", CLEAN)
        status, said = lint("--no-pch")
        self.assertEqual((status, said.splitlines()[-1]), (0, "cxx lint: 4 sources checked"), said)


if __name__ == "__main__":
    unittest.main()
