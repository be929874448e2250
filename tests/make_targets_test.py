"""`make run` builds only the application and its runtime folder; `make test` builds everything.

Reads the build commands that `make -n` gives for each goal (the Makefile's own lines, with this build folder) and
asks the build tool what each would run, without building anything.

Usage: make_targets_test.py SOURCE_DIR BUILD_DIR
"""
import os
import shlex
import subprocess
import sys
import unittest

SOURCE_DIR = BUILD_DIR = None


def make_dry_run(goal):
    """The commands `make -n <goal>` prints (it runs nothing but the recursive makes, which print too)."""
    env = {name: value for name, value in os.environ.items() if name not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
    answer = subprocess.run(
        ["make", "-n", "--no-print-directory", goal, "BUILD_DIR=" + BUILD_DIR, "JOBS=2"],
        cwd=SOURCE_DIR,
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    if answer.returncode != 0:
        raise AssertionError("make -n %s failed:\n%s" % (goal, answer.stderr))
    return answer.stdout.splitlines()


def build_steps(goal):
    """Every command the goal's build would run in a fresh build folder: its `cmake --build` line's targets (all
    when it names none), as the build tool lists them."""
    builds = [shlex.split(line) for line in make_dry_run(goal) if line.startswith("cmake --build")]
    if len(builds) != 1:
        raise AssertionError("make %s should build once, with one cmake --build line: %r" % (goal, builds))
    words = builds[0]
    targets = [words[index + 1] for index, word in enumerate(words) if word in ("--target", "-t")]
    if words[2] != BUILD_DIR:
        raise AssertionError("make %s builds in %r, not in BUILD_DIR" % (goal, words[2]))
    listed = subprocess.run(
        ["ninja", "-C", BUILD_DIR, "-t", "commands"] + (targets or ["all"]),
        capture_output=True,
        text=True,
        timeout=300,
        check=True,
    )
    return listed.stdout.splitlines()


def outputs(steps):
    """The files the steps write (their -o argument), relative to the build folder."""
    found = []
    for step in steps:
        words = step.split()
        found += [words[index + 1] for index, word in enumerate(words[:-1]) if word == "-o"]
    return found


class MakeTargetsTest(unittest.TestCase):
    def test_make_run_builds_only_the_application_and_its_runtime_folder(self):
        steps = build_steps("run")
        written = outputs(steps)
        self.assertIn("reelvane", written)
        self.assertIn("reelvane-job-holder", written, "the application starts its children through it")
        self.assertTrue(any("runtime/" in step for step in steps), "the runtime folder is not assembled")
        for folder in ("tests/", "bench/"):
            self.assertEqual([path for path in written if path.startswith(folder)], [], folder)

    def test_make_test_builds_the_tests_and_benchmarks_too(self):
        run_steps, test_steps = build_steps("run"), build_steps("test")
        written = outputs(test_steps)
        self.assertIn("reelvane", written)
        self.assertIn("tests/test_core", written)
        self.assertTrue(any(path.startswith("bench/") for path in written))
        self.assertLess(len(run_steps), len(test_steps))

    def test_make_test_runs_every_test_once_and_shows_the_retries_noted(self):
        lines = make_dry_run("test")
        runs = [line for line in lines if line.startswith("ctest ")]
        self.assertEqual(len(runs), 1, runs)
        self.assertNotIn("--repeat", runs[0])
        self.assertIn("cat %s/Testing/retries.log" % BUILD_DIR, "\n".join(lines))

    def test_make_format_installs_only_the_style_tools(self):
        lines = make_dry_run("format")
        installs = [line for line in lines if "deps/install.sh" in line]
        self.assertEqual(installs, ["./deps/install.sh --style"], lines)
        self.assertFalse(any(line.startswith("cmake") for line in lines), lines)
        self.assertIn("./tools/code_style.py", lines)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: make_targets_test.py SOURCE_DIR BUILD_DIR")
    SOURCE_DIR, BUILD_DIR = os.path.abspath(sys.argv.pop(1)), os.path.abspath(sys.argv.pop(1))
    unittest.main()
