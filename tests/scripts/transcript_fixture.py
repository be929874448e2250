"""A spoken transcript made from public-domain text (tests/scripts/fixtures/talk.txt) with word times.

Times follow speech: longer words take longer, a comma or semicolon adds a short breath, a sentence end a
pause, a paragraph a longer one. The variation is deterministic, so every run gets the same transcript.
"""

import json
import os

TEXT_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "talk.txt")


def talk_paragraphs():
    with open(TEXT_PATH, encoding="utf-8") as handle:
        return [line.split() for line in handle.read().splitlines() if line.strip()]


def talk_words(repeat=1, start=0.0):
    """The talk's words (read `repeat` times in a row), each {"word", "start", "end"}."""
    words = []
    at = start
    index = 0
    for _ in range(repeat):
        for paragraph in talk_paragraphs():
            for token in paragraph:
                length = 0.12 + 0.045 * len(token.strip(".,;:!?")) + 0.01 * (index * 37 % 5)
                words.append({"word": token, "start": round(at, 3), "end": round(at + length, 3)})
                at += length + 0.03 + 0.01 * (index * 13 % 7)
                if token.endswith((".", "?", "!")):
                    at += 0.55 + 0.05 * (index % 4)
                elif token.endswith((",", ";", ":")):
                    at += 0.18
                index += 1
            at += 1.1
    return words


def talk_transcript(repeat=1, language="en"):
    """The transcription worker's output shape for the talk."""
    words = talk_words(repeat)
    return {"words": words, "word_count": len(words), "duration": words[-1]["end"], "language": language}


def write_talk_transcript(path, repeat=1, language="en"):
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(talk_transcript(repeat, language), handle)
    return path
