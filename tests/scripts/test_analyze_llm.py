import json
import os
import subprocess
import sys

import pytest

import analyze_llm
from analysis_errors import LocalPromptSizingError, ProviderHttpError, ProviderUserError, RateLimitWaitTooLong
from clip_parsing import EmptyClipSelectionError, ResponseParseError
from conftest import SCRIPTS_DIR, timed_words
from fake_llm_providers import Reply
from transcript_fixture import talk_transcript, talk_words

WORKER = os.path.join(SCRIPTS_DIR, "analyze_llm.py")
KEY = "sk-live-abcdef123456"


class Run:
    def __init__(self, process, output):
        self.code = process.returncode
        self.stderr = process.stderr
        self.raw = process.stdout
        self.lines = [json.loads(line) for line in process.stdout.splitlines()]
        self.output = output

    def statuses(self):
        return [line["status"] for line in self.lines]

    def first(self, status):
        return next(line for line in self.lines if line["status"] == status)

    def clips(self):
        with open(self.output, encoding="utf-8") as handle:
            return json.load(handle)


def run_worker(tmp_path, fake, *arguments, transcript=None, key=KEY, env=None):
    transcript_path = tmp_path / "transcription.json"
    if transcript is not None or not transcript_path.exists():
        transcript_path.write_text(json.dumps(talk_transcript() if transcript is None else transcript))
    output = tmp_path / "clips.json"
    environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    environment.pop("REELVANE_DEBUG_DIR", None)
    if fake is not None:
        environment.update(fake.environment())
    if key is not None:
        environment["REELVANE_PROVIDER_API_KEY"] = key
    environment.update(env or {})
    process = subprocess.run(
        [sys.executable, WORKER, str(transcript_path), str(output)] + list(arguments),
        env=environment,
        capture_output=True,
        text=True,
        timeout=120,
    )
    return Run(process, output)


def test_a_good_answer_becomes_clips_json(tmp_path, fake):
    run = run_worker(tmp_path, fake, "--provider", "openai")
    assert run.code == 0, run.stderr
    assert run.statuses()[:4] == ["loading_transcript", "analyzing", "chunk_threshold_resolved", "calling_ai"]
    assert run.first("analyzing") == {
        "status": "analyzing",
        "word_count": 1859,
        "duration": 863.2,
        "target_clips": 10,
        "candidate_budget": 10,
    }
    complete = run.lines[-1]
    assert complete["status"] == "complete" and complete["selection_source"] == "ai"
    clips = run.clips()
    assert complete["clips_found"] == len(clips) > 0
    assert complete["clips"] == [
        {"title": clip["title"], "duration": clip["duration"], "content_type": clip["content_type"]} for clip in clips
    ]
    for clip in clips:
        assert {
            "title",
            "hook",
            "post_caption",
            "content_type",
            "segments",
            "start",
            "end",
            "duration",
            "zoom_moments",
        } <= set(clip)
        assert clip["start"] == clip["segments"][0]["start"] and len(clip["zoom_moments"]) == 4
        assert all(segment["end"] > segment["start"] for segment in clip["segments"])
    text = run.output.read_text()
    assert text.startswith("[\n  {\n") and all(ord(character) < 128 for character in text)
    assert [name for name in os.listdir(tmp_path) if name.startswith(".")] == []
    assert KEY not in run.raw and KEY not in run.stderr


@pytest.mark.parametrize(
    "arguments",
    [
        ["--provider", "Local"],
        ["--duration", "abc"],
        ["--num-clips", "2.5"],
        ["--clip-length", ""],
        ["--colour", "red"],
        ["--dur", "5"],
        ["--duration", "nan"],
    ],
)
def test_command_line_errors_exit_with_two(tmp_path, arguments):
    run = run_worker(tmp_path, None, *arguments)
    assert run.code == 2 and run.lines == [] and "usage:" in run.stderr


