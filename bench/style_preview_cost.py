"""What the Style page's chosen caption preview costs per frame it shows, against the web engine's own cost for the
same file in a box of the same size.

A: the application on its Style page (signed in against the local stand-ins, a short video imported through the
real file dialog), the chosen style's preview playing in view. B: the engine's own test browser (the MiniBrowser of
Debian's webkit2gtk packages, which composites on the GPU, here on software GL). C: a minimal WebKitGTK window
(bench/minimal_web_window.py) drawn as the application draws where there is no graphics adapter, without
accelerated compositing. B and C show a page that holds nothing but the same preview file in a box of the tile's
size, looping by a seek at its end as the application's does. Each runs under an X server of its own, so that its
drawing is counted with it. They are measured in turns, A, B and C alternating, WINDOW_S each, the ones that wait
holding their video paused: for each turn the processor time of the side's whole process tree and of its X server,
and the frames shown.

Frames shown are counted where they reach the screen: the X server's DAMAGE reports each drawing into the side's
window, and one that touches the video's box and leaves another picture there than before counts (bench/x_damage.py).
The engine's own counts are printed beside it and are not used: requestVideoFrameCallback is never called in a view
drawn without accelerated compositing (0 for A and C, however many frames they show) and, in B on a loaded machine,
is called for frames that never reach the screen; the count of getVideoPlaybackQuality() (the frames its video sink
took, "sink") starts again from 0 at each seek back to the start; here it is summed over the readings of each
second.

A video that stands still while it says it plays is flagged as STALLED: its position is read each second, and a turn
in which it stood for STALL_S or more while not paused and not ended says for how long and where. Stalls of the
engine are rare (one in a few runs of ten minutes on a loaded machine): --watch MINUTES then watches A's preview
playing on alone for that long and reports every stand of STALL_S or more, what ended it (the page's seek back to
the start while the video had not ended: its stall watch; or the video moving on by itself), and the longest.

    tests/support/xvfb.sh -s "-screen 0 1600x1000x24" /usr/bin/python3 bench/style_preview_cost.py build/reelvane \
        [--turns N] [--watch MINUTES]

Aims: the preview costs at most 1.5 times the minimal window (C) per frame shown, the side drawn like for like (B
draws with accelerated compositing, as the application does not, and is shown for comparison only), and never stands
still for longer than the page's own stall watch lets it (about four seconds).
"""
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "support"), HERE]
import bench_args
import window_driver  # the WebKitWebDriver helper of the real-window tests
from standins import Standins
from window_steps import (
    click_text,
    import_through_the_file_dialog,
    make_video_with_sound,
    mark_onboarded,
    set_up_computer,
    sign_up,
    wait_for,
)
from window_driver import Driver, wait_until
from x_damage import DamageCounter

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
OWN_WINDOW = os.path.join(HERE, "minimal_web_window.py")
PREVIEWS = os.path.join(ROOT, "ui", "public")  # the package's files: /caption-previews/<style>.mp4
SCREEN = "-screen 0 1600x1000x24"
WINDOW_S = 8.0
SETTLE_S = 2.0
STALL_S = 2.0
STALL_AIM_S = 5.0
# The preview's processor time per frame shown, at most this many times that of the minimal window (C), which draws
# as the application draws; the engine's test browser (B) composites on the GPU and is shown for comparison only.
COST_AIM = 1.5
TURNS = 4
TICKS = os.sysconf("SC_CLK_TCK")

APP_VIDEO = ".caption-tile.is-selected video"
BASELINE_VIDEO = "#preview"

