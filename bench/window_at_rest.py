"""What the real window costs while a person rests on a screen: the processor time of the application's whole
process tree (the application, its web engine's processes, its workers) as a share of one core, from the ticks in
/proc, beside the X server's. The tree counts every process below the application, those that ended inside a window
included (their ticks, which the kernel adds to the parent that reaps them: window_driver.tree_ticks). Each screen
is measured over three windows of WINDOW_S after SETTLE_S at rest; a row gives the median of its windows, their
spread (the lowest and the highest) and every one of them, with the machine's load at the start and the end.

The window is driven as the window tests drive it (tests/support: signed in against the local stand-ins, a spoken
video imported through the real file dialog, processed with the stand-in speech and language-model engines and the
real render worker) through every screen a person can rest on: sign-in, each onboarding step, home, import (empty
and with the video), style (at the top, and scrolled to the looping previews), processing while it waits on the
language model, processing done, Review with a clip paused, Ship and Settings; once with no update offered and once
with an update offered (the loopback update service of the update tests). Given a second build with --baseline, the
same tours run with it too, all four at once, each under its own private X server, so that both builds meet the
same machine; the table puts the two side by side with their ratio. Run side by side, the tours also wait for each
other at every screen they rest on and measure each window at the same moments, in paired rounds: the comparison
table gives both builds' medians over the windows, their ratio, and the median and spread of the ratios of the
windows taken together.

    /usr/bin/python3 bench/window_at_rest.py build/reelvane [--baseline other-build/reelvane] [--screen NAME ...]
        [--windows N]

--screen measures only the screens whose names begin with NAME (e.g. --screen processing): the tours still pass
through every screen, but rest only there. --windows N measures N windows a screen instead of 3.

Each window also counts the updates that reach the application's window on the X server (bench/x_damage.py): the
frames the screen draws a second ("upd/s", the median over the windows), and the points of the window each update
draws ("kpx/upd", thousands of points, in the comparison of two builds): a change that the engine repaints over a
larger box than its own shows there. Under each row come the busiest threads of the tree's live processes in the
window that gave the median and in the highest window, named as the kernel names them, cut to 15 letters
("WebKitWebProces/main": the web process's main thread): which side's thread grows when the load does.

Aims: at most 2 % of a core where nothing on the screen moves, at most 15 % where an endless animation runs or a
video plays (the last column names them, as the page reports them after the measurement). A video that says it plays
(not paused, not ended) but whose position stands still is no moving video: its screen is marked STALL and the
last column says "STALLED".
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path[:0] = [
    os.path.join(ROOT, "tests", "support"),
    os.path.join(ROOT, "tests", "fakes"),
    os.path.join(ROOT, "tests", "app"),
]
import bench_args
import window_driver  # the WebKitWebDriver helper of the real-window tests
from standins import Standins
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
from window_driver import Driver, wait_until
from media_kit import TALK, make_spoken_video
from x_damage import DamageCounter

FAKES = os.path.join(ROOT, "tests", "fakes")
UPDATE_SERVER = os.path.join(FAKES, "update_server.py")
SETTLE_S = 5.0
WINDOW_S = 6.0
WINDOWS = 3
ONLY = []  # --screen: the beginnings of the names of the screens measured (all when empty)
TICKS = os.sysconf("SC_CLK_TCK")
ANSWER = json.dumps(
    [
        {
            "title": "How we cut a talk",
            "hook": "Today I want to show you how we cut a talk into clips",
            "post_caption": "From a long talk to a short clip. #editing",
            "content_type": "story",
            "segments": [{"start": 12.0, "end": 21.0, "reason": "opens the idea"}],
        }
    ]
)

# What moves on the screen: the endless animations that run, the motion that the page's script steps and the videos
# that play; and the videos that say they play (not paused, not ended) but whose position stood still over
# STALL_PROBE_MS (stalled: nothing moves there).
STALL_PROBE_MS = 1500
MOVING = (
    """var done = arguments[arguments.length - 1];
