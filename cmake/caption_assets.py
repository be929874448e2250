"""Writes the generated part of scripts/hyperframes-captions-templates/: the eight caption pages, the animation
library and the two display fonts with their licence texts.

Usage: caption_assets.py PAGES_DIR NODE_MODULES OUTPUT_DIR

PAGES_DIR holds page.html (the skeleton), common.css and common.js (shared by every page) and one <page>.css
and <page>.js per page. A page's style sheet is the common one followed by its own, unless its own names the
place of the common one with a line "@COMMON@". Its script is its own constants followed by the common script;
a line "@INCLUDE other.js@" in a page's script stands for that file (pages that share their motion).

NODE_MODULES is deps/caption-runtime/node_modules: gsap/dist/gsap.min.js is copied as it is; each font's
subsets (latin, latin-ext, vietnamese) are decompressed from WOFF2 with Debian's woff2_decompress and merged
into one TrueType file with fontTools, without a fresh timestamp, so the output only changes with its inputs.
Files are rewritten only when their content changes.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from generated_file import write_if_changed

PAGES = ["karaoke", "grallo", "deep-diver", "ruvel", "pod-p", "popline", "seamless-bounce", "neon-coast"]
FONTS = {"neon-coast-anton": "anton", "neon-coast-bangers": "bangers"}
FONT_SUBSETS = ["latin", "latin-ext", "vietnamese"]


def read_text(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


def compose_page(pages_dir, name):
    skeleton = read_text(os.path.join(pages_dir, "page.html"))
    common_css = read_text(os.path.join(pages_dir, "common.css")).rstrip("\n")
    common_js = read_text(os.path.join(pages_dir, "common.js")).rstrip("\n")
    own_css = read_text(os.path.join(pages_dir, name + ".css")).rstrip("\n")
    own_js = re.sub(
        r"@INCLUDE ([a-z-]+\.js)@",
        lambda match: read_text(os.path.join(pages_dir, match.group(1))).rstrip("\n"),
        read_text(os.path.join(pages_dir, name + ".js")),
    ).rstrip("\n")
    if "@COMMON@" in own_css:
        css = own_css.replace("@COMMON@", common_css)
    else:
        css = common_css + "\n" + own_css
    return skeleton.replace("@STYLE@", css).replace("@SCRIPT@", own_js + "\n\n" + common_js)


def build_font(node_modules, family, target):
    from fontTools.merge import Merger
    from fontTools.ttLib import TTFont

    files = os.path.join(node_modules, "@fontsource", family, "files")
    with tempfile.TemporaryDirectory() as scratch:
        parts = []
        for subset in FONT_SUBSETS:
            source = os.path.join(files, "%s-%s-400-normal.woff2" % (family, subset))
            copy = os.path.join(scratch, os.path.basename(source))
            shutil.copyfile(source, copy)
            subprocess.run(["woff2_decompress", copy], check=True, stdout=subprocess.DEVNULL)
            parts.append(copy[: -len(".woff2")] + ".ttf")
        merged = Merger().merge(parts)
        # The merger stamps the time of the merge; keep the font's own times.
        original = TTFont(parts[0])["head"]
        merged["head"].created = original.created
        merged["head"].modified = original.modified
        merged.recalcTimestamp = False
        output = os.path.join(scratch, "merged.ttf")
        merged.save(output)
        with open(output, "rb") as handle:
            write_if_changed(target, handle.read())


def main():
    pages_dir, node_modules, output_dir = sys.argv[1:4]
    for name in PAGES:
        write_if_changed(os.path.join(output_dir, name + ".html"), compose_page(pages_dir, name).encode("utf-8"))
    with open(os.path.join(node_modules, "gsap", "dist", "gsap.min.js"), "rb") as handle:
        write_if_changed(os.path.join(output_dir, "gsap.min.js"), handle.read())
    for stem, family in FONTS.items():
        build_font(node_modules, family, os.path.join(output_dir, "fonts", stem + ".ttf"))
        with open(os.path.join(node_modules, "@fontsource", family, "LICENSE"), "rb") as handle:
            write_if_changed(os.path.join(output_dir, "fonts", stem + "-LICENSE.txt"), handle.read())


if __name__ == "__main__":
    main()
