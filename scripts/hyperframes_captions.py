"""Caption overlay worker: turns the timed words of one clip into a transparent caption overlay (QuickTime MOV of
RGBA PNG frames, 1080x1920) drawn from a caption page by the HTML-to-video renderer, and writes the
clip's caption data file on the way. --json-only writes only the data file; --substitute-only prints a caption
page with its style filled in, for the live previews.

Status lines go to standard error, one JSON object per line; a failure ends with its message there and exit
status 1. In the substitution mode standard output carries the page and nothing else.

    hyperframes_captions.py WORDS_JSON OUTPUT_MOV [--style ID] [--clip-start S] [--clip-end S] [--max-words N]
        [--fps N] [--keep-project] [--preview-mode] [--multi-person] [--clip-index N] [--json-only]
        [--custom-template-path FILE] [--substitute-only] [--caption-band] [--workers N] [--no-browser-gpu]
        [--renderer-checked]

With --caption-band the renderer draws only the horizontal band of the frame that the captions can reach (the
page keeps its 1080x1920 layout, shifted up inside a shorter page), which costs the headless browser a fraction
of the full frame's capture; a "caption_band" status line says where the band's frames belong ("top" and
"height" in the 1080x1920 frame) before the render starts.

--workers sets how many headless browsers the renderer starts (at most one per 30 frames), so it does not time
test frames first to choose; --no-browser-gpu draws in software without the renderer's GPU probe (for machines
without a graphics adapter). Without them the renderer chooses both itself. --renderer-checked says that the caller
has just seen the runtime folder's renderer answer (the application checks the caption runtime before every export),
so it is started without a version check of its own.
"""

import argparse
import json
import math
import os
import shutil
import sys
import tempfile

import caption_render_supervision as supervision
import caption_style_params as styles
from json_files import ORDINARY_FILE, write_json_atomic
import worker_status

WINDOW_SLACK_SECONDS = 0.02
DIAGNOSTIC_DROPPED_LIMIT = 50
MIN_DURATION_SECONDS = 0.1
FRAMES_PER_BROWSER = 30
CANVAS_WIDTH = 1080
CANVAS_HEIGHT = 1920
# How far caption pixels can reach beyond the phrase's line boxes, for every caption page: the tallest line height
# (1.25 em) with a word's vertical padding (4 px each side) and the parent line's own baseline room; glyph ink above
# and below the line box; the largest animated scale (1.35, spread over both sides of the phrase); the tilt of the
# widest phrase (6 degrees over half of 960 px); the largest animated vertical move (70 px); outlines, shadows and
# glows (the widest glow blurs over 34 px, offset shadows reach 12 px).
BAND_LINE_EM = 1.25
BAND_LINE_EXTRA_PX = 24
BAND_GLYPH_EM = 0.35
BAND_SCALE_SHARE = 0.2
BAND_TILT_PX = 60
BAND_MOVE_PX = 80
BAND_EFFECTS_PX = 64
# A band taller than this share of the frame gains too little to be worth it: the whole frame is drawn.
BAND_MAX_SHARE = 0.85
# Characters that never let a line break next to them inside a word (letters and digits of the Latin, Greek and
# Cyrillic scripts, quotes and the punctuation that stays with the word before it); any other character may.
BAND_UNBROKEN_PUNCTUATION = set("'\".,:;\u2019")
WORDS_EXPRESSION = 'typeof __WORDS_JSON__ !== "undefined" ? __WORDS_JSON__ : null'
HYPERFRAMES_SETTINGS = {
    "$schema": "https://hyperframes.heygen.com/schema/hyperframes.json",
    "paths": {"blocks": "compositions", "components": "compositions/components", "assets": "assets"},
}
META = {"name": "captions", "description": "Generated caption overlay"}
PREVIEW_RULE = "bottom: auto !important; top: 50% !important; transform: translate(-50%, -50%) !important;"
STYLE_OVERRIDE_HANDLER = """<script>
window.addEventListener("message", function (event) {
  if (event.source !== window.parent) return;
  var data = event.data;
  if (!data || typeof data !== "object" || data.type !== "reelvane:style-overrides") return;
  var style = document.getElementById("reelvane-style-overrides");
  if (!style) {
    style = document.createElement("style");
    style.id = "reelvane-style-overrides";
    document.head.appendChild(style);
  }
  style.textContent = typeof data.css === "string" ? data.css : "";
});
</script>
"""


