"""The first screen as a person meets it: the application's start against the smallest WebKitGTK window's, read from
the screen and through the keyboard and mouse alone, without anything inside the programs.

The application (signed out: its first screen is the sign-in) and bench/minimal_window (a page with a sign-in card,
drawn the way the application draws) are started in turn, each round starting with the next program, each in fresh
private folders under one private X server whose background is a colour neither program uses. From the start of the
process, once its window is mapped, the screen's box where the window lies is grabbed FPS times a second (the rate
reached is printed with each run). Meanwhile a person tries to use the screen: every PROBE_S, until the screen shows
what was typed, a click into the sign-in's e-mail field and a few keys (PROBE_KEYS). A run ends when the picture,
showing the page's light parts (its card, its text: more than LIGHT_SHARE of the page's points with a channel above
LIGHT), has stayed the same for KEPT_S and the keys typed have stood in the field as long. Of the frames, afterwards:

- shown: the first frame in which the window shows anything of its own;
- content: the first frame in which the page, below the window's top tenth (where the application's menu bar lies),
  shows more than its plain dark background (more than DRAWN_SHARE of its points differ from it);
- final: the first frame from which on every frame is the last one (within TOLERANCE per channel on all but
  SAME_SHARE of the points): the finished picture, reached and kept;
- taken: the first frame from which on the field shows the keys typed (its text, not its placeholder, in a window
  with content): the screen takes input (keys typed into a picture that is then replaced, and lost, do not count);
- there: the later of final and taken, the first screen a person can use;
- blank: the time the window stood shown but showed less than a frame before it: empty (content - shown: only its
  plain background), and showing less (every frame further from the finished picture, by more than LOSS_SHARE of
  its points, than the closest frame before it; a picture whose glows or card go away again counts here);
- first frame alike: how much of the first shown frame is already the finished picture.

The comparisons of pictures leave out the band of rows of the e-mail field (its focus, its caret and the keys typed
into it). Where each program's field lies is found in its first start, which is not counted (see main): a click on
the page's background, then Tab until a key typed shows in a field, then the rest of the probe's keys.

Each run is printed as it ends, with the machine's load, then the median and spread of each program's readings and
each one's ratios to the minimal window's. With --load N the run keeps N processes busy on the machine's cores
meanwhile (a loaded machine, reproducibly).

With --signed-in the application starts as a person who signed in once starts it every later day: on the folders of
a run in which that person signed up and was onboarded against the local stand-ins (tests/support/standins.py,
running for the whole benchmark; the run is made once, by the application named first, before the rounds, and each
start gets a fresh copy of its folders: the stored sign-in, the start note, the set-up computer, and a short list of
recent projects, RECENT, saved files in the benchmark's folder). Its first screen is Home with that list; the minimal
window shows a dark card with a short list (minimal_window --home). No keys are typed (Home has no field): "there" is
the finished picture.

With --signed-in --click a person clicks New Project on Home's first screen: once, as soon as the window shows
content (Home's picture, for the application), at the point where New Project lies (read from the live Home of the
sign-up run; the minimal window's whole page takes the click). Of the frames:

- acted: the first frame from which on the window shows the next page (the Import page; the minimal window's drop
  zone) as that program shows it after a click on its finished first screen (taken in its first start, not counted):
  the click reached what it was aimed at. A click that never shows the next page within CLICK_TIMEOUT_S is lost
  (the run has no reading, and says so).

    /usr/bin/python3 bench/first_screen.py build/reelvane [--rounds N] [--fps N] [--load N] [--also name=path ...]
        [--minimal path] [--signed-in [--click]] [--timeline]

--also adds another build of the application to the rounds (an earlier one, for figures before and after a change);
--minimal names another baseline program. The minimal window is bench/minimal_window in the application's build
folder (`make build` builds it). The script runs itself under tests/support/xvfb.sh.
Aims: the first screen there (its picture finished and taking input) at most 1.25x the minimal window's, and no
time shown blank; a click on Home's first screen acting at most 1.25x the minimal window's.
"""
import importlib
import json
import multiprocessing
import os
import shutil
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
import bench_args
from window_bench_args import add_programs, end, in_turn, load, programs_to_run, summary, under_xvfb