# Counts the requestVideoFrameCallback calls of the video that `arguments[0]` selects, from the first call on (again
# from 0 for a new video element); answers that count, the video's state and its box.
PROBE = """var video = document.querySelector(arguments[0]);
if (!video) return null;
var probe = window.__previewProbe;
if (!probe || probe.video !== video) {
  probe = window.__previewProbe = {video: video, callbacks: 0};
  if (typeof video.requestVideoFrameCallback === 'function') {
    var count = function () { probe.callbacks++; video.requestVideoFrameCallback(count); };
    video.requestVideoFrameCallback(count);
  }
}
var quality = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : null;
var box = video.getBoundingClientRect();
return {callbacks: probe.callbacks, sink: quality ? quality.totalVideoFrames : 0, time: video.currentTime,
        paused: video.paused, ended: video.ended, ready: video.readyState, x: box.left, y: box.top,
        width: box.width, height: box.height, viewWidth: window.innerWidth, viewHeight: window.innerHeight,
        videoWidth: video.videoWidth, videoHeight: video.videoHeight, source: video.getAttribute('data-preview')};"""

# Notes each seek the page makes on the video that `arguments[0]` selects, and whether the video had ended then (the
# page's loop) or not (its stall watch); the seeks noted so far are read with SEEKS.
NOTE_SEEKS = """var video = document.querySelector(arguments[0]);
var own = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
window.__previewSeeks = [];
Object.defineProperty(video, 'currentTime', {configurable: true, get: function () { return own.get.call(video); },
  set: function (value) { window.__previewSeeks.push({from: own.get.call(video), ended: video.ended});
                          own.set.call(video, value); }});"""
SEEKS = "return window.__previewSeeks.splice(0);"

PLAY = "var v = document.querySelector(arguments[0]); if (arguments[1]) v.play(); else v.pause();"

BASELINE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>preview</title></head>
<body style="margin:0;background:#09090b">
<div style="position:absolute;left:40px;top:40px;width:%(width)spx;height:%(height)spx;border-radius:8px;
  overflow:hidden;background:#000">
<video id="preview" src="%(video)s" playsinline autoplay preload="auto"
  style="width:100%%;height:100%%;object-fit:cover;display:block"></video>
</div>
<script>
var video = document.getElementById('preview');
video.addEventListener('ended', function () { video.currentTime = 0; video.play(); });
</script>
</body></html>"""


class Files(http.server.SimpleHTTPRequestHandler):
    """The baselines' page and the preview file, on loopback, with byte ranges (the media engine reads by them)."""

    pages = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.urlparse(self.path).path
        if path in self.pages:
            self.answer(200, "text/html; charset=utf-8", self.pages[path].encode())
            return
        file = os.path.realpath(os.path.join(PREVIEWS, path.lstrip("/")))
        if not file.startswith(os.path.realpath(PREVIEWS) + os.sep) or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as source:
            data = source.read()
        ranged = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
        if not ranged:
            self.answer(200, "video/mp4", data)
            return
        first = int(ranged.group(1))
        last = min(int(ranged.group(2)), len(data) - 1) if ranged.group(2) else len(data) - 1
        self.answer(206, "video/mp4", data[first : last + 1], "bytes %d-%d/%d" % (first, last, len(data)))

    def answer(self, status, kind, body, content_range=None):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Accept-Ranges", "bytes")
        if content_range:
            self.send_header("Content-Range", content_range)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def start_x_server():
    """A private Xvfb; returns (process, display)."""
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp"] + SCREEN.split(),
        pass_fds=(write,),
        stderr=subprocess.DEVNULL,
    )
    os.close(write)
    with os.fdopen(read) as answer:
        display = answer.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    return server, ":" + display


def x_server_of_this_run():
    """The X server that xvfb.sh started for this run: a child of one of this process's ancestors."""
    ancestors, pid = set(), os.getpid()
    table = {process.pid: process for process in window_driver.processes()}
    while pid in table and pid not in ancestors:
        ancestors.add(pid)
        pid = table[pid].parent
    for process in table.values():
        if process.parent in ancestors and process.argv and os.path.basename(process.argv[0]) == "Xvfb":
            return process.pid
    raise RuntimeError("run this under tests/support/xvfb.sh")


def ticks_of(pids):
    """The processor ticks (user and system) of the processes that could be read, summed."""
    return sum(window_driver.process_ticks(pids).values())


