"""Caption style parameters: defaults, overrides, derived outlines, number layout, page choice, user style files,
and the checks that keep style values from carrying markup into a page."""

import base64
import json
import os
import re

import pytest

KARAOKE_SHADOW = (
    "5px 0 0 #000000, -5px 0 0 #000000, 0 5px 0 #000000, 0 -5px 0 #000000, 4px 4px 0 #000000, "
    "-4px 4px 0 #000000, 4px -4px 0 #000000, -4px -4px 0 #000000"
)
BUILTIN_IDS = [
    "karaoke",
    "grallo",
    "deep-diver",
    "ruvel",
    "pod-p",
    "popline",
    "seamless-bounce",
    "neon-coast",
    "neon-coast-pop",
    "neon-coast-glow",
    "neon-coast-comic",
    "neon-coast-comic-pop",
    "neon-coast-comic-glow",
]
SINGLE_PAGE_KEYS = [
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
]


@pytest.mark.parametrize(
    "base, overrides, key, expected",
    [
        ("karaoke", None, "STROKE_TEXT_SHADOW", KARAOKE_SHADOW),
        ("deep-diver", None, "STROKE_TEXT_SHADOW", "none"),
        ("karaoke", {"stroke_width_px": 0}, "STROKE_TEXT_SHADOW", "none"),
        (
            "karaoke",
            {"stroke_width_px": 1, "stroke_color": "#ff0000"},
            "STROKE_TEXT_SHADOW",
            "1px 0 0 #ff0000, -1px 0 0 #ff0000, 0 1px 0 #ff0000, 0 -1px 0 #ff0000, 1px 1px 0 #ff0000, "
            "-1px 1px 0 #ff0000, 1px -1px 0 #ff0000, -1px -1px 0 #ff0000",
        ),
        (
            "grallo",
            None,
            "STROKE_TEXT_SHADOW",
            "7px 0 0 #000000, -7px 0 0 #000000, 0 7px 0 #000000, 0 -7px 0 #000000, "
            "5px 5px 0 #000000, -5px 5px 0 #000000, 5px -5px 0 #000000, -5px -5px 0 #000000",
        ),
        ("neon-coast-glow", None, "STROKE_WIDTH_DOUBLE_PX", 4),
        ("neon-coast", None, "STROKE_WIDTH_DOUBLE_PX", 6),
        ("karaoke", {"font_size_px": None}, "FONT_SIZE_PX", 92),
        ("karaoke", {"font_size_px": 120, "max_words_per_phrase": 5, "mystery": 1}, "FONT_SIZE_PX", 120),
        ("vantor", None, "HIGHLIGHT_COLOR", "#ffd900"),
        ("custom:mine", None, "FONT_SIZE_PX", 92),
        ("pod-p", {"letter_spacing_px": 1.5}, "LETTER_SPACING_PX", 1.5),
        ("neon-coast-pop", None, "WORD_FILL", "#ffffff"),
        (
            "neon-coast-pop",
            None,
            "HIGHLIGHT_FILL",
            "linear-gradient(180deg, #FFB458 0%, #FF9B55 24%, #F36A78 50%, " "#C9349B 76%, #7B208F 100%)",
        ),
        ("neon-coast-comic", None, "FONT_FAMILY", '"Reelvane Neon Comic", Impact, "Arial Black", sans-serif'),
        ("neon-coast-comic", None, "FONT_SIZE_PX", 108),
        ("neon-coast", None, "PRIMARY_COLOR", "#FF9B55"),
        ("neon-coast-pop", None, "HIGHLIGHT_COLOR", "#F36A78"),
        (
            "neon-coast-glow",
            None,
            "OUTLINE_SHADOW",
            "0 0 14px rgba(243, 106, 120, 0.95), 0 0 34px rgba(201, 52, 155, 0.85)",
        ),
    ],
)
def test_merge_template_params(styles, base, overrides, key, expected):
    assert styles.merge_template_params(base, overrides)[key] == expected


