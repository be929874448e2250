"""Writes the window's form of the first screens' backgrounds as a C++ header: the sign-in screen's glows
(ui/src/features/auth/glows.json) and Home's backdrop (the `--home-backdrop` of ui/src/app/App.css).

    start_glows.py <declaration> <App.css> <header>   (the build does this while configuring)

The page places each glow's box by its offsets from the window's edges and fills it with a radial gradient to the
box's farthest corner; the header gives the window the same glow as a centre (from the left or right edge, from the
top or bottom edge), a radius and the gradient's stops, so that it paints what the page draws. Home's backdrop is a
circle's gradient around a point given in shares of the page, to its farthest corner, from one colour to the page's
own background; the header gives its centre, that colour and its stops as opacities over the background.
"""

import math
import re
import sys

from generated_file import load_declaration, write_if_changed

GENERATED_NOTE = (
    "Generated from ui/src/features/auth/glows.json and ui/src/app/App.css by cmake/start_glows.py; do not edit."
)
HEX = r"#([0-9a-fA-F]{6})"
PERCENT = r"(\d+(?:\.\d+)?)%"
# The one form of Home's backdrop that the window paints as the page does.
BACKDROP = re.compile(
    r"--home-backdrop:\s*radial-gradient\(\s*circle at %s %s,\s*%s %s,\s*%s %s\s*\);"
    % ((PERCENT,) * 2 + (HEX, PERCENT) * 2)
)
ROOT_BACKGROUND = re.compile(r"(?m)^:root\s*{[^}]*?\sbackground:\s*%s;" % HEX)


def centre(glow, near, far):
    """The distance of the glow's centre from the `near` edge, or from the `far` edge (and True)."""
    if (near in glow) == (far in glow):
        raise ValueError("glow %r: give exactly one of %r and %r" % (glow.get("name"), near, far))
    return (glow[near] + glow["size"] / 2, False) if near in glow else (glow[far] + glow["size"] / 2, True)


def number(value):
    return repr(float(value))


def colour(text):
    return tuple(int(text[index : index + 2], 16) for index in (0, 2, 4))


def home_backdrop(css):
    """Home's backdrop from App.css's text: (x share, y share, (red, green, blue), [(offset, opacity), ...]), the
    gradient's first colour fading to the page's background. Any other form of the backdrop is refused."""
    found, root = BACKDROP.search(css), ROOT_BACKGROUND.search(css)
    if not found or not root:
        raise ValueError(
            "App.css gives no :root background, or no --home-backdrop of the form "
            '"radial-gradient(circle at X% Y%, #rrggbb A%, #rrggbb B%)"'
        )
    x, y, inner, inner_at, outer, outer_at = found.groups()
    if colour(outer) != colour(root.group(1)):
        raise ValueError("Home's backdrop must fade to the page's background #%s, not #%s" % (root.group(1), outer))
    return float(x) / 100, float(y) / 100, colour(inner), [(float(inner_at) / 100, 1.0), (float(outer_at) / 100, 0.0)]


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
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[2], encoding="utf-8") as css:
        backdrop = home_backdrop(css.read())
    write_if_changed(argv[3], cpp_header(load_declaration(argv[1], "glows"), backdrop).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
