"""Transcription worker: turns the speech of a video (or of a time range of it) into word timings.

Usage: transcribe.py VIDEO OUTPUT [--model SIZE] [--start S] [--end S] [--device auto|cpu|cuda]
                     [--language ID] [--ffmpeg PROGRAM] [--accept-language-mismatch]

Extracts the audio with ffmpeg into a 16 kHz mono WAV file, chooses the device, loads the speech model,
checks that the speech matches a chosen language, transcribes with word timings (in windows when the audio is
long), stops when the text comes out in foreign writing systems, and writes OUTPUT (transcription.json).

Every step is one JSON object per line on standard error, "status" first. Exit code 0 after "complete",
1 after an "error" or "dependency_missing" line, 2 for a bad command line.

With REELVANE_OUTPUT_GATE=stdin (set by the application, which clears the previous OUTPUT while the worker
already runs) OUTPUT is written only after the line "go" arrived on standard input; without it the worker ends
with exit code 1 and writes nothing.
"""

import argparse
import atexit
import faulthandler
import gc
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import wave

import low_memory_whisper
import nvidia_smi
from json_files import write_json_atomic
from low_memory_whisper import memory_status, needs_low_memory_mode
import worker_status
from transcription_audio import extract_audio, read_wav_samples, wav_seconds
from transcription_language import (
    HEARD_LANGUAGE_MIN_STRETCH_SECONDS,
    heard_language_stretch,
    is_language_mismatch,
    jumbled_script_share,
    load_language_ids,
    normalize_language,
    script_counts,
)
import transcription_audio


MIN_CUDA_FREE_MB = 2048
CUDA_FREE_MB_BY_COMPUTE = {"float32": 3584}
CUDA_COMPUTE_PREFERENCE = ["float16", "int8_float16", "int8_float32", "int8", "float32"]
LONG_AUDIO_SECONDS = 2400
WINDOW_SECONDS = 1200
WINDOW_TAIL_MARGIN_SECONDS = 15.0
BEAM_SIZE = 5
NVIDIA_SMI_TIMEOUT_SECONDS = 2

# Spoken-language checks during the run.
EARLY_JUMBLE_WORD_COUNTS = (150, 400)
EARLY_JUMBLE_FOREIGN_SHARE = 0.5

# GPU libraries (Linux names); the native side puts their folders on LD_LIBRARY_PATH.
CUDA_LIBRARY_SUBDIRS = ("nvidia/cublas/lib", "nvidia/cudnn/lib", "nvidia/cuda_runtime/lib")
CUDA_REQUIRED_LIBRARIES = ("libcudart.so.12", "libcublas.so.12")
CUDNN9_LIBRARIES = ("libcudnn.so.9", "libcudnn_ops.so.9")
CUDNN8_LIBRARIES = ("libcudnn_ops_infer.so.8",)

MESSAGES = {
    **transcription_audio.MESSAGES,
    "model_missing": "Whisper transcription model is missing. Open Settings and download the transcription "
    "engine, then try again.",
    "blocked_by_windows": "Windows blocked one of Reelvane's files (Smart App Control), so Reelvane can't "
    "transcribe on this PC right now. Reinstalling won't change this. Open Help & Support and send a report so "
    "we can help.",
    "runtime_incomplete": "Reelvane's transcription runtime is incomplete. Quit Reelvane, install the latest "
    "version again, and retry. Technical detail: %s.",
    "gpu_memory_low": "GPU transcription on this graphics card needs at least %s GB of free VRAM after Reelvane "
    "unloads its local AI model. Close other GPU-heavy apps, or select Auto or CPU mode.",
    "cuda_runtime_missing": "CUDA transcription was requested, but Reelvane CUDA support DLLs were not found",
    "cuda_unsupported": "CUDA transcription was requested, but this graphics card supports no CUDA format "
    "Reelvane can use. Supported types: %s",
    "cuda_probe_failed": "CUDA transcription was requested, but CUDA probing failed: %s",
    "cuda_runtime": "GPU transcription was requested, but CUDA transcription failed: %s",
    "language_mismatch": "The speech sounds like a different language than the one chosen. requested_language=%s "
    "heard_language=%s heard_probability=%s",
    "transcript_unreliable": "The speech could not be transcribed reliably: the text came out mixed across "
    "several languages. detected_language=%s",
}
# On Linux the runtime's engines come from `make deps`: the advice that names the missing module goes between.
LINUX_RUNTIME_INCOMPLETE = "Reelvane's transcription runtime is incomplete. %s Technical detail: %s."