def test_parameter_sets_hold_their_keys_in_order(styles):
    assert list(styles.merge_template_params("ruvel")) == SINGLE_PAGE_KEYS + ["STROKE_TEXT_SHADOW"]
    assert list(styles.merge_template_params("neon-coast-comic-glow")) == SINGLE_PAGE_KEYS + [
        "WORD_FILL",
        "HIGHLIGHT_FILL",
        "OUTLINE_SHADOW",
        "FONT_FACE_CSS",
        "STROKE_TEXT_SHADOW",
        "STROKE_WIDTH_DOUBLE_PX",
    ]


@pytest.mark.parametrize(
    "value, text",
    [
        (2, "2"),
        (-1, "-1"),
        (0.5, "0.5"),
        (2.0, "2.0"),
        (1.1, "1.1"),
        (0.30000001192092896, "0.30000001192092896"),
        ("#fff", "#fff"),
    ],
)
def test_number_formatting(styles, value, text):
    assert styles.format_value(value) == text


@pytest.mark.parametrize(
    "field, value, key, expected",
    [
        # Values that would close the style element or add rules are refused; the base value stays.
        ("font_family", "</style><script>window.hacked=1</script>", "FONT_FAMILY", 'Impact, "Arial Black", sans-serif'),
        ("font_family", "Arial; } body { display: none", "FONT_FAMILY", 'Impact, "Arial Black", sans-serif'),
        ("font_family", 'a", b', "FONT_FAMILY", 'Impact, "Arial Black", sans-serif'),
        ("primary_color", "red; } </style><script>x()</script>", "PRIMARY_COLOR", "#ffffff"),
        ("highlight_color", "url(http://example.com/x)", "HIGHLIGHT_COLOR", "#ffd900"),
        ("stroke_color", 5, "STROKE_COLOR", "#000000"),
        ("font_size_px", "96", "FONT_SIZE_PX", 92),
        ("font_size_px", True, "FONT_SIZE_PX", 92),
        ("letter_spacing_px", float("nan"), "LETTER_SPACING_PX", 2),
        # Valid values of each kind pass, bare family names quoted.
        ("font_family", "DejaVu Sans", "FONT_FAMILY", '"DejaVu Sans"'),
        ("font_family", "8bit Wonder, sans-serif", "FONT_FAMILY", '"8bit Wonder", sans-serif'),
        ("font_family", "'Noto Sans', \"Arial Black\"", "FONT_FAMILY", '"Noto Sans", "Arial Black"'),
        ("primary_color", "#10b981", "PRIMARY_COLOR", "#10b981"),
        ("primary_color", "rgba(255, 0, 0, 0.5)", "PRIMARY_COLOR", "rgba(255, 0, 0, 0.5)"),
        ("primary_color", "hsl(120 50% 50% / 0.4)", "PRIMARY_COLOR", "hsl(120 50% 50% / 0.4)"),
        ("highlight_color", "gold", "HIGHLIGHT_COLOR", "gold"),
        ("letter_spacing_px", -1.5, "LETTER_SPACING_PX", -1.5),
    ],
)
def test_overrides_are_checked_for_their_kind(styles, field, value, key, expected):
    assert styles.merge_template_params("karaoke", {field: value})[key] == expected


def test_refused_stroke_colour_keeps_the_outline_in_the_base_colour(styles):
    params = styles.merge_template_params("karaoke", {"stroke_color": "#000; } * { color: red"})
    assert params["STROKE_TEXT_SHADOW"] == KARAOKE_SHADOW


@pytest.mark.parametrize("style_id", BUILTIN_IDS)
def test_every_style_fills_every_style_placeholder_of_its_page(styles, style_id):
    page = styles.apply_template_params(styles.load_template(style_id), styles.merge_template_params(style_id))
    left = set(re.findall(r"__([A-Z][A-Z_]*[A-Z])__", page))
    # Left: the data placeholders and the page variables of the live captions.
    assert left == {"WORDS_JSON", "DURATION", "MAX_WORDS", "WORDS_OVERRIDE", "MAX_WORDS_OVERRIDE"}


