"""Runs clang-tidy with the checkout's .clang-tidy on the C++ sources of the application, its tests and the
benchmarks, remembering the sources that passed (store.py) so that a run in which nothing changed parses nothing.

    python3 tools/cxx_lint BUILD_DIR [--share K/N] [--jobs J] [--no-pch]
    python3 tools/cxx_lint BUILD_DIR --precompile     (the build's rv_cxx_lint_pch target runs it)

The package, one module a concern: store.py (the passes remembered and when one holds), plugin.py (the scope plugin
that keeps clang-tidy's checks out of the system headers), precompiled.py (the system and library headers read once,
by the build), runner.py (the run over a share of the sources).
"""

import argparse
import os
import sys

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(TOOLS)
if __package__ in (None, ""):  # run as `python3 tools/cxx_lint`: the package is imported from tools/
    sys.path[0] = TOOLS
from cxx_lint import precompiled, runner
from cxx_lint.store import Store


def share(text):
    """K/N, the K-th of N shares (1 <= K <= N)."""
    try:
        number, shares = (int(part) for part in text.split("/"))
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not K/N (the K-th of N shares, 1/8)" % text) from None
    if not 1 <= number <= shares:
        raise argparse.ArgumentTypeError("%r: K must be from 1 to N" % text)
    return number, shares


def at_least_one(text):
    try:
        number = int(text)
    except ValueError:
        number = 0
    if number < 1:
        raise argparse.ArgumentTypeError("%r is not a number of processes (1 or more)" % text)
    return number


def parser():
    made = argparse.ArgumentParser(
        prog="python3 tools/cxx_lint", description=__doc__.split("\n\n")[0].replace("\n", " ")
    )
    made.add_argument("build_dir", help="the build folder, whose compile_commands.json lists the sources")
    made.add_argument("--share", type=share, default=(1, 1), help="the K-th of N equal shares of the sources")
    made.add_argument("--jobs", type=at_least_one, default=1, help="clang-tidy processes at once (default 1)")
    made.add_argument(
        "--no-pch",
        action="store_true",
        help="read every source whole, without the build's precompiled headers (to measure what they save)",
    )
    made.add_argument(
        "--precompile",
        action="store_true",
        help="make the precompiled headers of the lint's sources in BUILD_DIR/cxx-lint/pch (the build does)",
    )
    return made


def arguments(argv):
    """The options of `argv`; an error (SystemExit 2) says what is wrong with them."""
    made = parser()
    options = made.parse_args(argv)
    if options.precompile and (options.share != (1, 1) or options.no_pch):
        made.error("--precompile makes the headers for every source: it takes no --share or --no-pch")
    return options


def main(argv):
    options = arguments(argv)
    build_dir = os.path.abspath(options.build_dir)
    try:
        if options.precompile:
            made = precompiled.precompile(build_dir, runner.sources(build_dir, ROOT), Store(ROOT))
            print("cxx lint: %d precompiled headers, for %d sources" % (len(made), sum(e["sources"] for e in made)))
            return 0
        return runner.run(build_dir, ROOT, options.share, options.jobs, use_pch=not options.no_pch)
    except precompiled.Unreadable as error:
        print("cxx lint: %s" % error, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
