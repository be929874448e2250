"""Derives the window's drawing of the product mark from the mark's one drawing, ui/public/reelvane-icon.svg (which
the page serves as its icon and draws in itself, ui/src/components/ProductMark.tsx).

    product_mark.py cpp <svg> <header>   writes app/product_mark.h (the build runs it, cmake/scripts.cmake)

The header holds what the window paints its icon with: the side of the square view box, the corners of each closed
outline of the path (filled by the even-odd rule) and the linear gradient's two ends with their colours. The file is
read as XML, and only as far as the window's painting goes: one path of straight lines (absolute M, L and Z) filled
even-odd with a two-stop linear gradient in user space, in a square view box at the origin. Anything else fails the
build with what it found, so that a changed mark never shows one way in the page and another in the window.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

from generated_file import generate

SVG = "{http://www.w3.org/2000/svg}"
GENERATED_NOTE = "Generated from ui/public/reelvane-icon.svg by cmake/product_mark.py; do not edit."


class MarkError(Exception):
    """The drawing holds something the window cannot paint as the page does."""


def number(text, what):
    try:
        return float(text)
    except (TypeError, ValueError):
        raise MarkError("%s is %r, not a number" % (what, text)) from None


def outlines(d):
    """The closed outlines of a path's data, each a list of (x, y): absolute moves and lines, each outline closed."""
    tokens = re.findall(r"[A-Za-z]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?", d)
    if "".join(tokens).replace(" ", "") != re.sub(r"[\s,]+", "", d):
        raise MarkError("the path's data %r holds something other than commands and numbers" % d)
    found, current, at = [], None, 0
    command = None
    while at < len(tokens):
        if tokens[at].isalpha():
            command = tokens[at]
            at += 1
        if command in ("M", "L"):
            if at + 1 >= len(tokens) or tokens[at].isalpha() or tokens[at + 1].isalpha():
                raise MarkError("the path's %s wants two numbers" % command)
            point = (number(tokens[at], "a coordinate"), number(tokens[at + 1], "a coordinate"))
            at += 2
            if command == "M":
                if current is not None:
                    raise MarkError("the path moves before closing an outline (Z)")
                current = [point]
                command = "L"  # pairs after a move are lines
            elif current is None:
                raise MarkError("the path draws a line before its first move (M)")
            else:
                current.append(point)
        elif command in ("Z", "z"):
            if current is None or len(current) < 3:
                raise MarkError("the path closes an outline of fewer than three corners")
            found.append(current)
            current, command = None, None
        else:
            raise MarkError("the path's command %r (the window paints absolute M, L and Z only)" % command)
    if current is not None:
        raise MarkError("the path's last outline is not closed (Z)")
    if not found:
        raise MarkError("the path draws nothing")
    return found


def colour(text):
    if not re.fullmatch(r"#[0-9A-Fa-f]{6}", text or ""):
        raise MarkError("a gradient stop's colour is %r, not #RRGGBB" % text)
    return tuple(int(text[at : at + 2], 16) for at in (1, 3, 5))


def read_mark(svg_text):
    """{side, outlines, gradient: {from, to, colours}} of the drawing, or MarkError naming what it cannot take."""
    try:
        root = ElementTree.fromstring(svg_text)
    except ElementTree.ParseError as error:
        raise MarkError("not XML: %s" % error) from None
    if root.tag != SVG + "svg":
        raise MarkError("the root is %s, not an SVG element" % root.tag)
    box = (root.get("viewBox") or "").split()
    if len(box) != 4 or number(box[0], "the view box's x") != 0 or number(box[1], "the view box's y") != 0:
        raise MarkError("the view box is %r, not one at the origin" % root.get("viewBox"))
    side = number(box[2], "the view box's width")
    if number(box[3], "the view box's height") != side:
        raise MarkError("the view box %r is not square" % root.get("viewBox"))
    paths = list(root.iter(SVG + "path"))
    if len(paths) != 1:
        raise MarkError("%d paths, where the window paints one" % len(paths))
    path = paths[0]
    if path.get("fill-rule") != "evenodd":
        raise MarkError("the path's fill-rule is %r, where the window fills even-odd" % path.get("fill-rule"))
    fill = re.fullmatch(r"url\(#([^)]+)\)", path.get("fill") or "")
    gradient = next((g for g in root.iter(SVG + "linearGradient") if fill and g.get("id") == fill.group(1)), None)
    if gradient is None:
        raise MarkError("the path's fill %r is not one of the drawing's linear gradients" % path.get("fill"))
    if gradient.get("gradientUnits") != "userSpaceOnUse":
        raise MarkError(
            "the gradient's units are %r, where the window paints userSpaceOnUse" % gradient.get("gradientUnits")
        )
    stops = list(gradient.iter(SVG + "stop"))
    offsets = [number(stop.get("offset"), "a gradient stop's offset") for stop in stops]
    if offsets != [0, 1]:
        raise MarkError("the gradient's stops stand at %r, where the window paints two, at 0 and 1" % offsets)
    ends = [tuple(number(gradient.get(a + n), "the gradient's " + a + n) for a in ("x", "y")) for n in ("1", "2")]
    return {
        "side": side,
        "outlines": outlines(path.get("d") or ""),
        "gradient": {"from": ends[0], "to": ends[1], "colours": [colour(stop.get("stop-color")) for stop in stops]},
    }


def figure(value):
    return ("%.6f" % value).rstrip("0").rstrip(".") if value != int(value) else "%d" % value


def cpp_point(point):
    return "{%s, %s}" % (figure(point[0]), figure(point[1]))


def cpp_header(mark):
    corners = [point for outline in mark["outlines"] for point in outline]
    gradient = mark["gradient"]
    return "\n".join(
        [
            "// " + GENERATED_NOTE,
            "#pragma once",
            "",
            "#include <array>",
            "",
            "namespace app::product_mark {",
            "",
            "struct Point {",
            "  double x;",
            "  double y;",
            "};",
            "",
            "// The side of the square view box the drawing's coordinates are in.",
            "inline constexpr double kSide = %s;" % figure(mark["side"]),
            "// The corners of every closed outline, one after the other; kOutlineSizes says how many each has. The",
            "// outlines are filled by the even-odd rule.",
            "inline constexpr std::array<Point, %d> kCorners{{%s}};"
            % (len(corners), ", ".join(cpp_point(point) for point in corners)),
            "inline constexpr std::array<int, %d> kOutlineSizes{%s};"
            % (len(mark["outlines"]), ", ".join(str(len(outline)) for outline in mark["outlines"])),
            "// The linear gradient: its colour at kGradientFrom (red, green, blue) and at kGradientTo.",
            "inline constexpr Point kGradientFrom%s;" % cpp_point(gradient["from"]),
            "inline constexpr Point kGradientTo%s;" % cpp_point(gradient["to"]),
            "inline constexpr std::array<std::array<double, 3>, 2> kGradientColours{{%s}};"
            % ", ".join("{%d, %d, %d}" % rgb for rgb in gradient["colours"]),
            "",
            "}  // namespace app::product_mark",
            "",
        ]
    )


def read_file(path):
    """The drawing in the file at `path`; ends the generator with what it cannot take."""
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    try:
        return read_mark(text)
    except MarkError as error:
        raise SystemExit("%s: %s" % (path, error)) from None


def main(argv):
    return generate(argv, __doc__, 1, {"cpp": lambda path: cpp_header(read_file(path))})


if __name__ == "__main__":
    sys.exit(main(sys.argv))
