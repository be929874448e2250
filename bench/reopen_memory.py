"""What each reopen of a project costs the web view's memory: the proportional set size (PSS, from
/proc/<pid>/smaps_rollup) of the application's web view processes after each of REOPENS reopens of the same
processed project, the way a person goes back and forth during a day: Ctrl+W, Home, the project's card in the recent
list, Review with its first clip loaded and paused. Nothing forces a collection of the page's garbage; with
--pressure the page allocates and drops PRESSURE_MB of arrays after each reopen first, so that the engine collects
what it can, and what stays is what the page still holds.

The window is driven as the window tests drive it (tests/support): signed up against the local stand-ins, a project
of a video whose two vertical clips the real render worker rendered from what transcription and clip finding would
have written, saved and closed, so that Home lists it. Each figure is taken once the page is at rest (the frame
strip's ffmpeg runs ended, SETTLE_S after), as the median of SAMPLES readings SAMPLE_S apart (three times as many
with --pressure), with their spread. Beside it: the media players alive in the web view's process (window_driver.media_players), its
threads, and the PSS of the web engine's network process and of the application itself. A last row is taken on Home
after the last reopen. Given a second build with --baseline, both run at once, each under its own private X server,
and the table puts them side by side.

    /usr/bin/python3 bench/reopen_memory.py build/reelvane [--baseline other-build/reelvane] [--reopens N] [--pressure]

Aim: after the third reopen, under 3 MB a reopen (the least-squares slope of PSS over reopens 3..N). What remains
is the page's garbage between two collections of the engine: it rises by a few MB a reopen and falls back when the
engine collects (on its own schedule; --pressure shows the level it falls back to).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "support")]
import bench_args
import window_driver  # the WebKitWebDriver helper of the real-window tests
from standins import Standins
from window_steps import click, make_video_with_sound, mark_onboarded, set_up_computer, sign_up, wait_for
from window_driver import Driver, press_keys, wait_until

REOPENS = 10
AIM_MB = 3.0
FROM_REOPEN = 3  # the growth is measured from this reopen on
SETTLE_S = 4.0
SAMPLES = 8
SAMPLE_S = 0.5
PRESSURE_SAMPLES_FACTOR = 3  # the engine takes some seconds to give back what the pressure made it take
PRESSURE_MB = 256
EMAIL = "reopen.person@example.com"
SOURCE_S = 14.0
WORD_EVERY = 0.5
SPOKEN = (
    "Short clips need a strong start and a clean end so people stay until the last word and "
    "share it with friends who care about the same things today"
).split()
CLIPS = [
    {
        "title": "Strong start",
        "hook": "Short clips need a strong start",
        "post_caption": "Start strong.",
        "start": 0.5,
        "end": 5.5,
        "duration": 5.0,
    },
    {
        "title": "Clean ending",
        "hook": "people stay until the last word",
        "post_caption": "End clean.",
        "start": 6.0,
        "end": 12.0,
        "duration": 6.0,
    },
]

PAUSED_AND_SHOWN = (
    "var v = document.querySelector('[data-testid=clip-editor] video');" "return !!v && v.readyState >= 2 && v.paused;"
)
# Allocates and drops arguments[0] MB of arrays, a megabyte at a time, so the engine's collector runs.
PRESSURE = """var kept = [];
for (var i = 0; i < arguments[0]; i++) {
  var chunk = new Array(131072);
  for (var j = 0; j < chunk.length; j++) chunk[j] = j + i;
  kept.push(chunk);
  if (kept.length > 32) kept.shift();
}
kept = null;
return true;"""
# What the page holds that a reopen could leave behind: its video elements and frames.
PAGE_COUNTS = "return [document.querySelectorAll('video').length, document.querySelectorAll('iframe').length];"


def pss_kb(pid):
    """The proportional set size of `pid` in kB; None when it cannot be read."""
    return (window_driver.memory_rollup(pid) or {}).get("Pss")


def transcript():
    words = [
        {"word": text, "start": round(at * WORD_EVERY, 3), "end": round(at * WORD_EVERY + 0.4, 3)}
        for at, text in enumerate(SPOKEN)
    ]
    return {"words": words, "word_count": len(words), "duration": SOURCE_S, "language": "en", "time_offset": 0}


class Run:
    """One application window, signed up, with a rendered project saved and listed on Home."""

    def __init__(self, root):
        self.root = root
        self.services = Standins(root).start()
        env = window_driver.private_session_env(os.path.join(root, "session"))
        self.env = set_up_computer(self.services.env(env))
        self.source = os.path.join(root, "talk.mp4")
        make_video_with_sound(self.source, SOURCE_S, "640x360")
        self.driver = Driver(self.env)
        self.driver.wait_for_interface()

    def rendered_project(self):
        """A saved, closed project whose two vertical clips the real render worker rendered, from what transcription
        and clip finding would have left in its folder."""
        driver = self.driver
        project = driver.call("create_untitled_project")
        cache = project["cache_folder"]
        driver.call("set_active_project_cache", {"cacheFolder": cache})
        driver.call("set_source_video_path", {"cacheFolder": cache, "path": self.source})
        for name, value in (("transcription.json", transcript()), ("clips.json", CLIPS)):
            with open(os.path.join(cache, name), "w", encoding="utf-8") as out:
                json.dump(value, out)
        summary = driver.call(
            "render_clips",
            {
                "filePath": self.source,
                "clipsJson": json.dumps(CLIPS),
                "vertical": True,
                "captionStyle": "karaoke",
                "reframeMode": "full",
            },
        )
        if (summary["total_clips"], summary["successful"]) != (2, 2):
            raise AssertionError("the clips did not render: %r" % summary)
        target = os.path.join(self.root, "Reopened.reelvane")
        driver.call("save_project_as", {"currentFolder": cache, "targetPath": target})
        driver.call("close_project", {"path": target, "discardIfUntitled": False})
        driver.call("set_active_project_cache", {"cacheFolder": ""})

    def web_views(self):
        return window_driver.web_view_processes(window_driver.application_pid(self.driver))

    def at_rest(self):
        """Waits until no ffmpeg or ffprobe of the application has run for 3 s, then SETTLE_S more."""
        window_driver.wait_for_media_tools_quiet(window_driver.application_pid(self.driver))
        time.sleep(SETTLE_S)

    def open_from_home(self):
        driver = self.driver
        wait_for(driver, "[data-testid=home-screen]")
        click(driver, ".recent-card")
        wait_for(driver, "[data-testid=clip-editor] video", timeout=120)
        if not wait_until(lambda: driver.run(PAUSED_AND_SHOWN) is True, timeout=120):
            raise AssertionError("the Review player did not settle paused")

    def close_to_home(self):
        press_keys("ctrl+w")
        wait_for(self.driver, "[data-testid=home-screen]")
        if not wait_until(lambda: self.driver.run("return document.querySelectorAll('video').length") == 0, timeout=60):
            raise AssertionError("Home still shows a video")

    def figure(self, reopen, pressure):
        """The figures of the page at rest: the web view processes' PSS (the median of SAMPLES readings SAMPLE_S
        apart, and their spread) and the application's own, their threads and media players, and the page's video
        elements and frames."""
        if pressure:
            self.driver.run(PRESSURE, PRESSURE_MB)
        self.at_rest()
        app = window_driver.application_pid(self.driver)
        pids = self.web_views()
        readings = web_view_readings(pids, SAMPLES * (PRESSURE_SAMPLES_FACTOR if pressure else 1))
        videos, frames = self.driver.run(PAGE_COUNTS)
        network = [
            process.pid
            for process in window_driver.live_processes()
            if process.parent == app and process.argv and os.path.basename(process.argv[0]) == "WebKitNetworkProcess"
        ]
        return {
            "reopen": reopen,
            "pss_kb": statistics.median(reading["Pss"] for reading in readings),
            "pss_spread_kb": spread_of(readings, "Pss"),
            "load": os.getloadavg()[0],
            "app_pss_kb": pss_kb(app) or 0,
            "network_pss_kb": sum(pss_kb(pid) or 0 for pid in network),
            "processes": len(pids),
            "threads": sum(window_driver.thread_count(pid) or 0 for pid in pids),
            "players": sum(window_driver.media_players(pid) or 0 for pid in pids),
            "videos": videos,
            "frames": frames,
        }

    def run(self, reopens, pressure, report):
        driver = self.driver
        sign_up(driver, self.services, EMAIL, "a-good-password-1")
        self.rendered_project()
        mark_onboarded(driver, self.services, EMAIL)
        self.open_from_home()
        report(self.figure(0, pressure))
        for reopen in range(1, reopens + 1):
            self.close_to_home()
            self.open_from_home()
            report(self.figure(reopen, pressure))
        self.close_to_home()
        report(dict(self.figure("home", pressure)))

    def close(self):
        self.driver.close()
        self.services.stop()


def slope(points):
    """The least-squares slope of (x, y) points."""
    count = len(points)
    if count < 2:
        return float("nan")
    mean_x = sum(x for x, _ in points) / count
    mean_y = sum(y for _, y in points) / count
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread


def web_view_readings(pids, samples):
    """`samples` readings SAMPLE_S apart of the summed PSS of `pids` (web view processes) and of its anonymous and
    file-backed parts, in kB: [{"Pss": ..., "Pss_Anon": ..., "Pss_File": ...}, ...]."""
    readings = []
    for at in range(samples):
        rollups = [window_driver.memory_rollup(pid) or {} for pid in pids]
        readings.append({key: sum(rollup.get(key, 0) for rollup in rollups) for key in ("Pss", "Pss_Anon", "Pss_File")})
        if at + 1 < samples:
            time.sleep(SAMPLE_S)
    return readings


def spread_of(readings, key):
    """(the lowest, the highest) of the readings' `key`."""
    return min(reading[key] for reading in readings), max(reading[key] for reading in readings)