var endless = document.getAnimations().filter(function (animation) {
  return animation.playState === 'running' && animation.effect.getComputedTiming().iterations === Infinity;
});
var names = endless.map(function (animation) { return animation.animationName || 'script'; });
// Motion that the page's script steps carries its name in data-motion while it moves.
Array.prototype.forEach.call(document.querySelectorAll('[data-motion]'), function (element) {
  names.push(element.getAttribute('data-motion'));
});
var said = Array.prototype.filter.call(document.querySelectorAll('video'), function (video) {
  return !video.paused && !video.ended;
});
var at = said.map(function (video) { return video.currentTime; });
setTimeout(function () {
  var playing = 0, stalled = 0;
  said.forEach(function (video, index) {
    if (video.paused || video.ended) return;
    if (video.currentTime !== at[index]) playing++; else stalled++;
  });
  if (playing) names.push(playing + ' video');
  done({moving: names.filter(function (name, index) { return names.indexOf(name) === index; }).join(' '),
        stalled: stalled});
}, %d);"""
    % STALL_PROBE_MS
)


def x_server_pid():
    """The X server that xvfb.sh started for this run: a child of one of this process's ancestors."""
    ancestors, pid = set(), os.getpid()
    table = {process.pid: process for process in window_driver.processes()}
    while pid in table and pid not in ancestors:
        ancestors.add(pid)
        pid = table[pid].parent
    for process in table.values():
        if process.parent in ancestors and process.argv and os.path.basename(process.argv[0]) == "Xvfb":
            return process.pid
    return None