@pytest.mark.parametrize(
    "words, arguments, message",
    [
        ([], [], analyze_llm.NO_SPEECH),
        (
            timed_words("a few words.", step=4),
            ["--duration", "12"],
            "This video has only 12 seconds of speech. Reelvane needs at least 20 "
            "seconds of spoken content to create a clip. Upload a longer video and "
            "try again.",
        ),
        (
            timed_words("x", step=1),
            ["--duration", "30"],
            "This video has only 30 seconds of speech, which is too short for "
            "Medium clips. Choose Short or upload a longer video.",
        ),
        (
            timed_words("x", step=1),
            ["--duration", "40", "--clip-length", "long"],
            "This video has only 40 seconds of speech, which is too short for Long clips. Choose Medium or Short or upload "
            "a longer video.",
        ),
        (
            timed_words("x", step=1),
            ["--duration", "27.5", "--clip-length", "long"],
            "This video has only 27.5 seconds of speech, which is too short for Long clips. Choose Short or upload a longer "
            "video.",
        ),
    ],
)
def test_too_little_speech_ends_before_any_model_call(tmp_path, fake, words, arguments, message):
    run = run_worker(tmp_path, fake, *arguments, transcript={"words": words, "language": "en"})
    assert run.code == 1
    assert run.lines[-1] == {"status": "error", "message": "[source_too_short] " + message}
    assert fake.requests == [] and not run.output.exists()


def test_an_unreadable_transcript_is_a_clear_error(tmp_path, fake):
    (tmp_path / "transcription.json").write_text("{not json")
    run = run_worker(tmp_path, fake)
    assert run.code == 1
    assert run.lines[-1]["message"].startswith("The transcript could not be read (not a JSON transcript).")


def test_long_runs_ask_several_sections_for_their_share(tmp_path, fake):
    words = talk_words(repeat=4)  # about 57 minutes
    run = run_worker(tmp_path, fake, "--provider", "gemini", "--duration", "3000", transcript=words)
    assert run.code == 0, run.stderr
    assert run.first("analyzing")["target_clips"] == 15 and run.first("analyzing")["candidate_budget"] == 19
    chunked = run.first("long_transcript_chunked")
    assert chunked["num_chunks"] == 4 and chunked["target_clips_per_chunk"] == [5, 5, 5, 4]
    prompts = [entry[4]["contents"][0]["parts"][0]["text"] for entry in fake.requests_to("gemini")]
    assert [prompt.count("NOTE: This is part {} of 4".format(index + 1)) for index, prompt in enumerate(prompts)] == [
        1,
        1,
        1,
        1,
    ]


def test_a_cloud_provider_without_a_key_fails_before_any_call(tmp_path, fake):
    run = run_worker(tmp_path, fake, "--provider", "openai", key=None)
    assert run.code == 1
    assert run.lines[-1] == {
        "status": "error",
        "error_code": "analysis_unknown",
        "message": "AI analysis failed: openai API key required. Save it in Reelvane Settings " "and try again.",
    }
    assert fake.requests == []


def test_a_failing_section_is_skipped_and_the_others_are_merged(tmp_path, fake):
    fake.script("claude", [Reply(), Reply(status=400, body={"error": {"message": "nope"}}), Reply()])
    run = run_worker(tmp_path, fake, "--provider", "claude", "--num-clips", "15")
    assert run.code == 0, run.stderr
    errors = [line for line in run.lines if line["status"] == "chunk_error"]
    assert errors == [
        {
            "status": "chunk_error",
            "chunk_index": 1,
            "error": "The AI provider rejected this request. Check the selected provider and model in Settings, "
            "then try again.",
        }
    ]
    assert [line["chunk_index"] for line in run.lines if line["status"] == "chunk_complete"] == [0, 2, 3]


def test_sections_answering_prose_twice_fall_back_to_the_transcript(tmp_path, fake):
    fake.script("openai", [Reply(answer="I think these are great moments!")] * 8)
    run = run_worker(tmp_path, fake, "--provider", "openai", "--num-clips", "15")
    assert run.code == 0, run.stderr
    assert run.statuses().count("chunk_parse_retrying") == 4 and run.statuses().count("chunk_error") == 4
    used = run.first("transcript_fallback_used")
    assert used["reason"] == "invalid_response" and used["clips"] > 0
    assert run.lines[-1]["selection_source"] == "transcript_fallback"
    assert all(clip["selection_source"] == "transcript_fallback" for clip in run.clips())


@pytest.mark.parametrize(
    "answers, reason", [(["[]", "[]"], "empty_selection"), (["prose", "more prose"], "invalid_json")]
)
def test_two_unusable_answers_fall_back_to_the_transcript(tmp_path, fake, answers, reason):
    fake.script("openai", [Reply(answer=answer) for answer in answers])
    run = run_worker(tmp_path, fake, "--provider", "openai", "--num-clips", "5")
    assert run.code == 0, run.stderr
    assert run.first("transcript_fallback_used")["reason"] == reason
    assert "retry_response_received" in run.statuses()