def window_of(pid, display):
    """The X id and size of the largest visible window of process `pid` on `display`."""
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env, capture_output=True, text=True, timeout=60
    ).stdout.split()
    sizes = {}
    for window in found:
        geometry = subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True, text=True, timeout=60
        ).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        sizes[window] = (int(size["WIDTH"]), int(size["HEIGHT"]))
    if not sizes:
        raise AssertionError("no window of process %d on %s" % (pid, display))
    window = max(sizes, key=lambda window: sizes[window][0] * sizes[window][1])
    return window, sizes[window]


def standing(before, after):
    """Whether the video stood still between two readings while it said it played."""
    return not after["paused"] and not after["ended"] and after["time"] == before["time"]


def longest_stand(samples):
    """The longest time (s) over which the readings (time read, probe) found the video standing, and where."""
    longest, position, since = 0.0, None, None
    for (at, before), (now, after) in zip(samples, samples[1:]):
        if standing(before, after):
            since = at if since is None else since
            if now - since > longest:
                longest, position = now - since, after["time"]
        else:
            since = None
    return longest, position


class Side:
    """One of the players: its driver session, the process whose tree it counts, its X server and display, its
    video's selector, and the turns measured."""

    def __init__(self, name, driver, top, x_server, display, selector):
        self.name, self.driver, self.top, self.x_server, self.selector = name, driver, top, x_server, selector
        self.display = display
        self.window, self.window_size = window_of(top, display)
        self.turns = []

    def tree(self):
        return [self.top] + [process.pid for process in window_driver.processes_below(self.top)]

    def probe(self):
        return self.driver.run(PROBE, self.selector)

    def play(self, playing):
        self.driver.run(PLAY, self.selector, playing)

    def box(self, shown):
        """The video's box in the window's pixels: the web view fills the window's width and its lower part (above
        it the application's menu bar, the test browser's tool bar)."""
        width, height = self.window_size
        left = max(0, int(shown["x"] + width - shown["viewWidth"]))
        top = max(0, int(shown["y"] + height - shown["viewHeight"]))
        right = min(width, int(shown["x"] + width - shown["viewWidth"] + shown["width"]))
        bottom = min(height, int(shown["y"] + height - shown["viewHeight"] + shown["height"]))
        if right <= left or bottom <= top:
            raise AssertionError("the %s's video lies outside its window: %r" % (self.name, shown))
        return (left, top, right - left, bottom - top)

    def turn(self):
        """One measured turn: played, SETTLE_S, then WINDOW_S read each second; paused after it."""
        self.play(True)
        time.sleep(SETTLE_S)
        pids = self.tree()
        first = self.probe()
        shown = DamageCounter(self.display, self.window, self.box(first)).start()
        start, x_start, began = ticks_of(pids), ticks_of([self.x_server]), time.monotonic()
        samples = [(began, first)]
        while time.monotonic() - began < WINDOW_S:
            time.sleep(1.0)
            samples.append((time.monotonic(), self.probe()))
        pids = set(pids) | set(self.tree())
        used, x_used = ticks_of(pids) - start, ticks_of([self.x_server]) - x_start
        shown.stop()
        self.play(False)
        sink = sum(
            after["sink"] - before["sink"] if after["sink"] >= before["sink"] else after["sink"]
            for (_, before), (_, after) in zip(samples, samples[1:])
        )
        stand, position = longest_stand(samples)
        self.turns.append(
            {
                "seconds": samples[-1][0] - began,
                "tree_s": used / TICKS,
                "x_s": x_used / TICKS,
                "frames": shown.changed,
                "updates": shown.count,
                "sink": sink,
                "callbacks": samples[-1][1]["callbacks"] - first["callbacks"],
                "stand": stand,
                "position": position,
                "load": os.getloadavg()[0],
            }
        )
        return self.turns[-1]


def per_frame_ms(cpu_s, frames):
    return 1000.0 * cpu_s / frames if frames else float("inf")


