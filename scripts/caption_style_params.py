"""Caption style parameters: turns a built-in style id, or a user style (its base id and overrides), into the
values of a caption page's style placeholders, picks the page file and fills it.

Shared by the overlay render and the preview substitution of hyperframes_captions.py, so a user style looks the
same in previews and in exported clips; the render and export workers take the renderer's style arguments from
here. Every override that reaches a page is checked for its kind (colour,
font-family list, number); one that fails is dropped and the base style's value stays, so no style file can
carry markup or script into a page.
"""

import base64
import json
import math
import os
import re

TEMPLATES_DIR_NAME = "hyperframes-captions-templates"
FALLBACK_STYLE = "karaoke"
CUSTOM_STYLE_PREFIX = "custom:"
CUSTOM_SLUG = re.compile(r"[a-z0-9-]{1,64}")

_SINGLE_PAGE_KEYS = (
    "FONT_FAMILY",
    "FONT_SIZE_PX",
    "FONT_WEIGHT",
    "LETTER_SPACING_PX",
    "PRIMARY_COLOR",
    "HIGHLIGHT_COLOR",
    "STROKE_COLOR",
    "STROKE_WIDTH_PX",
    "BOTTOM_OFFSET_PX",
    "PADDING_X_PX",
)
_IMPACT = 'Impact, "Arial Black", sans-serif'


def _defaults(font_family, font_size, weight, spacing, primary, highlight, stroke_width, bottom, padding):
    values = (font_family, font_size, weight, spacing, primary, highlight, "#000000", stroke_width, bottom, padding)
    return dict(zip(_SINGLE_PAGE_KEYS, values))


STYLE_DEFAULTS = {
    "karaoke": _defaults(_IMPACT, 92, 900, 2, "#ffffff", "#ffd900", 5, 280, 60),
    "grallo": _defaults(_IMPACT, 112, 900, 2, "#ffffff", "#ff2a2a", 7, 260, 60),
    "deep-diver": _defaults(
        'Georgia, "Times New Roman", serif', 64, 500, 0.5, "rgba(255, 255, 255, 0.95)", "#ffffff", 0, 300, 80
    ),
    "ruvel": _defaults(_IMPACT, 86, 900, 1, "#ffffff", "#ec4899", 3, 280, 40),
    "pod-p": _defaults('"Montserrat", "Arial Black", sans-serif', 84, 800, -1, "#ffffff", "#f0abfc", 5, 290, 60),
    "popline": _defaults(_IMPACT, 92, 900, 2, "#ffffff", "#7c3aed", 5, 280, 60),
    "seamless-bounce": _defaults('"Arial Black", Impact, sans-serif', 88, 900, 1, "#ffffff", "#10b981", 5, 290, 60),
}

NEON_COAST_FONTS = {
    "tall": {
        "family": "Reelvane Neon Tall",
        "file": "neon-coast-anton.ttf",
        "FONT_SIZE_PX": 112,
        "LETTER_SPACING_PX": 2,
    },
    "comic": {
        "family": "Reelvane Neon Comic",
        "file": "neon-coast-bangers.ttf",
        "FONT_SIZE_PX": 108,
        "LETTER_SPACING_PX": 2,
    },
}
NEON_COAST_EDGES = {
    "shadow": {"STROKE_WIDTH_PX": 3, "OUTLINE_SHADOW": "0 6px 14px rgba(0, 0, 0, 0.6)"},
    "glow": {
        "STROKE_WIDTH_PX": 2,
        "OUTLINE_SHADOW": "0 0 14px rgba(243, 106, 120, 0.95), 0 0 34px rgba(201, 52, 155, 0.85)",
    },
}
# style id: (font key, gradient on "words" or on the "spoken" word, edge key)
NEON_COAST_VARIANTS = {
    "neon-coast": ("tall", "words", "shadow"),
    "neon-coast-pop": ("tall", "spoken", "shadow"),
    "neon-coast-glow": ("tall", "words", "glow"),
    "neon-coast-comic": ("comic", "words", "shadow"),
    "neon-coast-comic-pop": ("comic", "spoken", "shadow"),
    "neon-coast-comic-glow": ("comic", "words", "glow"),
}
SUNSET_GRADIENT = "linear-gradient(180deg, #FFB458 0%, #FF9B55 24%, #F36A78 50%, #C9349B 76%, #7B208F 100%)"
WHITE = "#ffffff"
INK = "#1a0b2e"