accept_language_mismatch = False  # set by --accept-language-mismatch
cuda_library_dirs = []  # filled at start-up
_engine_hold = []  # the loaded model stays referenced until the process exits
_working = {"path": None, "handle": None}


# ---- Status lines ----------------------------------------------------------------------------------------


emit = worker_status.writer("transcription").emit


def emit_with_memory(status, **members):
    memory = memory_status()
    if memory:
        members["available_mb"] = memory["free_mb"]
        members["commit_free_mb"] = memory["commit_free_mb"]
    emit(status, **members)


def fail(error_code, message, **members):
    emit("error", error_code=error_code, message=message, **members)
    sys.exit(1)


# ---- Working file ----------------------------------------------------------------------------------------


def remove_working_file():
    handle = _working["handle"]
    if handle is not None:
        _working["handle"] = None
        try:
            handle.close()
        except OSError:
            pass
    path = _working["path"]
    if path:
        _working["path"] = None
        try:
            os.remove(path)
        except OSError:
            pass


# ---- Languages -------------------------------------------------------------------------------------------


def report_heard_language(detect, wav_path, audio_seconds, requested):
    """Listens to 30 s past the intro; ends the worker on a confident mismatch that was not accepted."""
    try:
        start, end = heard_language_stretch(audio_seconds)
        if end - start < HEARD_LANGUAGE_MIN_STRETCH_SECONDS:
            return
        heard, probability = detect(read_wav_samples(wav_path, start, end))
        probability = round(float(probability), 2)
        mismatch = is_language_mismatch(requested, heard, probability)
        emit(
            "heard_language",
            requested=requested,
            heard=heard,
            probability=probability,
            mismatch=mismatch,
            accepted=accept_language_mismatch,
        )
    except Exception as error:
        emit("heard_language_unavailable", reason=type(error).__name__)
        return
    if mismatch and not accept_language_mismatch:
        fail("language_mismatch", MESSAGES["language_mismatch"] % (requested, heard, probability))


def stop_if_jumbled(words, language):
    share = jumbled_script_share(words, language)
    if share is None:
        return
    remove_working_file()
    emit(
        "error",
        error_code="transcript_unreliable",
        language=language,
        foreign_script_share=share,
        scripts=script_counts(words),
        message=MESSAGES["transcript_unreliable"] % language,
    )
    sys.exit(1)


def stop_early_if_jumbled(words, language, done):
    for checkpoint in EARLY_JUMBLE_WORD_COUNTS:
        if checkpoint in done or len(words) < checkpoint:
            continue
        done.add(checkpoint)
        share = jumbled_script_share(words, language)
        if share is not None and share >= EARLY_JUMBLE_FOREIGN_SHARE:
            stop_if_jumbled(words, language)


# ---- Graphics card ---------------------------------------------------------------------------------------


def gpu_name():
    return nvidia_smi.gpu_name(NVIDIA_SMI_TIMEOUT_SECONDS)


def gpu_memory():
    return nvidia_smi.gpu_memory_mb(NVIDIA_SMI_TIMEOUT_SECONDS)


def find_cuda_library_dirs():
    roots = []
    cuda_dir = os.environ.get("REELVANE_CUDA_DIR")
    if cuda_dir and os.path.isdir(cuda_dir):
        roots.append(cuda_dir)
        if cuda_dir not in sys.path:
            sys.path.insert(0, cuda_dir)
    for key in ("purelib", "platlib"):
        site = sysconfig.get_paths().get(key)
        if site and site not in roots:
            roots.append(site)
    folders = []
    for root in roots:
        for sub in CUDA_LIBRARY_SUBDIRS:
            base = os.path.join(root, sub)
            candidates = [base]
            try:
                candidates += [os.path.join(base, name) for name in sorted(os.listdir(base))]
            except OSError:
                pass
            folders += [folder for folder in candidates if os.path.isdir(folder) and folder not in folders]
    return folders


