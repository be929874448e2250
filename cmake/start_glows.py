"""Writes the window's form of the first screens' backgrounds as a C++ header: the sign-in screen's glows
(ui/src/features/auth/glows.json) and Home's backdrop (the `--home-backdrop` of ui/src/app/App.css).

    start_glows.py cpp <declaration> <App.css> <header>   (the build runs it, cmake/scripts.cmake)

The page places each glow's box by its offsets from the window's edges and fills it with a radial gradient to the
box's farthest corner; the header gives the window the same glow as a centre (from the left or right edge, from the
top or bottom edge), a radius and the gradient's stops, so that it paints what the page draws. Home's backdrop is a
circle's gradient around a point given in shares of the page, to its farthest corner, from one colour to the page's
own background; the header gives its centre, that colour and its stops as opacities over the background.

App.css is read only as far as the window's painting goes: the backdrop declared once, in the sheet's top-level
`:root` rule and in no other, as `radial-gradient(circle at X% Y%, #rrggbb A%, #rrggbb B%)`, fading to that rule's
one `background`, a `#rrggbb`. Anything else fails the build naming the file, the rule and what it found, so that a
changed backdrop never shows one way in the page and another in the window.
"""

import math
import re
import sys

from generated_file import generate, load_declaration

GENERATED_NOTE = (
    "Generated from ui/src/features/auth/glows.json and ui/src/app/App.css by cmake/start_glows.py; do not edit."
)
BACKDROP_PROPERTY = "--home-backdrop"
BACKDROP_FORM = "radial-gradient(circle at X% Y%, #rrggbb A%, #rrggbb B%)"
HEX = r"#([0-9a-fA-F]{6})"
PERCENT = r"(\d+(?:\.\d+)?)%"
# The one form of Home's backdrop that the window paints as the page does.
BACKDROP = re.compile(
    r"radial-gradient\(\s*circle at %s %s,\s*%s %s,\s*%s %s\s*\)" % ((PERCENT,) * 2 + (HEX, PERCENT) * 2)
)


def centre(glow, near, far):
    """The distance of the glow's centre from the `near` edge, or from the `far` edge (and True)."""
    if (near in glow) == (far in glow):
        raise ValueError("glow %r: give exactly one of %r and %r" % (glow.get("name"), near, far))
    return (glow[near] + glow["size"] / 2, False) if near in glow else (glow[far] + glow["size"] / 2, True)


def number(value):
    return repr(float(value))


def colour(text):
    return tuple(int(text[index : index + 2], 16) for index in (0, 2, 4))


def declarations(css):
    """Every declaration of a style sheet's text as (selector, property, value), white space folded; the selector of
    a rule inside an at-rule (such as @media) follows the at-rule's own. Comments are passed over."""
    text = re.sub(r"/\*.*?\*/", " ", css, flags=re.S)
    found, selectors, start = [], [], 0
    for at, character in enumerate(text):
        if character == "{":
            selectors.append(" ".join(text[start:at].split()))
            start = at + 1
        elif character in ";}":
            declaration = text[start:at]
            if ":" in declaration and selectors:
                name, value = declaration.split(":", 1)
                found.append((" ".join(selectors), name.strip(), " ".join(value.split())))
            if character == "}" and selectors:
                selectors.pop()
            start = at + 1
    return found


def the_one(found, path, rule, name, only_there=False):
    """The value of the one declaration of `name` in the sheet's top-level `rule`, refusing none or several and, when
    `only_there`, a declaration in another rule too (which would stand in for it on some element or screen)."""
    values = [value for selector, prop, value in found if prop == name and selector == rule]
    elsewhere = sorted({selector for selector, prop, _ in found if prop == name and selector != rule})
    if only_there and elsewhere:
        raise ValueError(
            "%s: %s is declared in rule %s too, where the window paints only the top-level %s's"
            % (path, name, ", ".join(repr(selector) for selector in elsewhere), rule)
        )
    if len(values) != 1:
        raise ValueError(
            "%s, rule %s: no %s, or more than one (%d), where the window paints one" % (path, rule, name, len(values))
        )
    return values[0]