NOT_DRAWN = (255, 0, 255)  # the screen's background: no program draws it
BACKGROUND = (0x09, 0x09, 0x0B)  # the page's dark background (ui/index.html), the minimal window's too
STEP = 4  # every STEP-th point along each side of the window is compared
TOLERANCE = 12  # per channel
DRAWN_SHARE = 0.01
SAME_SHARE = 0.002
LOSS_SHARE = 0.01
KEPT_S = 3.0
LIGHT = 160  # a channel above this is the page's light card or text, never its dark background or its glows
LIGHT_SHARE = 0.002
PROBE_S = 0.5  # longer than a double click's time: a second click would select the field's text
PROBE_KEYS = "mmmmm"  # a probe's text, wider than the field's placeholder; a few probes' fit without its scrolling
TYPED_COLUMNS = 4  # a key typed changes this many columns of the field at least; its caret, one or two
TEXT_DIFFERENCE = 60  # in a channel: text or a placeholder on the field's background
LINE_HEIGHT = 40  # a line of a field's text, with its focused border: a key typed changes no more rows
FIELD_BAND = 24  # rows above and below the field's text left out of the comparisons of pictures
MIN_WIDTH, MIN_HEIGHT = 900, 600  # the programs' windows; the toolkit's helper windows are smaller
TIMELINE = False  # --timeline prints every frame's figures
START_TIMEOUT_S = 300.0
CLICK_TIMEOUT_S = 30.0  # after the click: a next page not shown by then is a lost click
NEXT_PAGE_SHARE = 0.02  # of the points: a frame this close to the next page's picture shows it
# Where New Project lies on the live Home (the middle of its box) and the page's height, in the page's pixels.
NEW_PROJECT_AT = """var box = document.querySelector('[data-testid=home-screen] .btn-gradient').getBoundingClientRect();
return [box.left + box.width / 2, box.top + box.height / 2, innerHeight];"""
SIGNED_UP = "first.screen@example.com"
# The signed-in person's recent projects, newest first: (name, hours since it was last opened).
RECENT = [("Talk", 2), ("Interview", 26), ("Demo", 75)]


class Click:
    """A click on New Project (see the module's text): `point` in the page's pixels ((x, y, the page's height): the
    page lies at the window's foot, under the application's menu bar) and, once known, `next_page`: the picture
    (every STEP-th point) of the page the click shows."""

    def __init__(self, point):
        self.point, self.next_page = point, None

    def at(self, box):
        """The point in the window whose `box` is given."""
        x, y, page_height = self.point
        return int(x), int(y + box[3] - page_height)

    def shown(self, picture):
        return self.next_page is not None and differing(picture, self.next_page) <= NEXT_PAGE_SHARE


