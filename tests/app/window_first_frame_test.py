"""The window shows the interface's dark background from the first frame it draws, not the toolkit's light grey or
white while the page loads.

Under Xvfb, the screen's background is painted a colour no window uses, the application is started (through
WebKitWebDriver), and from the moment its window is mapped the test reads the window's pixels straight from the X
server, frame after frame, until the sign-in screen is up. Points of the page area that the window has not drawn
yet still show the screen's background and are left aside; every point it has drawn must be dark, in every frame,
though never darker than the page's own colour (no black picture while the page has painted nothing yet), and where
the sign-in screen has its glows, the window's first drawing already shows them as the page draws them, and no frame
after it shows the plain colour there (the window lays them over the view until the page has drawn).
The frames are read until the page has loaded and drawn a few frames since, past the moment when the window stops
drawing the glows under the page; the web view is opaque, so that a page that then paints nothing there shows no
glows from under it.
The dark colour is the one the interface's sources give the page (ui/index.html's inline style and App.css's
:root), which must agree.

A signed-in start (a person signed up and onboarded in a first run against the local stand-ins, whose page noted it
for the next start) is read the same way, until Home is up and has read its projects: no frame shows the sign-in's
glows or the plain colour where Home has its backdrop (every point of the page's margins and top, in every frame,
is Home's colour there, as the window's first drawing already paints it), and no frame takes away what the frame
before it showed (a point of Home's card that has shown its finished colour keeps it). That start runs on a network
that swallows the connections to the web-font host (a proxy on the loopback that takes them and never answers): the
frames are read on until the page has added the web-font sheet, which stays on its way, and drawn a few frames since,
and Home stays shown meanwhile.

Usage: window_first_frame_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # the shared real-window driver
from standins import Standins
from window_steps import mark_onboarded, set_up_computer, sign_up, wait_for
from window_driver import Driver
from x11_capture import Screen

NOT_DRAWN = (255, 0, 255)  # the screen's background: a window shows it where it has not drawn yet
DARK_LIMIT = 64  # a channel above this is not a dark background (the toolkit's light grey is 246)
# Points of the page area, as fractions of the window: the margins and the bottom, which the sign-in screen leaves
# to its dark background (its form in the middle is light). The menu bar at the top is left out.
POINTS = [(x, y) for y in (0.15, 0.3, 0.5, 0.7, 0.85, 0.97) for x in (0.02, 0.98)] + [
    (x, 0.97) for x in (0.25, 0.5, 0.75)
]

# Points of POINTS inside the sign-in screen's glows, and how far their colour lies from the plain background there.
GLOW_POINTS = [(0.02, 0.15), (0.98, 0.97)]
GLOW_FROM_PLAIN = 16
GLOW_TOLERANCE = 6  # per channel, between the window's drawing and the page's

# Points of the page area where Home's backdrop is lighter than the plain colour: along its top, above the card.
BACKDROP_POINTS = [(x, 0.06) for x in (0.3, 0.4, 0.5, 0.6, 0.7)]
# Parts of Home's card: points of each part's box (as fractions of the box) read in every frame.
CARD_PARTS = [(".home-brand img", 0.5, 0.5), (".btn-gradient", 0.1, 0.5), (".btn-gradient", 0.9, 0.5)]
CARD_PARTS += [(".btn-secondary", 0.5, 0.1), (".home-heading", 0.02, 0.5)]
EMAIL = "first.frame@example.com"

# Resolves once the page has loaded and drawn three frames since.
AFTER_LOAD_AND_FRAMES = """var done = arguments[arguments.length - 1];
function frames(left) { if (left === 0) done(true); else requestAnimationFrame(function () { frames(left - 1); }); }
if (document.readyState === 'complete') frames(3);
else addEventListener('load', function () { frames(3); });"""

# Resolves once the page has added the web-font sheet (startup/lateStyles.ts), then loaded and drawn three frames.
AFTER_FONT_SHEET_AND_FRAMES = """var done = arguments[arguments.length - 1];
function frames(left) { if (left === 0) done(true); else requestAnimationFrame(function () { frames(left - 1); }); }
function loaded() {
  if (document.readyState === 'complete') frames(3);
  else addEventListener('load', function () { frames(3); });
}
function added() { return document.querySelector('link[rel=stylesheet][href^="https://fonts.googleapis.com/"]'); }
if (added()) loaded();
else {
  var watch = new MutationObserver(function () { if (added()) { watch.disconnect(); loaded(); } });
  watch.observe(document.head, {childList: true});
}"""


class SwallowingProxy:
    """A proxy on the loopback that takes every connection and never answers: a network on which the hosts it
    stands for do not answer, without a failure the page would learn of."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:  # closed
                return

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


