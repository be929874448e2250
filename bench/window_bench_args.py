"""What the window benchmarks share around their measuring: starting again under a private X server, taking options
off the command line, and the line that compares the medians of two programs' rounds."""

import os
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def under_xvfb(script, args):
    """Starts `script` again with `args` under a private X server unless this run is that one; the arguments left."""
    if "--under-xvfb" not in args:
        xvfb = os.path.join(ROOT, "tests", "support", "xvfb.sh")
        os.execv(
            xvfb,
            [xvfb, "-s", "-screen 0 1600x1000x24", sys.executable, os.path.abspath(script)] + args + ["--under-xvfb"],
        )
    return [arg for arg in args if arg != "--under-xvfb"]


def take_option(args, name, default):
    """The value after `name` in `args`, both taken out; `default` when it is not there."""
    if name in args:
        at = args.index(name)
        value = args[at + 1]
        del args[at : at + 2]
        return value
    return default


def take_flag(args, name):
    """Whether `name` is in `args`, taken out."""
    if name in args:
        args.remove(name)
        return True
    return False


def ratio_line(label, mine, base, key, aim, width):
    """One program's rounds against the baseline's on `key`: the ratio of the medians and the median of the rounds'
    ratios, with the aim."""
    a, b = statistics.median(run[key] for run in mine), statistics.median(run[key] for run in base)
    ratios = [x[key] / y[key] for x, y in zip(mine, base) if y[key]]
    return "  %-*s ratio %5s (median of the rounds' ratios %5s)%s" % (
        width,
        label,
        "%.2f" % (a / b) if b else "-",
        "%.2f" % statistics.median(ratios) if ratios else "-",
        "  aim " + aim if aim else "",
    )
