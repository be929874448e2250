"""Content analysis of the full-edit mode: turns a transcript's words into edit decisions by fixed rules.

    analyze.py <transcript_json> <output_json> [--style STYLE] [--duration SECONDS]

Words are grouped into phrases at pauses, phrases into segments of limited length; each segment's text is
classified by keywords, framed with a crop preset (keyword-driven, else a repeating pattern of the edit style)
and given one word for caption emphasis; the pause after each cut becomes a short silence segment. The segment
list is written as pretty JSON (under a temporary name, then renamed) and one status line goes to standard
output. An empty transcript gives the list [] and no status line.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import sys
from dataclasses import dataclass, field
from typing import List

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from json_files import write_json_atomic
import worker_status


@dataclass(frozen=True)
class Style:
    silence_threshold: float
    natural_pause: float
    max_same_crop_seconds: float
    zoom_pattern: tuple


CONFIDENT = Style(0.5, 0.3, 7, ("normal", "punched_in", "normal", "tight"))
PROFESSIONAL = Style(0.5, 0.3, 8, ("normal", "punched_in", "normal", "punched_in"))
ENERGY = Style(0.4, 0.2, 5, ("punched_in", "tight", "normal", "tight", "punched_in"))

STYLES = {
    "confident": CONFIDENT,
    "Confident Cuts": CONFIDENT,
    "professional": PROFESSIONAL,
    "Clean Professional": PROFESSIONAL,
    "energy": ENERGY,
    "High Energy": ENERGY,
}

CTA_KEYWORDS = (
    "subscribe",
    "like",
    "comment",
    "share",
    "click",
    "link",
    "below",
    "description",
    "check out",
    "sign up",
    "download",
    "free",
    "join",
    "follow",
    "hit the bell",
    "notification",
)
EMOTIONAL_KEYWORDS = (
    "love",
    "hate",
    "amazing",
    "terrible",
    "incredible",
    "worst",
    "best",
    "changed my life",
    "believe",
    "honestly",
    "truth",
    "secret",
    "crazy",
    "insane",
    "unbelievable",
    "mind-blowing",
    "shocked",
    "surprised",
    "grateful",
    "frustrated",
    "angry",
    "excited",
    "passionate",
)
DATA_KEYWORDS = (
    "percent",
    "%",
    "million",
    "billion",
    "thousand",
    "dollars",
    "$",
    "number",
    "statistic",
    "data",
    "research",
    "study",
    "found that",
    "according to",
    "results",
)
LIST_PATTERN = re.compile(r"(first|second|third|number one|number two|step \d|tip \d)")
STORY_PATTERN = re.compile(r"(when i|i remember|back when|years ago|one time|story)")


def select_style(name: str) -> Style:
    return STYLES.get(name, CONFIDENT)


def has_decimal_digit(text: str) -> bool:
    return any(ch.isdecimal() for ch in text)


@dataclass
class Phrase:
    words: List[dict] = field(default_factory=list)
    gap_after: float = 0.0

    @property
    def start(self) -> float:
        return self.words[0]["start"]

    @property
    def end(self) -> float:
        return self.words[-1]["end"]

    @property
    def text(self) -> str:
        return " ".join(str(w["word"]).strip() for w in self.words)


def build_phrases(words: List[dict], style: Style) -> List[Phrase]:
    phrases = []
    current = Phrase()
    for index, word in enumerate(words):
        current.words.append(word)
        if index + 1 == len(words):
            current.gap_after = 0.0
            phrases.append(current)
            break
        gap = words[index + 1]["start"] - word["end"]
        if gap >= style.silence_threshold:
            current.gap_after = gap
            phrases.append(current)
            current = Phrase()
    return phrases


def detect_content_type(text: str) -> str:
    lowered = text.lower()
    if any(k in lowered for k in CTA_KEYWORDS):
        return "cta"
    if any(k in lowered for k in EMOTIONAL_KEYWORDS):
        return "emotional"
    if any(k in lowered for k in DATA_KEYWORDS) or has_decimal_digit(lowered):
        return "factual"
    if LIST_PATTERN.search(lowered):
        return "list"
    if STORY_PATTERN.search(lowered):
        return "story"
    return "factual"


def find_highlight_word(words: List[dict]) -> str:
    texts = [str(w["word"]).strip() for w in words]
    for text in texts:
        if has_decimal_digit(text):
            return text
    long_words = [t for t in texts if len(t) > 5]
    if long_words:
        return long_words[len(long_words) // 2]
    return texts[len(texts) // 2]


def framing_for(content_type: str, pattern_framing: str) -> str:
    if content_type in ("emotional", "cta"):
        return "tight"
    if content_type == "story":
        return "punched_in"
    return pattern_framing


def build_segments(words: List[dict], style: Style) -> List[dict]:
    phrases = build_phrases(words, style)
    segments = []
    if not phrases:
        return segments
    segment_start = phrases[0].start
    pending: List[Phrase] = []
    position = 0
    pattern_framing = style.zoom_pattern[0]
    for index, phrase in enumerate(phrases):
        pending.append(phrase)
        last = index + 1 == len(phrases)
        cuts = (
            phrase.end - segment_start >= style.max_same_crop_seconds
            or phrase.gap_after >= 2 * style.silence_threshold
            or last
        )
        if not cuts:
            continue
        content_type = detect_content_type(" ".join(p.text for p in pending))
        framing = framing_for(content_type, pattern_framing)
        segments.append(
            {
                "start": round(segment_start, 3),
                "end": round(phrase.end, 3),
                "source": "main",
                "crop": framing,
                "content_type": content_type,
                "silence": False,
                "caption_highlight": find_highlight_word([w for p in pending for w in p.words]),
            }
        )
        if phrase.gap_after > style.silence_threshold:
            segments.append(
                {
                    "start": round(phrase.end, 3),
                    "end": round(phrase.end + style.natural_pause, 3),
                    "source": "main",
                    "crop": framing,
                    "content_type": "transition",
                    "silence": True,
                    "caption_highlight": None,
                }
            )
        position = (position + 1) % len(style.zoom_pattern)
        pattern_framing = style.zoom_pattern[position]
        if not last:
            segment_start = phrase.end + min(phrase.gap_after, style.natural_pause)
            pending = []
    return segments


def status_line(segments: List[dict]) -> dict:
    speech = [s for s in segments if not s["silence"]]
    content_types = {}
    for segment in speech:
        content_types[segment["content_type"]] = content_types.get(segment["content_type"], 0) + 1
    return {
        "status": "complete",
        "total_segments": len(segments),
        "speech_segments": len(speech),
        "silences_trimmed": len(segments) - len(speech),
        "content_types": content_types,
    }


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Content analysis of the full-edit mode")
    parser.add_argument("transcript")
    parser.add_argument("output")
    parser.add_argument("--style", default="confident")
    parser.add_argument("--duration", type=float, default=0)
    args = parser.parse_args(argv)

    style = select_style(args.style)
    with open(args.transcript, encoding="utf-8") as source:
        words = json.load(source)
    if not words:
        write_json_atomic(args.output, [])
        return 0
    segments = build_segments(words, style)
    write_json_atomic(args.output, segments)
    worker_status.writer("content_analysis").emit(**status_line(segments))
    return 0


if __name__ == "__main__":
    sys.exit(main())
