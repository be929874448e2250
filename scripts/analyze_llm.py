"""Clip-finding worker: reads a word-timed transcript, asks a language model for the best short clips, cleans
them, and writes them to clips.json.

    analyze_llm.py TRANSCRIPT OUTPUT [--provider P] [--model M] [--duration S] [--num-clips N]
                   [--clip-length short|medium|long|auto] [--genre G] [--auto-hook] [--prompt TEXT]

The provider key comes from REELVANE_PROVIDER_API_KEY (never from the command line in the application).
Progress goes to standard output as one JSON object per line; exit code 0 after "complete", 1 after an
"error" line (or an unexpected Python error), 2 for command-line errors.
"""

import argparse
import json
import math
import os
import sys
import urllib.error

from analysis_errors import LocalPromptSizingError, ProviderHttpError, ProviderUserError, RateLimitWaitTooLong
from analysis_status import emit, protect
from clip_parsing import EmptyClipSelectionError, ResponseParseError, parse_llm_response
from clip_prompt import (
    CLIP_LENGTHS,
    CLIPS_PER_CALL,
    _best_available_clip_retry_prompt,
    _build_analysis_prompt,
    _compact_json_retry_prompt,
    _distribute_clip_targets,
    _fit_local_chunks_to_context,
    _resolve_chunk_target_chars,
    _round_robin_merge,
    _split_words_for_chunked_analysis,
    build_prompt_template,
    load_language_names,
    word_size,
)
from clip_recovery import FALLBACK_SOURCE, finite_number, transcript_fallback_clips
from clip_validation import (
    DEFAULT_STITCHED_RANGE,
    DROP_REASONS,
    RELAXED_RECOVERY_MESSAGE,
    _postprocess_clip_candidates,
    _validate_clips_with_retry,
    add_zoom_cuts_to_clips,
    parse_range,
    validate_clips,
)
from cloud_providers import DEFAULT_MODELS, GEMINI_KEY_REASONS, _http_status_code, _is_quota_exhausted, call_api
from json_files import write_json_atomic
from language_scripts import keep_clip_text_in_language
import local_provider

PROVIDERS = ("gemini", "openai", "claude", "groq", "openrouter", "local")
MINIMUM_RANGE_SECONDS = {"short": 20, "medium": 35, "long": 55, "auto": 20}
DEFAULT_SEGMENT_BOUNDS = (10.0, 20.0)

NO_SPEECH = (
    "No speech was found in this video. Reelvane finds clips from what people say, so import a video with "
    "clear speech. If the video does have speech, set the transcription language to Auto and try again."
)
TOO_SHORT_ANY = (
    "This video has only {} seconds of speech. Reelvane needs at least 20 seconds of spoken content to "
    "create a clip. Upload a longer video and try again."
)
TOO_SHORT_FOR = (
    "This video has only {} seconds of speech, which is too short for {} clips. Choose {} or upload a " "longer video."
)
KEY_REQUIRED = "{} API key required. Save it in Reelvane Settings and try again."
EMPTY_TWICE = (
    "The AI could not find a usable clip in this video after two passes. Try a different content genre, a "
    "longer section with more speech, or add a specific prompt describing the moment you want."
)
INVALID_JSON_TWICE = (
    "The AI provider returned incomplete JSON twice. Try again once. If it repeats, select a "
    "different model. (Code: provider_invalid_json)"
)
INVALID_JSON_ONCE = (
    "The AI provider returned incomplete JSON. Try again once. If it repeats, select a different "
    "model. (Code: provider_invalid_json)"
)
NO_CLIPS = (
    "AI returned no clips. The model may be rate-limited, the transcript may be too short or non-conversational, "
    "or the AI couldn't find any segments worth clipping. Try a different model, or paste a longer / more "
    "substantive video."
)
ALL_DROPPED = (
    "AI returned {} clip{}, but all were dropped during validation ({}). Try a different model or "
    "clip-length setting."
)
FALLBACK_USED = "The AI's suggestions were not usable, so Reelvane chose moments from the transcript."

