"""The code style gate runs only the formatter and linter versions the tree is laid out with, and says so plainly on
a machine with others, instead of failing on files nobody touched.

Usage: code_style_test.py SOURCE_DIR
"""
import os
import sys
import tempfile
import unittest

SOURCE_DIR = None

# (tool, what its --version prints, accepted)
CASES = [
    ("clang-format", "Debian clang-format version 14.0.6", True),
    ("clang-format", "Ubuntu clang-format version 18.1.3 (1ubuntu1)", False),
    ("clang-tidy", "Debian LLVM version 14.0.6\n  Optimized build.", True),
    ("clang-tidy", "Homebrew LLVM version 17.0.1", False),
    ("black", "black, 23.1.0 (compiled: no)\nPython (CPython) 3.11.2", True),
    ("black", "black, 24.2.0 (compiled: yes)", False),
    ("flake8", "5.0.4 (mccabe: 0.7.0, pycodestyle: 2.10.0, pyflakes: 2.5.0) CPython 3.11.2 on\nLinux", True),
    ("flake8", "5.0.4 (mccabe: 0.7.0, pycodestyle: 2.11.1, pyflakes: 3.1.0) CPython 3.12.1 on\nLinux", False),
    ("flake8", "7.0.0 (mccabe: 0.7.0, pycodestyle: 2.11.1, pyflakes: 3.2.0) CPython 3.12.3 on\nLinux", False),
    ("black", "", False),
]


class PinnedToolsTest(unittest.TestCase):
    def test_each_tool_is_taken_only_at_its_pinned_version(self):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
        import code_style

        saved_path = os.environ["PATH"]
        try:
            for name, said, accepted in CASES:
                with self.subTest(name=name, said=said), tempfile.TemporaryDirectory() as folder:
                    fake = os.path.join(folder, name)
                    with open(fake, "w") as script:
                        script.write("#!/bin/sh\n/bin/cat <<'END'\n%s\nEND\n" % said)
                    os.chmod(fake, 0o755)
                    os.environ["PATH"] = folder
                    if accepted:
                        self.assertEqual(code_style.tool(name), fake)
                        continue
                    with self.assertRaises(SystemExit) as refused:
                        code_style.tool(name)
                    message = str(refused.exception.code)
                    self.assertIn("checked with %s %s" % (name, code_style.PINNED[name][2]), message)
                    self.assertIn(said.splitlines()[0] if said else "no version", message)
        finally:
            os.environ["PATH"] = saved_path

    def test_a_missing_tool_is_named(self):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
        import code_style

        saved_path = os.environ["PATH"]
        try:
            with tempfile.TemporaryDirectory() as folder:
                os.environ["PATH"] = folder
                with self.assertRaises(SystemExit) as refused:
                    code_style.tool("black")
                self.assertEqual(
                    str(refused.exception.code), "code style: black is not installed; `make deps` installs it"
                )
        finally:
            os.environ["PATH"] = saved_path


class NoqaMarksTest(unittest.TestCase):
    def test_a_mark_for_a_code_ignored_everywhere_or_of_a_plugin_not_run_is_found(self):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
        import code_style

        saved_root = code_style.ROOT
        try:
            with tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, ".flake8"), "w") as settings:
                    settings.write("[flake8]\nextend-ignore = E203, E402\n")
                with open(os.path.join(folder, "one.py"), "w") as source:
                    source.write(
                        "import os  # noqa: E402\n"
                        "import sys  # noqa: F401  (the path)\n"
                        "x = 1  # noqa: BLE001 - all of them\n"
                        "y = 2  # noqa: C901\n"
                    )
                code_style.ROOT = folder
                self.assertFalse(code_style.stray_noqa(["one.py"]))
                with open(os.path.join(folder, "two.py"), "w") as source:
                    source.write("import sys  # noqa: F401\n")
                self.assertTrue(code_style.stray_noqa(["two.py"]))
        finally:
            code_style.ROOT = saved_root


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: code_style_test.py SOURCE_DIR")
    SOURCE_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
