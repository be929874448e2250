"""Subtitle captions of the full-edit mode: groups a transcript's words into short phrases, picks one word per
phrase to colour, and writes an ASS (v4.00+) subtitle file.

    captions.py <words_json> <output_ass> [--style STYLE] [--width W] [--height H]

The "confident" style has no captions: it writes an empty file. The file is written under a temporary name and
renamed when complete; one status line goes to standard output. Transcript text is escaped for ASS, so no word
can open an override block, end its event line or start a new one.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from dataclasses import dataclass
from typing import List, Optional

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from json_files import write_text_atomic
import worker_status

STATUS = worker_status.writer("captions")

MAX_PHRASE_WORDS = 5
PHRASE_PAUSE_S = 0.38
WORD_JOINER = "\u2060"


@dataclass(frozen=True)
class CaptionStyle:
    key: str
    font: str
    size: int
    primary: str
    highlight: str
    outline_colour: str
    outline: int
    shadow: int
    alignment: int
    margin_v: int
    bold: bool


PROFESSIONAL = CaptionStyle("professional", "Inter", 90, "&H00FFFFFF", "&H00E8A04A", "&H00000000", 4, 1, 2, 80, True)
ENERGY = CaptionStyle("energy", "Inter", 110, "&H00FFFFFF", "&H004ADE80", "&H00000000", 5, 1, 2, 80, True)

STYLES = {
    "confident": None,
    "Confident Cuts": None,
    "professional": PROFESSIONAL,
    "Clean Professional": PROFESSIONAL,
    "energy": ENERGY,
    "High Energy": ENERGY,
}


def select_style(name: str) -> Optional[CaptionStyle]:
    return STYLES.get(name, PROFESSIONAL)


@dataclass
class Phrase:
    words: List[str]
    start: float
    end: float

    @property
    def text(self) -> str:
        return " ".join(self.words)


def group_phrases(words: list) -> List[Phrase]:
    phrases = []
    current = []
    for index, word in enumerate(words):
        current.append(word)
        last = index + 1 == len(words)
        if last or len(current) == MAX_PHRASE_WORDS or words[index + 1]["start"] - word["end"] >= PHRASE_PAUSE_S:
            phrases.append(Phrase([str(w["word"]).strip() for w in current], current[0]["start"], current[-1]["end"]))
            current = []
    return phrases


def highlight_word(words: List[str]) -> Optional[str]:
    if not words:
        return None
    for word in words:
        if any(ch.isdecimal() for ch in word):
            return word
    longest = max(words, key=len)  # the earliest of equal lengths
    if len(longest) > 4:
        return longest
    return words[len(words) // 2]


def ass_time(seconds: float) -> str:
    hundredths = int(seconds * 100)
    whole = hundredths // 100
    return "{}:{:02d}:{:02d}.{:02d}".format(whole // 3600, whole // 60 % 60, whole % 60, hundredths % 100)


def escape_ass_text(text: str) -> str:
    """Text that libass shows as written: braces cannot open an override block, a backslash cannot start an
    escape (a word joiner follows it), and line breaks cannot end the event line."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\" + WORD_JOINER)
        elif ch in "{}":
            out.append("\\" + ch)
        elif ch in "\r\n\x0b\x0c\x85\u2028\u2029" or ord(ch) < 0x20:
            out.append(" ")
        else:
            out.append(ch)
    return "".join(out)


def event_text(phrase: Phrase, highlight: Optional[str], style: CaptionStyle) -> str:
    text = phrase.text.lower()
    if highlight:
        needle = highlight.lower()
        at = text.find(needle)
        if at >= 0:
            return "{}{{\\c{}}}{}{{\\c{}}}{}".format(
                escape_ass_text(text[:at]),
                style.highlight,
                escape_ass_text(needle),
                style.primary,
                escape_ass_text(text[at + len(needle) :]),
            )
    return escape_ass_text(text)


def ass_document(phrases: List[Phrase], style: CaptionStyle, width: int, height: int) -> str:
    bold = "-1" if style.bold else "0"
    lines = [
        "[Script Info]",
        "Title: Reelvane Captions",
        "ScriptType: v4.00+",
        "PlayResX: {}".format(width),
        "PlayResY: {}".format(height),
        "WrapStyle: 0",
        "",
        "[V4+ Styles]",
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding",
        "Style: Default,{},{},{},&H000000FF,{},&H80000000,{},0,0,0,100,100,0,0,1,{},{},{},10,10,{},1".format(
            style.font,
            style.size,
            style.primary,
            style.outline_colour,
            bold,
            style.outline,
            style.shadow,
            style.alignment,
            style.margin_v,
        ),
        "",
        "[Events]",
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
    ]
    for phrase in phrases:
        lines.append(
            "Dialogue: 0,{},{},Default,,0,0,0,,{}".format(
                ass_time(phrase.start), ass_time(phrase.end), event_text(phrase, highlight_word(phrase.words), style)
            )
        )
    return "".join(line + "\n" for line in lines)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Subtitle captions of the full-edit mode")
    parser.add_argument("words")
    parser.add_argument("output")
    parser.add_argument("--style", default="professional")
    parser.add_argument("--width", type=int, default=1920)
    parser.add_argument("--height", type=int, default=1080)
    args = parser.parse_args(argv)

    style = select_style(args.style)
    if style is None:
        write_text_atomic(args.output, "")
        STATUS.emit("skipped", caption_count=0, reason="Style has no captions")
        return 0
    with open(args.words, encoding="utf-8") as source:
        words = json.load(source)
    if not words:
        write_text_atomic(args.output, "")
        STATUS.emit("complete", caption_count=0)
        return 0
    phrases = group_phrases(words)
    write_text_atomic(args.output, ass_document(phrases, style, args.width, args.height))
    STATUS.emit("complete", caption_count=len(phrases), style=style.key)
    return 0


if __name__ == "__main__":
    sys.exit(main())
