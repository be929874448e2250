"""The C++ lint's store of passed sources (tools/cxx_lint/store.py): a source passes from the store only while every
file clang-tidy read for its pass holds exactly what it held, comments included, in this checkout or a copy of it
elsewhere; a change to any of them, to clang-tidy or to the profile has clang-tidy read it again.

Usage: cxx_lint_test.py <source folder>   (with clang-tidy)
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cxx_lint_checkout import AN_HOUR_AGO_S, HEADER, SOURCE, Checkout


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
