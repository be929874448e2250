"""Fails when a real-window test carries its own copy of what tests/support shares: calling a command and taking
its value (window_driver.Driver.call), looking processes up in /proc (window_driver's processes, live_processes,
processes_below, process_environment, process_executable), or the window's text and screenshots
(window_steps.WindowSteps: shot, step, text, wait_text); or when tests/support/standins.py, the stand-in services,
holds a step through the window (a function taking the driver), whose place is window_steps.py; or when a window
test or a benchmark that drives the window imports another test as a library, whose shared parts belong in
tests/support (media_kit, window_steps, standins). The benchmarks of bench/ that drive the window are held to the
same rules as the tests.

Usage: window_helpers_test.py <source dir>
"""

import ast
import pathlib
import sys

OWN_HELPERS = {
    "call": "use Driver.call",
    "call_ok": "use Driver.call",
    "shot": "use WindowSteps",
    "step": "use WindowSteps",
    "text": "use WindowSteps",
    "wait_text": "use WindowSteps",
}


def copies(path):
    tree = ast.parse(path.read_text(encoding="utf-8"), str(path))
    docstrings = {
        id(node.body[0].value)
        for node in ast.walk(tree)
        if isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef))
        and node.body
        and isinstance(node.body[0], ast.Expr)
        and isinstance(node.body[0].value, ast.Constant)
    }
    for node in ast.walk(tree):
        if isinstance(node, ast.FunctionDef) and node.name in OWN_HELPERS:
            yield node.lineno, "defines %s(): %s" % (node.name, OWN_HELPERS[node.name])
        if (
            isinstance(node, ast.Constant)
            and isinstance(node.value, str)
            and "/proc" in node.value
            and id(node) not in docstrings
        ):
            yield node.lineno, "reads /proc itself: use window_driver's process look-ups"
        if isinstance(node, ast.ImportFrom) and (node.module or "").endswith("_test"):
            yield node.lineno, "imports %s as a library: share what it needs from tests/support" % node.module
        if isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name.endswith("_test"):
                    yield node.lineno, "imports %s as a library: share what it needs from tests/support" % alias.name


def window_steps_beside_the_standins(path):
    tree = ast.parse(path.read_text(encoding="utf-8"), str(path))
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and node.args.args and node.args.args[0].arg == "driver":
            yield node.lineno, "%s() steps through the window: its place is window_steps.py" % node.name


def main():
    tests = pathlib.Path(sys.argv[1]) / "tests"
    files = sorted(path for path in tests.rglob("window_*.py") if path.parent != tests and "support" not in path.parts)
    if len(files) < 10:
        print("only %d window tests found under %s: wrong source folder?" % (len(files), tests))
        return 1
    benches = sorted(path for path in (tests.parent / "bench").glob("*.py") if "window_driver" in path.read_text())
    if not benches:
        print("no benchmark under %s drives the window: wrong source folder?" % (tests.parent / "bench"))
        return 1
    files += benches
    found = [
        "%s:%d: %s" % (path.relative_to(tests.parent), line, text) for path in files for line, text in copies(path)
    ]
    standins = tests / "support" / "standins.py"
    found += [
        "%s:%d: %s" % (standins.relative_to(tests.parent), line, text)
        for line, text in window_steps_beside_the_standins(standins)
    ]
    for line in found:
        print(line)
    print("%d window tests and benchmarks checked, %d copies of shared helpers" % (len(files), len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
