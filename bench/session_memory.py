"""What a working session costs the web view's memory, cycle after cycle, and where an export's memory goes.

One window goes through CYCLES cycles of a person's day, each by clicks and keys as the window tests drive it
(tests/support): on Home, New Project; the import page, its file dialog answered with a spoken video; Style, a
caption style chosen; Start processing, with the stand-in speech and language-model engines of tests/fakes behind
the real local AI server, the real render worker rendering the three clips the model answers with; Review, each of
the three clips played in its player for PLAY_S with its play button, as a person watches it, and paused; clip 1
exported through the save dialog by the real export worker and caption renderer; Ship; Ctrl+W, the project saved
through the save dialog; Home; the project opened again from the recent list, Review's player shown; Ctrl+W; Home.
After each cycle, once the page is at rest (no ffmpeg or ffprobe of the application's for 3 s, SETTLE_S more), the
proportional set size (PSS, /proc/<pid>/smaps_rollup) of the web view processes at Home is read SAMPLES times
SAMPLE_S apart, and at the same moments the application's own process and the web engine's network process: the median of the readings,
with their spread (the lowest and the highest) and the machine's load. The benchmark forces no collection of the
page's garbage; the application asks for one itself each time Home has replaced a closed project.

The web view's PSS is given in two parts: anonymous memory (the heaps: the page's, the engine's, the media players'),
which is the process's own, and mapped files (the engine's libraries, the media codecs as they are first paged in),
whose share of each page falls as other processes on the machine map the same libraries and rises as they end. On a
machine where other web views come and go, the file part moves by tens of MB between two readings of a process that
did nothing: the anonymous part's growth is the one to read.

During each export every process below the application is read every EXPORT_SAMPLE_S: the table gives, per kind of
process (the export worker, the caption renderer's node and its headless browsers, each ffmpeg, ...), the highest
PSS that kind held at one moment (its processes summed) and the highest resident size one of them reached
(VmHWM), and the highest PSS of the whole tree.

    tests/support/xvfb.sh -s "-screen 0 1600x1000x24" /usr/bin/python3 bench/session_memory.py build/reelvane \
        [--cycles N]

Aim: from the third cycle on, the web view at Home and the application's own process each grow less than AIM_MB a
cycle (the least-squares slope of their median PSS over cycles 3..N; the steps from cycle to cycle are printed with
their median and spread).
"""
import collections
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "support"), os.path.join(ROOT, "tests", "app"), HERE]
import bench_args
import window_driver  # the WebKitWebDriver helper of the real-window tests
from reopen_memory import slope, spread_of
from standins import Standins
from media_kit import TALK, make_spoken_video
from window_steps import (
    WindowSteps,
    click,
    click_text,
    import_through_the_file_dialog,
    mark_onboarded,
    set_up_computer,
    sign_up,
    use_stand_in_engines,
    wait_for,
)
from window_driver import Driver, answer_file_dialog, press_keys, visible_windows, wait_until

CYCLES = 6
AIM_MB = 3.0
FROM_CYCLE = 3
SETTLE_S = 4.0
SAMPLES = 8
SAMPLE_S = 0.5
PLAY_S = 4.0
EXPORT_SAMPLE_S = 0.2
# Processing three clips took more than a quarter of an hour on a machine at load 60-70 on 8 cores.
PROCESSING_TIMEOUT_S = 1800
EMAIL = "session.person@example.com"
# The three moments the language-model stand-in answers with, streamed in pieces.
ANSWER = json.dumps(
    [
        {
            "title": title,
            "hook": hook,
            "post_caption": "A short clip. #talk",
            "content_type": "story",
            "segments": [{"start": start, "end": end, "reason": "stands on its own"}],
        }
        for title, hook, start, end in (
            ("Short moments worth sharing", "Every long video hides a few short moments", 1.0, 9.0),
            ("How we cut a talk", "Today I want to show you how we cut a talk into clips", 12.0, 21.0),
            ("Every word with its time", "write down every word with its time", 24.0, 33.0),
        )
    ]
)
PLAYER = "[data-testid=clip-editor] video"
SHOWN_AND_PAUSED = (
    "var v = document.querySelector(arguments[0]);"
    "return !!v && v.readyState >= 2 && v.paused && (v.getAttribute('src') || '').indexOf(arguments[1]) >= 0;"
)
PLAYED = "var v = document.querySelector(arguments[0]);" "return !!v && (v.ended || v.currentTime >= arguments[1]);"
POSITION = "var v = document.querySelector(arguments[0]); return v ? v.currentTime : null;"
PAUSED = "var v = document.querySelector(arguments[0]); return !!v && v.paused;"
PLAYER_STATE = (
    "var v = document.querySelector(arguments[0]);"
    "return v && {src: v.getAttribute('src'), ready: v.readyState, paused: v.paused, error: v.error && v.error.code};"
)