def far(colour, other, limit):
    return max(abs(a - b) for a, b in zip(colour, other)) > limit


def page_background():
    """The dark background that ui/index.html sets inline and App.css gives :root (they must agree)."""
    with open(os.path.join(ROOT, "ui", "index.html")) as page:
        inline = re.search(r"<style>[^<]*?\n\s*:root\s*{[^}]*background:\s*(#[0-9a-fA-F]{6})", page.read())
    with open(os.path.join(ROOT, "ui", "src", "app", "App.css")) as css:
        root_rule = re.search(r"(?m)^:root\s*{[^}]*background:\s*(#[0-9a-fA-F]{6})", css.read())
    if not inline or not root_rule:
        raise AssertionError("no :root background in ui/index.html's inline style or in App.css")
    if inline.group(1).lower() != root_rule.group(1).lower():
        raise AssertionError("ui/index.html paints %s first, App.css %s" % (inline.group(1), root_rule.group(1)))
    value = inline.group(1)
    return tuple(int(value[index : index + 2], 16) for index in (1, 3, 5))


def read_frames(test, screen, window, points, state):
    """The window's colours at `points` in each frame that differs from the one before, [(seconds after `mapped`,
    colours)], from now until `state` says the screen is up ("up") and the window has drawn every point once."""
    mapped = time.monotonic()
    frames, drawn = [], set()
    while True:
        colours = screen.pixels(window, points)
        test.assertIsNotNone(colours, "the window went away")
        if not frames or colours != frames[-1][1]:
            frames.append((time.monotonic() - mapped, colours))
        drawn.update(index for index, colour in enumerate(colours) if colour != NOT_DRAWN)
        if "error" in state:
            raise state["error"]
        if state.get("up") and len(drawn) == len(points):
            return frames
        time.sleep(0.005)


def wait_for_window(test, screen, starter, state):
    window = window_driver.wait_until(
        lambda: screen.find_window("Reelvane", 900, 600) or (not starter.is_alive() and "none"),
        timeout=600,
        interval=0.002,
    )
    test.assertNotIn(window, (None, "none"), "the window did not appear: %r" % state.get("error"))
    return window


# The box of each of CARD_PARTS on the page, and the page's height.
PART_BOXES = """return [arguments[0].map(function (part) {
  var box = document.querySelector(part[0]).getBoundingClientRect();
  return [box.left + box.width * part[1], box.top + box.height * part[2]];
}), window.innerHeight];"""


def start_watched(test, env, finished, then=AFTER_LOAD_AND_FRAMES):
    """Starts the application on `env` under a fresh screen whose root shows NOT_DRAWN, in a thread that waits until
    the element `finished` shows and then for the script `then` (by default, until the page's load and a few of its
    frames have passed: the window has stopped drawing its start background by then); returns the screen, the thread's state ("up", "error", "driver"), the
    thread and the window, the moment it is mapped."""
    screen = Screen()
    test.addCleanup(screen.close)
    # The window read is the first one of the class that shows: an earlier start's (this test's first run, or a test
    # before) must have left the screen.
    test.assertTrue(
        window_driver.wait_until(lambda: screen.find_window("Reelvane", 900, 600) is None, timeout=60),
        "a window of an earlier start is still on the screen",
    )
    screen.fill_root(NOT_DRAWN)
    state = {}

    def start():
        try:
            driver = state["driver"] = Driver(env)
            for step in (driver.wait_for_interface, lambda: wait_for(driver, finished), lambda: driver.run_async(then)):
                if state.get("ending"):
                    return
                step()
            state["up"] = True
        except BaseException as error:  # shown by the test
            state["error"] = error

    def end():
        # A test that failed before the start was made still ends the application it started, which would
        # otherwise stay on the screen of the tests after it.
        state["ending"] = True
        starter.join(timeout=600)
        if state.get("driver"):
            state["driver"].close()

    starter = threading.Thread(target=start, daemon=True)
    starter.start()
    test.addCleanup(end)
    return screen, state, starter, wait_for_window(test, screen, starter, state)


