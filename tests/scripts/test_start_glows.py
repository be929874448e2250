"""The window's form of the first screens' backgrounds (cmake/start_glows.py): each of the sign-in screen's glows
(ui/src/features/auth/glows.json), its box placed as the page's style sheet places it, becomes the centre and radius
of the circle the page draws, from the same edges, with the same colour and stops; Home's backdrop (App.css's
--home-backdrop) becomes its centre in shares of the page and its colour's opacities over the page's background."""

import math
import os
import re

import pytest

from conftest import SOURCE_DIR, generator

GLOWS = generator("start_glows")
DECLARATION_PATH = os.path.join(SOURCE_DIR, "ui", "src", "features", "auth", "glows.json")
STYLE_SHEET_PATH = os.path.join(SOURCE_DIR, "ui", "src", "app", "App.css")
BACKDROP = (0.5, 0.0, (24, 24, 27), [(0.0, 1.0), (0.55, 0.0)])
ROOT = ":root {\n  color: #fafafa;\n  background: #09090b;\n"


def glow(**placement):
    return dict({"name": "test", "size": 900, "colour": [1, 2, 3], "stops": [[0, 0.5], [0.7, 0]]}, **placement)


@pytest.mark.parametrize(
    "placement, centre",
    [
        # A box reaching past the top left corner: its centre 30 px inside the left edge, on the top edge.
        ({"left": -420, "top": -450}, "{30.0, false, 0.0, false,"),
        # Past the bottom right corner: 30 px inside the right edge, 10 px below the bottom edge.
        ({"right": -420, "bottom": -460}, "{30.0, true, -10.0, true,"),
        ({"left": 100, "bottom": 0}, "{550.0, false, 450.0, true,"),
    ],
)
def test_a_glow_box_becomes_the_circle_the_page_draws(placement, centre):
    header = GLOWS.cpp_header([glow(**placement)], BACKDROP)
    radius = repr(450 * math.sqrt(2))  # to the box's farthest corner
    assert "%s %s, 1, 2, 3, {{{0.0, 0.5}, {0.7, 0.0}}}, 2}," % (centre, radius) in header


@pytest.mark.parametrize(
    "placement", [{"left": 0}, {"left": 0, "right": 0, "top": 0}, {"top": 0, "bottom": 0, "right": 0}]
)
def test_a_glow_placed_from_no_edge_or_both_is_refused(placement):
    with pytest.raises(ValueError, match="exactly one"):
        GLOWS.cpp_header([glow(**placement)], BACKDROP)


def test_the_declared_glows_each_have_a_line_of_the_header():
    glows = GLOWS.load_declaration(DECLARATION_PATH, "glows")
    with open(STYLE_SHEET_PATH, encoding="utf-8") as css:
        header = GLOWS.cpp_header(glows, GLOWS.home_backdrop(css.read()))
    assert re.findall(r"    // (\w+)\n", header) == [entry["name"] for entry in glows]
    assert "std::array<Glow, %d> kGlows" % len(glows) in header
    assert "inline constexpr Backdrop kHomeBackdrop{" in header


@pytest.mark.parametrize(
    "backdrop, form",
    [
        (
            "radial-gradient(circle at 50% 0%, #18181b 0%, #09090b 55%)",
            "{0.5, 0.0, 24, 24, 27, {{{0.0, 1.0}, {0.55, 0.0}}}};",
        ),
        (
            "radial-gradient(circle at 25% 100%, #ffffff 10.5%, #09090B 80%)",
            "{0.25, 1.0, 255, 255, 255, {{{0.105, 1.0}, {0.8, 0.0}}}};",
        ),
    ],
)
def test_homes_backdrop_becomes_its_colour_over_the_page_background(backdrop, form):
    css = ROOT + "  --home-backdrop: %s;\n}\n" % backdrop
    header = GLOWS.cpp_header([glow(left=0, top=0)], GLOWS.home_backdrop(css))
    assert "inline constexpr Backdrop kHomeBackdrop" + form in header


@pytest.mark.parametrize(
    "css, refusal",
    [
        # Forms the window does not paint as the page does.
        (ROOT + "  --home-backdrop: radial-gradient(ellipse at 50% 0%, #18181b 0%, #09090b 55%);\n}", "no --home"),
        (ROOT + "  --home-backdrop: radial-gradient(circle at 50% 0%, #18181b, #09090b);\n}", "no --home"),
        (ROOT + "  --home-backdrop: linear-gradient(#18181b, #09090b);\n}", "no --home"),
        (ROOT + "  --home-backdrop: radial-gradient(circle at 50% 0%, #18181b 0%, #222 30%, #09090b 55%);\n}", "no --"),
        # A fade to another colour than the page's, which the window paints under it.
        (ROOT + "  --home-backdrop: radial-gradient(circle at 50% 0%, #18181b 0%, #000000 55%);\n}", "must fade"),
        # No page background to fade to.
        (":root {\n  --home-backdrop: radial-gradient(circle at 50% 0%, #18181b 0%, #09090b 55%);\n}", "no :root"),
    ],
)
def test_a_home_backdrop_of_another_form_is_refused(css, refusal):
    with pytest.raises(ValueError, match=refusal):
        GLOWS.home_backdrop(css)