def test_a_retry_that_fails_otherwise_ends_the_run(tmp_path, fake):
    fake.script("openai", [Reply(answer="[]"), Reply(status=401, body={"error": {"message": "revoked"}})])
    run = run_worker(tmp_path, fake, "--provider", "openai", "--num-clips", "5")
    assert run.code == 1
    assert run.lines[-1] == {
        "status": "error",
        "error_code": "provider_auth_failed",
        "message": "AI analysis retry failed: The AI provider rejected this API key. Check that "
        "the key is valid, active, and belongs to the selected provider.",
    }


def test_clips_that_all_fail_validation_get_one_stricter_retry(tmp_path, fake):
    # One 4.2-second moment at the start, far from any sentence end: kept by repair and snapping, too short for
    # the strict and the relaxed pass.
    broken = json.dumps([{"title": "x", "segments": [{"start": 0.0, "end": 4.2}]}])
    fake.script("openai", [Reply(answer=broken)])
    run = run_worker(tmp_path, fake, "--provider", "openai", "--num-clips", "5")
    assert run.code == 0, run.stderr
    assert run.first("validation_retrying")["candidates_returned"] == 1
    assert "RETRY AFTER CLIP VALIDATION FAILED:" in fake.requests_to("openai")[-1][4]["messages"][0]["content"]
    assert run.first("validation_retry_recovered")["recovered"] >= 1


def test_mistyped_fields_never_lose_the_run(tmp_path, fake):
    words = talk_words()
    answer = [
        {
            "title": 42,
            "hook": None,
            "post_caption": ["x"],
            "content_type": {"a": 1},
            "zoom_moments": "often",
            "score": 1e400,
            "segments": [
                {"start": str(words[0]["start"]), "end": words[40]["end"], "reason": 7},
                {"start": words[300]["start"], "end": words[340]["end"]},
            ],
        }
    ]
    fake.script("openai", [Reply(answer=json.dumps(answer).replace("Infinity", "1e999"))])
    run = run_worker(tmp_path, fake, "--provider", "openai", "--num-clips", "5")
    assert run.code == 0, run.stderr
    [clip] = run.clips()
    assert (clip["title"], clip["hook"], clip["post_caption"], clip["content_type"]) == ("42", "", "42", "opinion")
    assert [moment["level"] for moment in clip["zoom_moments"]] == ["normal", "punched_in", "tight", "normal"]
    assert "reason" not in clip["segments"][0]


def test_foreign_script_titles_are_replaced_with_the_clips_own_words(tmp_path, fake):
    words = talk_words()
    answer = [
        {
            "title": "Заголовок клипа",
            "hook": "Four score",
            "post_caption": "Caption",
            "segments": [
                {"start": words[0]["start"], "end": words[29]["end"]},
                {"start": words[300]["start"], "end": words[340]["end"]},
            ],
        }
    ]
    fake.script("openai", [Reply(answer=json.dumps(answer))])
    run = run_worker(tmp_path, fake, "--provider", "openai", "--num-clips", "5")
    assert run.first("clip_text_language_repaired") == {
        "status": "clip_text_language_repaired",
        "language": "en",
        "fields_replaced": 1,
        "clips": 1,
    }
    assert run.clips()[0]["title"] == "Four score and seven years ago our"


def test_a_failed_run_leaves_the_earlier_clips_untouched(tmp_path, fake):
    (tmp_path / "clips.json").write_text('["earlier"]')
    fake.script("openai", [Reply(status=401, body={"error": {"message": "key " + KEY + " is wrong"}})])
    run = run_worker(tmp_path, fake, "--provider", "openai", "--num-clips", "5")
    assert run.code == 1 and run.lines[-1]["error_code"] == "provider_auth_failed"
    assert (tmp_path / "clips.json").read_text() == '["earlier"]'
    assert KEY not in run.raw


def test_keys_echoed_by_a_provider_are_masked(tmp_path, fake):
    fake.script("gemini", [Reply(status=503, body={"error": {"message": "bad key " + KEY}})] * 3)
    run = run_worker(tmp_path, fake, "--provider", "gemini", "--num-clips", "5")
    assert run.code == 1 and KEY not in run.raw and KEY not in run.stderr