def home_backdrop(css, path="App.css"):
    """Home's backdrop from App.css's text: (x share, y share, (red, green, blue), [(offset, opacity), ...]), the
    gradient's first colour fading to the page's background. Any other form of the backdrop is refused, naming
    `path`, the rule and what it found."""
    found = declarations(css)
    backdrop = the_one(found, path, ":root", BACKDROP_PROPERTY, only_there=True)
    shape = BACKDROP.fullmatch(backdrop)
    if not shape:
        raise ValueError(
            "%s, rule :root: no %s of the form %s, which the window paints as the page does, but %r"
            % (path, BACKDROP_PROPERTY, BACKDROP_FORM, backdrop)
        )
    try:
        background = the_one(found, path, ":root", "background")
    except ValueError as error:
        raise ValueError("no :root background for Home's backdrop to fade to: %s" % error) from None
    if not re.fullmatch(HEX, background):
        raise ValueError("%s, rule :root: the background is %r, not of the form #rrggbb" % (path, background))
    x, y, inner, inner_at, outer, outer_at = shape.groups()
    if colour(outer) != colour(background[1:]):
        raise ValueError(
            "%s, rule :root: Home's backdrop must fade to the page's background %s, not #%s" % (path, background, outer)
        )
    return float(x) / 100, float(y) / 100, colour(inner), [(float(inner_at) / 100, 1.0), (float(outer_at) / 100, 0.0)]


def backdrop_file(path):
    """Home's backdrop as home_backdrop reads it from the style sheet at `path`."""
    with open(path, encoding="utf-8") as css:
        return home_backdrop(css.read(), path)


def cpp_header(glows, backdrop):
    lines = [
        "// " + GENERATED_NOTE,
        "#pragma once",
        "",
        "#include <array>",
        "",
        "namespace app::start_glows {",
        "",
        "struct Stop {",
        "  double offset;   // 0 to 1",
        "  double opacity;  // 0 to 1",
        "};",
        "",
        "struct Glow {",
        "  double x;  // the centre's distance from the left edge, or from the right edge when from_right",
        "  bool from_right;",
        "  double y;  // the centre's distance from the top edge, or from the bottom edge when from_bottom",
        "  bool from_bottom;",
        "  double radius;",
        "  int red;  // 0 to 255",
        "  int green;",
        "  int blue;",
        "  std::array<Stop, %d> stops;" % max(len(glow["stops"]) for glow in glows),
        "  int stop_count;",
        "};",
        "",
        "inline constexpr std::array<Glow, %d> kGlows{{" % len(glows),
    ]
    for glow in glows:
        x, from_right = centre(glow, "left", "right")
        y, from_bottom = centre(glow, "top", "bottom")
        radius = glow["size"] / 2 * math.sqrt(2)
        red, green, blue = glow["colour"]
        stops = ", ".join("{%s, %s}" % (number(offset), number(opacity)) for offset, opacity in glow["stops"])
        lines.append("    // %s" % glow["name"])
        lines.append(
            "    {%s, %s, %s, %s, %s, %d, %d, %d, {{%s}}, %d},"
            % (
                number(x),
                "true" if from_right else "false",
                number(y),
                "true" if from_bottom else "false",
                repr(radius),
                red,
                green,
                blue,
                stops,
                len(glow["stops"]),
            )
        )
    x, y, (red, green, blue), stops = backdrop
    lines += [
        "}};",
        "",
        "// Home's backdrop: the centre in shares of the page's width and height, the gradient to its farthest corner.",
        "struct Backdrop {",
        "  double x_share;",
        "  double y_share;",
        "  int red;  // 0 to 255",
        "  int green;",
        "  int blue;",
        "  std::array<Stop, 2> stops;",
        "};",
        "",
        "inline constexpr Backdrop kHomeBackdrop{%s, %s, %d, %d, %d, {{%s}}};"
        % (
            number(x),
            number(y),
            red,
            green,
            blue,
            ", ".join("{%s, %s}" % (number(offset), number(opacity)) for offset, opacity in stops),
        ),
        "",
        "}  // namespace app::start_glows",
        "",
    ]
    return "\n".join(lines)


def main(argv):
    return generate(
        argv, __doc__, 2, {"cpp": lambda glows, css: cpp_header(load_declaration(glows, "glows"), backdrop_file(css))}
    )


if __name__ == "__main__":
    sys.exit(main(sys.argv))
