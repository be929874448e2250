"""What the start-up and first-screen benchmarks share around their measuring: starting again under a private X
server, the programs they compare on the command line (bench_args reads the rest), ending a program they started, the rounds that take
the programs in turn, and the summary of every reading (median and spread) with the ratios to the minimal window."""

import os
import signal
import statistics
import subprocess
import sys

import bench_args
from readings import load, spread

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


def add_programs(parser):
    """The programs the rounds take in turn: "app" (the one path given), "minimal" (--minimal, else
    bench/minimal_window in the application's build folder) and each --also name=path."""
    bench_args.add_application(parser)
    parser.add_argument("--minimal", type=os.path.abspath, metavar="PATH", help="the minimal window to compare with")
    parser.add_argument(
        "--also", action="append", default=[], metavar="NAME=PATH", help="another program in the rounds (repeatable)"
    )


def programs_to_run(parser, args):
    """name -> absolute path of the programs add_programs read; names a program that is not built."""
    minimal = args.minimal or os.path.join(os.path.dirname(args.application), "bench", "minimal_window")
    found = {"app": args.application, "minimal": minimal}
    for other in args.also:
        name, _, path = other.partition("=")
        if not name or not path:
            parser.error("--also takes NAME=PATH, not %r" % other)
        found[name] = os.path.abspath(path)
    for program in found.values():
        if not os.access(program, os.X_OK):
            sys.exit("%s is not built (make build)" % program)
    return found


def end(process):
    """Ends a program the benchmark started, as a desktop session would (SIGTERM), and waits for it."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=30)


def in_turn(programs, rounds, run_once, print_run):
    """`rounds` rounds of every program, each round starting with the next one (the machine is shared and noisy):
    run_once(name, path) gives a run's figures, which get the program's "name" and the machine's "load" at the run's
    end, and are printed as they come. Returns every run."""
    names = list(programs)
    runs = []
    for round_number in range(rounds):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            figures = dict(run_once(name, programs[name]), name=name, load=os.getloadavg()[0])
            runs.append(figures)
            print_run(figures)
    return runs


def summary(runs, names, rows, width):
    """Every program's median and spread of each row (label, key, unit, aim) over its runs, then each program's
    ratios to the minimal window's: of the medians, and the median and spread of the rounds' ratios. A run may lack
    a key (a reading it could not take): the row is taken over the runs that have it."""
    of = {name: [run for run in runs if run["name"] == name] for name in names}
    print("\nmedian [spread, lowest-highest] of %d rounds; load %s" % (len(of["minimal"]), load()))
    print("%-*s %-3s" % (width, "", "") + "".join("%26s" % name for name in names))
    for label, key, unit, _ in rows:
        cells = []
        for name in names:
            values = [run[key] for run in of[name] if run.get(key) is not None]
            cells.append("%8.3f [%s]" % (statistics.median(values), spread(values, 3)) if values else "-")
        print("%-*s %-3s" % (width, label, unit) + "".join("%26s" % cell for cell in cells))
    for name in names:
        if name == "minimal":
            continue
        print("\n%s against the minimal window:" % name)
        for label, key, _, aim in rows:
            if aim is not None:
                print(ratio_line(label, of[name], of["minimal"], key, aim, width))


def ratio_line(label, mine, base, key, aim, width):
    """One program's rounds against the baseline's on `key`: the ratio of the medians, and the median and spread of
    the rounds' ratios, with the aim."""
    a = statistics.median(run[key] for run in mine if run.get(key) is not None)
    b = statistics.median(run[key] for run in base if run.get(key) is not None)
    ratios = [x[key] / y[key] for x, y in zip(mine, base) if y.get(key) and x.get(key) is not None]
    return "  %-*s ratio %5s (rounds' ratios: median %5s, spread %s)%s" % (
        width,
        label,
        "%.2f" % (a / b) if b else "-",
        "%.2f" % statistics.median(ratios) if ratios else "-",
        "%.2f-%.2f" % (min(ratios), max(ratios)) if ratios else "-",
        "  aim " + aim if aim else "",
    )