PARAM_FIELD_TO_PLACEHOLDER = {
    "font_family": "FONT_FAMILY",
    "font_size_px": "FONT_SIZE_PX",
    "font_weight": "FONT_WEIGHT",
    "letter_spacing_px": "LETTER_SPACING_PX",
    "primary_color": "PRIMARY_COLOR",
    "highlight_color": "HIGHLIGHT_COLOR",
    "stroke_color": "STROKE_COLOR",
    "stroke_width_px": "STROKE_WIDTH_PX",
    "bottom_offset_px": "BOTTOM_OFFSET_PX",
    "padding_x_px": "PADDING_X_PX",
}
_COLOUR_KEYS = {"PRIMARY_COLOR", "HIGHLIGHT_COLOR", "STROKE_COLOR"}


def templates_dir():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), TEMPLATES_DIR_NAME)


def is_neon_coast(style_id):
    return style_id in NEON_COAST_VARIANTS


def is_builtin_style(style_id):
    return style_id in STYLE_DEFAULTS or is_neon_coast(style_id)


def page_file_name(style_id):
    """The page of a built-in id; any other id (a legacy or user id, or one that would name a path) gets
    karaoke's page, which is what an id without a page of its own falls back to anyway."""
    if is_neon_coast(style_id):
        return "neon-coast.html"
    return (style_id if is_builtin_style(style_id) else FALLBACK_STYLE) + ".html"


# ---- checks of the values that reach a page -------------------------------------------------------------

_HEX_COLOUR = re.compile(r"#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})")
_FUNCTION_COLOUR = re.compile(r"(?:rgba?|hsla?)\([-+0-9.%\s,/a-z]*\)", re.IGNORECASE)
_NAMED_COLOUR = re.compile(r"[a-zA-Z]{3,32}")
_GENERIC_FAMILIES = {
    "serif",
    "sans-serif",
    "monospace",
    "cursive",
    "fantasy",
    "system-ui",
    "ui-serif",
    "ui-sans-serif",
    "ui-monospace",
    "ui-rounded",
    "emoji",
    "math",
    "fangsong",
}
_FAMILY_FORBIDDEN = set("\"'\\<>{};()@/*") | {chr(c) for c in range(0x20)} | {"\x7f"}


def is_css_colour(value):
    if not isinstance(value, str):
        return False
    text = value.strip()
    return bool(_HEX_COLOUR.fullmatch(text) or _FUNCTION_COLOUR.fullmatch(text) or _NAMED_COLOUR.fullmatch(text))


def css_font_family(value):
    """The value as a safe CSS font-family list, or None. Each name may come quoted or bare; a bare name that
    is not a generic family is quoted, so names such as "8bit Wonder" stay valid."""
    if not isinstance(value, str) or not value.strip():
        return None
    names = []
    for part in value.split(","):
        name = part.strip()
        if len(name) >= 2 and name[0] == name[-1] and name[0] in "\"'":
            name = name[1:-1].strip()
        elif name.lower() in _GENERIC_FAMILIES:
            names.append(name.lower())
            continue
        if not name or any(ch in _FAMILY_FORBIDDEN for ch in name):
            return None
        names.append('"%s"' % name)
    return ", ".join(names)


def is_css_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def checked_override(key, value):
    """The override as it may reach the page, or None when it is not of the key's kind."""
    if key == "FONT_FAMILY":
        return css_font_family(value)
    if key in _COLOUR_KEYS:
        return value.strip() if is_css_colour(value) else None
    return value if is_css_number(value) else None


# ---- parameter sets ----------------------------------------------------------------------------------


def build_stroke_text_shadow(color, width):
    if width is None or not is_css_number(width) or width <= 0:
        return "none"
    w = int(width)
    d = max(1, int(0.85 * w))
    c = color
    return ", ".join(
        [
            "%dpx 0 0 %s" % (w, c),
            "-%dpx 0 0 %s" % (w, c),
            "0 %dpx 0 %s" % (w, c),
            "0 -%dpx 0 %s" % (w, c),
            "%dpx %dpx 0 %s" % (d, d, c),
            "-%dpx %dpx 0 %s" % (d, d, c),
            "%dpx -%dpx 0 %s" % (d, d, c),
            "-%dpx -%dpx 0 %s" % (d, d, c),
        ]
    )


def font_face_css(family, file_name, folder=None):
    path = os.path.join(folder or os.path.join(templates_dir(), "fonts"), file_name)
    try:
        with open(path, "rb") as handle:
            data = base64.b64encode(handle.read()).decode("ascii")
    except OSError:
        return ""
    return (
        '@font-face { font-family: "%s"; src: url("data:font/ttf;base64,%s") format("truetype"); '
        "font-display: block; }" % (family, data)
    )