def readings_of(groups, samples):
    """`samples` readings SAMPLE_S apart, taken of every group at the same moments: for each group of pids, a list of
    {"Pss": ..., "Pss_Anon": ..., "Pss_File": ...} in kB, summed over its pids."""
    readings = [[] for _ in groups]
    for at in range(samples):
        for pids, into in zip(groups, readings):
            rollups = [window_driver.memory_rollup(pid) or {} for pid in pids]
            into.append({key: sum(rollup.get(key, 0) for rollup in rollups) for key in ("Pss", "Pss_Anon", "Pss_File")})
        if at + 1 < samples:
            time.sleep(SAMPLE_S)
    return readings


def pss_kb(pid):
    """The proportional set size of `pid` in kB; None when it cannot be read."""
    return (window_driver.memory_rollup(pid) or {}).get("Pss")


def kind_of(process):
    """A short name for what a process of the application's tree is: the script's name for an interpreter running
    one, the process type for a headless browser's process (which rewrites its command line), the program's name
    otherwise."""
    executable = os.path.basename(window_driver.process_executable(process.pid) or "?")
    argv = process.argv or []
    words = " ".join(argv).split()
    if executable.startswith("python"):
        script = next((os.path.basename(word) for word in words[1:] if word.endswith(".py")), None)
        return script or executable
    if executable == "node":
        script = next((os.path.basename(word) for word in words[1:] if word.endswith(".js")), None)
        return "node " + (script or "-e")
    if "chrom" in executable or "headless" in executable:
        kind = next((word.split("=", 1)[1] for word in words if word.startswith("--type=")), "browser")
        return "%s (%s)" % (executable, kind)
    return executable


class ExportWatch:
    """Reads every process below the application every EXPORT_SAMPLE_S until stopped: per kind, the highest sum
    of PSS at one moment and the highest VmHWM of one process; and the highest PSS of the whole tree."""

    def __init__(self, application):
        self.application = application
        self.peak_pss = collections.Counter()
        self.peak_hwm = collections.Counter()
        self.processes = collections.defaultdict(set)
        self.tree_peak = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stopping.is_set():
            now = collections.Counter()
            tree = pss_kb(self.application) or 0
            for process in window_driver.processes_below(self.application):
                kind = kind_of(process)
                used = pss_kb(process.pid) or 0
                now[kind] += used
                tree += used
                self.processes[kind].add(process.pid)
                self.peak_hwm[kind] = max(self.peak_hwm[kind], window_driver.peak_resident_kb(process.pid) or 0)
            for kind, used in now.items():
                self.peak_pss[kind] = max(self.peak_pss[kind], used)
            self.tree_peak = max(self.tree_peak, tree)
            self.stopping.wait(EXPORT_SAMPLE_S)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        kinds = {
            kind: {
                "pss_kb": self.peak_pss[kind],
                "hwm_kb": self.peak_hwm[kind],
                "processes": len(self.processes[kind]),
            }
            for kind in self.peak_pss
        }
        return {"tree_pss_kb": self.tree_peak, "kinds": kinds}


