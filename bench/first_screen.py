"""The first screen as a person sees it: the application's start against the smallest WebKitGTK window's, read from
the screen alone, without anything inside the programs.

The application (signed out: its first screen is the sign-in) and bench/minimal_window (a page with a sign-in card,
drawn the way the application draws) are started in turn, each round starting with the next program, each in fresh
private folders under one private X server whose background is a colour neither program uses. From the start of the
process the whole screen is grabbed FPS times a second, until the picture, showing the page's light parts (its card,
its text: more than LIGHT_SHARE of the page's points with a channel above LIGHT), has stayed the same for KEPT_S; a
window that stands shown with only its background (the application's start picture of the page's glows, drawn
before the page) is not yet a finished screen, however long it stands. Of the frames, afterwards:

- shown: the first frame in which the program's window (where the last frame has it) shows anything of its own;
- content: the first frame in which the page, below the window's top tenth (where the application's menu bar lies),
  shows more than its plain dark background (more than DRAWN_SHARE of its points differ from it);
- final: the first frame from which on every frame is the last one (within TOLERANCE per channel on all but
  SAME_SHARE of the points): the finished first screen, reached and kept;
- blank: how long the window stood shown but empty (content - shown), and how much of the first shown frame is
  already the finished screen's picture (the share of its points that match the last frame).

Each program is started once before the rounds, not counted (see main). Each run is printed as it ends, then the
medians of each program and each one's ratios to the minimal window's.
With --load N the run keeps N processes busy on the machine's cores meanwhile (a loaded machine, reproducibly).

    /usr/bin/python3 bench/first_screen.py build/reelvane [--rounds N] [--fps N] [--load N] [--also name=path ...]
        [--minimal path]

--also adds another build of the application to the rounds (an earlier one, for figures before and after a change);
--minimal names another baseline program. The minimal window is bench/minimal_window in the application's build
folder (`make build` builds it). The script runs itself under tests/support/xvfb.sh.
Aims: the finished first screen at most 1.25x the minimal window's, and no time shown blank.
"""
import importlib
import multiprocessing
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
# The window tests' helpers (private folders, the X screen), from the folder just put on the path.
window_driver = importlib.import_module("window_driver")
Screen = importlib.import_module("x11_capture").Screen
from window_bench_args import ratio_line, take_flag, take_option, under_xvfb

NOT_DRAWN = (255, 0, 255)  # the screen's background: no program draws it
BACKGROUND = (0x09, 0x09, 0x0B)  # the page's dark background (ui/index.html), the minimal window's too
STEP = 4  # every STEP-th point along each side of the screen is compared
TOLERANCE = 12  # per channel
DRAWN_SHARE = 0.01
SAME_SHARE = 0.002
KEPT_S = 3.0
LIGHT = 160  # a channel above this is the page's light card or text, never its dark background or its glows
LIGHT_SHARE = 0.002
TIMELINE = False  # --timeline prints every frame's figures
START_TIMEOUT_S = 300.0
USAGE = (
    "usage: first_screen.py <path to reelvane> [--rounds N] [--fps N] [--load N] [--minimal path] "
    "[--also name=path ...]"
)


def grab(screen, root):
    """The whole screen now, every STEP-th point along each side, as an array of (r, g, b)."""
    frame = screen.frame(root)
    pixels = numpy.frombuffer(frame.data, numpy.uint8).reshape(frame.height, frame.bytes_per_line)
    pixels = pixels[::STEP, : frame.width * 4].reshape(-1, frame.width, 4)[:, ::STEP, 2::-1]
    return pixels.astype(numpy.int16)


def differing(a, b):
    """The share of points of `a` that differ from `b` (a picture or one colour) by more than TOLERANCE."""
    return float(numpy.mean(numpy.any(numpy.abs(a - b) > TOLERANCE, axis=-1))) if a.size else 0.0