def growth_mb(rows, key="pss_kb"):
    """Per reopen after FROM_REOPEN, in MB, of `key`: the least-squares slope and the plain difference over the span."""
    points = [
        (row["reopen"], row[key] / 1024.0)
        for row in rows
        if isinstance(row["reopen"], int) and row["reopen"] >= FROM_REOPEN
    ]
    if len(points) < 2:
        return float("nan"), float("nan")
    span = points[-1][0] - points[0][0]
    return slope(points), (points[-1][1] - points[0][1]) / span


def one_run(reopens, pressure):
    """One window through its reopens, each figure printed as a JSON line."""
    root = tempfile.mkdtemp(prefix="reelvane-reopen-")
    run = None
    try:
        run = Run(root)
        run.run(reopens, pressure, lambda row: print(json.dumps(row), flush=True))
    finally:
        if run is not None:
            run.close()
        shutil.rmtree(root, ignore_errors=True)


def side_by_side(builds, reopens, pressure):
    """Runs every build's window at once, each under its own X server; returns build -> rows."""
    here = os.path.abspath(__file__)
    xvfb = os.path.join(ROOT, "tests", "support", "xvfb.sh")
    rows = {build: [] for build in builds}
    runs = []

    def read(build, run):
        for line in run.stdout:
            if line.startswith("{"):
                row = json.loads(line)
                rows[build].append(row)
                print(
                    "  %-10s reopen %-4s %7.1f MB"
                    % ("this" if build == builds[0] else "baseline", row["reopen"], row["pss_kb"] / 1024.0),
                    file=sys.stderr,
                    flush=True,
                )

    for build in builds:
        argv = [
            xvfb,
            "-s",
            "-screen 0 1600x1000x24",
            sys.executable,
            here,
            build,
            "--one-run",
            "--reopens",
            str(reopens),
        ] + (["--pressure"] if pressure else [])
        log = tempfile.TemporaryFile(mode="w+")
        run = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=log, text=True)
        reader = threading.Thread(target=read, args=(build, run))
        reader.start()
        runs.append((build, log, run, reader))
    for build, log, run, reader in runs:
        reader.join()
        if run.wait() != 0:
            log.seek(0)
            sys.stderr.write("".join(log.readlines()[-40:]))
            raise SystemExit("the run of %s failed (exit %d)" % (build, run.returncode))
        log.close()
    return rows