def cuda_libraries_ready():
    search = []
    for folder in cuda_library_dirs + os.environ.get("LD_LIBRARY_PATH", "").split(os.pathsep):
        if folder and folder not in search:
            search.append(folder)

    def found(name):
        return any(os.path.isfile(os.path.join(folder, name)) for folder in search)

    if not all(found(name) for name in CUDA_REQUIRED_LIBRARIES):
        return False
    cudnn9 = all(found(name) for name in CUDNN9_LIBRARIES)
    if os.environ.get("REELVANE_CUDA_FLAVOR") == "blackwell":
        return cudnn9
    return cudnn9 or all(found(name) for name in CUDNN8_LIBRARIES)


def _blocked_by_windows(error):
    return getattr(error, "winerror", None) == 4551 or "application control policy" in str(error).lower()


def _gigabytes(megabytes):
    return "%g" % (megabytes / 1024)


def choose_device(preference):
    """(device, compute type); writes the device-choice lines and ends the worker where the choice fails."""
    device, compute = "cpu", "int8"
    if preference == "cpu":
        emit("cuda_unavailable", message="CPU transcription selected; skipping CUDA")
        return device, compute
    if cuda_libraries_ready():
        chosen = None
        try:
            import ctranslate2

            supported = ctranslate2.get_supported_compute_types("cuda")
            chosen = next((kind for kind in CUDA_COMPUTE_PREFERENCE if kind in supported), None)
        except Exception as error:
            emit("cuda_unavailable", message="CUDA probe failed; using CPU transcription: %s" % error)
        if chosen:
            needed = CUDA_FREE_MB_BY_COMPUTE.get(chosen, MIN_CUDA_FREE_MB)
            memory = gpu_memory()
            if memory is None or memory["free_mb"] >= needed:
                device, compute = "cuda", chosen
            elif preference == "auto":
                emit(
                    "gpu_low_vram",
                    message="GPU has low free VRAM; using CPU transcription",
                    free_mb=memory["free_mb"],
                    required_free_mb=needed,
                    compute=chosen,
                )
            else:
                fail(
                    "gpu_memory_low",
                    MESSAGES["gpu_memory_low"] % _gigabytes(needed),
                    free_mb=memory["free_mb"],
                    required_free_mb=needed,
                    compute=chosen,
                )
    elif preference == "cuda":
        fail("cuda_runtime_missing", MESSAGES["cuda_runtime_missing"])
    else:
        emit("cuda_unavailable", message="CUDA support DLLs not found; using CPU transcription")

    if preference == "cuda" and device != "cuda":
        try:
            import ctranslate2

            supported = ctranslate2.get_supported_compute_types("cuda")
        except Exception as error:
            if _blocked_by_windows(error):
                fail("blocked_by_windows", MESSAGES["blocked_by_windows"])
            fail("cuda_probe_failed", MESSAGES["cuda_probe_failed"] % error)
        fail("cuda_unsupported", MESSAGES["cuda_unsupported"] % sorted(supported))
    return device, compute


# ---- Errors ----------------------------------------------------------------------------------------------


def error_code_for(error, video_path):
    if isinstance(error, PermissionError):
        return "permission"
    if isinstance(error, FileNotFoundError):
        return "working_file_missing" if os.path.exists(video_path) else "source_missing"
    if isinstance(error, subprocess.TimeoutExpired):
        return "timeout"
    if isinstance(error, MemoryError):
        return "memory_pressure"
    text = str(error).lower()
    if any(word in text for word in ("cuda", "cudnn", "cublas", "nvcuda")):
        return "cuda_runtime"
    if "whisper" in text and any(word in text for word in ("model", "missing", "not found")):
        return "model_missing"
    if any(word in text for word in ("no space left", "disk full", "not enough space")):
        return "disk_full"
    if any(word in text for word in ("out of memory", "cannot allocate", "failed to allocate", "bad_alloc")):
        return "memory_pressure"
    return "unexpected_exception"


# ---- Transcription ---------------------------------------------------------------------------------------


def no_alignments(text_tokens):
    """What the engine's find_alignment gives for text it does not time: no alignment. Its current releases align a
    batch of segments (a list of token lists) and answer one list per segment, which the caller reads by index, so
    such a batch gets one empty list per segment; the older form (one segment's tokens) gets one empty list."""
    if text_tokens and all(isinstance(tokens, (list, tuple)) for tokens in text_tokens):
        return [[] for _ in text_tokens]
    return []


