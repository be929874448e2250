"""Writes the window's form of the sign-in screen's glows (ui/src/features/auth/glows.json) as a C++ header.

    start_glows.py <declaration> <header>   (the build does this while configuring)

The page places each glow's box by its offsets from the window's edges and fills it with a radial gradient to the
box's farthest corner; the header gives the window the same glow as a centre (from the left or right edge, from the
top or bottom edge), a radius and the gradient's stops, so that it paints what the page draws.
"""

import math
import sys

from generated_file import load_declaration, write_if_changed

GENERATED_NOTE = "Generated from ui/src/features/auth/glows.json by cmake/start_glows.py; do not edit."


def centre(glow, near, far):
    """The distance of the glow's centre from the `near` edge, or from the `far` edge (and True)."""
    if (near in glow) == (far in glow):
        raise ValueError("glow %r: give exactly one of %r and %r" % (glow.get("name"), near, far))
    return (glow[near] + glow["size"] / 2, False) if near in glow else (glow[far] + glow["size"] / 2, True)


def number(value):
    return repr(float(value))


def cpp_header(glows):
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
    lines += ["}};", "", "}  // namespace app::start_glows", ""]
    return "\n".join(lines)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    write_if_changed(argv[2], cpp_header(load_declaration(argv[1], "glows")).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
