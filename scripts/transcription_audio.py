"""The transcription's audio: the 16 kHz mono WAV file extracted from a video (or a time range of it) with ffmpeg,
a damaged file's recovered part, and the samples of a stretch of it."""

import os
import re
import subprocess
import wave

SAMPLE_RATE = 16000
WAV_BYTES_PER_SECOND = SAMPLE_RATE * 2
MIN_RECOVERED_AUDIO_SECONDS = 10.0

MESSAGES = {
    "no_audio_track": "This video has no audio track, so there is nothing to transcribe. Import a video that "
    "includes sound.",
    "audio_extraction": "Reelvane couldn't read the audio in this video. The file may be damaged or incomplete. "
    "Try exporting or downloading it again, then import the new copy.",
}


def _local_path_argument(path):
    # ffmpeg would read a leading "-" as an option and "name:" as a protocol.
    if path.startswith("-") or (":" in path and not os.path.isabs(path)):
        return "file:" + path
    return path


def extract_audio(video, wav_path, ffmpeg="ffmpeg", start=0.0, end=None):
    """Writes the 16 kHz mono WAV of the video (or its range); returns the outcome as a dict."""
    command = [ffmpeg, "-y", "-err_detect", "ignore_err", "-fflags", "+discardcorrupt"]
    if start and start > 0:
        command += ["-ss", "%.3f" % start]
    command += ["-i", _local_path_argument(video)]
    if end is not None:
        command += ["-t", "%.3f" % max(0.0, end - (start or 0.0))]
    command += ["-map", "0:a:0", "-vn", "-acodec", "pcm_s16le", "-ar", "16000", "-ac", "1", wav_path]
    completed = subprocess.run(
        command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False
    )
    log = completed.stderr.decode("utf-8", errors="replace")
    lowered = log.lower()
    failed = completed.returncode != 0

    no_stream = "matches no streams" in lowered or "does not contain any stream" in lowered
    no_stream = no_stream or re.search(r"Output file.*does not contain", log) is not None
    if failed and no_stream:
        return {"ok": False, "error_code": "no_audio_track", "message": MESSAGES["no_audio_track"]}

    recovered = repair_wav_header(wav_path) if os.path.exists(wav_path) else 0.0
    damage_words = ("invalid data found", "corrupt", "error while decoding", "decoding error", "truncat")
    damaged = any(word in lowered for word in damage_words)

    if failed:
        if recovered >= MIN_RECOVERED_AUDIO_SECONDS:
            return {"ok": True, "damaged": True, "partial": True, "recovered_seconds": round(recovered, 1)}
        return {
            "ok": False,
            "error_code": "audio_extraction",
            "message": MESSAGES["audio_extraction"],
            "detail": log[-300:],
        }

    declared = 0.0
    match = re.search(r"Duration:\s*(\d+):(\d{2}):(\d{2}(?:\.\d+)?)", log)
    if match:
        declared = int(match.group(1)) * 3600 + int(match.group(2)) * 60 + float(match.group(3))
    expected = declared - (start or 0.0)
    if end is not None:
        expected = min(expected, end - (start or 0.0))
    if expected > 0 and round(recovered, 1) <= 0:
        # Nothing readable of the audio the file declares: a damaged file, not an empty transcript.
        return {
            "ok": False,
            "error_code": "audio_extraction",
            "message": MESSAGES["audio_extraction"],
            "detail": log[-300:],
        }
    if expected > 0 and recovered < expected - max(2.0, 0.05 * expected):
        return {"ok": True, "damaged": True, "partial": True, "recovered_seconds": round(recovered, 1)}
    return {"ok": True, "damaged": damaged, "partial": False, "recovered_seconds": round(recovered, 1)}


def repair_wav_header(wav_path):
    """Seconds of audio in the WAV file after fixing sizes that ffmpeg left as placeholders; 0 when unreadable."""
    try:
        with open(wav_path, "r+b") as handle:
            header = handle.read(12)
            if len(header) < 12 or header[0:4] != b"RIFF" or header[8:12] != b"WAVE":
                return 0.0
            file_size = os.fstat(handle.fileno()).st_size
            position = 12
            while True:
                handle.seek(position)
                chunk = handle.read(8)
                if len(chunk) < 8:
                    return 0.0
                chunk_id = chunk[0:4]
                declared = int.from_bytes(chunk[4:8], "little")
                if chunk_id == b"data":
                    data_offset = position + 8
                    break
                position += 8 + declared + (declared & 1)
            actual = max(0, file_size - data_offset) & ~1
            if actual != declared:
                handle.seek(4)
                handle.write((file_size - 8).to_bytes(4, "little"))
                handle.seek(position + 4)
                handle.write(min(actual, 0xFFFFFFFF).to_bytes(4, "little"))
            return actual / WAV_BYTES_PER_SECOND
    except OSError:
        return 0.0


def wav_seconds(wav_path):
    with wave.open(wav_path, "rb") as reader:
        return reader.getnframes() / reader.getframerate()


def read_wav_samples(wav_path, start, end):
    """The samples of [start, end) as 32-bit floats in [-1, 1)."""
    import numpy as np

    with wave.open(wav_path, "rb") as reader:
        rate = reader.getframerate()
        frames = reader.getnframes()
        reader.setpos(min(frames, int(start * rate)))
        data = reader.readframes(int((end - start) * rate))
    return np.frombuffer(data, dtype="<i2").astype(np.float32) / 32768.0
