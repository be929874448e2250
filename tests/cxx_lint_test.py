"""The C++ linter's note of each source's key (tools/cxx_lint.py): while the files the preprocessor read hold what
they held, the key is taken from the note without preprocessing, in this checkout or a copy of it elsewhere; a
change to any of them, to clang-tidy or to the profile makes it preprocess again, and the key follows the content.

Usage: cxx_lint_test.py <source folder>   (with the system's C++ compiler)
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "."), "tools"))
import cxx_lint

AN_HOUR_AGO_S = 3600


class NoteTest(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(shutil.which("c++"), "a C++ compiler is required")
        self.top = tempfile.mkdtemp(prefix="cxx-lint-")
        self.addCleanup(shutil.rmtree, self.top)
        os.environ["XDG_CACHE_HOME"] = os.path.join(self.top, "cache")
        self.checkout(os.path.join(self.top, "checkout"))
        self.write("shape.h", "inline int sides() { return 4; }\n")
        self.write("square.cpp", '#include "shape.h"\nint main() { return sides(); }\n')
        self.preprocessed = 0
        real_run = subprocess.run

        def counted(command, **options):
            self.preprocessed += "-E" in command
            return real_run(command, **options)

        cxx_lint.subprocess.run = counted
        self.addCleanup(setattr, cxx_lint.subprocess, "run", real_run)
        self.addCleanup(setattr, cxx_lint, "ROOT", cxx_lint.ROOT)

    def checkout(self, folder):
        """Works on the checkout in `folder` from here on."""
        os.makedirs(folder, exist_ok=True)
        self.folder = cxx_lint.ROOT = folder
        self.entry = {
            "directory": folder,
            "file": "square.cpp",
            "command": "c++ -I%s -std=c++20 -o square.o -c square.cpp" % shlex.quote(folder),
        }

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        # Written well before the key is made: a file as fresh as the clock's last tick leaves no note.
        os.utime(path, (os.path.getmtime(path) - AN_HOUR_AGO_S,) * 2)

    def key(self, tidy_version="clang-tidy 14", settings="Checks: bugprone-*"):
        before = self.preprocessed
        cxx_lint._digests.clear()  # a new run
        made = cxx_lint.key(self.entry, tidy_version, settings)
        return made, self.preprocessed > before

    def test_the_key_is_made_again_only_when_what_it_was_made_from_changed(self):
        first, preprocessed = self.key()
        self.assertTrue(preprocessed)
        self.assertIsNotNone(first)
        now = os.path.getmtime(os.path.join(self.folder, "shape.h"))
        # (what changes, then: preprocessed again, the same key as the first)
        cases = [
            ("nothing", lambda: None, False, True),
            (
                "the header's time alone",
                lambda: os.utime(os.path.join(self.folder, "shape.h"), (now - 60,) * 2),
                False,
                True,
            ),
            ("a copy of the checkout elsewhere", self.copy, False, True),
            ("the header's text", lambda: self.write("shape.h", "inline int sides() { return 3; }\n"), True, False),
            ("the header back", lambda: self.write("shape.h", "inline int sides() { return 4; }\n"), True, True),
        ]
        for what, change, again, same in cases:
            with self.subTest(change=what):
                change()
                made, preprocessed = self.key()
                self.assertEqual(preprocessed, again)
                self.assertEqual(made == first, same)
        for what, options in (("clang-tidy", {"tidy_version": "clang-tidy 15"}), ("the profile", {"settings": "x"})):
            with self.subTest(change=what):
                made, preprocessed = self.key(**options)
                self.assertTrue(preprocessed)
                self.assertNotEqual(made, first)

    def copy(self):
        copy = os.path.join(self.top, "another-clone")
        shutil.copytree(self.folder, copy)
        self.checkout(copy)

    def test_a_file_written_in_the_last_second_leaves_no_note(self):
        path = os.path.join(self.folder, "shape.h")
        os.utime(path, None)
        self.assertTrue(self.key()[1])
        self.assertTrue(self.key()[1])
        os.utime(path, (os.path.getmtime(path) - AN_HOUR_AGO_S,) * 2)
        self.assertTrue(self.key()[1])
        self.assertFalse(self.key()[1])

    def test_a_header_that_is_gone_makes_the_source_fail_to_preprocess(self):
        self.assertTrue(self.key()[1])
        os.remove(os.path.join(self.folder, "shape.h"))
        self.assertEqual(self.key(), (None, True))


if __name__ == "__main__":
    unittest.main()