def test_unreachable_local_server_is_an_error_never_the_fallback(tmp_path):
    run = run_worker(
        tmp_path,
        None,
        "--provider",
        "local",
        key=None,
        env={"REELVANE_LOCAL_API_BASE": "http://127.0.0.1:9", "REELVANE_LLM_SERVER_PID": "999999999"},
    )
    assert run.code == 1
    assert run.lines[-1]["error_code"] == "local_server_exited"
    assert "transcript_fallback_used" not in run.statuses()


def test_local_runs_verify_their_sections_with_the_servers_tokenizer(tmp_path, fake):
    fake.health = dict(fake.health, n_ctx=8192, model_key="qwen-3b")
    fake.tokens_per_char = 0.3
    run = run_worker(tmp_path, fake, "--provider", "local", key=None)
    assert run.code == 0, run.stderr
    verified = run.first("local_context_verified")
    assert (
        verified["verified_chunks"] >= verified["estimated_chunks"]
        and verified["measurement"] == "loaded_model_tokenizer"
    )
    assert run.first("local_output_mode") == {
        "status": "local_output_mode",
        "model_key": "qwen-3b",
        "structured_first_pass": True,
    }
    assert all("response_schema" in entry[4] for entry in fake.requests_to("local") if entry[2] == "/analyze")


def test_a_word_too_large_for_the_local_model_fails_before_any_analysis(tmp_path, fake):
    fake.token_script = [Reply(body={"input_tokens": 900, "max_prompt_tokens": 100, "n_ctx": 4096, "fits": False})] * 10
    run = run_worker(
        tmp_path,
        fake,
        "--provider",
        "local",
        key=None,
        transcript={"words": timed_words("onlyword", step=30), "language": "en"},
        env={},
    )
    assert run.lines[-1]["status"] == "error"


@pytest.mark.parametrize(
    "error, provider, code",
    [
        (LocalPromptSizingError("x", "local_server_stopped"), "local", "local_server_stopped"),
        (
            ProviderUserError("x", status=429, quota_exhausted=True, http_failure=True),
            "openai",
            "provider_quota_exhausted",
        ),
        (
            ProviderUserError("x", status=400, reason="api_key_invalid", http_failure=True),
            "gemini",
            "provider_auth_failed",
        ),
        (RateLimitWaitTooLong("x", status=429, http_failure=True), "groq", "provider_rate_limited"),
        (ProviderHttpError("Groq", 404, "no such model"), "groq", "provider_model_unavailable"),
        (ProviderHttpError("Groq", 413, "big"), "groq", "provider_context_limit"),
        (ProviderHttpError("Gemini", 503, "busy"), "gemini", "provider_server_error"),
        (ProviderHttpError("Gemini", 418, "teapot"), "gemini", "provider_http_error"),
        (ResponseParseError("x"), "openai", "provider_invalid_json"),
        (EmptyClipSelectionError(), "openai", "no_usable_clips"),
        (RuntimeError("Gemini returned empty content (finish_reason=None)."), "gemini", "provider_empty_response"),
        (RuntimeError("OpenAI returned non-JSON response"), "openai", "provider_invalid_json"),
        (RuntimeError("Local AI inference failed (HTTP 500): x"), "local", "local_inference_server_error"),
        (RuntimeError("Local AI inference failed (HTTP 500): x"), "openai", "analysis_unknown"),
        (RuntimeError("Local AI server is unreachable. x"), "local", "local_server_unreachable"),
        (RuntimeError("All transcript sections failed. First error: boom"), "openai", "all_sections_failed_unknown"),
        (RuntimeError("something else"), "openai", "analysis_unknown"),
    ],
)
def test_failure_codes(error, provider, code):
    assert analyze_llm.failure_code(error, provider) == code


@pytest.mark.parametrize(
    "num_clips, seconds, target, budget",
    [
        (0, 599, 5, 5),
        (0, 600, 10, 10),
        (0, 1800, 15, 19),
        (0, 3600, 20, 25),
        (11, 100, 11, 14),
        (99, 100, 20, 25),
        (-3, 100, 5, 5),
    ],
)
def test_target_and_budget(num_clips, seconds, target, budget):
    assert analyze_llm.target_clip_count(num_clips, seconds) == target
    assert analyze_llm.candidate_budget(target) == budget
