"""The C++ lint's processor time a source when nothing is in its store (a new machine's first run): clang-tidy with
the lint's scope plugin (tools/cxx_lint_scope.cpp), as tools/cxx_lint.py runs it, against plain clang-tidy, both
with .clang-tidy and the build's compile commands, source by source in alternating order.

    /usr/bin/python3 bench/cxx_lint_cost.py BUILD_DIR [--percent P] [--seed N] [--jobs J]

It lints a random P percent (default 15) of the lint's sources, chosen by the seed (default 74), J sources at once
(default 1), and prints each source's processor time (user and system, of clang-tidy alone) both ways with the load,
then the medians, the spread and the ratio, and the whole lint's processor time estimated from the sample's sums.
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
import cxx_lint
import readings


def processor_s(argv):
    """The processor time (user and system) clang-tidy took for `argv`, in seconds."""
    child = subprocess.Popen(argv, cwd=cxx_lint.ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    return usage.ru_utime + usage.ru_stime


def main(argv):
    if not argv or argv[0].startswith("-"):
        sys.exit(__doc__.strip().splitlines()[4].strip())
    build_dir = os.path.abspath(argv[0])
    options = {"--percent": 15.0, "--seed": 74, "--jobs": 1}
    for index, word in enumerate(argv):
        if word in options:
            options[word] = type(options[word])(argv[index + 1])
    tidy_version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
    plugin = cxx_lint.scope_plugin(build_dir, tidy_version)
    everything = cxx_lint.sources(build_dir)
    count = max(1, round(len(everything) * options["--percent"] / 100))
    chosen = random.Random(options["--seed"]).sample(everything, count)
    print("%d of the lint's %d sources, plugin %s" % (count, len(everything), os.path.basename(plugin)))

    def both(numbered):
        index, entry = numbered
        path = os.path.join(entry["directory"], entry["file"])
        plain = ["clang-tidy", "-p", build_dir, "--quiet", path]
        scoped = ["clang-tidy", "--load=" + plugin] + plain[1:]
        before = readings.load()
        if index % 2:
            scoped_s, plain_s = processor_s(scoped), processor_s(plain)
        else:
            plain_s, scoped_s = processor_s(plain), processor_s(scoped)
        print(
            "%-55s plain %6.2f s  scoped %6.2f s  load %s, %s"
            % (cxx_lint.relative(path), plain_s, scoped_s, before, readings.load()),
            flush=True,
        )
        return plain_s, scoped_s

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=options["--jobs"]) as pool:
        pairs = list(pool.map(both, enumerate(chosen)))
    plain, scoped = [pair[0] for pair in pairs], [pair[1] for pair in pairs]
    print(
        "plain clang-tidy: median %.2f s a source (spread %s)" % (statistics.median(plain), readings.spread(plain, 2))
    )
    print(
        "with the plugin:  median %.2f s a source (spread %s)" % (statistics.median(scoped), readings.spread(scoped, 2))
    )
    print("with the plugin against plain: " + readings.ratios(scoped, plain))
    scale = len(everything) / count
    print(
        "the whole lint, estimated from the sample's sums: plain %.0f s, with the plugin %.0f s of processor time"
        % (sum(plain) * scale, sum(scoped) * scale)
    )
    print("(%.0f s of wall time for the sample, load %s at the end)" % (time.monotonic() - started, readings.load()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