def measure_once(app_pid, xserver, window):
    width, height = window_driver.window_size(window)
    updates = DamageCounter(os.environ["DISPLAY"], window, (0, 0, width, height), pictures=False).start()
    threads_start = window_driver.thread_ticks(app_pid)
    start, x_start = window_driver.tree_ticks(app_pid), window_driver.process_ticks([xserver] if xserver else [])
    began = time.monotonic()
    time.sleep(WINDOW_S)
    end, x_end = window_driver.tree_ticks(app_pid), window_driver.process_ticks([xserver] if xserver else [])
    threads_end = window_driver.thread_ticks(app_pid)
    seconds = time.monotonic() - began
    updates.stop()
    total, used, ended = window_driver.ticks_between(start, end)
    names = window_driver.process_names(used)
    busiest = [(names.get(pid, str(pid)), ticks) for pid, ticks in used.items()] + [("ended", ended)]
    busiest = sorted(busiest, key=lambda item: -item[1])[:3]
    share = lambda ticks: 100.0 * ticks / TICKS / seconds
    threads = sorted(
        ((name, ticks - threads_start.get(key, (0, name))[0]) for key, (ticks, name) in threads_end.items()),
        key=lambda item: -item[1],
    )[:4]
    return {
        "threads": ", ".join("%s %.1f" % (name, share(ticks)) for name, ticks in threads if ticks),
        "tree": share(total),
        "x": share(sum(x_end[pid] - x_start.get(pid, 0) for pid in x_end)) if x_end else None,
        "busiest": ", ".join("%s %.1f" % (name, share(ticks)) for name, ticks in busiest if ticks),
        "updates": updates.count / seconds,
        "pixels": updates.area / updates.count if updates.count else 0.0,
    }


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def measure(app_pid, window, together=None):
    """Share of one core (per cent) of the application's tree and of the X server: the median of WINDOWS windows of
    WINDOW_S after SETTLE_S at rest, with all of them and the updates a second that reached X window `window` (the
    median); the busiest processes of the tree in the window that gave the median; the load average at the start and
    the end. The screen's own work (frame strips, thumbnails: ffmpeg runs) ends first: none for 3 s. `together`, when
    given, is called before each window and returns when the window may start (the other tours are ready too)."""
    window_driver.wait_for_media_tools_quiet(app_pid)
    time.sleep(SETTLE_S)
    xserver = x_server_pid()
    load_before = os.getloadavg()[0]
    windows = []
    for _ in range(WINDOWS):
        (together or (lambda: None))()
        windows.append(measure_once(app_pid, xserver, window))
    ordered = sorted(windows, key=lambda each: each["tree"])
    middle = ordered[(len(windows) - 1) // 2]
    xs = [each["x"] for each in windows if each["x"] is not None]
    return dict(
        middle,
        tree=median([each["tree"] for each in windows]),
        x=median(xs) if xs else None,
        windows=[each["tree"] for each in windows],
        highest_threads=ordered[-1]["threads"],
        updates=median([each["updates"] for each in windows]),
        pixels=median([each["pixels"] for each in windows]),
        load=(load_before, os.getloadavg()[0]),
    )


class Tour(WindowSteps):
    """One run of the application through the screens, measuring each."""

    report = None  # where each measured row goes: printed as a table row unless a tour is given another
    signed_up = None  # called once the tour has signed up, when given
    together = None  # called before each window of a screen's measurement, when given (see measure)

    def __init__(self, root, offered, rows):
        self.root, self.offered, self.rows = root, offered, rows
        self.services = Standins(root).start()
        env = window_driver.private_session_env(os.path.join(root, "session"))
        env.pop("REELVANE_LOCAL_API_BASE", None)
        env = window_driver.dialogs_start_in_a_folder(set_up_computer(self.services.env(env)))
        self.speech_script, self.llm_script = use_stand_in_engines(env, root)
        self.engines(chunk_delay=0)
        self.server = self.update_service(env, "1.0.57" if offered else "0.0.1")
        self.env = env
        self.video = make_spoken_video(root)
        self.driver = Driver(env)
        self.driver.wait_for_interface()

    def update_service(self, env, version):
        """The loopback update service offering `version` (an older one: nothing to offer)."""
        service, keys, certs = (os.path.join(self.root, name) for name in ("service", "keys", "certs"))
        for folder in (service, keys, certs):
            os.makedirs(folder)
        package = os.path.join(service, "reelvane-" + version)
        with open(package, "w") as out:
            out.write("#!/bin/sh\nexit 0\n")
        public, secret = os.path.join(keys, "release.pub"), os.path.join(keys, "release.key")
        subprocess.run(
            ["minisign", "-G", "-W", "-p", public, "-s", secret],
            check=True,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
        )
        subprocess.run(
            ["minisign", "-S", "-s", secret, "-m", package, "-x", package + ".minisig"],
            check=True,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
        )
        with open(package + ".minisig") as source:
            signature = source.read()
        server = subprocess.Popen(
            ["/usr/bin/python3", UPDATE_SERVER, service, certs], stdin=subprocess.PIPE, stdout=subprocess.PIPE
        )
        base = "https://127.0.0.1:%d" % int(server.stdout.readline())
        with open(os.path.join(service, "manifest.json"), "w") as out:
            json.dump(
                {
                    "version": version,
                    "notes": "Faster exports",
                    "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {"linux-x86_64": {"signature": signature, "url": base + "/reelvane-" + version}},
                },
                out,
            )
        with open(public, "rb") as source:
            env["REELVANE_UPDATE_PUBLIC_KEY"] = base64.b64encode(source.read()).decode()
        env["REELVANE_UPDATE_MANIFEST_URL"] = base + "/manifest.json"
        env["REELVANE_UPDATE_CA_FILE"] = os.path.join(certs, "ca.pem")
        return server

    def engines(self, chunk_delay):
        with open(self.speech_script, "w") as out:
            json.dump({"words_every": 0.4, "word_texts": TALK.split()}, out)
        with open(self.llm_script, "w") as out:
            json.dump(
                {"chunks": [ANSWER[i : i + 40] for i in range(0, len(ANSWER), 40)], "chunk_delay": chunk_delay}, out
            )

    def fail(self, message):
        raise AssertionError(message)

    def rest(self, screen):
        if ONLY and not any(screen.startswith(name) for name in ONLY):
            return
        figures = measure(window_driver.application_pid(self.driver), window_driver.main_window(), self.together)
        moving = self.driver.run_async(MOVING)
        self.rows.append(
            dict(figures, screen=screen, offered=self.offered, moving=moving["moving"], stalled=moving["stalled"])
        )
        (self.report or print_row)(self.rows[-1])

    def run(self):
        driver = self.driver
        wait_for(driver, "input[placeholder='Email']")
        self.rest("sign-in")
        sign_up(driver, self.services, "rest.person@example.com", "a-good-password-1")
        (self.signed_up or (lambda: None))()
        wait_for(driver, "[data-testid=onboarding]")
        wait_for(driver, "[data-testid=step-specs]", timeout=120)
        self.rest("onboarding: specs")
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=step-storage]")
        self.rest("onboarding: storage")
        click(driver, "[data-testid=step-storage] .btn-primary")
        wait_for(driver, "[data-testid=step-whisper-intro]")
        self.wait_text("Transcription engine is ready", timeout=120)
        self.rest("onboarding: speech engine")
        click(driver, "[data-testid=step-whisper-intro] .btn-primary")
        wait_for(driver, "[data-testid=step-ai-setup]")
        self.rest("onboarding: AI setup")
        click(driver, "[data-testid=step-ai-setup] .onb-choice")  # "Run AI on this computer"
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=step-model-picker]")
        self.rest("onboarding: model")
        mark_onboarded(driver, self.services, "rest.person@example.com")
        if self.offered:
            self.wait_text("Update available", timeout=120)
        self.rest("home")
        if self.offered:
            # Put off for later, as a person who goes on working does: the header keeps its indicator.
            click(driver, "[data-testid=update-banner] .update-banner-close")
        click_text(driver, "button", "New Project")
        wait_for(driver, "[data-testid=import-zone]")
        self.rest("import (empty)")
        import_through_the_file_dialog(driver, self.video)
        self.wait_text("Long talk é.mp4", timeout=120)
        self.rest("import (video chosen)")
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=style-select]")
        wait_for(driver, ".caption-tile[data-style] video")
        self.rest("style")
        driver.run("document.querySelector('.caption-grid').scrollIntoView({block: 'center'})")
        if not wait_until(
            lambda: driver.run(
                "return Array.prototype.some.call(document.querySelectorAll("
                "'.caption-tile video'), function (v) { return !v.paused; })"
            ),
            timeout=60,
        ):
            raise AssertionError("no style preview plays once the tiles are in view")
        self.rest("style (previews in view)")
        driver.run("document.querySelector('[data-testid=style-select]').scrollIntoView({block: 'start'})")

        # Processing that waits on the language model, then stopped; then a whole run.
        self.engines(chunk_delay=600)
        click(driver, "[data-style=karaoke]")
        click_text(driver, "button", "Start processing")
        wait_for(driver, "[data-testid=processing-page]")
        self.wait_text("Stop AI analysis", timeout=300)
        self.rest("processing (waiting)")
        click_text(driver, "button", "Stop AI analysis")
        wait_for(driver, "[data-testid=style-select]")
        self.engines(chunk_delay=0)
        click(driver, "[data-style=karaoke]")
        click_text(driver, "button", "Start processing")
        wait_for(driver, "[data-testid=processing-complete]", timeout=600)
        self.rest("processing (done)")
        click_text(driver, "button", "Review clips")
        wait_for(driver, "[data-testid=clip-editor]")
        wait_for(driver, "[data-testid=clip-editor] video")
        if not wait_until(
            lambda: driver.run(
                "var v = document.querySelector('[data-testid=clip-editor] video');"
                "return v && v.readyState >= 2 && v.paused;"
            ),
            timeout=120,
        ):
            raise AssertionError("the Review player did not settle paused")
        self.rest("review (clip paused)")
        click(driver, ".editor-footer .btn-primary")
        wait_for(driver, "[data-testid=page-ship]")
        self.rest("ship")
        click(driver, ".frame-settings")
        wait_for(driver, "[data-testid=settings-panel]")
        self.rest("settings")

    def close(self):
        self.driver.close()
        self.services.stop()
        self.server.stdin.close()
        self.server.terminate()
        self.server.wait(timeout=30)
        self.server.stdout.close()


