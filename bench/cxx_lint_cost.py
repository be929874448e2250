"""The C++ lint's cost when nothing is in its store (a new machine's first run), with the precompiled headers the build
makes (tools/cxx_lint/precompiled.py) against clang-tidy with the scope plugin alone (tools/cxx_lint --no-pch), both
with .clang-tidy and the build's compile commands.

    /usr/bin/python3 bench/cxx_lint_cost.py BUILD_DIR [--percent P] [--seed N] [--jobs J]
    /usr/bin/python3 bench/cxx_lint_cost.py BUILD_DIR --whole R [--jobs J]

By source (the default): it makes the build's precompiled headers again first (and prints the processor time that
takes, the build's share of the cost), then lints a random P percent (default 15) of the lint's sources, chosen by the
seed (default 74), J sources at once (default 1), each both ways in alternating order, and prints each source's
processor time (user and system, of clang-tidy alone) both ways with the load, then the medians, the spread and the
ratio, and the whole lint's processor time estimated from the sample's sums. A source the build made no precompiled
header for is linted the same both ways (and counted).

Whole (--whole R): R rounds of the whole lint as `make test` runs it on a new machine, each way in turn (the order
alternating by round), each from an empty store of its own: with the headers, the build's precompiling then the lint;
without them, the lint with --no-pch; J clang-tidy processes at once. It prints each round's wall and processor time
with the load, then the medians and their ratio. Run it under `taskset -c` to give it the cores of the machine it
stands for.
"""

import concurrent.futures
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LINT = os.path.join(ROOT, "tools", "cxx_lint")
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, HERE)
import bench_args
import readings
from cxx_lint import plugin, precompiled, runner
from cxx_lint.store import Store


def processor_s(argv, env=None):
    """The processor time (user and system) the command took, its children's included, in seconds."""
    child = subprocess.Popen(argv, cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("cxx lint cost: %s failed" % " ".join(argv))
    return usage.ru_utime + usage.ru_stime


def by_source(build_dir, options):
    tidy_version = runner.tidy_version()
    scope = plugin.scope_plugin(build_dir, tidy_version)
    before = readings.load()
    precompile_s = processor_s([sys.executable, LINT, build_dir, "--precompile"])
    print("the build's precompiled headers: %.1f s of processor time, load %s" % (precompile_s, before))
    everything = runner.sources(build_dir, ROOT)
    count = max(1, round(len(everything) * options.percent / 100))
    chosen = random.Random(options.seed).sample(everything, count)
    made = precompiled.Made(build_dir, Store(ROOT))
    headers = [made.pch_for(entry) for entry in chosen]
    covered = sum(1 for header in headers if header)
    print(
        "%d of the lint's %d sources (%d with a precompiled header), plugin %s"
        % (count, len(everything), covered, os.path.basename(scope))
    )

    def both(numbered):
        index, entry, header = numbered
        path = os.path.join(entry["directory"], entry["file"])
        scoped = ["clang-tidy", "--load=" + scope, "-p", build_dir, "--quiet", path]
        read_first = precompiled.arguments(header["pch"]) if header else []
        with_pch = scoped[:-1] + read_first + scoped[-1:]
        before = readings.load()
        if index % 2:
            with_pch_s, scoped_s = processor_s(with_pch), processor_s(scoped)
        else:
            scoped_s, with_pch_s = processor_s(scoped), processor_s(with_pch)
        print(
            "%-55s plugin %6.2f s  precompiled %6.2f s%s  load %s, %s"
            % (os.path.relpath(path, ROOT), scoped_s, with_pch_s, "" if header else " (none)", before, readings.load()),
            flush=True,
        )
        return scoped_s, with_pch_s

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        pairs = list(pool.map(both, [(index, entry, headers[index]) for index, entry in enumerate(chosen)]))
    scoped, with_pch = [pair[0] for pair in pairs], [pair[1] for pair in pairs]
    print(
        "with the plugin alone:       median %.2f s a source (spread %s)"
        % (statistics.median(scoped), readings.spread(scoped, 2))
    )
    print(
        "with the precompiled header: median %.2f s a source (spread %s)"
        % (statistics.median(with_pch), readings.spread(with_pch, 2))
    )
    print("precompiled against the plugin alone: " + readings.ratios(with_pch, scoped))
    scale = len(everything) / count
    print(
        "the whole lint, estimated from the sample's sums: with the plugin alone %.0f s, with the precompiled headers"
        " %.0f s of processor time (and %.0f s in the build)"
        % (sum(scoped) * scale, sum(with_pch) * scale, precompile_s)
    )
    print("(%.0f s of wall time for the sample, load %s at the end)" % (time.monotonic() - started, readings.load()))


def whole(build_dir, options):
    plugin.scope_plugin(build_dir, runner.tidy_version())  # built once, as the build folder keeps it

    def lint_once(with_pch):
        """(wall s, processor s) of one whole run from an empty store."""
        with tempfile.TemporaryDirectory(prefix="cxx-lint-cost-") as cache:
            env = dict(os.environ, XDG_CACHE_HOME=cache, PYTHONDONTWRITEBYTECODE="1")
            started = time.monotonic()
            steps = [[build_dir, "--precompile"], [build_dir, "--jobs", str(options.jobs)]]
            if not with_pch:
                steps = [[build_dir, "--jobs", str(options.jobs), "--no-pch"]]
            used = sum(processor_s([sys.executable, LINT] + step, env) for step in steps)
            return time.monotonic() - started, used

    walls, used = {True: [], False: []}, {True: [], False: []}
    for round_number in range(options.whole):
        for with_pch in (True, False) if round_number % 2 == 0 else (False, True):
            before = readings.load()
            wall_s, processor = lint_once(with_pch)
            walls[with_pch].append(wall_s)
            used[with_pch].append(processor)
            print(
                "round %d %-26s wall %6.0f s  processor %6.0f s  load %s, %s"
                % (
                    round_number + 1,
                    "with the headers:" if with_pch else "with the plugin alone:",
                    wall_s,
                    processor,
                    before,
                    readings.load(),
                ),
                flush=True,
            )
    for with_pch in (True, False):
        print(
            "%-26s wall median %.0f s (spread %s), processor median %.0f s (spread %s)"
            % (
                "with the headers:" if with_pch else "with the plugin alone:",
                statistics.median(walls[with_pch]),
                readings.spread(walls[with_pch], 0),
                statistics.median(used[with_pch]),
                readings.spread(used[with_pch], 0),
            )
        )
    print("wall, with the headers against the plugin alone: " + readings.ratios(walls[True], walls[False]))
    print("processor, with the headers against the plugin alone: " + readings.ratios(used[True], used[False]))
    print("(%d cores for the lint, load %s at the end)" % (len(os.sched_getaffinity(0)), readings.load()))


def main(argv):
    parser = bench_args.parser(__doc__)
    parser.add_argument("build_dir", type=os.path.abspath, metavar="BUILD_DIR", help="the build folder")
    parser.add_argument(
        "--percent", type=bench_args.positive(float), default=15.0, help="of the sources, by source (15)"
    )
    parser.add_argument("--seed", type=int, default=74, help="the sample's seed, by source (74)")
    parser.add_argument("--jobs", type=bench_args.positive(int), default=1, help="clang-tidy processes at once (1)")
    parser.add_argument(
        "--whole", type=bench_args.positive(int), metavar="R", help="R rounds of the whole lint each way"
    )
    options = parser.parse_args(argv)
    (whole if options.whole else by_source)(options.build_dir, options)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