class Field:
    """Where a program's e-mail field lies in its window: the box (x, y, width, height) that a first key typed into it
    changes, the point a click goes to, and `text`, the box that a probe's keys (PROBE_KEYS) fill, with what it shows
    with the field empty (its placeholder)."""

    def __init__(self, box, text, empty):
        self.box, self.text, self.empty = box, text, empty
        self.point = (box[0] + box[2] // 2, box[1] + box[3] // 2)

    def shows_typed(self, pixels):
        """Whether the window's `pixels` show text typed in the field: more than TYPED_COLUMNS columns of `text` that
        differ from the empty field as text does (a caret changes one or two). A window that shows no content (still
        flat, or only its glows) differs too: the caller asks only of a window with content."""
        x, y, width, height = self.text
        shown = pixels[y : y + height, x : x + width].astype(numpy.int16)
        text = numpy.any(numpy.abs(shown - self.empty) > TEXT_DIFFERENCE, axis=(0, 2))
        return int(numpy.count_nonzero(text)) >= TYPED_COLUMNS

    def mask(self, shape):
        """The points of a picture (every STEP-th point of the window) that the comparisons keep: all but the band of
        the field's rows."""
        keep = numpy.ones(shape[:2], bool)
        top, bottom = max(0, self.box[1] - FIELD_BAND), self.box[1] + self.box[3] + FIELD_BAND
        keep[top // STEP : bottom // STEP + 1] = False
        return keep


def grab(screen, box):
    """The window's box of the screen now, at full resolution, as an array of (r, g, b) bytes; None when it cannot be
    read."""
    frame = screen.frame(screen.x11.XDefaultRootWindow(screen.display), box)
    if frame is None:
        return None
    pixels = numpy.frombuffer(frame.data, numpy.uint8).reshape(frame.height, frame.bytes_per_line)
    return pixels[:, : frame.width * 4].reshape(frame.height, frame.width, 4)[:, :, 2::-1]


def differing(a, b, keep=None):
    """The share of points of `a` that differ from `b` (a picture or one colour) by more than TOLERANCE, of those
    `keep` marks (all when None)."""
    away = numpy.any(numpy.abs(a - b) > TOLERANCE, axis=-1)
    if keep is not None:
        away = away[keep[: away.shape[0], : away.shape[1]]]
    return float(numpy.mean(away)) if away.size else 0.0


def shows_content(picture):
    """True when the window below its top tenth (where the application's menu bar lies) shows more than DRAWN_SHARE
    of points that are neither the screen's background nor the page's, and more than LIGHT_SHARE of light ones: a
    window shown but still blank, or with only its background's glows, is no finished picture, however long it
    stays."""
    below = picture[len(picture) // 10 :]
    not_drawn = numpy.all(numpy.abs(below - numpy.array(NOT_DRAWN)) <= TOLERANCE, axis=-1)
    blank = not_drawn | numpy.all(numpy.abs(below - numpy.array(BACKGROUND)) <= TOLERANCE, axis=-1)
    light = numpy.any(below > LIGHT, axis=-1) & ~not_drawn
    return float(numpy.mean(~blank)) > DRAWN_SHARE and float(numpy.mean(light)) > LIGHT_SHARE


def busy(stop):
    while not stop.is_set():
        sum(range(10000))


def own_window(screen, before):
    """The program's window once it is shown: a top-level window at least MIN_WIDTH x MIN_HEIGHT not shown before."""
    for window in screen.viewable_windows() - before:
        size = screen.size(window)
        if size and size[0] >= MIN_WIDTH and size[1] >= MIN_HEIGHT:
            return window
    return None


def record(screen, process, began, before, fps, field, click=None):
    """The run's frames, [(seconds since `began`, picture: every STEP-th point of the window, typed)], grabbed FPS
    times a second from the window's mapping (None before it) until the picture has been kept for KEPT_S after the
    page showed something and, when the `field` is known, the keys typed have stood in it as long; with the window and
    its box on the screen. Meanwhile, while the field does not show the key, a click into it and the key every
    PROBE_S. With a `click` whose next page is known, the click once the window shows content, and the frames until
    the next page has been shown for KEPT_S (or CLICK_TIMEOUT_S after the click); "typed" then says that a frame
    shows the next page, and the click's time is the frames' `clicked` attribute."""
    frames, window, box = [], None, None
    kept_from = typed_from = last_probe = None
    clicked = None
    keep = None
    period = 1.0 / fps
    tick = 0
    while True:
        now = time.monotonic() - began
        if window is None:
            window = own_window(screen, before)
            if window is not None:
                box = screen.position(window) + screen.size(window)
                # A desktop gives a new window the keyboard's focus.
                screen.focus(window)
        pixels = grab(screen, box) if box else None
        picture, typed = None, False
        if pixels is not None:
            picture = pixels[::STEP, ::STEP].astype(numpy.int16)
            if click is not None and click.next_page is not None:
                typed = click.shown(picture)
                if clicked is None and shows_content(picture):
                    screen.focus(window)
                    screen.click(window, *click.at(box))
                    clicked = now
                elif clicked is not None and now - clicked > CLICK_TIMEOUT_S:
                    return Frames(frames, clicked), window, box
            else:
                typed = field is not None and shows_content(picture) and field.shows_typed(pixels)
            keep = field.mask(picture.shape) if field is not None and keep is None else keep
            previous = frames[-1][1] if frames else None
            if previous is not None and differing(picture, previous, keep) <= SAME_SHARE:
                kept_from = kept_from if kept_from is not None else frames[-1][0]
            else:
                kept_from = None
            typed_from = (typed_from if typed_from is not None else now) if typed else None
        frames.append((now, picture, typed))
        if (
            picture is not None
            and kept_from is not None
            and now - kept_from >= KEPT_S
            and (field is None or (typed_from is not None and now - typed_from >= KEPT_S))
            and (click is None or click.next_page is None or (typed_from is not None and now - typed_from >= KEPT_S))
            and shows_content(picture)
        ):
            return Frames(frames, clicked), window, box
        if process.poll() is not None or now > START_TIMEOUT_S:
            raise RuntimeError("the program %s" % ("ended" if process.poll() is not None else "drew nothing kept"))
        if field is not None and window is not None and not typed:
            if last_probe is None or now - last_probe >= PROBE_S:
                screen.focus(window)  # a desktop gives the keyboard to the window clicked into
                screen.click(window, *field.point)
                for key in PROBE_KEYS:
                    screen.key(key)
                last_probe = now
        tick += 1
        time.sleep(max(0.0, began + tick * period - time.monotonic()))


class Frames(list):
    """A run's frames (record), with the time of its click (None without one)."""

    def __init__(self, frames, clicked):
        super().__init__(frames)
        self.clicked = clicked


def read_click(frames):
    """The click's figures of one run's frames: when the next page is shown from on ("acted"), and how long after the
    click; none when the click was lost."""
    acted = len(frames)
    while acted > 0 and frames[acted - 1][2]:
        acted -= 1
    shown = next(seconds for seconds, picture, _ in frames if picture is not None)
    figures = {"clicked": frames.clicked, "shown": shown}
    if acted < len(frames):
        figures["acted"] = frames[acted][0]
        figures["after"] = frames[acted][0] - frames.clicked
    return figures


def read_frames(frames, field):
    """The figures of one run's frames (see the module's text)."""
    shown_frames = [(seconds, picture) for seconds, picture, _ in frames if picture is not None]
    last = frames[-1][1]
    keep = field.mask(last.shape) if field is not None else None
    top = len(last) // 10

    def first(predicate):
        return next((index for index, (_, picture, _) in enumerate(frames) if predicate(picture)), None)

    def drawn(picture):
        return picture is not None and differing(picture, numpy.array(NOT_DRAWN)) > 0.5

    def content(picture):
        if not drawn(picture):
            return False
        page = picture[top:]
        return differing(page, numpy.array(BACKGROUND)) - (1 - differing(page, numpy.array(NOT_DRAWN))) > DRAWN_SHARE

    def away(picture):
        """How far a frame is from the finished picture: the share of its points that differ."""
        return 1.0 if picture is None else differing(picture, last, keep)

    shown, content_at = first(drawn), first(content)
    final = len(frames) - 1
    while final > 0 and frames[final - 1][1] is not None and away(frames[final - 1][1]) <= SAME_SHARE:
        final -= 1
    taken = None
    if field is not None:
        taken = len(frames) - 1
        while taken > 0 and frames[taken - 1][2]:
            taken -= 1
    # Showing less: every shown frame further from the finished picture than the closest frame before it.
    lost, losses, closest, losing = 0.0, 0, None, False
    for index in range(shown, len(frames)):
        distance = away(frames[index][1])
        now_losing = closest is not None and distance > closest + LOSS_SHARE
        if now_losing:
            lost += (frames[index + 1][0] if index + 1 < len(frames) else frames[index][0]) - frames[index][0]
            losses += 0 if losing else 1
        losing = now_losing
        closest = distance if closest is None else min(closest, distance)
        if TIMELINE:
            print(
                "  %6.3f s  window drawn %5.1f %%, page not background %5.1f %%, differs from the last %5.1f %%%s%s"
                % (
                    frames[index][0],
                    100 * differing(frames[index][1], numpy.array(NOT_DRAWN)),
                    100 * differing(frames[index][1][top:], numpy.array(BACKGROUND)),
                    100 * distance,
                    "  typed" if frames[index][2] else "",
                    "  LESS" if now_losing else "",
                )
            )
    mapped = shown_frames[0][0]
    figures = {
        "shown": frames[shown][0],
        "content": frames[content_at][0],
        "final": frames[final][0],
        "empty": frames[content_at][0] - frames[shown][0],
        "lost": lost,
        "losses": losses,
        "alike": 100.0 * (1.0 - away(frames[shown][1])),
        "frames": len(shown_frames),
        "rate": (len(shown_frames) - 1) / (shown_frames[-1][0] - mapped) if shown_frames[-1][0] > mapped else 0.0,
    }
    figures["blank"] = figures["empty"] + figures["lost"]
    if taken is not None:
        figures["taken"] = frames[taken][0]
        figures["there"] = max(figures["final"], figures["taken"])
    else:  # no field to type into: the screen is there when its picture is finished
        figures["there"] = figures["final"]
    return figures


def find_field(screen, window, box):
    """Where the e-mail field of the finished screen in `window` lies (a Field): the page's background clicked (its
    lower left corner, where nothing takes the focus), then Tab and a key, until the key shows in a field (the box
    that changed) and the rest of the probe's keys take its text on to the right of that box."""
    empty = grab(screen, box).astype(numpy.int16)
    width, height = box[2], box[3]
    screen.click(window, width // 20, height * 9 // 10)

    for _ in range(10):
        screen.key("Tab")
        focused = settled(screen, box)
        screen.key(PROBE_KEYS[0])
        changed = numpy.any(numpy.abs(settled(screen, box) - focused) > TOLERANCE, axis=-1)
        rows, columns = numpy.nonzero(changed)
        # A key in a text field changes a line of it: a few columns at least, less than a line of text's height.
        if numpy.unique(columns).size < TYPED_COLUMNS or rows.max() - rows.min() > LINE_HEIGHT:
            continue
        left, top, right, bottom = int(columns.min()), int(rows.min()), int(columns.max() + 1), int(rows.max() + 1)
        for key in PROBE_KEYS[1:]:
            screen.key(key)
        # Where the probe's text ends: the last column of the field's rows that differs from the focused field.
        whole = settled(screen, box)
        typed = numpy.any(numpy.abs(whole[top:bottom] - focused[top:bottom]) > TOLERANCE, axis=(0, 2))
        end = int(numpy.nonzero(typed)[0].max()) + 1 if typed.any() else right
        # The middle of the text's rows (the field's border, which its focus colours, lies outside them), from where
        # the text starts to a little left of where the probe's text and its caret end.
        text = (left, top + (bottom - top) // 4, end - left - 4, (bottom - top) - (bottom - top) // 2)
        if end <= right:
            continue  # what changed was no text field's (a focus drawn late): the keys went nowhere
        x, y, w, h = text
        return Field((left, top, right - left, bottom - top), text, empty[y : y + h, x : x + w])
    raise RuntimeError("no field of the first screen shows a key typed after Tab")


def settled(screen, box, still_s=0.3, timeout=10.0):
    """The window's box once it has not changed for `still_s` but for a blinking caret (a few points), or after
    `timeout`."""
    picture, since = grab(screen, box).astype(numpy.int16), time.monotonic()
    deadline = since + timeout
    while time.monotonic() < deadline and time.monotonic() - since < still_s:
        time.sleep(0.03)
        now = grab(screen, box).astype(numpy.int16)
        if numpy.count_nonzero(numpy.any(numpy.abs(now - picture) > TOLERANCE, axis=-1)) > 40:
            since = time.monotonic()
        picture = now
    return picture


class SignedIn:
    """The folders of a person who signed in once (see the module's text), and the stand-ins they signed in with."""

    def __init__(self, application):
        self.root = tempfile.mkdtemp(prefix="rv-first-screen-signed-in-")
        self.services = importlib.import_module("standins").Standins(self.root).start()
        steps = importlib.import_module("window_steps")
        self.session = os.path.join(self.root, "session")
        env = steps.set_up_computer(self.services.env(window_driver.private_session_env(self.session)))
        window_driver.EXECUTABLE = application
        driver = window_driver.Driver(env)
        try:
            driver.wait_for_interface()
            steps.sign_up(driver, self.services, SIGNED_UP, "a-good-password-1")
            steps.mark_onboarded(driver, self.services, SIGNED_UP)
            note = os.path.join(env["XDG_DATA_HOME"], "Reelvane", "start-screen")
            window_driver.wait_until(lambda: os.path.exists(note), timeout=60)
            steps.wait_for(driver, "[data-testid=home-screen] .btn-gradient")
            self.new_project = driver.run(NEW_PROJECT_AT)
        finally:
            driver.close()
        self.add_recent_projects(os.path.join(env["XDG_DATA_HOME"], "Reelvane", "recent-projects.json"))

    def add_recent_projects(self, listed):
        """Saved project files for RECENT in the benchmark's folder, and the list Home reads at `listed` naming them
        (Home lists a project whose file exists; nothing here opens one)."""
        projects, now = [], time.time()
        for name, hours in RECENT:
            path = os.path.join(self.root, name + ".reelvane")
            with open(path, "w") as saved:
                saved.write("{}\n")
            opened = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - hours * 3600))
            projects.append({"path": path, "name": name, "last_opened_at": opened, "thumbnail_path": None})
        with open(listed, "w") as recent:
            json.dump({"projects": projects}, recent, indent=2)

    def env(self, root):
        """The environment of a start in `root`: a copy of the person's data and settings, fresh other folders."""
        env = window_driver.private_session_env(root)
        for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
            os.rmdir(env[variable])
            shutil.copytree(os.path.join(self.session, os.path.basename(env[variable])), env[variable], symlinks=True)
        return self.services.env(env)

    def close(self):
        self.services.stop()
        shutil.rmtree(self.root, ignore_errors=True)


def run_once(screen, path, fps, field, find=False, signed_in=None, minimal=False, click=None):
    """One start of the program at `path` (the minimal window when `minimal`): its figures; with `find`, where its
    e-mail field lies instead. With `signed_in` (a SignedIn), as that person, the minimal window showing its Home.
    With a `click` (a Click), the click's figures; while its next page is not known, the first screen is finished,
    clicked and the next page's picture kept in it instead."""
    root = tempfile.mkdtemp(prefix="rv-first-screen-")
    env = signed_in.env(root) if signed_in and not minimal else window_driver.private_session_env(root)
    argv = [path, "--home"] if signed_in and minimal else [path]
    log = open(os.path.join(root, "output.log"), "wb")
    before = screen.viewable_windows()
    began = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        frames, window, box = record(screen, process, began, before, fps, field, click)
        if find:
            return find_field(screen, window, box)
        if click is not None and click.next_page is None:
            screen.focus(window)
            screen.click(window, *click.at(box))
            time.sleep(KEPT_S)  # a page's entrance, and the reads it shows, before its picture settles
            click.next_page = settled(screen, box)[::STEP, ::STEP]
            return click
        figures = read_click(frames) if click is not None else read_frames(frames, field)
        figures["asked"] = fps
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
        # The next program starts on a screen that shows no window of the last.
        window_driver.wait_until(lambda: own_window(screen, before) is None, timeout=60)


CLICK_ROWS = [
    ("click acts (next page shown)", "acted", "s", "<= 1.25x"),
    ("  after the click", "after", "s", None),
    ("clicked (first content)", "clicked", "s", None),
    ("window shown", "shown", "s", None),
]

ROWS = [
    ("first screen there", "there", "s", "<= 1.25x"),
    ("picture finished", "final", "s", "<= 1.25x"),
    ("takes input", "taken", "s", "<= 1.25x"),
    ("first content", "content", "s", ""),
    ("window shown", "shown", "s", ""),
    ("shown blank", "blank", "s", None),
    ("  of it empty", "empty", "s", None),
    ("  of it showing less", "lost", "s", None),
    ("first frame alike", "alike", "%", None),
    ("frames a second", "rate", "/s", None),
]


def print_click_run(figures):
    print(
        "%-8s click acts %s  (clicked %.3f, shown %.3f)  load %.1f"
        % (
            figures["name"],
            "%6.3f s, %.3f s after the click" % (figures["acted"], figures["after"]) if "acted" in figures else "LOST",
            figures["clicked"],
            figures["shown"],
            figures["load"],
        ),
        flush=True,
    )


def print_run(figures):
    print(
        "%-8s there %6.3f s  final %6.3f  input %6s  content %6.3f  shown %6.3f  blank %6.3f (empty %.3f, "
        "showing less %.3f in %d)  first frame %5.1f %% of the final picture  %d frames, %.0f a second (asked %g)"
        "  load %.1f"
        % tuple(
            figures[key] if key != "taken" else ("%.3f" % figures["taken"] if "taken" in figures else "-")
            for key in (
                "name",
                "there",
                "final",
                "taken",
                "content",
                "shown",
                "blank",
                "empty",
                "lost",
                "losses",
                "alike",
                "frames",
                "rate",
                "asked",
                "load",
            )
        ),
        flush=True,
    )


def main():
    parser = bench_args.parser(__doc__)
    add_programs(parser)
    parser.add_argument("--rounds", type=bench_args.positive(int), default=5, help="rounds of every program (5)")
    parser.add_argument("--fps", type=bench_args.positive(float), default=50.0, help="grabs a second asked (50)")
    parser.add_argument("--load", type=int, default=0, metavar="N", help="processes kept busy meanwhile (0)")
    parser.add_argument("--signed-in", action="store_true", help="start signed in, at Home")
    parser.add_argument(
        "--click", action="store_true", help="with --signed-in: click New Project at once and time the Import page"
    )
    parser.add_argument("--timeline", action="store_true", help="print every frame's readings")
    args = parser.parse_args(under_xvfb(__file__, sys.argv[1:]))
    global TIMELINE
    TIMELINE = args.timeline
    rounds, fps, busy_processes, signed_in_start = args.rounds, args.fps, args.load, args.signed_in
    clicking = args.click
    if clicking and not signed_in_start:
        parser.error("--click needs --signed-in")
    programs = programs_to_run(parser, args)

    stop = multiprocessing.Event()
    workers = [multiprocessing.Process(target=busy, args=(stop,), daemon=True) for _ in range(busy_processes)]
    for worker in workers:
        worker.start()
    print(
        "%d cores, load %s, %d busy processes of this bench; %d rounds, the programs in turn, each round starting "
        "with the next; the window's box grabbed %g times a second (asked); a click and %d keys into the e-mail field "
        "every %g s until it shows them; the application %s%s"
        % (
            os.cpu_count(),
            load(),
            busy_processes,
            rounds,
            fps,
            len(PROBE_KEYS),
            PROBE_S,
            "signed in (Home; no keys typed), the minimal window showing a card with a short list"
            if signed_in_start
            else "signed out (its sign-in screen)",
            "; a click on New Project once the window shows content" if clicking else "",
        ),
        flush=True,
    )
    for name, path in programs.items():
        print("  %-10s %s" % (name, path))
    signed_in = None
    try:
        with Screen() as screen:
            screen.fill_root(NOT_DRAWN)
            # One start of each program before the rounds, not counted: the first start on a fresh session pays for
            # what a desktop has running already (the accessibility bus that the first web view has D-Bus start)
            # and for reading the programs' files from disk, and whichever program went first would carry it. It
            # finds where the program's e-mail field lies; a signed-in start has none.
            clicks = {name: None for name in programs}
            if signed_in_start:
                signed_in = SignedIn(programs["app"])
                fields = {name: None for name in programs}
                if clicking:
                    clicks = {name: Click(signed_in.new_project) for name in programs}
                for name, path in programs.items():
                    run_once(
                        screen, path, fps, None, signed_in=signed_in, minimal=name == "minimal", click=clicks[name]
                    )
            else:
                fields = {name: run_once(screen, path, fps, None, find=True) for name, path in programs.items()}
                for name, field in fields.items():
                    print("  %-10s e-mail field's text at %s" % (name, field.box), flush=True)
            runs = in_turn(
                programs,
                rounds,
                lambda name, path: run_once(
                    screen, path, fps, fields[name], signed_in=signed_in, minimal=name == "minimal", click=clicks[name]
                ),
                print_click_run if clicking else print_run,
            )
    finally:
        if signed_in is not None:
            signed_in.close()
        stop.set()
        for worker in workers:
            worker.join(timeout=30)
    if clicking:
        summary(runs, list(programs), CLICK_ROWS, 28)
        for name in programs:
            lost = [run for run in runs if run["name"] == name and "acted" not in run]
            print("%-8s clicks lost: %d of %d" % (name, len(lost), rounds))
        return
    summary(runs, list(programs), [row for row in ROWS if not signed_in_start or row[1] != "taken"], 22)
    for name in programs:
        of = [run for run in runs if run["name"] == name]
        print(
            "%-8s shown blank: longest %.3f s (aim 0); frames a second reached %.0f-%.0f (asked %g)"
            % (
                name,
                max(run["blank"] for run in of),
                min(run["rate"] for run in of),
                max(run["rate"] for run in of),
                fps,
            )
        )


if __name__ == "__main__":
    main()
