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


BACKDROP_DECLARATION = "  --home-backdrop: radial-gradient(circle at 50% 0%, #18181b 0%, #09090b 55%);\n"


@pytest.mark.parametrize(
    "css, refusal",
    [
        # A second backdrop that would stand in for the one the window paints, on a screen or in a window's size.
        (ROOT + BACKDROP_DECLARATION + "}\n.home {\n  --home-backdrop: #000000;\n}\n", r"rule '\.home' too"),
        (
            ROOT
            + BACKDROP_DECLARATION
            + "}\n@media (max-width: 600px) {\n  :root {\n"
            + BACKDROP_DECLARATION
            + "  }\n}",
            r"rule '@media \(max-width: 600px\) :root' too",
        ),
        # Two in the rule itself, the later one winning in the page.
        (
            ROOT + BACKDROP_DECLARATION + BACKDROP_DECLARATION + "}\n",
            r"rule :root: no --home-backdrop, or more .*\(2\)",
        ),
        # Only in a comment.
        (ROOT + "  /* --home-backdrop: radial-gradient(circle at 50% 0%, #18181b 0%, #09090b 55%); */\n}", r"\(0\)"),
        # A page background the window cannot take, or two of them.
        (":root {\n  background: rgb(9, 9, 11);\n" + BACKDROP_DECLARATION + "}", r"rule :root: the background is"),
        (ROOT + "  background: #09090b;\n" + BACKDROP_DECLARATION + "}", r"no :root background .*\(2\)"),
    ],
)
def test_a_backdrop_declared_other_than_once_in_root_is_refused_naming_the_file_and_the_rule(css, refusal):
    with pytest.raises(ValueError, match=refusal) as refused:
        GLOWS.home_backdrop(css, "ui/src/app/App.css")
    assert "ui/src/app/App.css" in str(refused.value)


def test_the_backdrop_is_read_past_comments_other_rules_and_at_rules():
    css = (
        '@import "fonts.css";\n@font-face {\n  src: url("/fonts/a.woff2") format("woff2");\n}\n'
        + ROOT
        + "  /* the start backdrop's: --home-backdrop: none; */\n"
        + "  --home-backdrop:\n    radial-gradient(circle at 50% 0%, #18181b 0%, #09090b 55%);\n}\n"
        + ".start-backdrop {\n  background: var(--home-backdrop);\n}\n@media (min-width: 1px) {\n  body { color: red; }\n}\n"
    )
    assert GLOWS.home_backdrop(css) == BACKDROP


def test_the_build_fails_on_a_backdrop_it_cannot_paint_naming_the_file(tmp_path):
    css = tmp_path / "App.css"
    css.write_text(ROOT + "  --home-backdrop: linear-gradient(#18181b, #09090b);\n}\n", encoding="utf-8")
    header = tmp_path / "start_glows.h"
    with pytest.raises(ValueError, match=re.escape(str(css)) + ", rule :root: no --home-backdrop"):
        GLOWS.main(["start_glows.py", "cpp", DECLARATION_PATH, str(css), str(header)])
    assert not header.exists()
    css.write_text(ROOT + BACKDROP_DECLARATION + "}\n", encoding="utf-8")
    assert GLOWS.main(["start_glows.py", "cpp", DECLARATION_PATH, str(css), str(header)]) == 0
    assert "inline constexpr Backdrop kHomeBackdrop{0.5, 0.0, 24, 24, 27," in header.read_text(encoding="utf-8")