def install_short_slice_guard(model_class):
    """Pieces of audio shorter than two frames get no word timings: the engine's word timer fails on them."""
    original = model_class.find_alignment
    if getattr(original, "_reelvane_sliver_guard", False):
        return

    def find_alignment(self, tokenizer, text_tokens, encoder_output, num_frames, *args, **kwargs):
        if num_frames < 2:
            return no_alignments(text_tokens)
        return original(self, tokenizer, text_tokens, encoder_output, num_frames, *args, **kwargs)

    find_alignment._reelvane_sliver_guard = True
    model_class.find_alignment = find_alignment


def windowed_transcription(transcribe_window, audio_seconds, window_seconds, after_window):
    """Transcribes [0, audio_seconds) window by window.

    transcribe_window(start, end, language) returns (words, detected language) with word times relative to
    the window start; words are dicts with "word", "start" and "end". Returns (words in audio time, language).
    """
    position = 0.0
    words = []
    language = None
    while position < audio_seconds - 0.5:
        end = min(audio_seconds, position + window_seconds)
        last = end >= audio_seconds - 0.5
        window_words, detected = transcribe_window(position, end, language)
        if language is None:
            language = detected
        cut = end if last else end - WINDOW_TAIL_MARGIN_SECONDS
        kept = []
        for word in window_words:
            start = position + word["start"]
            if start >= cut:
                break
            kept.append({"word": word["word"], "start": start, "end": position + word["end"]})
        words.extend(kept)
        after_window(words, language)
        if last:
            break
        following = kept[-1]["end"] if kept else cut
        position = following if following > position + 1.0 else cut
    return words, language


class Job:
    """What one run knows: the request and what was found on the way."""

    def __init__(self, args, language, model_path, speech_dir):
        self.args = args
        self.language = language  # None: automatic detection
        self.model_path = model_path
        self.speech_dir = speech_dir
        self.offset = args.start or 0.0
        self.gpu_name = None

    def gpu_members(self):
        return {
            "gpu_name": self.gpu_name,
            "cuda_flavor": os.environ.get("REELVANE_CUDA_FLAVOR"),
            "cuda_version": os.environ.get("REELVANE_CUDA_VERSION"),
        }


def _source_word(word, offset):
    return {"word": word["word"], "start": round(word["start"] + offset, 3), "end": round(word["end"] + offset, 3)}


def _engine_words(segment, base=0.0):
    return [{"word": w.word.strip(), "start": base + w.start, "end": base + w.end} for w in segment.words]


def run_attempt(job, model_class, wav_path, device, compute):
    """One transcription with one device; returns (words in source time, language, duration)."""
    model_dir = job.model_path
    decode = {}
    threshold, window = LONG_AUDIO_SECONDS, WINDOW_SECONDS
    stored = None
    if device == "cpu" and needs_low_memory_mode(memory_status()):
        decode = dict(low_memory_whisper.LOW_MEMORY_DECODE)
        threshold = window = low_memory_whisper.LOW_MEMORY_WINDOW_SECONDS
        stored = low_memory_whisper.stored_int8_model(job.model_path, job.speech_dir, job.args.model, emit)
        model_dir = stored or job.model_path
        emit("low_memory_mode", stored_model=stored is not None)

    emit("loading_model", device=device, compute=compute, **job.gpu_members())
    try:
        model = model_class(model_dir, device=device, compute_type=compute, download_root=job.speech_dir)
    except Exception as error:
        if stored is None or error_code_for(error, job.args.video) == "memory_pressure":
            raise
        emit("low_memory_model_skipped", reason=type(error).__name__)
        shutil.rmtree(stored, ignore_errors=True)
        model = model_class(job.model_path, device=device, compute_type=compute, download_root=job.speech_dir)
    _engine_hold[:] = [model]

    emit_with_memory("model_ready", device=device, vram_after_load_mb=gpu_memory())
    emit_with_memory("transcribing", progress=0)

    audio_seconds = wav_seconds(wav_path)
    if job.language:

        def detect(samples):
            _segments, info = model.transcribe(samples, language=None)
            return info.language, info.language_probability

        report_heard_language(detect, wav_path, audio_seconds, job.language)

    checkpoints = set()
    if audio_seconds > threshold:
        emit("transcribing_in_windows", window_seconds=window, audio_seconds=round(audio_seconds, 1))

        def transcribe_window(start, end, language_so_far):
            samples = read_wav_samples(wav_path, start, end)
            segments, info = model.transcribe(
                samples,
                word_timestamps=True,
                beam_size=BEAM_SIZE,
                language=language_so_far or job.language,
                **decode,
            )
            words = []
            for segment in segments:
                words += _engine_words(segment)
                progress = min(99, int((start + segment.end) / audio_seconds * 100))
                emit_with_memory("transcribing", progress=progress)
            return words, info.language

        def after_window(words, language):
            stop_early_if_jumbled(words, language, checkpoints)

        words, language = windowed_transcription(transcribe_window, audio_seconds, window, after_window)
        return [_source_word(w, job.offset) for w in words], language, audio_seconds

    segments, info = model.transcribe(
        wav_path, word_timestamps=True, beam_size=BEAM_SIZE, language=job.language, **decode
    )
    duration = info.duration or 0
    emit("transcription_iterator_ready", device=device, duration=round(duration, 2), language=info.language or None)
    words = []
    for segment in segments:
        if not segment.words:
            continue
        words += [_source_word(w, job.offset) for w in _engine_words(segment)]
        stop_early_if_jumbled(words, info.language, checkpoints)
        if duration > 0:
            emit_with_memory("transcribing", progress=min(99, int(segment.end / duration * 100)))
    return words, info.language, duration


