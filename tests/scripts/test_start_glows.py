"""The window's form of the sign-in screen's glows (cmake/start_glows.py, from ui/src/features/auth/glows.json): each
glow's box, placed as the page's style sheet places it, becomes the centre and radius of the circle the page draws,
from the same edges, with the same colour and stops."""

import math
import os
import re

import pytest

from conftest import SOURCE_DIR, generator

GLOWS = generator("start_glows")
DECLARATION_PATH = os.path.join(SOURCE_DIR, "ui", "src", "features", "auth", "glows.json")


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
    header = GLOWS.cpp_header([glow(**placement)])
    radius = repr(450 * math.sqrt(2))  # to the box's farthest corner
    assert "%s %s, 1, 2, 3, {{{0.0, 0.5}, {0.7, 0.0}}}, 2}," % (centre, radius) in header


@pytest.mark.parametrize(
    "placement", [{"left": 0}, {"left": 0, "right": 0, "top": 0}, {"top": 0, "bottom": 0, "right": 0}]
)
def test_a_glow_placed_from_no_edge_or_both_is_refused(placement):
    with pytest.raises(ValueError, match="exactly one"):
        GLOWS.cpp_header([glow(**placement)])


def test_the_declared_glows_each_have_a_line_of_the_header():
    glows = GLOWS.load_declaration(DECLARATION_PATH, "glows")
    header = GLOWS.cpp_header(glows)
    assert re.findall(r"// (\w+)\n", header) == [entry["name"] for entry in glows]
    assert "std::array<Glow, %d> kGlows" % len(glows) in header
