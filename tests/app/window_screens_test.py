"""What only the real window shows of the screens, in the real application window under Xvfb (WebKitWebDriver):
the toolkit's menu bar is drawn in the dark variant of its theme, like the interface beneath it (read from the
screen's pixels, and from the toolkit's setting through the window facility), and the Style page's selected
caption style tile plays its preview video in the web view's own media engine, below the first screenful too, as
does each built-in style once chosen, one player at a time (signed in against the local stand-ins, a short video with sound imported
through the real file dialog); the file dialog, opened by a click of the display's pointer, leaves no toolkit
complaint on the application's standard error, and the web engine finds the GL video sink it plays video with.

Usage: window_screens_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "support")]
import window_driver  # the shared real-window driver
from window_steps import (
    StandinsWindowTest,
    click_text,
    import_through_the_file_dialog,
    make_video_with_sound,
    mark_onboarded,
    sign_up,
    wait_for,
)
from window_driver import grab_display, main_window, save_display_picture, save_screenshot, wait_until

EMAIL = "screens.person@example.com"

# Each tile's preview: its address, the element's state, whether some of it lies in the visible part of the page
# (the Style page scrolls), and whether its time moves on while it plays.
TILES = """var done = arguments[arguments.length - 1];
var tiles = Array.prototype.slice.call(document.querySelectorAll('.caption-tile[data-style]'));
var first = tiles.map(function (tile) {
  var video = tile.querySelector('video');
  return video ? video.currentTime : null;
});
setTimeout(function () {
  var page = document.querySelector('[data-testid=style-select]').getBoundingClientRect();
  var top = Math.max(0, page.top), bottom = Math.min(window.innerHeight, page.bottom);
  done(tiles.map(function (tile, at) {
    var video = tile.querySelector('video');
    if (!video) return {style: tile.getAttribute('data-style'), video: false};
    var box = video.getBoundingClientRect();
    return {style: tile.getAttribute('data-style'), video: true, preview: video.getAttribute('data-preview'),
            src: video.currentSrc, readyState: video.readyState, paused: video.paused,
            still: tile.querySelector('.caption-still') !== null,
            error: video.error ? video.error.code + ' ' + video.error.message : null,
            shown: box.bottom > top && box.top < bottom,
            advanced: first[at] !== null && video.currentTime !== first[at]};
  }));
}, 1500);"""


def grab(x, y, width, height):
    """The screen's pixels in a rectangle, as rows of (r, g, b)."""
    raw = grab_display((x, y, width, height))
    pixels = [tuple(raw[i : i + 3]) for i in range(0, len(raw), 3)]
    return [pixels[row * width : (row + 1) * width] for row in range(height)]


def luminance(pixel):
    r, g, b = pixel
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


class ScreensWindowTest(StandinsWindowTest):
    ROOT_PREFIX = "reelvane-screens-"

    def make_video(self):
        return make_video_with_sound(os.path.join(self.root, "tiles source.mp4"))

    def test_the_menu_bar_is_drawn_dark(self):
        window = main_window()
        geometry = subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", window], check=True, capture_output=True, text=True, timeout=60
        ).stdout
        place = dict(line.split("=", 1) for line in geometry.split())
        x, y, width = int(place["X"]), int(place["Y"]), int(place["WIDTH"])
        outer = self.driver.call("shell:window.outer_position")
        inner = self.driver.call("shell:window.inner_position")
        # The menu bar fills the strip between the window's top edge and the web view.
        bar = inner["y"] - outer["y"]
        self.assertGreater(bar, 10, (outer, inner))
        rows = grab(x, y, width, bar)
        save_display_picture("menu-bar", (x, y, width, bar + 200))
        # Right of the menus' labels the bar shows only its background; the light theme draws it near white.
        background = sorted(luminance(pixel) for row in rows for pixel in row[width // 2 :])
        median = background[len(background) // 2]
        self.assertLess(median, 90, "the menu bar's background has a median luminance of %.0f" % median)
        # The toolkit's own setting, as the window facility reads it.
        self.assertEqual(self.driver.call("shell:window.theme"), "dark")

    def test_each_caption_style_tile_plays_its_preview_once_chosen(self):
        driver = self.driver
        sign_up(driver, self.services, EMAIL, "a-good-password-1")
        mark_onboarded(driver, self.services, EMAIL)
        click_text(driver, "button", "New Project")
        import_through_the_file_dialog(driver, self.make_video(), pointer=True)
        self.assertTrue(
            wait_until(lambda: "tiles source.mp4" in (driver.run("return document.body.innerText") or ""), timeout=120),
            "the imported video was not shown",
        )
        # The file dialog, opened by a click of the display's pointer, came and went without a complaint of the
        # toolkit's.
        self.assertNotIn("Gtk-CRITICAL", driver.application_output())
        click_text(driver, "button", "Continue")
        wait_for(driver, "[data-testid=style-select]")
        wait_for(driver, ".caption-tile[data-style] video")

        # One player at a time: the selected style's tile plays its video, even below the first screenful, where
        # the styles lie at first; the other tiles show their still samples.
        def playing(style=None):
            tiles = driver.run_async(TILES)
            videos = [tile for tile in tiles if tile.get("video")]
            if len(videos) != 1 or (style is not None and videos[0]["style"] != style):
                return None
            tile = videos[0]
            return tiles if tile.get("readyState", 0) >= 2 and tile.get("advanced") and not tile.get("paused") else None

        tiles = wait_until(playing, timeout=120, interval=1.0) or driver.run_async(TILES)
        self.assertGreaterEqual(len(tiles), 7, tiles)
        self.assertTrue(
            [tile for tile in tiles if tile.get("video") and not tile.get("shown")],
            "the selected tile's video does not play below the first screenful: %r" % tiles,
        )

        # Each style chosen in turn plays its own preview.
        chosen = []
        for at in range(len(tiles)):
            driver.run(
                "var tile = document.querySelectorAll('.caption-tile[data-style]')[arguments[0]];"
                "tile.scrollIntoView({block: 'center'}); tile.click();",
                at,
            )
            style = tiles[at]["style"]
            found = wait_until(lambda: playing(style), timeout=120, interval=1.0) or driver.run_async(TILES)
            chosen.append(next((tile for tile in found if tile.get("video")), {"style": style, "video": False}))
        driver.run("document.querySelector('.caption-tile[data-style]').scrollIntoView()")
        save_screenshot(driver, "style-tiles")
        # The web engine found the GStreamer elements it plays video with (its GL video sink among them): it had no
        # reason to warn on the terminal.
        self.assertNotIn("GL video sink", driver.application_output())
        for tile in chosen:
            with self.subTest(style=tile["style"]):
                self.assertTrue(tile["video"], "the chosen tile shows its still sample instead of its video: %r" % tile)
                self.assertTrue(tile["preview"].startswith("/caption-previews/"), tile)
                self.assertIsNone(tile["error"], tile)
                self.assertGreaterEqual(tile["readyState"], 2, tile)
                self.assertTrue(tile["shown"], tile)
                self.assertFalse(tile["paused"], tile)
                self.assertTrue(tile["advanced"], tile)
                # The still sample that stands over the video until its first picture has gone.
                self.assertFalse(tile["still"], tile)


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_screens_test.py <path to reelvane>")
    unittest.main(verbosity=2)