def _neon_coast_defaults(style_id):
    font_key, gradient_on, edge_key = NEON_COAST_VARIANTS[style_id]
    font = NEON_COAST_FONTS[font_key]
    edge = NEON_COAST_EDGES[edge_key]
    on_words = gradient_on == "words"
    return {
        "FONT_FAMILY": '"%s", %s' % (font["family"], _IMPACT),
        "FONT_SIZE_PX": font["FONT_SIZE_PX"],
        "FONT_WEIGHT": 400,
        "LETTER_SPACING_PX": font["LETTER_SPACING_PX"],
        "PRIMARY_COLOR": "#FF9B55" if on_words else WHITE,
        "HIGHLIGHT_COLOR": WHITE if on_words else "#F36A78",
        "STROKE_COLOR": INK,
        "STROKE_WIDTH_PX": edge["STROKE_WIDTH_PX"],
        "BOTTOM_OFFSET_PX": 290,
        "PADDING_X_PX": 50,
        "WORD_FILL": SUNSET_GRADIENT if on_words else WHITE,
        "HIGHLIGHT_FILL": WHITE if on_words else SUNSET_GRADIENT,
        "OUTLINE_SHADOW": edge["OUTLINE_SHADOW"],
        "FONT_FACE_CSS": font_face_css(font["family"], font["file"]),
    }


def merge_template_params(base_id, overrides=None):
    """The ordered parameter set of `base_id` with `overrides` (TemplateParams fields) applied."""
    if is_neon_coast(base_id):
        params = _neon_coast_defaults(base_id)
    else:
        params = dict(STYLE_DEFAULTS.get(base_id, STYLE_DEFAULTS[FALLBACK_STYLE]))
    for field, value in (overrides or {}).items():
        key = PARAM_FIELD_TO_PLACEHOLDER.get(field)
        if key is None or value is None:
            continue
        checked = checked_override(key, value)
        if checked is not None:
            params[key] = checked
    params["STROKE_TEXT_SHADOW"] = build_stroke_text_shadow(
        params.get("STROKE_COLOR", "#000000"), params.get("STROKE_WIDTH_PX", 0)
    )
    if is_neon_coast(base_id):
        params["STROKE_WIDTH_DOUBLE_PX"] = 2 * max(0, int(params.get("STROKE_WIDTH_PX", 0)))
    return params


def format_value(value):
    """Integers in decimal; fractions in the shortest form that reads back the same, with ".0" when whole."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    return str(value)


def apply_template_params(html, params):
    for key, value in params.items():
        html = html.replace("__%s__" % key, format_value(value))
    return html


# ---- pages and user styles ---------------------------------------------------------------------------


def load_template(style_id, folder=None):
    folder = folder or templates_dir()
    path = os.path.join(folder, page_file_name(style_id))
    if not os.path.isfile(path):
        path = os.path.join(folder, FALLBACK_STYLE + ".html")
        if not os.path.isfile(path):
            raise RuntimeError("No template file at {}".format(path))
    with open(path, encoding="utf-8") as handle:
        return handle.read()


def load_custom_template(path):
    """(base id, overrides, name) of a user style file."""
    with open(path, encoding="utf-8") as handle:
        data = json.load(handle)
    if not isinstance(data, dict):
        raise RuntimeError("Custom template JSON must be an object: {}".format(path))
    base = data.get("base_template")
    if not isinstance(base, str) or not base:
        raise RuntimeError("Custom template missing base_template: {}".format(path))
    params = data.get("params")
    overrides = params if isinstance(params, dict) else {}
    name = data.get("name")
    return base, overrides, name if isinstance(name, str) else base


def custom_templates_dir():
    """The folder of the user's caption styles: the local application data folder's reelvane/caption-templates."""
    base = os.environ.get("LOCALAPPDATA") or os.environ.get("XDG_DATA_HOME")
    if not base or not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "reelvane", "caption-templates")


def caption_style_args(style, again="render"):
    """The caption renderer's arguments for `style`: a built-in style by name, or a user's own ("custom:<slug>") by
    its file; a missing file's error tells the user to pick the style and `again` ("render", "export") again."""
    if style.startswith(CUSTOM_STYLE_PREFIX):
        slug = style[len(CUSTOM_STYLE_PREFIX) :]
        if not CUSTOM_SLUG.fullmatch(slug):
            raise ValueError(
                'Custom caption style "{}" has an invalid name: use lower-case letters, digits and ' '"-".'.format(slug)
            )
        path = os.path.join(custom_templates_dir(), slug + ".json")
        if not os.path.isfile(path):
            raise FileNotFoundError(
                'Custom caption style "{}" was not found at {}. Open the caption style picker, '
                "select or recreate the style, and {} again.".format(slug, path, again)
            )
        return ["--custom-template-path", path]
    return ["--style", style]
