"""The real window's start-up, and its rest on its first screen, against the smallest WebKitGTK window.

The application (signed out: its first screen is the sign-in) and bench/minimal_window (a page with a sign-in card,
drawn the way the application draws: without compositing when the machine has no graphics adapter, on the same dark
background) are started in turn, each round starting with the next program (this machine is shared and noisy), each
in fresh private folders under one private X server, and measured the same way, from outside, through the X server:

- start-up: from the start of the process to an interactive first screen. The page has drawn its first screen (the
  first frame in which more than DRAWN_SHARE of the window below its top tenth, where the application's menu bar
  lies, differs from the page's dark background), and it answers a person: a real right click on the page's
  background, near the window's lower left corner, is answered by the web view's context menu, which the engine
  shows only once the page's process has handled the click (a page still busy with its scripts answers late). The window's mapping and the first drawn
  frame are timed beside it.
- with --rest, also the first screen at rest: the processor time of the whole process tree (the program and its web
  engine's processes, those that ended inside the window included) as a share of one core, the median of WINDOWS
  windows of WINDOW_S after SETTLE_S (as bench/window_at_rest.py measures every screen of the application), and the
  tree's memory once it has been idle for IDLE_S: PSS, and USS (which other programs on the machine do not sway).

Each run is printed as it ends, with the machine's load, then the median and spread of each program's readings and
each one's ratios to the minimal window's.

    /usr/bin/python3 bench/window_start.py build/reelvane [--rounds N] [--rest] [--also name=other/reelvane ...]

--also adds another build of the application to the rounds (an earlier one, for figures before and after a change);
--minimal names another baseline program. The minimal window is bench/minimal_window in the application's build
folder (`make build` builds it). The script runs itself under tests/support/xvfb.sh.
Aims: start-up at most 1.25x and PSS at most 1.3x the minimal window's; at rest at most 2 % of a core.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import window_driver  # private folders and the process tree, as the window tests use them
from x11_capture import Screen
import bench_args
from window_bench_args import add_programs, end, in_turn, load, programs_to_run, summary, under_xvfb

BACKGROUND = (0x09, 0x09, 0x0B)  # the page's dark background (ui/index.html), the minimal window's too
DRAWN_SHARE = 0.01
SETTLE_S = 5.0
IDLE_S = 40.0
WINDOW_S = 6.0
WINDOWS = 3
TICKS = os.sysconf("SC_CLK_TCK")
START_TIMEOUT_S = 300.0


def tree_of(pid):
    return [pid] + [process.pid for process in window_driver.processes_below(pid)]


def memory_mb(pids):
    """(summed PSS, summed USS, "name PSS" of each) of the processes that could be read, in MB. PSS shares each page
    among the processes that map it, on the whole machine: a library page that other programs map too counts less
    while they run. USS counts only the pages that no other process maps."""
    each = []
    for pid in pids:
        fields = window_driver.memory_rollup(pid)
        if fields is None:
            continue
        each.append(
            (
                window_driver.process_names([pid]).get(pid, str(pid)),
                fields.get("Pss", 0) / 1024.0,
                (fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)) / 1024.0,
            )
        )
    return (
        sum(pss for _, pss, _ in each),
        sum(uss for _, _, uss in each),
        ", ".join("%s %.1f" % (name[:15], pss) for name, pss, _ in each),
    )


def cpu_at_rest(pid):
    """(share of one core in per cent: the median, every window's, the busiest processes in the window that gave the
    median) of the whole tree of `pid` over WINDOWS windows, the processes that ended inside a window included."""
    windows = []
    for _ in range(WINDOWS):
        start = window_driver.tree_ticks(pid)
        began = time.monotonic()
        time.sleep(WINDOW_S)
        total, used, ended = window_driver.ticks_between(start, window_driver.tree_ticks(pid))
        seconds = time.monotonic() - began
        share = lambda ticks: 100.0 * ticks / TICKS / seconds
        names = window_driver.process_names(used)
        busiest = [(names.get(each, str(each)), ticks) for each, ticks in used.items()] + [("ended", ended)]
        busiest = ", ".join(
            "%s %.1f" % (name, share(ticks)) for name, ticks in sorted(busiest, key=lambda item: -item[1])[:3] if ticks
        )
        windows.append((share(total), busiest))
    middle = sorted(windows)[(len(windows) - 1) // 2]
    return statistics.median(share for share, _ in windows), [share for share, _ in windows], middle[1]


def wait_for(predicate, timeout, interval=0.002):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def run_once(screen, name, argv, rest):
    """Starts `argv` in fresh private folders and measures it; returns its figures."""
    root = tempfile.mkdtemp(prefix="rv-window-start-")
    env = window_driver.private_session_env(root)
    shown_before = screen.viewable_windows()
    log = open(os.path.join(root, "output.log"), "wb")
    began = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:

        def own_window():
            for window in screen.viewable_windows() - shown_before:
                size = screen.size(window)
                if size and size[0] >= 900 and size[1] >= 600:
                    return window
            return process.poll() is not None and "ended"

        window = wait_for(own_window, START_TIMEOUT_S)
        if window in (None, "ended"):
            raise RuntimeError("%s showed no window (%s)" % (name, "it ended" if window else "time-out"))
        mapped = time.monotonic() - began

        def first_screen():
            frame = screen.frame(window)
            if frame is None:
                return False
            top = frame.height // 10
            below = type(frame)(
                frame.width, frame.height - top, frame.bytes_per_line, frame.data[top * frame.bytes_per_line :]
            )
            return below.differing_share(BACKGROUND) > DRAWN_SHARE

        if not wait_for(first_screen, START_TIMEOUT_S):
            raise RuntimeError("%s drew no first screen" % name)
        drawn = time.monotonic() - began

        width, height = screen.size(window)
        shown = screen.viewable_windows()
        # On the page's background, where no field takes the focus (a blinking caret would not leave it at rest).
        screen.click(window, width // 20, height * 9 // 10, button=3)
        menu = wait_for(lambda: next(iter(screen.viewable_windows() - shown), None), START_TIMEOUT_S)
        if menu is None:
            raise RuntimeError("%s did not answer a right click with its context menu" % name)
        answered = time.monotonic() - began
        screen.key("Escape")
        wait_for(lambda: menu not in screen.viewable_windows(), 30, interval=0.05)

        figures = {"name": name, "mapped": mapped, "drawn": drawn, "start": answered}
        if rest:
            at_rest = time.monotonic()
            time.sleep(SETTLE_S)
            figures["cpu"], figures["windows"], figures["busiest"] = cpu_at_rest(process.pid)
            time.sleep(max(0.0, IDLE_S - (time.monotonic() - at_rest)))
            figures["pss"], figures["uss"], figures["pss_of"] = memory_mb(tree_of(process.pid))
        return figures
    except BaseException:
        log.flush()
        with open(os.path.join(root, "output.log"), errors="replace") as output:
            sys.stderr.write("".join(output.readlines()[-30:]))
        raise
    finally:
        end(process)
        log.close()
        shutil.rmtree(root, ignore_errors=True)


def print_run(figures):
    line = "%-8s start %6.3f s (window %.3f, drawn %.3f)" % (
        figures["name"],
        figures["start"],
        figures["mapped"],
        figures["drawn"],
    )
    if "cpu" in figures:
        line += "  at rest %4.1f %% (windows %s; %s)  PSS %6.1f MB, USS %6.1f MB (%s)" % (
            figures["cpu"],
            "/".join("%.1f" % share for share in figures["windows"]),
            figures["busiest"] or "-",
            figures["pss"],
            figures["uss"],
            figures["pss_of"],
        )
    print(line + "  load %.1f" % figures["load"], flush=True)


ROWS = [
    ("start-up", "start", "s", "<= 1.25x"),
    ("first frame drawn", "drawn", "s", ""),
    ("window mapped", "mapped", "s", ""),
]
REST_ROWS = [
    ("CPU at rest", "cpu", "%", "app <= 2 % of a core"),
    ("PSS of the tree", "pss", "MB", "<= 1.3x"),
    ("USS of the tree", "uss", "MB", ""),
]


def main():
    parser = bench_args.parser(__doc__)
    add_programs(parser)
    parser.add_argument("--rounds", type=bench_args.positive(int), help="rounds of every program (7; 3 with --rest)")
    parser.add_argument("--rest", action="store_true", help="also measure each window at rest")
    args = parser.parse_args(under_xvfb(__file__, sys.argv[1:]))
    rest = args.rest
    rounds = args.rounds or (3 if rest else 7)
    programs = programs_to_run(parser, args)
    print(
        "%d cores, load %s; %d rounds, the programs in turn, each round starting with the next; the application "
        "signed out (its sign-in screen)" % (os.cpu_count(), load(), rounds),
        flush=True,
    )
    for name, path in programs.items():
        print("  %-10s %s" % (name, path))
    with Screen() as screen:
        screen.fill_root(BACKGROUND)
        runs = in_turn(programs, rounds, lambda name, path: run_once(screen, name, [path], rest), print_run)
    summary(runs, list(programs), ROWS + (REST_ROWS if rest else []), 20)


if __name__ == "__main__":
    main()
