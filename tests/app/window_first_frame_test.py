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

Usage: window_first_frame_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import os
import re
import shutil
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # the shared real-window driver
from window_steps import wait_for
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

# Resolves once the page has loaded and drawn three frames since.
AFTER_LOAD_AND_FRAMES = """var done = arguments[arguments.length - 1];
function frames(left) { if (left === 0) done(true); else requestAnimationFrame(function () { frames(left - 1); }); }
if (document.readyState === 'complete') frames(3);
else addEventListener('load', function () { frames(3); });"""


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


class FirstFrameWindowTest(unittest.TestCase):
    def test_the_window_is_dark_from_its_first_frame(self):
        dark = page_background()
        self.assertTrue(max(dark) <= DARK_LIMIT, dark)
        root = tempfile.mkdtemp(prefix="reelvane-first-frame-")
        self.addCleanup(shutil.rmtree, root, True)
        env = window_driver.private_session_env(root)

        screen = Screen()
        self.addCleanup(screen.close)
        screen.fill_root(NOT_DRAWN)
        state = {}

        def start():
            try:
                driver = state["driver"] = Driver(env)
                driver.wait_for_interface()
                wait_for(driver, "[data-testid=sign-in-screen]")
                # Past the page's load and a few of its frames: the window has stopped drawing its start glows by then.
                driver.run_async(AFTER_LOAD_AND_FRAMES)
                state["signed_out_screen"] = True
            except BaseException as error:  # shown by the test below
                state["error"] = error

        starter = threading.Thread(target=start, daemon=True)
        starter.start()
        self.addCleanup(lambda: state.get("driver") and state["driver"].close())

        # The window, the moment it is mapped.
        window = window_driver.wait_until(
            lambda: screen.find_window("Reelvane", 900, 600) or (not starter.is_alive() and "none"),
            timeout=600,
            interval=0.002,
        )
        self.assertNotIn(window, (None, "none"), "the window did not appear: %r" % state.get("error"))
        mapped = time.monotonic()
        width, height = screen.size(window)
        points = [(int(width * x), int(height * y)) for x, y in POINTS]

        # Frames until the sign-in screen is up and the window has drawn every point at least once.
        frames, drawn = [], set()
        while True:
            colours = screen.pixels(window, points)
            self.assertIsNotNone(colours, "the window went away")
            if not frames or colours != frames[-1][1]:
                frames.append((time.monotonic() - mapped, colours))
            drawn.update(index for index, colour in enumerate(colours) if colour != NOT_DRAWN)
            if "error" in state:
                raise state["error"]
            if state.get("signed_out_screen") and len(drawn) == len(points):
                break
            time.sleep(0.005)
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


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_first_frame_test.py <path to reelvane>")
    unittest.main()
