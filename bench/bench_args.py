"""The benchmarks' command lines, all read one way: argparse, with the benchmark's docstring as its `--help`, and the
arguments several benchmarks share."""

import argparse
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parser(doc):
    """A parser whose help is `doc` (the benchmark's docstring) as written."""
    return argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)


def positive(kind):
    """An argument type: a number of `kind` (int or float) above zero."""

    def read(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError("%r is not a number" % text) from None
        if value <= 0:
            raise argparse.ArgumentTypeError("%s is not above zero" % text)
        return value

    read.__name__ = kind.__name__  # what argparse names in its message
    return read


def add_number(parser, name, kind, default, what):
    """An optional positional number above zero, of `kind` (int or float): `what` it counts, `default` when left out."""
    parser.add_argument(name, nargs="?", type=positive(kind), default=default, help="%s (%g)" % (what, default))


def add_build(parser):
    """The build folder, an optional first argument (default: the checkout's build)."""
    parser.add_argument(
        "build", nargs="?", default=os.path.join(ROOT, "build"), type=os.path.abspath, help="the build folder (build)"
    )


def add_application(parser, baseline=False):
    """The application to measure (build/reelvane), and with `baseline` another build run beside it."""
    parser.add_argument("application", type=os.path.abspath, help="the application to measure (build/reelvane)")
    if baseline:
        parser.add_argument(
            "--baseline", type=os.path.abspath, metavar="PATH", help="another build of the application, run beside it"
        )
