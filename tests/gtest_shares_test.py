"""The GoogleTest shares that ctest runs (tests/support/gtest_share.py): every executable's listing reads as whole
test names, a share runs just its own tests, and a share left without tests fails rather than passing empty.

    gtest_shares_test.py <build folder>
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
import gtest_share

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
BASE = os.path.join(BUILD, "tests", "test_base")


class GtestShares(unittest.TestCase):
    def test_every_executables_listing_reads_as_whole_test_names(self):
        for name in sorted(os.listdir(os.path.join(BUILD, "tests"))):
            path = os.path.join(BUILD, "tests", name)
            if not (name.startswith("test_") and os.access(path, os.X_OK) and os.path.isfile(path)):
                continue
            with self.subTest(executable=name):
                listed = gtest_share.listed_tests(path)
                self.assertGreater(len(listed), 0)
                self.assertEqual(len(listed), len(set(listed)))
                self.assertTrue(all(" " not in test and test.count(".") == 1 for test in listed), listed)

    def test_a_share_runs_only_its_own_tests(self):
        listed = gtest_share.listed_tests(BASE)
        out = subprocess.run(
            [sys.executable, os.path.join(HERE, "support", "gtest_share.py"), "2/3", BASE],
            capture_output=True,
            text=True,
        ).stdout
        ran = [
            line.split("]", 1)[1].split("(")[0].strip() for line in out.splitlines() if line.startswith("[       OK")
        ]
        self.assertEqual(sorted(ran), sorted(test for test in listed[1::3] if ".DISABLED_" not in test))

    def test_a_share_left_without_tests_fails(self):
        count = len(gtest_share.listed_tests(BASE)) + 1
        done = subprocess.run(
            [sys.executable, os.path.join(HERE, "support", "gtest_share.py"), "%d/%d" % (count, count), BASE],
            capture_output=True,
            text=True,
        )
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("holds no test", done.stderr)


if __name__ == "__main__":
    unittest.main()
