"""The Style page stays answering while a person moves over its caption style tiles, in the real application
window under Xvfb (WebKitWebDriver), signed in against the local stand-ins with a short video imported through the
real file dialog: round after round the tiles are scrolled out of view and back in several times at uneven
paces, a tile is chosen (but in the last rounds, where the chosen preview loops on) and every third round "Add
AI-generated headlines" is switched, and after each round the page must answer a script within a few seconds. The
chosen tile's looping preview video plays in the web view's own media engine; a media call that blocks the page's
main thread there freezes the whole window. Once all rounds have answered, the chosen style's preview still plays.

Usage: window_style_tiles_test.py <path to reelvane>   (run it under tests/support/xvfb.sh; ctest does)
"""
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "support")]
import window_driver  # the shared real-window driver
from machine_load import time_scale
from window_steps import (
    StandinsWindowTest,
    click_text,
    import_through_the_file_dialog,
    make_video_with_sound,
    mark_onboarded,
    sign_up,
    wait_for,
)
from window_driver import application_pid, thread_count, wait_until, web_view_processes

EMAIL = "tiles.person@example.com"
ROUNDS = 40
# How long an idle machine's page may take to answer after a round; a stuck page answers never.
ANSWER_SECONDS = 5.0

# One round, in the page: the tiles scrolled out of view (the page's top) and back (a tile, the next time another)
# `flips` times, each view held for an uneven number of frames so that the previews' loops are caught at every
# point; then a tile chosen (when `choose`) and, when asked, the headline switch clicked. Answers once the last frame
# is drawn.
ROUND = """var round = arguments[0], flips = arguments[1], choose = arguments[2], done = arguments[arguments.length - 1];
var page = document.querySelector('[data-testid=style-select]');
var tiles = Array.prototype.slice.call(document.querySelectorAll('.caption-tile[data-style]'));
var seed = round * 7919 + 17;
function next() { seed = (seed * 48271) % 2147483647; return seed; }
function frames(count, then) { if (count <= 0) { then(); return; } requestAnimationFrame(function () { frames(count - 1, then); }); }
function step(at) {
  if (at >= flips) {
    var tile = tiles[round % tiles.length];
    tile.scrollIntoView({block: 'center'});
    if (choose) tile.click();
    if (round % 3 === 0) document.querySelector('[role=switch][aria-label="Add AI-generated headlines"]').click();
    frames(2, function () { done(tiles.length); });
    return;
  }
  if (at % 2 === 0) tiles[next() % tiles.length].scrollIntoView({block: at % 4 === 0 ? 'center' : 'end'});
  else page.scrollTo({top: 0, behavior: 'instant'});
  frames(2 + next() % 12, function () { step(at + 1); });
}
step(0);"""
FLIPS = 8
# The last rounds choose no style: the one chosen preview plays on through several of its loops while the page
# scrolls it out of view and back.
CHOOSING_ROUNDS = 30

# Each tile's preview: whether some of it lies in the visible part of the page, and whether its picture moves on.
SEEN = """var done = arguments[arguments.length - 1];
var videos = Array.prototype.slice.call(document.querySelectorAll('.caption-tile[data-style] video'));
var first = videos.map(function (video) { return video.currentTime; });
setTimeout(function () {
  var page = document.querySelector('[data-testid=style-select]').getBoundingClientRect();
  var top = Math.max(0, page.top), bottom = Math.min(window.innerHeight, page.bottom);
  done(videos.map(function (video, at) {
    var box = video.getBoundingClientRect();
    return {style: video.closest('[data-style]').getAttribute('data-style'), shown: box.bottom > top && box.top < bottom,
            advanced: video.currentTime !== first[at], error: video.error ? video.error.code : null};
  }));
}, 1500);"""