TEXT_CODES = (
    ("rejected this api key", "provider_auth_failed"),
    ("isn't offered in your country", "provider_region_unsupported"),
    ("rejected this request", "provider_request_rejected"),
    ("run out of api credit or quota", "provider_quota_exhausted"),
    ("rate limit was reached", "provider_rate_limited"),
    ("transcript is too large", "provider_context_limit"),
    ("returned empty content", "provider_empty_response"),
    ("returned empty response", "provider_empty_response"),
    ("returned non-json response", "provider_invalid_json"),
    ("incomplete json", "provider_invalid_json"),
)
LOCAL_TEXT_CODES = (
    ("local ai inference failed (http 5", "local_inference_server_error"),
    ("local ai server is unreachable", "local_server_unreachable"),
    ("local ai did not finish this analysis", "local_inference_timeout"),
)


SOURCE_TOO_SHORT = "[source_too_short] "


class InputError(Exception):
    """A failure of the input itself; the two source-too-short failures carry no error code."""

    def __init__(self, message, code=None):
        super().__init__(message)
        self.code = code


# ---- Command line ------------------------------------------------------------------------------------------


def _finite_float(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(text)
    return value


def build_parser():
    parser = argparse.ArgumentParser(
        prog="analyze_llm.py",
        allow_abbrev=False,
        description="Find the best short clips of a transcript with a language model.",
    )
    parser.add_argument("transcript_path")
    parser.add_argument("output_path")
    parser.add_argument("--api-key", default=None)
    parser.add_argument("--provider", choices=PROVIDERS, default="gemini")
    parser.add_argument("--model", default=None)
    parser.add_argument("--duration", type=_finite_float, default=0.0)
    parser.add_argument("--style", default="confident")
    parser.add_argument("--num-clips", type=int, default=0)
    parser.add_argument("--clip-length", choices=tuple(CLIP_LENGTHS), default="medium")
    parser.add_argument("--genre", default="podcast")
    parser.add_argument("--auto-hook", action="store_true")
    parser.add_argument("--prompt", default=None)
    return parser


# ---- Failure codes -------------------------------------------------------------------------------------------


def _status_code(status, reason):
    if status in (401, 403) or (isinstance(reason, str) and reason.upper() in GEMINI_KEY_REASONS):
        return "provider_auth_failed"
    codes = {
        400: "provider_request_rejected",
        404: "provider_model_unavailable",
        413: "provider_context_limit",
        429: "provider_rate_limited",
    }
    if status in codes:
        return codes[status]
    if isinstance(status, int) and 500 <= status <= 599:
        return "provider_server_error"
    return "provider_http_error"


def failure_code(error, provider):
    """The `error_code` of an error line: never carries provider or transcript text."""
    if isinstance(error, LocalPromptSizingError):
        return error.code
    if isinstance(error, ProviderUserError) and error.http_failure:
        if error.quota_exhausted:
            return "provider_quota_exhausted"
        return _status_code(error.status, error.reason)
    if isinstance(error, (ProviderHttpError, urllib.error.HTTPError)):
        if _is_quota_exhausted(error):
            return "provider_quota_exhausted"
        return _status_code(
            _http_status_code(error), getattr(error, "reason", None) if isinstance(error, ProviderHttpError) else None
        )
    if isinstance(error, ResponseParseError):
        return "provider_invalid_json"
    if isinstance(error, EmptyClipSelectionError):
        return "no_usable_clips"
    text = str(error).lower()
    for phrase, code in TEXT_CODES:
        if phrase in text:
            return code
    if provider == "local":
        for phrase, code in LOCAL_TEXT_CODES:
            if phrase in text:
                return code
    if "all transcript sections failed" in text:
        return "all_sections_failed_unknown"
    return "analysis_unknown"


# ---- Input -----------------------------------------------------------------------------------------------------


def read_transcript(path):
    """(words, language). Words without usable times are left out; the rest are sorted by start."""
    try:
        with open(path, encoding="utf-8") as handle:
            value = json.load(handle)
    except (OSError, ValueError) as error:
        detail = error.strerror if isinstance(error, OSError) and error.strerror else "not a JSON transcript"
        raise InputError(
            "The transcript could not be read ({}). Transcribe the video again and retry.".format(detail),
            "analysis_unknown",
        ) from None
    language = None
    if isinstance(value, dict):
        raw_words, language = value.get("words"), value.get("language")
    else:
        raw_words = value
    if not isinstance(raw_words, list):
        raw_words = []
    words = []
    for word in raw_words:
        if not isinstance(word, dict):
            continue
        start, end = finite_number(word.get("start")), finite_number(word.get("end"))
        if start is None or end is None:
            continue
        text = word.get("word")
        words.append(
            {
                "word": text if isinstance(text, str) else "" if text is None else str(text),
                "start": start,
                "end": max(start, end),
            }
        )
    words.sort(key=lambda word: word["start"])
    if language is not None and not isinstance(language, str):
        language = str(language)
    return words, language


def seconds_text(seconds):
    text = "{:.1f}".format(seconds)
    return text[:-2] if text.endswith(".0") else text


def check_source_length(range_seconds, clip_length):
    seconds = max(0.0, range_seconds)
    if seconds >= MINIMUM_RANGE_SECONDS[clip_length]:
        return
    if seconds < 20:
        raise InputError(SOURCE_TOO_SHORT + TOO_SHORT_ANY.format(seconds_text(seconds)))
    choice = "Medium or Short" if clip_length == "long" and seconds >= 35 else "Short"
    raise InputError(SOURCE_TOO_SHORT + TOO_SHORT_FOR.format(seconds_text(seconds), clip_length.capitalize(), choice))


def target_clip_count(num_clips, range_seconds):
    if num_clips > 0:
        return min(20, max(1, num_clips))
    if range_seconds < 600:
        return 5
    if range_seconds < 1800:
        return 10
    if range_seconds < 3600:
        return 15
    return 20


def candidate_budget(target):
    if target <= 10:
        return target
    return min(25, target + max(2, (target + 3) // 4))


# ---- Output ----------------------------------------------------------------------------------------------------


def _text_or(value, default):
    if isinstance(value, str):
        return value
    if isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value):
        return str(value)
    return default


def coerce_clip_record(clip):
    """Brings the model's texts to strings (or their defaults), so one mistyped field never loses the run."""
    clip["title"] = _text_or(clip.get("title"), "Untitled clip")
    clip["hook"] = _text_or(clip.get("hook"), "")
    clip["post_caption"] = _text_or(clip.get("post_caption"), clip["title"])
    clip["content_type"] = _text_or(clip.get("content_type"), "opinion")
    return clip


# ---- The run ---------------------------------------------------------------------------------------------------


class Analysis:
    def __init__(self, args):
        self.args = args
        self.provider = args.provider
        self.model = args.model.strip() if args.model and args.model.strip() else None
        key = args.api_key if args.api_key is not None else os.environ.get("REELVANE_PROVIDER_API_KEY", "")
        self.api_key = key or ""
        protect(self.api_key)
        self.local = self.provider == "local"
        self.words = []
        self.language = None
        self.target = 0
        self.total_duration = 0.0
        self.segments_text, self.segment_range, self.stitched_range = CLIP_LENGTHS[args.clip_length]

    # Model calls -------------------------------------------------------------------------------------------

    def call(self, prompt, structured=None):
        return call_api(self.api_key, prompt, self.provider, model=self.model, structured_clips=structured)

    def local_count(self, count):
        return count if self.local else None

    # Steps ---------------------------------------------------------------------------------------------------

    def run(self):
        emit("loading_transcript")
        self.words, self.language = read_transcript(self.args.transcript_path)
        if not self.words:
            raise InputError(SOURCE_TOO_SHORT + NO_SPEECH)
        last_end = self.words[-1]["end"]
        range_seconds = self.args.duration if self.args.duration != 0 else last_end
        self.total_duration = max(range_seconds, last_end)
        check_source_length(range_seconds, self.args.clip_length)
        self.target = target_clip_count(self.args.num_clips, range_seconds)
        budget = candidate_budget(self.target)
        emit(
            "analyzing",
            word_count=len(self.words),
            duration=round(range_seconds, 1),
            target_clips=self.target,
            candidate_budget=budget,
        )
        template = build_prompt_template(
            self.args.clip_length,
            self.args.genre,
            self.language,
            self.args.prompt,
            self.args.auto_hook,
            load_language_names(),
        )
        section_size = _resolve_chunk_target_chars(self.provider, local_provider.local_health)
        count_bytes = self.provider == "groq"
        emit(
            "chunk_threshold_resolved",
            provider=self.provider,
            target_chars_per_chunk=section_size,
            transcript_chars=sum(word_size(word, count_bytes) for word in self.words),
        )
        sections = _split_words_for_chunked_analysis(
            self.words, section_size, math.ceil(budget / CLIPS_PER_CALL), count_bytes
        )
        if self.local:
            estimated = len(sections)
            try:
                sections = _fit_local_chunks_to_context(
                    template, sections, budget, local_provider._query_local_prompt_metrics
                )
            except LocalPromptSizingError as error:
                emit("error", message=str(error), error_code=error.code)
                return 1
            emit(
                "local_context_verified",
                estimated_chunks=estimated,
                verified_chunks=len(sections),
                measurement="loaded_model_tokenizer",
            )
        targets = _distribute_clip_targets(budget, len(sections))
        emit(
            "calling_ai",
            provider=self.provider,
            model=self.model or DEFAULT_MODELS.get(self.provider) or "(local)",
            num_chunks=len(sections),
            target_clips=self.target,
            candidate_budget=budget,
        )
        structured_first = False
        if self.local:
            structured_first = local_provider.uses_structured_first_pass(self.provider)
            emit(
                "local_output_mode",
                model_key=local_provider.local_model_key() or "unknown",
                structured_first_pass=structured_first,
            )
        try:
            if not self.local and not self.api_key.strip():
                raise RuntimeError(KEY_REQUIRED.format(self.provider))
            answer, retry_prompt, fallback = self.ask(template, sections, targets, structured_first)
        except Exception as error:
            return self.fail("AI analysis failed: " + str(error)[:1000], error)
        if fallback is not None:
            return self.transcript_fallback(*fallback)
        return self.finish_answer(answer, retry_prompt)

    def ask(self, template, sections, targets, structured_first):
        """(answer text, retry prompt, fallback arguments or None) of the section calls."""
        if len(sections) == 1:
            emit("chunk_started", chunk_index=0, num_chunks=1)
            prompt = _build_analysis_prompt(template, sections[0], targets[0], 0, 1)
            answer = self.call(prompt, targets[0] if structured_first else None)
            return answer, prompt, None
        emit(
            "long_transcript_chunked",
            num_chunks=len(sections),
            target_clips_per_chunk=targets,
            total_words=len(self.words),
            total_chars=sum(word_size(word) for word in self.words),
        )
        lists = []
        retry_prompt = None
        first_error = None
        all_format = True
        for index, section in enumerate(sections):
            emit("chunk_started", chunk_index=index, num_chunks=len(sections))
            prompt = _build_analysis_prompt(template, section, targets[index], index, len(sections))
            try:
                clips = self.ask_section(prompt, index, targets[index], structured_first)
            except RateLimitWaitTooLong:
                raise
            except Exception as error:
                first_error = first_error or error
                all_format = all_format and isinstance(error, ValueError)
                emit("chunk_error", chunk_index=index, error=str(error)[:300])
                continue
            lists.append(clips)
            retry_prompt = retry_prompt or prompt
            emit("chunk_complete", chunk_index=index, chunk_clips=len(clips))
        if not lists:
            failure = RuntimeError("All transcript sections failed. First error: {}".format(str(first_error)[:600]))
            if all_format:
                return (
                    None,
                    None,
                    (
                        "invalid_response",
                        "AI analysis failed: " + str(failure)[:1000],
                        failure_code(first_error, self.provider),
                    ),
                )
            raise failure
        return json.dumps(_round_robin_merge(lists)), retry_prompt, None

    def ask_section(self, prompt, index, target, structured_first):
        answer = self.call(prompt, target if structured_first else None)
        try:
            return parse_llm_response(answer)
        except EmptyClipSelectionError as error:
            emit("chunk_empty_retrying", chunk_index=index, error=str(error))
            return parse_llm_response(self.call(_best_available_clip_retry_prompt(prompt), self.local_count(1)))
        except ResponseParseError as error:
            emit("chunk_parse_retrying", chunk_index=index, error=str(error)[:300])
            count = min(2, target)
            retry = _compact_json_retry_prompt(prompt, count, wrapped_object=self.local)
            return parse_llm_response(self.call(retry, self.local_count(count)))

    def retry_answer(self, prompt, structured):
        answer = self.call(prompt, structured)
        emit("retry_response_received", response_chars=len(answer))
        clips = parse_llm_response(answer)
        emit("parsed_clips", count=len(clips), retry=True)
        return clips

    def finish_answer(self, answer, retry_prompt):
        emit("parsing_response")
        emit("response_received", response_chars=len(answer), array_started="[" in answer)
        try:
            candidates = parse_llm_response(answer)
            emit("parsed_clips", count=len(candidates))
        except EmptyClipSelectionError as error:
            if not retry_prompt:
                return self.transcript_fallback("empty_selection", str(error))
            emit(
                "empty_selection_retrying",
                message="AI selected no clips; retrying once with the best available moment.",
            )
            try:
                candidates = self.retry_answer(_best_available_clip_retry_prompt(retry_prompt), self.local_count(1))
            except EmptyClipSelectionError:
                return self.transcript_fallback("empty_selection", EMPTY_TWICE)
            except Exception as retry_error:
                return self.fail("AI analysis retry failed: " + str(retry_error)[:500], retry_error)
        except ResponseParseError:
            if not retry_prompt:
                return self.transcript_fallback("invalid_json", INVALID_JSON_ONCE)
            emit("parse_retrying", message="AI returned invalid JSON; retrying once with a compact JSON-only prompt.")
            try:
                candidates = self.retry_answer(
                    _compact_json_retry_prompt(retry_prompt, 1, wrapped_object=self.local), self.local_count(1)
                )
            except ValueError:
                return self.transcript_fallback("invalid_json", INVALID_JSON_TWICE)
            except Exception as retry_error:
                return self.fail("AI analysis retry failed: " + str(retry_error)[:500], retry_error)
        return self.clean(candidates, retry_prompt)

    def clean(self, candidates, retry_prompt):
        bounds = parse_range(self.segment_range, DEFAULT_SEGMENT_BOUNDS)
        first = _postprocess_clip_candidates(
            candidates, self.words, self.total_duration, self.stitched_range, self.target, bounds
        )
        if first["relaxed_recovery"]:
            emit(
                "relaxed_validation_recovery",
                strict_drop_counts=first["strict_drop_counts"],
                relaxed_drop_counts=first["relaxed_drop_counts"],
                recovered=len(first["clips"]),
                message=RELAXED_RECOVERY_MESSAGE,
            )
        result = first
        if not first["clips"] and first["pre_validate_count"] and retry_prompt:
            emit(
                "validation_retrying",
                candidates_returned=first["pre_validate_count"],
                drop_counts=first["drop_counts"],
                message="Every AI candidate failed validation; retrying once with stricter timestamp rules.",
            )
            answers = []

            def retry_call(prompt):
                answer = self.call(prompt, self.local_count(self.target))
                answers.append(answer)
                emit("raw_response_validation_retry", text=answer[:4000])
                return parse_llm_response(answer), answer

            try:
                retried = _validate_clips_with_retry(
                    candidates,
                    self.words,
                    self.total_duration,
                    self.stitched_range,
                    self.target,
                    retry_prompt,
                    retry_call,
                    bounds,
                    first_pass=first,
                )
            except Exception as error:
                emit("validation_retry_failed", message=str(error)[:500])
            else:
                result = retried
                if retried["relaxed_recovery"]:
                    emit(
                        "relaxed_validation_recovery",
                        strict_drop_counts=retried["strict_drop_counts"],
                        relaxed_drop_counts=retried["relaxed_drop_counts"],
                        recovered=len(retried["clips"]),
                        message="Validation retry produced imperfect but usable clips.",
                        retry=True,
                    )
                if retried["clips"]:
                    emit("validation_retry_recovered", recovered=len(retried["clips"]))
        clips = result["clips"]
        drops = result["drop_counts"]
        if not clips:
            count = result["pre_validate_count"]
            if not count:
                return self.transcript_fallback("no_clips", NO_CLIPS)
            reasons = ", ".join(
                "{} {}".format(drops[reason], reason.replace("_", " ")) for reason in DROP_REASONS if drops.get(reason)
            )
            return self.transcript_fallback("validation", ALL_DROPPED.format(count, "" if count == 1 else "s", reasons))
        dropped = sum(drops.values())
        if dropped > 0:
            emit(
                "validation_summary",
                candidates_returned=result["pre_validate_count"],
                kept=len(clips),
                dropped_total=dropped,
                drop_counts=drops,
            )
        return self.write_and_report(clips, "ai")

    def transcript_fallback(self, reason, failure_text, code=None):
        low, high = parse_range(self.stitched_range, DEFAULT_STITCHED_RANGE)
        diagnostics = {}
        picked = transcript_fallback_clips(
            self.words, self.total_duration, self.target, max(8.0, 0.6 * low), low, high + 15, diagnostics
        )
        clips, _ = validate_clips(picked, self.total_duration, 8, high + 15, 1, 4.0, self.target)
        if not clips:
            code = code or "no_usable_clips_" + (diagnostics.get("reason") or "rejected")
            emit("error", message="{} (Code: {})".format(failure_text, code), error_code=code)
            return 1
        for clip in clips:
            clip["selection_source"] = FALLBACK_SOURCE
        emit(
            "transcript_fallback_used",
            reason=reason,
            clips=len(clips),
            model_key=local_provider.local_model_key() if self.local else self.model,
            message=FALLBACK_USED,
        )
        return self.write_and_report(clips, FALLBACK_SOURCE)

    def write_and_report(self, clips, source):
        clips, replaced = keep_clip_text_in_language(clips, self.words, self.language)
        if replaced:
            emit(
                "clip_text_language_repaired",
                language=self.language or "unknown",
                fields_replaced=replaced,
                clips=len(clips),
            )
        clips = [coerce_clip_record(clip) for clip in add_zoom_cuts_to_clips(clips, self.words)]
        try:
            write_json_atomic(self.args.output_path, clips, allow_nan=False)
        except (OSError, ValueError) as error:
            detail = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
            emit(
                "error",
                message="AI analysis failed: the clips could not be saved ({}).".format(detail),
                error_code="analysis_unknown",
            )
            return 1
        emit(
            "complete",
            clips_found=len(clips),
            target_clips=self.target,
            selection_source=source,
            clips=[
                {"title": clip["title"], "duration": clip.get("duration"), "content_type": clip["content_type"]}
                for clip in clips
            ],
        )
        return 0

    def fail(self, message, error):
        emit("error", message=message, error_code=failure_code(error, self.provider))
        return 1


def main(argv=None):
    args = build_parser().parse_args(argv)
    analysis = Analysis(args)
    try:
        return analysis.run()
    except InputError as error:
        if error.code:
            emit("error", message=str(error), error_code=error.code)
        else:
            emit("error", message=str(error))
        return 1


if __name__ == "__main__":
    sys.exit(main())
