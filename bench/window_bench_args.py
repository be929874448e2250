"""What the start-up and first-screen benchmarks share around their measuring: starting again under a private X
server, the programs and options taken off the command line, ending a program they started, the rounds that take
the programs in turn, and the summary of every reading (median and spread) with the ratios to the minimal window."""

import os
import signal
import statistics
import subprocess
import sys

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


def take_programs(args, usage):
    """The programs the rounds take in turn, name -> absolute path, from what is left of `args` after the options:
    "app" (the one path left), "minimal" (--minimal, else bench/minimal_window in the application's build folder) and
    each --also name=path. Exits with `usage` when the command line is not that, and names a program not built."""
    others = []
    while "--also" in args:
        others.append(take_option(args, "--also", None))
    minimal = take_option(args, "--minimal", None)
    if len(args) != 1:
        sys.exit(usage)
    application = os.path.abspath(args[0])
    minimal = os.path.abspath(minimal or os.path.join(os.path.dirname(application), "bench", "minimal_window"))
    programs = {"app": application, "minimal": minimal}
    for other in others:
        name, _, path = other.partition("=")
        if not path:
            sys.exit(usage)
        programs[name] = os.path.abspath(path)
    for program in programs.values():
        if not os.access(program, os.X_OK):
            sys.exit("%s is not built (make build)" % program)
    return programs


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