def aim_of(row):
    return 15.0 if row["moving"] else 2.0


def verdict(row):
    """ok, OVER its aim, or STALL: a video there says it plays but stands still."""
    if row.get("stalled"):
        return "STALL"
    return "ok" if row["tree"] <= aim_of(row) else "OVER"


def print_row(row):
    stalled = "%d video STALLED" % row["stalled"] if row.get("stalled") else ""
    moving = " ".join(part for part in (row["moving"], stalled) if part)
    print(
        "%-26s %-6s %7.1f %-11s %4.0f %-5s %6.1f %5.1f  %5.1f-%-5.1f %-17s %-40s %s"
        % (
            row["screen"],
            "yes" if row["offered"] else "no",
            row["tree"],
            "%.1f-%.1f" % (min(row["windows"]), max(row["windows"])),
            aim_of(row),
            verdict(row),
            row["x"] if row["x"] is not None else float("nan"),
            row["updates"],
            row["load"][0],
            row["load"][1],
            "/".join("%.1f" % share for share in row["windows"]),
            row["busiest"],
            moving or "-",
        ),
        flush=True,
    )
    print(
        "%-26s busiest threads (%%): %s; in the highest window: %s"
        % ("", row.get("threads") or "-", row.get("highest_threads") or "-"),
        flush=True,
    )