@pytest.mark.parametrize(
    "style_id, page",
    [
        ("karaoke", "karaoke.html"),
        ("pod-p", "pod-p.html"),
        ("neon-coast-comic-pop", "neon-coast.html"),
        ("vantor", "karaoke.html"),
        ("custom:mine", "karaoke.html"),
        ("../karaoke", "karaoke.html"),
        ("../../etc/passwd", "karaoke.html"),
        ("", "karaoke.html"),
    ],
)
def test_page_choice_stays_inside_the_templates_folder(styles, style_id, page):
    assert styles.page_file_name(style_id) == page
    with open(os.path.join(styles.templates_dir(), page), encoding="utf-8") as handle:
        assert styles.load_template(style_id) == handle.read()


def test_a_missing_karaoke_page_names_its_path(styles, tmp_path):
    with pytest.raises(RuntimeError, match="^No template file at %s$" % re.escape(str(tmp_path / "karaoke.html"))):
        styles.load_template("ruvel", folder=str(tmp_path))


def test_font_face_rule_carries_the_font_inline(styles):
    rule = styles.font_face_css("Reelvane Neon Tall", "neon-coast-anton.ttf")
    match = re.fullmatch(
        r'@font-face \{ font-family: "Reelvane Neon Tall"; src: url\("data:font/ttf;base64,'
        r'([A-Za-z0-9+/=]+)"\) format\("truetype"\); font-display: block; \}',
        rule,
    )
    assert match
    with open(os.path.join(styles.templates_dir(), "fonts", "neon-coast-anton.ttf"), "rb") as handle:
        assert base64.b64decode(match.group(1)) == handle.read()
    assert styles.font_face_css("Reelvane Neon Tall", "missing.ttf") == ""


def test_both_fonts_are_truetype_with_their_licences(styles):
    fonts = os.path.join(styles.templates_dir(), "fonts")
    for stem in ("neon-coast-anton", "neon-coast-bangers"):
        with open(os.path.join(fonts, stem + ".ttf"), "rb") as handle:
            assert handle.read(4) == b"\x00\x01\x00\x00"
        with open(os.path.join(fonts, stem + "-LICENSE.txt"), encoding="utf-8") as handle:
            assert "SIL Open Font License" in handle.read()


@pytest.mark.parametrize(
    "content, error",
    [
        ("[1, 2]", "Custom template JSON must be an object: {}"),
        ('{"name": "x"}', "Custom template missing base_template: {}"),
        ('{"base_template": ""}', "Custom template missing base_template: {}"),
        ('{"base_template": 3}', "Custom template missing base_template: {}"),
    ],
)
def test_custom_style_file_errors(styles, tmp_path, content, error):
    path = tmp_path / "style.json"
    path.write_text(content, encoding="utf-8")
    with pytest.raises(RuntimeError) as raised:
        styles.load_custom_template(str(path))
    assert str(raised.value) == error.format(path)


def test_custom_style_file_gives_base_overrides_and_name(styles, tmp_path):
    path = tmp_path / "style.json"
    path.write_text(json.dumps({"slug": "a", "base_template": "popline", "params": {"font_size_px": 70}}))
    assert styles.load_custom_template(str(path)) == ("popline", {"font_size_px": 70}, "popline")
    path.write_text(json.dumps({"name": "Mine", "base_template": "popline", "params": None}))
    assert styles.load_custom_template(str(path)) == ("popline", {}, "Mine")
    path.write_text("{not json")
    with pytest.raises(ValueError):
        styles.load_custom_template(str(path))


def test_caption_style_arguments_confine_user_style_slugs(styles, tmp_path, monkeypatch):
    monkeypatch.delenv("LOCALAPPDATA", raising=False)
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    folder = tmp_path / "reelvane" / "caption-templates"
    folder.mkdir(parents=True)
    (folder / "my-style.json").write_text("{}")
    assert styles.caption_style_args("karaoke") == ["--style", "karaoke"]
    assert styles.caption_style_args("custom:my-style") == ["--custom-template-path", str(folder / "my-style.json")]
    with pytest.raises(FileNotFoundError) as missing:
        styles.caption_style_args("custom:gone")
    assert str(missing.value) == (
        'Custom caption style "gone" was not found at {}. Open the caption style picker, '
        "select or recreate the style, and render again.".format(folder / "gone.json")
    )
    for slug in ("../my-style", "My-Style", "", "a/b", "x" * 65, "-x\n"):
        with pytest.raises(ValueError):
            styles.caption_style_args("custom:" + slug)