def wait_for_output_clearance():
    """With REELVANE_OUTPUT_GATE=stdin the application clears the previous output while this worker already
    runs, and says "go" on standard input once it has. Without that line nothing may be written: the
    application has ended the run."""
    if os.environ.get("REELVANE_OUTPUT_GATE") != "stdin":
        return
    line = sys.stdin.readline() if sys.stdin is not None else ""
    if line.strip() != "go":
        sys.exit(1)


def write_output(path, words, duration, language, offset):
    wait_for_output_clearance()
    document = {
        "words": words,
        "word_count": len(words),
        "duration": round(duration, 2) if duration else 0,
        "language": language,
        "time_offset": offset,
    }
    write_json_atomic(path, document, ensure_ascii=False)


def locate_model(size):
    try:
        import model_manager

        speech_dir = model_manager.get_cache_dir()
        return model_manager.find_model_path(size), speech_dir
    except Exception:
        root = os.environ.get("REELVANE_MODELS_DIR") or os.path.join(
            os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share"),
            "reelvane",
            "models",
        )
        speech_dir = os.path.join(root, "whisper")
        os.makedirs(speech_dir, exist_ok=True)
        return None, speech_dir


def transcribe(args, supported):
    if not os.path.exists(args.video):
        fail("source_missing", "File not found: %s" % args.video)

    descriptor, wav_path = tempfile.mkstemp(suffix=".wav")
    os.close(descriptor)
    _working["path"] = wav_path
    atexit.register(remove_working_file)
    start = args.start if args.start is not None else 0.0
    emit("extracting_audio", start=start, end=args.end)

    extraction = extract_audio(args.video, wav_path, args.ffmpeg, start, args.end)
    if not extraction["ok"]:
        remove_working_file()
        fail(extraction["error_code"], extraction["message"])
    if extraction["damaged"]:
        emit("audio_partial", partial=extraction["partial"], recovered_seconds=extraction["recovered_seconds"])

    _working["handle"] = open(wav_path, "rb")  # an open file is safe from temporary-folder cleaners
    try:
        emit_with_memory("audio_ready", audio_seconds=round(wav_seconds(wav_path), 1))
    except (OSError, EOFError, wave.Error):
        pass

    preference = args.device if args.device in ("auto", "cpu", "cuda") else "auto"
    language = normalize_language(args.language, supported)

    job = None
    gpu = gpu_name()
    emit(
        "loading_model",
        vram_before_load_mb=gpu_memory(),
        device_preference=preference,
        gpu_name=gpu,
        cuda_flavor=os.environ.get("REELVANE_CUDA_FLAVOR"),
        cuda_version=os.environ.get("REELVANE_CUDA_VERSION"),
    )
    device, compute = choose_device(preference)

    model_path, speech_dir = locate_model(args.model)
    if not model_path:
        fail("model_missing", MESSAGES["model_missing"])
    job = Job(args, language, model_path, speech_dir)
    job.gpu_name = gpu

    try:
        from faster_whisper import WhisperModel
    except Exception as error:
        if _blocked_by_windows(error):
            code, message = "blocked_by_windows", MESSAGES["blocked_by_windows"]
            emit("dependency_missing", error_code=code, component="transcription_runtime", message=message)
            sys.exit(1)
        import engine_install  # only now: the usual start stays lean

        engine_install.report_import_error(error)
        module = engine_install.missing_module(error)
        message = MESSAGES["runtime_incomplete"] % type(error).__name__
        if engine_install.on_linux():
            message = LINUX_RUNTIME_INCOMPLETE % (engine_install.install_advice(module), type(error).__name__)
        members = {"module": module} if module else {}
        emit(
            "dependency_missing",
            error_code="runtime_incomplete",
            component="transcription_runtime",
            message=message,
            **members,
        )
        sys.exit(1)
    install_short_slice_guard(WhisperModel)

    try:
        words, detected, duration = run_attempt(job, WhisperModel, wav_path, device, compute)
    except Exception as error:
        if device != "cuda":
            raise
        if preference == "cuda":
            fail("cuda_runtime", MESSAGES["cuda_runtime"] % str(error)[:200])
        emit("gpu_fallback", message="GPU transcription failed, falling back to CPU: %s" % str(error)[:200])
        _engine_hold[:] = []
        gc.collect()
        words, detected, duration = run_attempt(job, WhisperModel, wav_path, "cpu", "int8")

    detected = detected or "unknown"
    stop_if_jumbled(words, detected)
    write_output(args.output, words, duration, detected, job.offset)
    emit("output_written", word_count=len(words), language=detected)
    remove_working_file()
    emit("complete", word_count=len(words), language=detected, cleanup="process_exit")