def read_text(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


class FirstFrameWindowTest(unittest.TestCase):
    def test_the_window_is_dark_from_its_first_frame(self):
        dark = page_background()
        self.assertTrue(max(dark) <= DARK_LIMIT, dark)
        root = tempfile.mkdtemp(prefix="reelvane-first-frame-")
        self.addCleanup(shutil.rmtree, root, True)
        env = window_driver.private_session_env(root)

        # The window, the moment it is mapped.
        screen, state, starter, window = start_watched(self, env, "[data-testid=sign-in-screen]")
        width, height = screen.size(window)
        points = [(int(width * x), int(height * y)) for x, y in POINTS]

        # Frames until the sign-in screen is up and the window has drawn every point at least once.
        frames = read_frames(self, screen, window, points, state)
        starter.join(timeout=60)

        light = [
            (round(seconds, 2), (x, y), colour)
            for seconds, colours in frames
            for (x, y), colour in zip(points, colours)
            if colour != NOT_DRAWN and max(colour) > DARK_LIMIT
        ]
        self.assertEqual(
            light[:10],
            [],
            "light pixels (seconds after mapping, point, colour) in %d frames; the page " "is %r" % (len(frames), dark),
        )
        # Nor darker than the page's colour: no black picture while the page has painted nothing yet.
        black = [
            (round(seconds, 2), (x, y), colour)
            for seconds, colours in frames
            for (x, y), colour in zip(points, colours)
            if colour != NOT_DRAWN and sum(colour) < sum(dark) - GLOW_TOLERANCE
        ]
        self.assertEqual(
            black[:10], [], "pixels darker than the page's %r (seconds after mapping, point, colour)" % (dark,)
        )
        # The page's glows (the violet one by the top left corner, the cyan one by the bottom right) are in the
        # window's first drawing of those points already, as the sign-in screen draws them, not its plain colour.
        final = frames[-1][1]
        for glow in GLOW_POINTS:
            at = POINTS.index(glow)
            first = next(colours[at] for _, colours in frames if colours[at] != NOT_DRAWN)
            self.assertTrue(
                max(abs(a - b) for a, b in zip(first, dark)) > GLOW_FROM_PLAIN
                and max(abs(a - b) for a, b in zip(first, final[at])) <= GLOW_TOLERANCE,
                "at %r the window first drew %r, the sign-in screen %r (its plain colour %r)"
                % (glow, first, final[at], dark),
            )
        # Nor does any frame take them away until the sign-in screen is up: the view's first pictures, of a page that
        # has painted nothing yet, show only the plain colour, and the window keeps the glows over them.
        for glow in GLOW_POINTS:
            at = POINTS.index(glow)
            plain = [
                (round(seconds, 2), colours[at])
                for seconds, colours in frames
                if colours[at] != NOT_DRAWN and not far(colours[at], dark, GLOW_FROM_PLAIN)
            ]
            self.assertEqual(plain[:10], [], "at %r frames (seconds after mapping, colour) lose the glow" % (glow,))
        window_driver.save_screenshot(state["driver"], "first-frame-sign-in")

        # The web view is opaque: a page that paints nothing shows no glows from under it, but one plain colour where
        # the sign-in screen has them (the web engine's, for a page that paints nothing).
        state["driver"].run(
            "document.getElementById('root').style.setProperty('display', 'none', 'important');"
            "[document.documentElement, document.body].forEach(function (element) {"
            "  element.style.setProperty('background', 'transparent', 'important'); });"
        )
        glow_points = [points[POINTS.index(glow)] for glow in GLOW_POINTS]
        glows = [final[POINTS.index(glow)] for glow in GLOW_POINTS]

        def plain():
            colours = screen.pixels(window, glow_points)
            return (
                not far(colours[0], colours[1], GLOW_TOLERANCE)
                and all(far(colour, glow, GLOW_TOLERANCE) for colour, glow in zip(colours, glows))
                and colours
            )

        self.assertTrue(
            window_driver.wait_until(plain, timeout=60),
            "under a page that paints nothing the window shows %r where the sign-in screen has its glows %r"
            % (screen.pixels(window, glow_points), glows),
        )

    def test_a_signed_in_start_shows_homes_look_from_its_first_frame_and_never_less(self):
        dark = page_background()
        root = tempfile.mkdtemp(prefix="reelvane-first-frame-")
        self.addCleanup(shutil.rmtree, root, True)
        services = Standins(root).start()
        self.addCleanup(services.stop)
        env = set_up_computer(services.env(window_driver.private_session_env(os.path.join(root, "session"))))
        note = os.path.join(env["XDG_DATA_HOME"], "Reelvane", "start-screen")

        # The first run: a person signs up and is onboarded; Home's page notes the next start's screen, with the
        # address Home shows.
        driver = Driver(env)
        try:
            driver.wait_for_interface()
            sign_up(driver, services, EMAIL, "a-good-password-1")
            mark_onboarded(driver, services, EMAIL)
            window_driver.wait_until(lambda: os.path.exists(note) and read_text(note) == "signed-in\n%s\n" % EMAIL)
            # Where Home's card lies, in the window (the view lies under the menu bar, at the window's foot).
            parts, page_height = driver.run(PART_BOXES, CARD_PARTS)
        finally:
            driver.close()
        self.assertEqual(read_text(note), "signed-in\n%s\n" % EMAIL)

        # The next start, on a network that swallows the connections to the web-font host.
        proxy = SwallowingProxy()
        self.addCleanup(proxy.close)
        env = dict(env, https_proxy=proxy.url, HTTPS_PROXY=proxy.url)
        screen, state, starter, window = start_watched(
            self, env, "[data-testid=home-screen] .home-empty", AFTER_FONT_SHEET_AND_FRAMES
        )
        width, height = screen.size(window)
        top = height - page_height
        look = [(int(width * x), int(height * y)) for x, y in POINTS + BACKDROP_POINTS]
        card = [(int(x), int(top + y)) for x, y in parts]
        frames = read_frames(self, screen, window, look + card, state)
        starter.join(timeout=60)
        window_driver.save_screenshot(state["driver"], "first-frame-home")

        final = frames[-1][1]
        # Home's look from the first frame: each point of the margins and the top shows Home's colour there (its
        # backdrop, lighter than the plain colour along the top) in every frame that has drawn it; neither the
        # sign-in's glows nor the plain colour where the backdrop is lighter.
        backdrop = [final[len(POINTS) + at] for at in range(len(BACKDROP_POINTS))]
        self.assertTrue(all(far(colour, dark, 8) for colour in backdrop), "Home's backdrop: %r" % backdrop)
        off = [
            (round(seconds, 2), look[at], colours[at], final[at])
            for seconds, colours in frames
            for at in range(len(look))
            if colours[at] != NOT_DRAWN and far(colours[at], final[at], GLOW_TOLERANCE)
        ]
        self.assertEqual(off[:10], [], "frames (seconds after mapping, point, colour, Home's) off Home's look")
        # Nothing shown is taken away: a point of the card that has shown its finished colour keeps it.
        lost = []
        for at in range(len(look), len(look) + len(card)):
            reached = False
            for seconds, colours in frames:
                there = not far(colours[at], final[at], GLOW_TOLERANCE)
                if reached and not there:
                    lost.append((round(seconds, 2), (look + card)[at], colours[at], final[at]))
                reached = reached or there
        self.assertEqual(lost[:10], [], "frames (seconds after mapping, point, colour, Home's) lose Home's card")


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_first_frame_test.py <path to reelvane>")
    unittest.main()