def print_turn(side, turn):
    seconds = turn["seconds"]
    print(
        "%-11s %4.1f s  shown %4d (%4.1f/s; updates %4d, callbacks %4d, sink %4d)  tree %5.1f %%  X %5.1f %%  "
        "%6.1f ms/frame (%5.1f without X)  load %4.1f%s"
        % (
            side.name,
            seconds,
            turn["frames"],
            turn["frames"] / seconds,
            turn["updates"],
            turn["callbacks"],
            turn["sink"],
            100.0 * turn["tree_s"] / seconds,
            100.0 * turn["x_s"] / seconds,
            per_frame_ms(turn["tree_s"] + turn["x_s"], turn["frames"]),
            per_frame_ms(turn["tree_s"], turn["frames"]),
            turn["load"],
            "  STALLED %.0f s at %.3f s" % (turn["stand"], turn["position"]) if turn["stand"] >= STALL_S else "",
        ),
        flush=True,
    )


def summary(side):
    """Prints the side's totals; returns its processor time (with its X server's) per frame shown, in ms."""
    frames = sum(turn["frames"] for turn in side.turns)
    seconds = sum(turn["seconds"] for turn in side.turns)
    cpu = sum(turn["tree_s"] + turn["x_s"] for turn in side.turns)
    stalls = [turn for turn in side.turns if turn["stand"] >= STALL_S]
    print(
        "%-11s %5.1f frames/s, %5.1f %% of a core with its X server, %6.1f ms per frame shown%s"
        % (
            side.name,
            frames / seconds,
            100.0 * cpu / seconds,
            per_frame_ms(cpu, frames),
            "; STALLED in %d turns" % len(stalls) if stalls else "",
        )
    )
    return per_frame_ms(cpu, frames)


def watch(side, minutes):
    """Lets the side's preview play on for `minutes`, reading it each second; prints each stand of STALL_S or more,
    with what ended it (the page's seek back to the start, not at the end: its stall watch), and returns the
    longest stand (s)."""
    side.driver.run(NOTE_SEEKS, side.selector)
    side.play(True)
    end = time.monotonic() + 60.0 * minutes
    last, since, longest, loops, recoveries = None, None, 0.0, 0, 0
    while time.monotonic() < end:
        now, probe = time.monotonic(), side.probe()
        seeks = side.driver.run(SEEKS)
        loops += sum(1 for seek in seeks if seek["ended"])
        taken_back = [seek for seek in seeks if not seek["ended"]]
        recoveries += len(taken_back)
        if last is not None:
            if standing(last[1], probe):
                since = last[0] if since is None else since
                longest = max(longest, now - since)
            else:
                if since is not None and last[0] - since >= STALL_S:
                    print(
                        "%s stood %.0f s at %.3f s while playing, then %s"
                        % (
                            side.name,
                            last[0] - since,
                            last[1]["time"],
                            "the page took it back to its start" if taken_back else "moved on",
                        ),
                        flush=True,
                    )
                since = None
        last = (now, probe)
        time.sleep(1.0)
    if since is not None and last[0] - since >= STALL_S:
        print(
            "%s STALLED: stands at %.3f s while playing since %.0f s (ready state %d)"
            % (side.name, last[1]["time"], last[0] - since, last[1]["ready"])
        )
    print(
        "%s watched for %.1f min: %d loops, %d times taken back to its start while standing; longest stand while "
        "playing %.0f s" % (side.name, minutes, loops, recoveries, longest),
        flush=True,
    )
    return longest


def open_the_style_page(root, services):
    env = window_driver.private_session_env(os.path.join(root, "session"))
    env = window_driver.dialogs_start_in_a_folder(set_up_computer(services.env(env)))
    driver = Driver(env)
    driver.wait_for_interface()
    email = "preview.person@example.com"
    sign_up(driver, services, email, "a-good-password-7")
    mark_onboarded(driver, services, email)
    click_text(driver, "button", "New Project")
    import_through_the_file_dialog(driver, make_video_with_sound(os.path.join(root, "talk.mp4")))
    wait_for(driver, ".import-card")
    click_text(driver, "button", "Continue")
    wait_for(driver, "[data-testid=style-select]")
    driver.run("document.querySelector('.caption-tile.is-selected').scrollIntoView({block: 'center'})")
    if not wait_until(lambda: (driver.run(PROBE, APP_VIDEO) or {}).get("ready", 0) >= 2, timeout=120):
        raise AssertionError("the chosen caption style's preview did not load")
    return driver


