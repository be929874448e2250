"""The C++ lint's processor time a source when nothing is in its store (a new machine's first run): clang-tidy with
the precompiled header the build made for the source (tools/cxx_lint.py, `--precompile`) against clang-tidy as the
lint ran it before, with its scope plugin (tools/cxx_lint_scope.cpp) alone, both with .clang-tidy and the build's
compile commands, source by source in alternating order.

    /usr/bin/python3 bench/cxx_lint_cost.py BUILD_DIR [--percent P] [--seed N] [--jobs J]

It makes the build's precompiled headers again first (and prints the processor time that takes, the build's share of
the cost), then lints a random P percent (default 15) of the lint's sources, chosen by the seed (default 74), J sources
at once (default 1), and prints each source's processor time (user and system, of clang-tidy alone) both ways with the
load, then the medians, the spread and the ratio, and the whole lint's processor time estimated from the sample's
sums. A source the build made no precompiled header for is linted the same both ways (and counted).
"""

import concurrent.futures
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
sys.path.insert(0, HERE)
import bench_args
import cxx_lint
import readings


def processor_s(argv):
    """The processor time (user and system) the command took, its children's included, in seconds."""
    child = subprocess.Popen(argv, cwd=cxx_lint.ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    return usage.ru_utime + usage.ru_stime


def main(argv):
    parser = bench_args.parser(__doc__)
    parser.add_argument("build_dir", type=os.path.abspath, metavar="BUILD_DIR", help="the build folder")
    parser.add_argument("--percent", type=bench_args.positive(float), default=15.0, help="of the sources (15)")
    parser.add_argument("--seed", type=int, default=74, help="of the sample's choice (74)")
    parser.add_argument("--jobs", type=bench_args.positive(int), default=1, help="sources at once (1)")
    args = parser.parse_args(argv)
    build_dir = args.build_dir
    options = {"--percent": args.percent, "--seed": args.seed, "--jobs": args.jobs}
    tidy_version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
    plugin = cxx_lint.scope_plugin(build_dir, tidy_version)
    before = readings.load()
    precompile_s = processor_s(
        [sys.executable, os.path.join(cxx_lint.ROOT, "tools", "cxx_lint.py"), build_dir, "--precompile"]
    )
    print("the build's precompiled headers: %.1f s of processor time, load %s" % (precompile_s, before))
    everything = cxx_lint.sources(build_dir)
    count = max(1, round(len(everything) * options["--percent"] / 100))
    chosen = random.Random(options["--seed"]).sample(everything, count)
    headers = [cxx_lint.pch_for(entry, build_dir) for entry in chosen]
    covered = sum(1 for header in headers if header)
    print(
        "%d of the lint's %d sources (%d with a precompiled header), plugin %s"
        % (count, len(everything), covered, os.path.basename(plugin))
    )

    def both(numbered):
        index, entry, header = numbered
        path = os.path.join(entry["directory"], entry["file"])
        scoped = ["clang-tidy", "--load=" + plugin, "-p", build_dir, "--quiet", path]
        read_first = cxx_lint.pch_arguments(header["pch"]) if header else []
        precompiled = scoped[:-1] + read_first + scoped[-1:]
        before = readings.load()
        if index % 2:
            precompiled_s, scoped_s = processor_s(precompiled), processor_s(scoped)
        else:
            scoped_s, precompiled_s = processor_s(scoped), processor_s(precompiled)
        print(
            "%-55s plugin %6.2f s  precompiled %6.2f s%s  load %s, %s"
            % (cxx_lint.relative(path), scoped_s, precompiled_s, "" if header else " (none)", before, readings.load()),
            flush=True,
        )
        return scoped_s, precompiled_s

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=options["--jobs"]) as pool:
        pairs = list(pool.map(both, [(index, entry, headers[index]) for index, entry in enumerate(chosen)]))
    scoped, precompiled = [pair[0] for pair in pairs], [pair[1] for pair in pairs]
    print(
        "with the plugin alone:       median %.2f s a source (spread %s)"
        % (statistics.median(scoped), readings.spread(scoped, 2))
    )
    print(
        "with the precompiled header: median %.2f s a source (spread %s)"
        % (statistics.median(precompiled), readings.spread(precompiled, 2))
    )
    print("precompiled against the plugin alone: " + readings.ratios(precompiled, scoped))
    scale = len(everything) / count
    print(
        "the whole lint, estimated from the sample's sums: with the plugin alone %.0f s, with the precompiled headers"
        " %.0f s of processor time (and %.0f s in the build)"
        % (sum(scoped) * scale, sum(precompiled) * scale, precompile_s)
    )
    print("(%.0f s of wall time for the sample, load %s at the end)" % (time.monotonic() - started, readings.load()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