emit = worker_status.writer("caption_overlay").emit


def ensure_file(path):
    with open(path, "ab"):
        pass


def read_words(path):
    with open(path, encoding="utf-8") as handle:
        data = json.load(handle)
    words = data.get("words") if isinstance(data, dict) else data
    if not isinstance(words, list):
        raise ValueError("words file holds no word list: {}".format(path))
    return words


def word_window(words, clip_start, clip_end):
    """(clip words, dropped words with reasons): words moved to the clip's time base, those outside dropped."""
    kept, dropped = [], []
    for entry in words:
        text = str(entry.get("word", "")).strip()
        start, end = float(entry["start"]), float(entry["end"])
        if clip_end is not None and end > clip_end + WINDOW_SLACK_SECONDS:
            reason = "ends_after_clip"
        elif start < clip_start + WINDOW_SLACK_SECONDS:
            reason = "starts_before_clip"
        else:
            if text:
                kept.append(
                    {
                        "word": text,
                        "start": round(max(0.0, start - clip_start), 3),
                        "end": round(max(0.0, end - clip_start), 3),
                    }
                )
            continue
        dropped.append({"word": entry.get("word"), "start": start, "end": end, "reason": reason})
    return kept, dropped


def diagnostic_name(clip_start, clip_end):
    return "caption_words_{:.2f}_{:.2f}.json".format(clip_start, clip_end if clip_end is not None else 0)


def write_diagnostics(folder, args, kept, dropped):
    if not folder:
        return
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError:
        return
    path = os.path.join(folder, diagnostic_name(args.clip_start, args.clip_end))
    try:
        write_json_atomic(
            path,
            {
                "clip_start": args.clip_start,
                "clip_end": args.clip_end,
                "slack": WINDOW_SLACK_SECONDS,
                "kept_count": len(kept),
                "dropped_count": len(dropped),
                "kept": kept,
                "dropped": dropped[:DIAGNOSTIC_DROPPED_LIMIT],
            },
            mode=ORDINARY_FILE,
        )
    except Exception as error:
        sys.stderr.write("[diagnose] failed to write {}: {}\n".format(path, error))
        sys.stderr.flush()


def write_caption_data(args, kept):
    cache = os.environ.get("REELVANE_PROJECT_CACHE")
    if not cache or args.clip_index is None:
        return
    folder = os.path.join(cache, "captions")
    os.makedirs(folder, exist_ok=True)
    write_json_atomic(
        os.path.join(folder, "clip_{}.json".format(args.clip_index)),
        {
            "words": kept,
            "style_preset": args.style if args.style is not None else "karaoke",
            "max_words": args.max_words,
        },
        mode=ORDINARY_FILE,
    )


def resolve_style(args):
    """(base id, overrides, label for the status line)."""
    if args.custom_template_path:
        base, overrides, name = styles.load_custom_template(args.custom_template_path)
        return base, overrides, "custom:{}@{}".format(name, base)
    style = args.style if args.style is not None else "karaoke"
    return style, None, style


def words_script_literal(words):
    """The words as one JSON array that is safe inside an inline script: "<", ">" and "&" are escaped, so no
    word can close the script element."""
    text = json.dumps(words, ensure_ascii=True, separators=(", ", ": "))
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def insert_before(html, marker, insertion, at_start):
    index = html.find(marker)
    if index < 0:
        return insertion + html if at_start else html + insertion
    return html[:index] + insertion + html[index:]


def fill_page(args, base, overrides, words, duration):
    html = styles.apply_template_params(styles.load_template(base), styles.merge_template_params(base, overrides))
    literal = words_script_literal(words)
    if WORDS_EXPRESSION in html:
        html = html.replace(WORDS_EXPRESSION, literal, 1)
    else:
        html = html.replace("__WORDS_JSON__", literal)
    html = html.replace("__DURATION__", "{:.3f}".format(duration)).replace("__MAX_WORDS__", str(args.max_words))
    html = insert_before(html, "</head>", '<script src="./gsap.min.js"></script>\n', at_start=True)
    rule = None
    if args.preview_mode:
        rule = PREVIEW_RULE
    elif args.multi_person:
        rule = PREVIEW_RULE + " white-space: nowrap !important;"
    if rule:
        html = insert_before(html, "</head>", "<style>\n.caption-phrase { %s }\n</style>\n" % rule, at_start=True)
    return html


