"""The product mark's one drawing (ui/public/reelvane-icon.svg) as the window reads it (cmake/product_mark.py): the
file's outlines, fill rule and gradient reach the window's header, and a drawing the window would paint otherwise than
the page (curves, relative commands, another fill rule, a third stop...) fails the build, naming what it found."""

import os

import pytest

from conftest import SOURCE_DIR, generator

MARK = generator("product_mark")

DRAWING = """<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="%(box)s" fill="none">
  <defs>
    <linearGradient id="fill" x1="0" y1="0" x2="64" y2="64" gradientUnits="%(units)s">
      <stop offset="0" stop-color="#7C3AED"/>
      %(stops)s
    </linearGradient>
  </defs>
  <path fill="url(#fill)" fill-rule="%(rule)s" d="%(d)s"/>
</svg>"""

GOOD = {
    "box": "0 0 64 64",
    "units": "userSpaceOnUse",
    "stops": '<stop offset="1" stop-color="#06B6D4"/>',
    "rule": "evenodd",
    "d": "M12 8L52 32L12 56Z M28 24L52 32L28 40Z",
}


def test_the_icon_files_drawing_reaches_the_window():
    with open(os.path.join(SOURCE_DIR, "ui", "public", "reelvane-icon.svg"), encoding="utf-8") as handle:
        mark = MARK.read_mark(handle.read())
    assert mark == {
        "side": 64,
        "outlines": [[(12, 8), (52, 32), (12, 56)], [(28, 24), (52, 32), (28, 40)]],
        "gradient": {"from": (0, 0), "to": (64, 64), "colours": [(0x7C, 0x3A, 0xED), (0x06, 0xB6, 0xD4)]},
    }
    header = MARK.cpp_header(mark)
    assert "kCorners{{{12, 8}, {52, 32}, {12, 56}, {28, 24}, {52, 32}, {28, 40}}}" in header
    assert "kOutlineSizes{3, 3}" in header


@pytest.mark.parametrize(
    "change, named",
    [
        ({"d": "M12 8Q52 32 12 56Z"}, "'Q'"),
        ({"d": "m12 8l40 24l-40 24z"}, "'m'"),
        ({"d": "M12 8L52 32L12 56"}, "not closed"),
        ({"d": "M12 8L52 32Z"}, "fewer than three"),
        ({"d": "M12 8L52 #32L12 56Z"}, "other than commands and numbers"),
        ({"rule": "nonzero"}, "fill-rule"),
        ({"units": "objectBoundingBox"}, "units"),
        ({"stops": '<stop offset="0.5" stop-color="#FFFFFF"/><stop offset="1" stop-color="#06B6D4"/>'}, "stops"),
        ({"stops": '<stop offset="1" stop-color="cyan"/>'}, "'cyan'"),
        ({"box": "0 0 64 32"}, "not square"),
        ({"box": "8 8 64 64"}, "origin"),
    ],
)
def test_a_drawing_the_window_cannot_paint_as_the_page_does_is_refused(change, named):
    with pytest.raises(MARK.MarkError, match=named):
        MARK.read_mark(DRAWING % dict(GOOD, **change))


def test_the_good_form_of_the_table_is_read():
    assert MARK.read_mark(DRAWING % GOOD)["outlines"][1] == [(28, 24), (52, 32), (28, 40)]