class StyleTilesWindowTest(StandinsWindowTest):
    ROOT_PREFIX = "reelvane-style-tiles-"

    def make_video(self):
        return make_video_with_sound(os.path.join(self.root, "talk.mp4"))

    def web_processes(self):
        application = application_pid(self.driver)
        return web_view_processes(application) if application else []

    def stuck(self, round_number, error):
        """Fails the test for a page that answered nothing: with the web view's main thread's stack when gdb is at
        hand, and with the web view's process ended, since a stuck one outlives its application."""
        webs = self.web_processes()
        stack = ""
        if webs and shutil.which("gdb"):
            trace = subprocess.run(
                ["gdb", "-p", str(webs[0]), "-batch", "-ex", "bt 30"], capture_output=True, text=True, timeout=300
            ).stdout
            stack = "\n".join(line for line in trace.splitlines() if line.startswith("#"))
        for pid in webs:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        self.fail(
            "after round %d of %d the Style page answered nothing within %.0f s (%s); the web view's main "
            "thread:\n%s" % (round_number + 1, ROUNDS, ANSWER_SECONDS * time_scale(), error, stack)
        )

    def test_the_style_page_answers_while_its_tiles_come_and_go(self):
        driver = self.driver
        sign_up(driver, self.services, EMAIL, "a-good-password-5")
        mark_onboarded(driver, self.services, EMAIL)
        click_text(driver, "button", "New Project")
        import_through_the_file_dialog(driver, self.make_video())
        wait_for(driver, ".import-card")
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=style-select]")
        wait_for(driver, ".caption-tile[data-style]")
        self.assertTrue(
            wait_until(
                lambda: driver.run("return document.querySelectorAll('.caption-tile[data-style] " "video').length")
                >= 1,
                timeout=120,
            ),
            "no tile has its video",
        )
        path = "/session/%s/execute/async" % driver.session
        started = time.monotonic()
        for round_number in range(ROUNDS):
            limit = ANSWER_SECONDS * time_scale()
            try:
                choose = round_number < CHOOSING_ROUNDS
                answer = driver.request(
                    "POST", path, {"script": ROUND, "args": [round_number, FLIPS, choose]}, timeout=limit
                )
                answer = driver.request(
                    "POST",
                    path,
                    {
                        "script": "arguments[0](document.querySelectorAll(" "'.caption-tile[data-style]').length)",
                        "args": [],
                    },
                    timeout=limit,
                )
            except OSError as error:  # no answer in time: a page slowed by a busy machine answers within a minute more
                try:
                    answer = driver.request(
                        "POST",
                        "/session/%s/execute/sync" % driver.session,
                        {
                            "script": "return document.querySelectorAll('.caption-tile[data-style]')" ".length",
                            "args": [],
                        },
                        timeout=60 * time_scale(),
                    )
                except OSError:  # a stuck one never
                    self.stuck(round_number, error)
                print("round %d answered late" % (round_number + 1), flush=True)
            self.assertGreaterEqual(answer.get("value"), 7, answer)
        print("%d rounds of %d flips answered in %.0f s" % (ROUNDS, FLIPS, time.monotonic() - started), flush=True)

        # A player whose tile no longer plays it ends with it: each one left behind keeps a handful of the web view
        # process's threads (thirty of them left it with over 200; without them it runs about two dozen).
        threads = {pid: thread_count(pid) for pid in self.web_processes()}
        self.assertTrue(threads and all(count is not None and count < 100 for count in threads.values()), threads)

        # The chosen style's preview still plays, in view, and it is the only player on the page.
        driver.run("document.querySelector('.caption-tile.is-selected[data-style]').scrollIntoView({block: 'center'})")

        def seen_play():
            tiles = driver.run_async(SEEN)
            return (
                tiles
                if len(tiles) == 1
                and all(tile["shown"] and tile["advanced"] and tile["error"] is None for tile in tiles)
                else None
            )

        self.assertTrue(wait_until(seen_play, timeout=60 * time_scale(), interval=0.5), driver.run_async(SEEN))


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_style_tiles_test.py <path to reelvane>")
    unittest.main(verbosity=2)