def tour(offered, rows_out=None, together=False):
    """One tour, printing each screen's row as it is measured (as JSON lines to rows_out when given). With `together`
    it says on rows_out when it is ready for a window of a screen and waits for a line on its input to start it."""
    rows = []
    root = tempfile.mkdtemp(prefix="reelvane-rest-")
    walk = None
    try:
        walk = Tour(root, offered, rows)
        if rows_out is not None:
            walk.report = lambda row: print(json.dumps(row), file=rows_out, flush=True)
            walk.signed_up = lambda: print(json.dumps({"signed_up": True}), file=rows_out, flush=True)
        if together:

            def ready_and_wait():
                print(json.dumps({"ready": True}), file=rows_out, flush=True)
                if not sys.stdin.readline():
                    raise SystemExit("the tours side by side were ended")

            walk.together = ready_and_wait
        walk.run()
    finally:
        if walk is not None:
            walk.close()
        shutil.rmtree(root, ignore_errors=True)
    return rows


class Rendezvous:
    """The tours side by side start each window of a screen together: once every tour still running is ready, each
    is told to go."""

    def __init__(self):
        self.lock = threading.Lock()
        self.running, self.ready = set(), set()

    def join(self, run):
        with self.lock:
            self.running.add(run)

    def arrived(self, run):
        with self.lock:
            self.ready.add(run)
            self._release()

    def left(self, run):
        with self.lock:
            self.running.discard(run)
            self.ready.discard(run)
            self._release()

    def _release(self):
        if not self.ready or self.ready != self.running:
            return
        for run in self.ready:
            try:
                run.stdin.write("go\n")
                run.stdin.flush()
            except OSError:
                pass
        self.ready.clear()


def side_by_side(builds):
    """Runs the tours of every build side by side, each under its own X server; returns build -> rows. A tour
    starts once the one before it has signed up (the sign-in stand-ins answer slowly while several start at once).
    Each window of a screen's measurement starts in every tour at once (Rendezvous)."""
    here = os.path.abspath(__file__)
    xvfb = os.path.join(ROOT, "tests", "support", "xvfb.sh")
    rows = {build: [] for build in builds}
    runs = []
    rendezvous = Rendezvous()

    def read(build, run, signed_up):
        for line in run.stdout:
            if line.startswith("{"):
                record = json.loads(line)
                if "screen" in record:
                    rows[build].append(record)
                elif "ready" in record:
                    rendezvous.arrived(run)
                else:
                    signed_up.set()
        rendezvous.left(run)
        signed_up.set()

    for build in builds:
        for offered in (False, True):
            argv = [
                xvfb,
                "-s",
                "-screen 0 1600x1000x24",
                sys.executable,
                here,
                build,
                "--one-tour",
                "offered" if offered else "plain",
                "--together",
                "--windows",
                str(WINDOWS),
            ] + [word for name in ONLY for word in ("--screen", name)]
            log = tempfile.TemporaryFile(mode="w+")
            run = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True)
            rendezvous.join(run)
            signed_up = threading.Event()
            reader = threading.Thread(target=read, args=(build, run, signed_up))
            reader.start()
            runs.append((build, log, run, reader))
            signed_up.wait()
    for build, log, run, reader in runs:
        reader.join()
        if run.wait() != 0:
            log.seek(0)
            sys.stderr.write("".join(log.readlines()[-40:]))
            raise SystemExit("a tour of %s failed (exit %d)" % (build, run.returncode))
        log.close()
    for build in builds:
        rows[build].sort(key=lambda row: row["offered"])
    return rows