def shows_content(picture):
    """True when the screen below its top tenth (where the application's menu bar lies, its window being placed in
    the top left corner) shows more than DRAWN_SHARE of points that are neither the screen's background nor the
    page's, and more than LIGHT_SHARE of light ones: a window shown but still blank, or with only its background's
    glows, is no finished picture, however long it stays."""
    below = picture[len(picture) // 10 :]
    blank = numpy.all(numpy.abs(below - numpy.array(NOT_DRAWN)) <= TOLERANCE, axis=-1) | numpy.all(
        numpy.abs(below - numpy.array(BACKGROUND)) <= TOLERANCE, axis=-1
    )
    light = numpy.any(below > LIGHT, axis=-1) & ~numpy.all(
        numpy.abs(below - numpy.array(NOT_DRAWN)) <= TOLERANCE, axis=-1
    )
    return float(numpy.mean(~blank)) > DRAWN_SHARE and float(numpy.mean(light)) > LIGHT_SHARE


def busy(stop):
    while not stop.is_set():
        sum(range(10000))


def record(screen, process, began, fps):
    """(seconds since `began`, picture) of every grab until the picture has been kept for KEPT_S after the page
    showed something, the process ended or START_TIMEOUT_S passed."""
    root = screen.x11.XDefaultRootWindow(screen.display)
    frames = []
    kept_from = None
    period = 1.0 / fps
    tick = 0
    while True:
        picture = grab(screen, root)
        now = time.monotonic() - began
        if frames and differing(picture, frames[-1][1]) <= SAME_SHARE:
            kept_from = kept_from if kept_from is not None else frames[-1][0]
        else:
            kept_from = None
        frames.append((now, picture))
        if kept_from is not None and now - kept_from >= KEPT_S and shows_content(picture):
            return frames
        if process.poll() is not None or now > START_TIMEOUT_S:
            raise RuntimeError("the program %s" % ("ended" if process.poll() is not None else "drew nothing kept"))
        tick += 1
        time.sleep(max(0.0, began + tick * period - time.monotonic()))


def read_frames(frames):
    """The figures of one run's frames (see the module's text)."""
    last = frames[-1][1]
    shown_mask = numpy.any(numpy.abs(last - numpy.array(NOT_DRAWN)) > TOLERANCE, axis=-1)
    rows, columns = numpy.nonzero(shown_mask)
    if not rows.size:
        raise RuntimeError("no window on the last frame")
    top, bottom, left, right = rows.min(), rows.max() + 1, columns.min(), columns.max() + 1

    def window(picture):
        return picture[top:bottom, left:right]

    def page(picture):
        return picture[top + (bottom - top) // 10 : bottom, left:right]

    def first(predicate):
        return next((index for index, (_, picture) in enumerate(frames) if predicate(picture)), None)

    def drawn(picture):
        return differing(window(picture), numpy.array(NOT_DRAWN))

    shown = first(lambda picture: drawn(picture) > 0.5)
    content = first(
        lambda picture: drawn(picture) > 0.5
        and differing(page(picture), numpy.array(BACKGROUND)) - (1 - differing(page(picture), numpy.array(NOT_DRAWN)))
        > DRAWN_SHARE
    )
    if TIMELINE:
        for seconds, picture in frames:
            print(
                "  %6.3f s  window drawn %5.1f %%, page not background %5.1f %%, differs from the last %5.1f %%"
                % (
                    seconds,
                    100 * drawn(picture),
                    100 * differing(page(picture), numpy.array(BACKGROUND)),
                    100 * differing(window(picture), window(last)),
                )
            )
    final = len(frames) - 1
    while final > 0 and differing(window(frames[final - 1][1]), window(last)) <= SAME_SHARE:
        final -= 1
    return {
        "shown": frames[shown][0],
        "content": frames[content][0],
        "final": frames[final][0],
        "blank": frames[content][0] - frames[shown][0],
        "alike": 100.0 * (1.0 - differing(window(frames[shown][1]), window(last))),
        "frames": len(frames),
    }


def end(process):
    """Ends a program this bench started, as a desktop session would (SIGTERM), and waits for it."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=30)


def run_once(screen, name, path, fps):
    root = tempfile.mkdtemp(prefix="rv-first-screen-")
    env = window_driver.private_session_env(root)
    log = open(os.path.join(root, "output.log"), "wb")
    began = time.monotonic()
    process = subprocess.Popen([path], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        figures = read_frames(record(screen, process, began, fps))
        figures["name"] = name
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
        # The next program starts on a screen that shows no window.
        window_driver.wait_until(
            lambda: differing(grab(screen, screen.x11.XDefaultRootWindow(screen.display)), numpy.array(NOT_DRAWN))
            <= SAME_SHARE,
            timeout=60,
        )


ROWS = [
    ("finished first screen", "final", "s", "<= 1.25x"),
    ("first content", "content", "s", ""),
    ("window shown", "shown", "s", ""),
    ("shown blank", "blank", "s", "0"),
    ("first frame alike", "alike", "%", ""),
]


def print_run(figures):
    print(
        "%-8s final %6.3f s  content %6.3f  shown %6.3f  blank %6.3f  first frame %5.1f %% of the final picture"
        "  (%d frames)"
        % tuple(figures[key] for key in ("name", "final", "content", "shown", "blank", "alike", "frames")),
        flush=True,
    )


def summary(runs, subjects):
    of = {name: [run for run in runs if run["name"] == name] for name in subjects}
    print("\nmedians of %d rounds" % len(of["minimal"]))
    print("%-22s %-3s" % ("", "") + "".join("%12s" % name for name in subjects))
    for label, key, unit, _ in ROWS:
        print(
            "%-22s %-3s" % (label, unit)
            + "".join("%12.3f" % statistics.median(run[key] for run in of[name]) for name in subjects)
        )
    for name in subjects:
        if name == "minimal":
            continue
        print("\n%s against the minimal window:" % name)
        for label, key, _, aim in ROWS[:3]:
            mine, base = of[name], of["minimal"]
            print(ratio_line(label, mine, base, key, aim, 22))
        print("  %-22s longest %.3f s  (aim 0)" % ("shown blank", max(run["blank"] for run in of[name])))


def main():
    args = under_xvfb(__file__, sys.argv[1:])

    def option(name, default):
        return take_option(args, name, default)

    global TIMELINE
    TIMELINE = take_flag(args, "--timeline")
    rounds = int(option("--rounds", "5"))
    fps = float(option("--fps", "10"))
    load = int(option("--load", "0"))
    others = []
    while "--also" in args:
        others.append(option("--also", None))
    minimal = option("--minimal", None)
    if len(args) != 1:
        sys.exit(USAGE)
    application = os.path.abspath(args[0])
    minimal = os.path.abspath(minimal or os.path.join(os.path.dirname(application), "bench", "minimal_window"))
    subjects = {"app": application, "minimal": minimal}
    for other in others:
        name, _, path = other.partition("=")
        if not path:
            sys.exit(USAGE)
        subjects[name] = os.path.abspath(path)
    for program in subjects.values():
        if not os.access(program, os.X_OK):
            sys.exit("%s is not built (make build)" % program)

    stop = multiprocessing.Event()
    workers = [multiprocessing.Process(target=busy, args=(stop,), daemon=True) for _ in range(load)]
    for worker in workers:
        worker.start()
    print(
        "%d cores, load %.1f, %d busy processes of this bench; %d rounds, the programs in turn, each round starting "
        "with the next; the screen grabbed %g times a second; the application signed out (its sign-in screen)"
        % (os.cpu_count(), os.getloadavg()[0], load, rounds, fps),
        flush=True,
    )
    for name, path in subjects.items():
        print("  %-10s %s" % (name, path))
    names = list(subjects)
    runs = []
    try:
        with Screen() as screen:
            screen.fill_root(NOT_DRAWN)
            # One start of each program before the rounds, not counted: the first start on a fresh session pays for
            # what a desktop has running already (the accessibility bus that the first web view has D-Bus start)
            # and for reading the programs' files from disk, and whichever program went first would carry it.
            for name in names:
                run_once(screen, name, subjects[name], fps)
            for round_number in range(rounds):
                shift = round_number % len(names)
                for name in names[shift:] + names[:shift]:
                    runs.append(run_once(screen, name, subjects[name], fps))
                    print_run(runs[-1])
    finally:
        stop.set()
        for worker in workers:
            worker.join(timeout=30)
    summary(runs, names)
    print("load at the end %.1f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
