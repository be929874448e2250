"""Stand-in for the speech engine package: a WhisperModel whose transcription is scripted.

The script is a JSON file named by FAKE_WHISPER_SCRIPT, or fake-engine.json in the model folder. Keys:
  language, language_probability   what detection reports (language=None calls); defaults "en", 0.99
  words_every                       seconds between generated words across the audio given (default 1.0)
  word_texts                        texts cycled through by generated words (default ["hello", "world"])
  segment_words                     generated words per segment (default 5)
  segments                          explicit segments instead: [{"start", "end", "frames", "words": [[w, s, e]]}]
  segment_delay                     seconds to wait before each segment (default 0)
  fail_on_device                    {"cuda": "message"}: the first segment of a run on that device raises
  construct_error                   {"device or 'int8'": "message"}: constructing such a model raises
  crash_after_output                true: the process aborts right after the worker reports its output written
FAKE_WHISPER_LOG names a file that gets one JSON line per construction, call and first segment.

Segments are produced lazily, while the caller iterates, and language detection happens at the call. Each
segment's word timings come from the class's find_alignment, called as the engine's current releases call it: with
a batch of token lists (here one, the segment's), answering one list of word alignments per list, which the caller
reads by index. Like the engine's native word timer, it brings the process down for a piece of audio shorter than
two frames.
"""

import json
import os
import sys
import time
import wave
from collections import namedtuple

__version__ = "0.0-standin"

Word = namedtuple("Word", "start end word probability")
Segment = namedtuple("Segment", "id start end text words")
TranscriptionInfo = namedtuple("TranscriptionInfo", "language language_probability duration")

SAMPLE_RATE = 16000


def _log(record):
    path = os.environ.get("FAKE_WHISPER_LOG")
    if path:
        record["time"] = time.time()
        with open(path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps(record) + "\n")


def _load_script(model_dir):
    path = os.environ.get("FAKE_WHISPER_SCRIPT") or os.path.join(str(model_dir), "fake-engine.json")
    try:
        with open(path, "r", encoding="utf-8") as handle:
            return json.load(handle)
    except OSError:
        return {}


class _CrashAfterOutput:
    """Wraps standard error: aborts the process once the worker has reported its output as written."""

    def __init__(self, stream):
        self._stream = stream

    def write(self, text):
        written = self._stream.write(text)
        if '"status": "output_written"' in text:
            self._stream.flush()
            os.abort()
        return written

    def __getattr__(self, name):
        return getattr(self._stream, name)


class WhisperModel:
    def __init__(self, model_size_or_path, device="auto", compute_type="default", download_root=None, **kwargs):
        self.model_dir = str(model_size_or_path)
        self.device = device
        self.compute_type = compute_type
        self.script = _load_script(self.model_dir)
        _log(
            {
                "event": "construct",
                "model": self.model_dir,
                "device": device,
                "compute_type": compute_type,
                "download_root": download_root,
            }
        )
        errors = self.script.get("construct_error", {})
        key = "int8" if "low-memory" in self.model_dir else device
        if key in errors:
            raise RuntimeError(errors[key])
        if self.script.get("crash_after_output") and not isinstance(sys.stderr, _CrashAfterOutput):
            sys.stderr = _CrashAfterOutput(sys.stderr)

    def find_alignment(self, tokenizer, text_tokens, encoder_output, num_frames, median_filter_width=7):
        if not text_tokens:
            return []
        if num_frames < 2:
            os.abort()  # what the native word timer does with such a piece
        return [[{"token": token, "frames": num_frames} for token in tokens] for tokens in text_tokens]

    def transcribe(self, audio, language=None, word_timestamps=False, beam_size=5, **options):
        if isinstance(audio, str):
            with wave.open(audio, "rb") as reader:
                duration = reader.getnframes() / reader.getframerate()
            kind = "path"
        else:
            duration = len(audio) / SAMPLE_RATE
            kind = "samples"
        _log(
            {
                "event": "transcribe",
                "audio": kind,
                "duration": duration,
                "language": language,
                "word_timestamps": word_timestamps,
                "beam_size": beam_size,
                "options": options,
                "device": self.device,
            }
        )
        if language is None:
            info = TranscriptionInfo(
                self.script.get("language", "en"), self.script.get("language_probability", 0.99), duration
            )
        else:
            info = TranscriptionInfo(language, 1.0, duration)
        return self._segments(duration, word_timestamps), info

    def _planned_segments(self, duration):
        if "segments" in self.script:
            for index, segment in enumerate(self.script["segments"]):
                words = [Word(s, e, w, 0.9) for w, s, e in segment.get("words", [])]
                yield index, segment["start"], segment["end"], segment.get("frames", 100), words
            return
        step = float(self.script.get("words_every", 1.0))
        texts = self.script.get("word_texts", ["hello", "world"])
        per_segment = int(self.script.get("segment_words", 5))
        words = []
        index = 0
        t = 0.0
        count = 0
        while t + step * 0.8 <= duration:
            words.append(Word(round(t, 3), round(t + step * 0.8, 3), " " + texts[count % len(texts)], 0.9))
            count += 1
            t += step
            if len(words) == per_segment:
                yield index, words[0].start, words[-1].end, 100, words
                index += 1
                words = []
        if words:
            yield index, words[0].start, words[-1].end, 100, words

    def _segments(self, duration, word_timestamps):
        failure = self.script.get("fail_on_device", {}).get(self.device)
        delay = float(self.script.get("segment_delay", 0))
        first = True
        for index, start, end, frames, words in self._planned_segments(duration):
            if delay:
                time.sleep(delay)
            if failure:
                raise RuntimeError(failure)
            if word_timestamps and words:
                alignments = self.find_alignment(None, [list(range(len(words)))], None, frames)
                if not alignments[0]:  # read by index, as the engine does
                    words = []
            if first:
                _log({"event": "first_segment"})
                first = False
            yield Segment(index, start, end, "".join(w.word for w in words), words if word_timestamps else None)