def main():
    window_driver.require_tools("ffmpeg", "WebKitWebDriver", "xdotool")
    parser = bench_args.parser(__doc__)
    bench_args.add_application(parser, baseline=True)
    parser.add_argument("--reopens", type=bench_args.positive(int), default=REOPENS, help="reopens (%d)" % REOPENS)
    parser.add_argument("--pressure", action="store_true", help="allocation pressure before each reading")
    parser.add_argument("--one-run", action="store_true", help=argparse.SUPPRESS)  # one build's run, in its process
    args = parser.parse_args()
    reopens, pressure, baseline = args.reopens, args.pressure, args.baseline
    build = window_driver.use_executable(args.application)
    if args.one_run:
        one_run(reopens, pressure)
        return
    builds = [build] + ([baseline] if baseline else [])
    print(
        "%d cores, load %s; PSS of the web view processes (MB) after each reopen of a project at Review, the median"
        " of the readings, %s"
        % (
            os.cpu_count(),
            "/".join("%.1f" % load for load in os.getloadavg()),
            "with %d MB of allocation pressure first" % PRESSURE_MB if pressure else "no forced collection",
        )
    )
    rows = side_by_side(builds, reopens, pressure)
    columns = "%11s %-13s %8s %8s %8s %8s %5s" % ("web view", "spread", "players", "threads", "network", "app", "load")
    print(
        "%-7s %s" % ("", "this build".center(len(columns)))
        + ("   " + "baseline".center(len(columns)) if baseline else "")
    )
    print("%-7s %s" % ("reopen", columns) + ("   " + columns if baseline else ""))
    cells = lambda row: "%11.1f %-13s %8d %8d %8.1f %8.1f %5.1f" % (
        row["pss_kb"] / 1024.0,
        "%.1f-%.1f" % tuple(kb / 1024.0 for kb in row["pss_spread_kb"]),
        row["players"],
        row["threads"],
        row["network_pss_kb"] / 1024.0,
        row["app_pss_kb"] / 1024.0,
        row["load"],
    )
    before = {str(row["reopen"]): row for row in rows.get(baseline, [])}
    for row in rows[build]:
        old = before.get(str(row["reopen"]))
        print("%-7s %s" % (row["reopen"], cells(row)) + ("   " + cells(old) if old else ""))
    growth = {}
    for name, label in ((build, "this build"), (baseline, "baseline")):
        if name is None:
            continue
        fitted, plain = growth[name] = growth_mb(rows[name])
        print(
            "%-10s web view: %.2f MB a reopen after reopen %d (least squares; %.2f first to last), aim < %.0f MB: %s;"
            " network process: %.2f MB, application: %.2f MB a reopen"
            % (
                label,
                fitted,
                FROM_REOPEN,
                plain,
                AIM_MB,
                "ok" if fitted < AIM_MB else "OVER" if fitted >= AIM_MB else "too few reopens to tell",
                growth_mb(rows[name], "network_pss_kb")[0],
                growth_mb(rows[name], "app_pss_kb")[0],
            )
        )
    if baseline and growth[baseline][0] > 0:
        print("growth a reopen, this build / baseline: %.3f" % (growth[build][0] / growth[baseline][0]))


if __name__ == "__main__":
    main()