class Run(WindowSteps):
    """One application window, signed up and onboarded on this computer with the stand-in engines."""

    def __init__(self, root):
        self.root = root
        self.services = Standins(root).start()
        env = window_driver.private_session_env(os.path.join(root, "session"))
        env.pop("REELVANE_LOCAL_API_BASE", None)
        env = window_driver.dialogs_start_in_a_folder(set_up_computer(self.services.env(env)))
        speech, llm = use_stand_in_engines(env, root)
        with open(speech, "w") as out:
            json.dump({"words_every": 0.4, "word_texts": TALK.split()}, out)
        with open(llm, "w") as out:
            json.dump({"chunks": [ANSWER[at : at + 40] for at in range(0, len(ANSWER), 40)]}, out)
        self.env = env
        self.video = make_spoken_video(root)
        self.driver = Driver(env)
        self.driver.wait_for_interface()

    def fail(self, message):
        raise AssertionError(message)

    def application(self):
        return window_driver.application_pid(self.driver)

    def player_shows(self, clip):
        if not wait_until(lambda: self.driver.run(SHOWN_AND_PAUSED, PLAYER, "clip_%d_" % clip) is True, timeout=300):
            state = self.driver.run(PLAYER_STATE, PLAYER)
            raise AssertionError("Review's player did not show clip %d paused: %r" % (clip, state))

    def play(self, clip):
        """Plays the clip shown for PLAY_S with the play button, then pauses it with the same button."""
        driver = self.driver
        start = driver.run(POSITION, PLAYER)
        click(driver, "button[aria-label='Play (Space)']")
        if not wait_until(lambda: driver.run(PLAYED, PLAYER, start + PLAY_S) is True, timeout=300):
            state = self.driver.run(PLAYER_STATE, PLAYER)
            raise AssertionError(
                "Review's player did not play clip %d for %g s from %r: %r" % (clip, PLAY_S, start, state)
            )
        if not driver.run(PAUSED, PLAYER):
            click(driver, "button[aria-label='Pause']")
        if not wait_until(lambda: driver.run(PAUSED, PLAYER) is True, timeout=60):
            raise AssertionError("Review's player did not pause clip %d" % clip)

    def process(self):
        """From Home through import, Style and processing to Review's first clip."""
        driver = self.driver
        click_text(driver, "button", "New Project")
        import_through_the_file_dialog(driver, self.video)
        self.wait_text(os.path.basename(self.video))
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=style-select]")
        click(driver, "[data-style=karaoke]")
        click_text(driver, "button", "Start processing")
        wait_for(driver, "[data-testid=processing-page]")
        wait_for(driver, "[data-testid=processing-complete]", timeout=PROCESSING_TIMEOUT_S)
        click_text(driver, "button", "Review clips")
        wait_for(driver, "[data-testid=clip-editor]")
        self.player_shows(1)

    def export(self, cycle):
        """Clip 1 through the save dialog; returns what the export's processes held."""
        driver = self.driver
        output = os.path.join(self.root, "exports", "cycle-%d.mp4" % cycle)
        os.makedirs(os.path.dirname(output), exist_ok=True)
        watch = ExportWatch(self.application())
        try:
            before = visible_windows()
            click_text(driver, "button", "Export this clip")
            answer_file_dialog(before, output, save=True)
            if not wait_until(lambda: os.path.isfile(output) and "Exporting..." not in self.text(), timeout=900):
                raise AssertionError("the export did not end:\n%s" % self.text()[:2000])
        finally:
            figures = watch.stop()
        # The first export asks where the person heard of the application.
        if wait_until(lambda: "Where did you hear about Reelvane?" in self.text(), timeout=5):
            click_text(driver, "button", "Skip")
            self.wait_text("Where did you hear about Reelvane?", gone=True)
        return figures

    def close_to_home(self, save_as=None):
        driver = self.driver
        press_keys("ctrl+w")
        if save_as:
            self.wait_text("has unsaved changes")
            before = visible_windows()
            click_text(driver, "button", "Save")
            answer_file_dialog(before, save_as, save=True)
        wait_for(driver, "[data-testid=home-screen]", timeout=120)
        if not wait_until(lambda: driver.run("return document.querySelectorAll('video').length") == 0, timeout=60):
            raise AssertionError("Home still shows a video")

    def cycle(self, number):
        driver = self.driver
        self.process()
        self.play(1)
        for clip in (2, 3):
            click(driver, "button[aria-label='Next clip']")
            self.player_shows(clip)
            self.play(clip)
        click(driver, "button[aria-label='Previous clip']")
        click(driver, "button[aria-label='Previous clip']")
        self.player_shows(1)
        exported = self.export(number)
        click_text(driver, "button", "Ship")
        wait_for(driver, "[data-testid=ship-page]")
        self.close_to_home(save_as=os.path.join(self.root, "Session %d.reelvane" % number))
        click(driver, ".recent-card")
        wait_for(driver, "[data-testid=clip-editor]", timeout=120)
        self.player_shows(1)
        self.close_to_home()
        return exported

    def at_home(self, cycle, exported):
        """The figures at Home at rest: the PSS of the web view processes, of the application's own process and of
        the network process, each the median of SAMPLES readings taken at the same moments (with their spread), the
        web view's and the application's with their anonymous part."""
        application = self.application()
        window_driver.wait_for_media_tools_quiet(application)
        time.sleep(SETTLE_S)
        pids = window_driver.web_view_processes(application)
        network = [
            process.pid
            for process in window_driver.live_processes()
            if process.parent == application
            and process.argv
            and os.path.basename(process.argv[0]) == "WebKitNetworkProcess"
        ]
        readings, own, networks = readings_of((pids, [application], network), SAMPLES)
        median = lambda of, key: statistics.median(reading[key] for reading in of)
        return {
            "cycle": cycle,
            "pss_kb": median(readings, "Pss"),
            "pss_spread_kb": spread_of(readings, "Pss"),
            "anon_pss_kb": median(readings, "Pss_Anon"),
            "anon_spread_kb": spread_of(readings, "Pss_Anon"),
            "file_pss_kb": median(readings, "Pss_File"),
            "load": os.getloadavg()[0],
            "network_pss_kb": median(networks, "Pss"),
            "app_pss_kb": median(own, "Pss"),
            "app_spread_kb": spread_of(own, "Pss"),
            "app_anon_pss_kb": median(own, "Pss_Anon"),
            "app_anon_spread_kb": spread_of(own, "Pss_Anon"),
            "players": sum(window_driver.media_players(pid) or 0 for pid in pids),
            "export": exported,
        }

    def run(self, cycles, report):
        sign_up(self.driver, self.services, EMAIL, "a-good-password-1")
        mark_onboarded(self.driver, self.services, EMAIL)
        report(self.at_home(0, None))
        for number in range(1, cycles + 1):
            exported = self.cycle(number)
            report(self.at_home(number, exported))

    def close(self):
        self.driver.close()
        self.services.stop()