def word_line_pieces(text):
    """The most lines one caption word can take: one, plus one for each character next to which a line may break."""
    return 1 + sum(1 for ch in text if not ((ch.isalnum() and ord(ch) < 0x0590) or ch in BAND_UNBROKEN_PUNCTUATION))


def caption_band(words, params, max_words, centred=False, one_line=False):
    """(top, height), both even, of the horizontal band of the 1080x1920 frame that no caption pixel leaves, or None
    when the band would be (nearly) the whole frame. A phrase sits `BOTTOM_OFFSET_PX` above the bottom edge, or in
    the frame's middle when `centred`; it holds at most `max_words` words, each of which may wrap wherever a line
    can break inside it, unless the phrase stays on `one_line`."""
    size, bottom = params.get("FONT_SIZE_PX"), params.get("BOTTOM_OFFSET_PX")
    if not words or not styles.is_css_number(size) or not styles.is_css_number(bottom) or size <= 0:
        return None
    if one_line:
        lines = 1
    else:
        pieces = sorted((word_line_pieces(str(word.get("word", ""))) for word in words), reverse=True)
        lines = sum(pieces[: max(1, int(max_words))])
    height = lines * (size * BAND_LINE_EM + BAND_LINE_EXTRA_PX)
    box_top = (CANVAS_HEIGHT - height) / 2 if centred else CANVAS_HEIGHT - bottom - height
    reach = BAND_SCALE_SHARE * height + BAND_TILT_PX + BAND_MOVE_PX + BAND_EFFECTS_PX + BAND_GLYPH_EM * size
    top = max(0, math.floor(box_top - reach))
    top -= top % 2
    end = min(CANVAS_HEIGHT, math.ceil(box_top + height + reach))
    end += end % 2
    if end <= top or end - top > BAND_MAX_SHARE * CANVAS_HEIGHT:
        return None
    return top, end - top


def crop_page_to_band(html, band):
    """The page drawn as only the band (top, height) of its frame: the page and its composition get the band's
    height and the frame's layout moves up by `top`, so every caption lands on the same pixel rows, less `top`.
    None when the page does not declare the full frame's height."""
    top, height = band
    declared = 'data-height="{}"'.format(CANVAS_HEIGHT)
    if html.count(declared) != 1:
        return None
    html = html.replace(declared, 'data-height="{}"'.format(height))
    html = html.replace(
        'content="width={}, height={}"'.format(CANVAS_WIDTH, CANVAS_HEIGHT),
        'content="width={}, height={}"'.format(CANVAS_WIDTH, height),
    )
    rules = (
        "html, body {{ height: {h}px !important; }}\n"
        "#root {{ position: absolute !important; left: 0 !important; top: -{t}px !important; "
        "width: {w}px !important; height: {H}px !important; }}"
    ).format(h=height, t=top, w=CANVAS_WIDTH, H=CANVAS_HEIGHT)
    return insert_before(html, "</head>", "<style>\n%s\n</style>\n" % rules, at_start=True)


def build_project(project_dir, args, base, overrides, words, duration):
    """Writes the render project; returns the band (top, height) of the frame that the page draws."""
    gsap = os.path.join(styles.templates_dir(), "gsap.min.js")
    with open(os.path.join(project_dir, "hyperframes.json"), "w", encoding="utf-8") as handle:
        json.dump(HYPERFRAMES_SETTINGS, handle, indent=2)
    html = fill_page(args, base, overrides, words, duration)
    band = (0, CANVAS_HEIGHT)
    if args.caption_band:
        wanted = caption_band(
            words,
            styles.merge_template_params(base, overrides),
            args.max_words,
            centred=args.preview_mode or args.multi_person,
            one_line=args.multi_person and not args.preview_mode,
        )
        cropped = crop_page_to_band(html, wanted) if wanted else None
        if cropped is not None:
            html, band = cropped, wanted
    if not os.path.isfile(gsap):
        raise RuntimeError("gsap.min.js missing next to templates: {}".format(gsap))
    shutil.copyfile(gsap, os.path.join(project_dir, "gsap.min.js"))
    with open(os.path.join(project_dir, "index.html"), "w", encoding="utf-8") as handle:
        handle.write(html)
    with open(os.path.join(project_dir, "meta.json"), "w", encoding="utf-8") as handle:
        json.dump(META, handle, separators=(",", ":"))
    return band