def open_a_baseline(name, executable, root, address):
    """A browser under an X server of its own, showing the page at `address`; returns its Side and X server."""
    x_server, display = start_x_server()
    env = window_driver.private_session_env(os.path.join(root, name))
    env["DISPLAY"] = display
    application = window_driver.EXECUTABLE
    window_driver.EXECUTABLE = executable  # the driver starts what this names
    try:
        driver = Driver(env)
    finally:
        window_driver.EXECUTABLE = application
    driver.session_request("POST", "/url", {"url": address})
    if not wait_until(lambda: (driver.run(PROBE, BASELINE_VIDEO) or {}).get("ready", 0) >= 2, timeout=120):
        raise AssertionError("the %s's video did not load" % name)
    side = Side(name, driver, window_driver.children_of(driver.process.pid)[0], x_server.pid, display, BASELINE_VIDEO)
    return side, x_server


def main():
    window_driver.require_tools("ffmpeg", "WebKitWebDriver", "Xvfb", "xdotool")
    parser = bench_args.parser(__doc__)
    bench_args.add_application(parser)
    parser.add_argument("--turns", type=bench_args.positive(int), default=TURNS, help="turns of each side (%d)" % TURNS)
    parser.add_argument(
        "--watch", type=float, default=0.0, metavar="MINUTES", help="minutes of watching for stalls (0)"
    )
    args = parser.parse_args()
    turns, minutes = args.turns, args.watch
    window_driver.use_executable(args.application)
    if not os.access(MINIBROWSER, os.X_OK):
        raise SystemExit("no %s (Debian's webkit2gtk packages)" % MINIBROWSER)
    root = tempfile.mkdtemp(prefix="reelvane-preview-cost-")
    services = Standins(root).start()
    server = None
    sides, x_servers = [], []
    try:
        app_driver = open_the_style_page(root, services)
        app = Side(
            "app",
            app_driver,
            window_driver.application_pid(app_driver),
            x_server_of_this_run(),
            os.environ["DISPLAY"],
            APP_VIDEO,
        )
        sides.append(app)
        shown = app.probe()
        width, height = round(shown["width"]), round(shown["height"])
        Files.pages["/preview.html"] = BASELINE_PAGE % {"video": shown["source"], "width": width, "height": height}
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        address = "http://127.0.0.1:%d/preview.html" % server.server_address[1]
        for name, executable in (("engine", MINIBROWSER), ("own window", OWN_WINDOW)):
            side, x_server = open_a_baseline(name, executable, root, address)
            sides.append(side)
            x_servers.append(x_server)
            side.play(False)
        print(
            "%d cores; the preview %s (%dx%d) in a box of %dx%d; %d turns of %.0f s each, alternating"
            % (
                os.cpu_count(),
                shown["source"],
                shown["videoWidth"],
                shown["videoHeight"],
                width,
                height,
                turns,
                WINDOW_S,
            ),
            flush=True,
        )
        app.play(False)
        for _ in range(turns):
            for side in sides:
                print_turn(side, side.turn())
        print()
        cost = {side.name: summary(side) for side in sides}
        ratio = cost["app"] / cost["own window"]
        print(
            "per frame shown: app / own window %.2f (aim: at most %.1f), app / engine %.2f (for comparison only)"
            % (ratio, COST_AIM, cost["app"] / cost["engine"]),
            flush=True,
        )
        longest = max(turn["stand"] for turn in app.turns)
        if minutes > 0:
            longest = max(longest, watch(app, minutes))
        return 0 if ratio <= COST_AIM and longest <= STALL_AIM_S else 1
    finally:
        for side in reversed(sides):
            side.driver.close()
        if server is not None:
            server.shutdown()
        for x_server in x_servers:
            x_server.terminate()
            x_server.wait(timeout=30)
        services.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