def parse_args(argv, supported):
    parser = argparse.ArgumentParser(description="Transcribe the speech of a video into word timings.")
    parser.add_argument("video")
    parser.add_argument("output")
    parser.add_argument("--model", default="medium")
    parser.add_argument("--start", type=float, default=None)
    parser.add_argument("--end", type=float, default=None)
    parser.add_argument("--device", choices=["auto", "cpu", "cuda"], default="auto")
    parser.add_argument("--language", choices=sorted(supported), default="auto")
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--accept-language-mismatch", action="store_true")
    return parser.parse_args(argv)


def prepend_runtime_ffmpeg():
    # The interpreter lies at <runtime>/python/bin/python3; keep the link's own path, which names the
    # runtime folder, rather than the system interpreter it points at.
    python_dir = os.path.dirname(os.path.abspath(sys.executable))
    parent = os.path.dirname(python_dir)
    if os.path.basename(python_dir) == "bin" and os.path.basename(parent) == "python":
        runtime = os.path.dirname(parent)
    else:
        runtime = parent
    ffmpeg_dir = os.path.join(runtime, "ffmpeg")
    path = os.environ.get("PATH", "")
    if os.path.isdir(ffmpeg_dir) and ffmpeg_dir not in path:
        os.environ["PATH"] = ffmpeg_dir + (os.pathsep + path if path else "")


def main(argv=None):
    global accept_language_mismatch
    faulthandler.enable()
    os.environ.setdefault("HF_HUB_DISABLE_SYMLINKS_WARNING", "1")
    if needs_low_memory_mode(memory_status()):
        os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    cuda_library_dirs[:] = find_cuda_library_dirs()
    prepend_runtime_ffmpeg()
    supported = {"auto"} | set(load_language_ids())
    args = parse_args(argv, supported)
    accept_language_mismatch = args.accept_language_mismatch
    try:
        transcribe(args, supported)
    except Exception as error:
        import traceback  # only a failed run needs it; not importing it saves start-up time

        emit(
            "error",
            error_code=error_code_for(error, args.video),
            message="%s: %s" % (type(error).__name__, error),
            traceback="".join(traceback.format_exception(type(error), error, error.__traceback__, limit=-8)),
        )
        sys.exit(1)
    return 0


if __name__ == "__main__":
    exit_code = main()
    # The speech engine is left loaded: the system reclaims its memory, and tearing it down here has ended
    # the process abnormally on some machines.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(exit_code)