def growth_mb(rows, key="pss_kb"):
    points = [(row["cycle"], row[key] / 1024.0) for row in rows if row["cycle"] >= FROM_CYCLE]
    return slope(points) if len(points) >= 2 else float("nan")


def steps_mb(rows, key):
    """The growth of `key` from each cycle to the next, from cycle FROM_CYCLE on, in MB."""
    points = [row[key] / 1024.0 for row in rows if row["cycle"] >= FROM_CYCLE]
    return [after - before for before, after in zip(points, points[1:])]


def growth_text(rows, key):
    """The least-squares growth of `key` a cycle from FROM_CYCLE on, and the median and spread of its steps."""
    steps = steps_mb(rows, key)
    if not steps:
        return "too few cycles to tell"
    return "%+.2f MB a cycle (steps: median %+.2f, spread %+.2f to %+.2f)" % (
        growth_mb(rows, key),
        statistics.median(steps),
        min(steps),
        max(steps),
    )


def print_table(rows):
    mb = lambda kb: kb / 1024.0
    spread = lambda pair: "%.1f-%.1f" % (mb(pair[0]), mb(pair[1]))
    print(
        "%-6s %9s %-13s %9s %-13s %9s %9s %9s %-13s %9s %-13s %8s %5s"
        % (
            "cycle",
            "web view",
            "spread",
            "anon",
            "spread",
            "files",
            "network",
            "app",
            "spread",
            "app anon",
            "spread",
            "players",
            "load",
        )
    )
    for row in rows:
        print(
            "%-6s %9.1f %-13s %9.1f %-13s %9.1f %9.1f %9.1f %-13s %9.1f %-13s %8d %5.1f"
            % (
                row["cycle"],
                mb(row["pss_kb"]),
                spread(row["pss_spread_kb"]),
                mb(row["anon_pss_kb"]),
                spread(row["anon_spread_kb"]),
                mb(row["file_pss_kb"]),
                mb(row["network_pss_kb"]),
                mb(row["app_pss_kb"]),
                spread(row["app_spread_kb"]),
                mb(row["app_anon_pss_kb"]),
                spread(row["app_anon_spread_kb"]),
                row["players"],
                row["load"],
            )
        )
    print("growth from cycle %d on (least squares over the medians), aim < %.0f MB a cycle:" % (FROM_CYCLE, AIM_MB))
    for name, key in (
        ("web view", "pss_kb"),
        ("  of it anonymous memory", "anon_pss_kb"),
        ("  of it mapped files", "file_pss_kb"),
        ("application", "app_pss_kb"),
        ("  of it anonymous memory", "app_anon_pss_kb"),
        ("network process", "network_pss_kb"),
    ):
        fitted = growth_mb(rows, key)
        verdict = "" if "network" in name or "files" in name else " ok" if fitted < AIM_MB else " OVER"
        print("  %-26s %s%s" % (name, growth_text(rows, key), verdict if fitted == fitted else ""))
    exports = [row["export"] for row in rows if row.get("export")]
    if not exports:
        return
    print("\nan export's processes: the highest PSS each kind held at once (MB), and its highest resident size")
    print("(VmHWM of one process, MB), over the %d exports" % len(exports))
    kinds = sorted({kind for export in exports for kind in export["kinds"]})
    peak = lambda kind, key: max(export["kinds"].get(kind, {}).get(key, 0) for export in exports)
    for kind in sorted(kinds, key=lambda kind: -peak(kind, "pss_kb")):
        count = max(export["kinds"].get(kind, {}).get("processes", 0) for export in exports)
        print(
            "  %-48s PSS %7.1f   VmHWM %7.1f   processes %d"
            % (kind, peak(kind, "pss_kb") / 1024.0, peak(kind, "hwm_kb") / 1024.0, count)
        )
    print(
        "  %-48s PSS %7.1f (per export: %s)"
        % (
            "the application's whole tree",
            max(export["tree_pss_kb"] for export in exports) / 1024.0,
            " ".join("%.0f" % (export["tree_pss_kb"] / 1024.0) for export in exports),
        )
    )