def main():
    global WINDOWS
    parser = bench_args.parser(__doc__)
    bench_args.add_application(parser, baseline=True)
    parser.add_argument("--screen", action="append", default=[], metavar="NAME", help="only this screen (repeatable)")
    parser.add_argument(
        "--windows", type=bench_args.positive(int), default=WINDOWS, help="windows a screen (%d)" % WINDOWS
    )
    parser.add_argument("--together", action="store_true", help="the tours' windows at the same moments")
    parser.add_argument("--one-tour", choices=("plain", "offered"), help=argparse.SUPPRESS)  # one tour, in its process
    args = parser.parse_args()
    window_driver.require_tools("espeak-ng", "ffmpeg", "minisign", "WebKitWebDriver", "xdotool")
    ONLY.extend(args.screen)
    WINDOWS, together, baseline = args.windows, args.together, args.baseline
    build = window_driver.use_executable(args.application)
    if args.one_tour:
        tour(args.one_tour == "offered", rows_out=sys.stdout, together=together)
        return
    print(
        "%d cores, load %s; CPU share of one core (%%) of the whole tree (processes that ended included), the median"
        " and spread of %d windows of %.0f s after %.0f s at rest"
        % (os.cpu_count(), "/".join("%.1f" % load for load in os.getloadavg()), WINDOWS, WINDOW_S, SETTLE_S)
    )
    builds = [build] + ([baseline] if baseline else [])
    rows = side_by_side(builds)
    for name, label in ((build, "this build"), (baseline, "baseline")):
        if name is None:
            continue
        print("\n%s: %s" % (label, name))
        print(
            "%-26s %-6s %7s %-11s %4s %-5s %6s %5s  %-11s %-17s %-40s %s"
            % (
                "screen",
                "update",
                "tree %",
                "spread",
                "aim",
                "",
                "X %",
                "upd/s",
                "load",
                "windows",
                "busiest processes (%)",
                "moving",
            )
        )
        for row in rows[name]:
            print_row(row)
        over = [row for row in rows[name] if row["tree"] > aim_of(row)]
        stalled = [row for row in rows[name] if row.get("stalled")]
        print("%d of %d screens over their aim; %d with a stalled video" % (len(over), len(rows[name]), len(stalled)))
    if baseline:
        print(
            "\n%-26s %-6s %9s %11s %7s   %-26s %-9s %-22s %s"
            % (
                "screen",
                "update",
                "baseline",
                "this build",
                "ratio",
                "windows' ratios: median",
                "spread",
                "upd/s: baseline, this",
                "kpx/upd: baseline, this",
            )
        )
        before = {(row["screen"], row["offered"]): row for row in rows[baseline]}
        for row in rows[build]:
            old = before.get((row["screen"], row["offered"]))
            # The windows were measured at the same moments in both tours: the median of their ratios.
            paired = [new / was for new, was in zip(row["windows"], old["windows"]) if was] if old else []
            print(
                "%-26s %-6s %9s %11.1f %7s   %-26s %-9s %-22s %s"
                % (
                    row["screen"],
                    "yes" if row["offered"] else "no",
                    "%.1f" % old["tree"] if old else "-",
                    row["tree"],
                    "%.2f" % (row["tree"] / old["tree"]) if old and old["tree"] else "-",
                    "%.2f" % median(paired) if paired else "-",
                    "%.2f-%.2f" % (min(paired), max(paired)) if paired else "-",
                    "%.1f, %.1f" % (old["updates"], row["updates"]) if old else "-",
                    "%.1f, %.1f" % (old["pixels"] / 1000, row["pixels"] / 1000) if old else "-",
                )
            )


if __name__ == "__main__":
    main()