def browser_count(workers, duration, fps):
    """The browsers for a render of `duration` seconds: at most `workers`, and no more than one per
    `FRAMES_PER_BROWSER` frames, since a browser's start costs more than it saves on fewer; None stays None (the
    renderer chooses)."""
    if workers is None:
        return None
    frames = max(1, int(math.ceil(duration * fps)))
    return max(1, min(workers, frames // FRAMES_PER_BROWSER))


def run_render(args):
    words = read_words(args.words_json)
    kept, dropped = word_window(words, args.clip_start, args.clip_end)
    write_diagnostics(os.environ.get("REELVANE_DEBUG_DIR"), args, kept, dropped)
    write_caption_data(args, kept)
    if args.json_only:
        ensure_file(args.output_mov)
        emit("json_only_done")
        return 0
    if not kept:
        emit("no_words_in_range")
        ensure_file(args.output_mov)
        return 0
    if args.clip_end is not None:
        duration = args.clip_end - args.clip_start
    else:
        duration = max(kept[-1]["end"], MIN_DURATION_SECONDS)
    base, overrides, label = resolve_style(args)
    emit("building_project", words=len(kept), duration=round(duration, 3), style=label)
    project_dir = tempfile.mkdtemp(prefix="reelvane_captions_")
    try:
        top, height = build_project(project_dir, args, base, overrides, kept, duration)
        if args.caption_band:
            emit("caption_band", top=top, height=height)
        supervision.render_project(
            project_dir,
            args.output_mov,
            fps=args.fps,
            duration=duration,
            emit=emit,
            workers=browser_count(args.workers, duration, args.fps),
            browser_gpu=not args.no_browser_gpu,
            renderer_checked=args.renderer_checked,
        )
    finally:
        if not args.keep_project:
            shutil.rmtree(project_dir, ignore_errors=True)
    return 0


def run_substitution(args):
    base, overrides, _ = resolve_style(args)
    html = styles.apply_template_params(styles.load_template(base), styles.merge_template_params(base, overrides))
    html = insert_before(html, "</body>", STYLE_OVERRIDE_HANDLER, at_start=False)
    sys.stdout.buffer.write(html.encode("utf-8"))
    sys.stdout.buffer.flush()
    return 0


def positive_int(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more: {}".format(text))
    return value


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Render a caption overlay from timed words.")
    parser.add_argument("words_json")
    parser.add_argument("output_mov")
    parser.add_argument("--style", default=None)
    parser.add_argument("--clip-start", type=float, default=0.0)
    parser.add_argument("--clip-end", type=float, default=None)
    parser.add_argument("--max-words", type=int, default=3)
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--keep-project", action="store_true")
    parser.add_argument("--preview-mode", action="store_true")
    parser.add_argument("--multi-person", action="store_true")
    parser.add_argument("--clip-index", type=int, default=None)
    parser.add_argument("--json-only", action="store_true")
    parser.add_argument("--custom-template-path", default=None)
    parser.add_argument("--substitute-only", action="store_true")
    parser.add_argument("--caption-band", action="store_true")
    parser.add_argument("--workers", type=positive_int, default=None)
    parser.add_argument("--no-browser-gpu", action="store_true")
    parser.add_argument("--renderer-checked", action="store_true")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    try:
        return run_substitution(args) if args.substitute_only else run_render(args)
    except Exception as error:
        sys.stderr.write("{}\n".format(error))
        sys.stderr.flush()
        return 1


if __name__ == "__main__":
    sys.exit(main())