def main():
    window_driver.require_tools("espeak-ng", "ffmpeg", "WebKitWebDriver", "xdotool")
    parser = bench_args.parser(__doc__)
    bench_args.add_application(parser)
    parser.add_argument("--cycles", type=bench_args.positive(int), default=CYCLES, help="cycles (%d)" % CYCLES)
    args = parser.parse_args()
    cycles = args.cycles
    window_driver.use_executable(args.application)
    print(
        "%d cores, load %s; PSS of the web view processes (MB) at Home after each cycle, the median of %d readings"
        % (os.cpu_count(), "/".join("%.1f" % load for load in os.getloadavg()), SAMPLES),
        flush=True,
    )
    root = tempfile.mkdtemp(prefix="reelvane-session-")
    rows = []
    run = None

    def report(row):
        rows.append(row)
        print("  cycle %s: web view %.1f MB" % (row["cycle"], row["pss_kb"] / 1024.0), file=sys.stderr, flush=True)
        print(json.dumps(row), file=sys.stderr, flush=True)

    try:
        run = Run(root)
        run.run(cycles, report)
    finally:
        if run is not None:
            run.close()
        shutil.rmtree(root, ignore_errors=True)
        if rows:
            print_table(rows)
            print("load at the end %s" % "/".join("%.1f" % load for load in os.getloadavg()))


if __name__ == "__main__":
    main()
