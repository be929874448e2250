import json
import os
import subprocess
import sys

import pytest

import generate_clip_copy as gc
from conftest import SCRIPTS_DIR
from fake_llm_providers import Reply

KEY = "sk-copy-secret-5150"
GOOD = {
    "alternatives": [
        {"tone": "direct", "headline": "Save an hour every day", "post_caption": "Here is how. #productivity"},
        {"tone": "curiosity", "headline": "The habit nobody talks about", "post_caption": "Wait for the end."},
        {"tone": "bold", "headline": "Meetings are a waste", "post_caption": "Change my mind. #work #meetings"},
    ]
}


@pytest.mark.parametrize(
    "text, expected",
    [
        (json.dumps(GOOD), GOOD),
        ("Sure! ```json\n" + json.dumps(GOOD) + "\n``` hope it helps", GOOD),
        ("Here you go: " + json.dumps(GOOD["alternatives"]) + " enjoy", GOOD["alternatives"]),
        # A bare object in prose: the array inside it is the span taken.
        ("prose " + json.dumps(GOOD) + " more", GOOD["alternatives"]),
        ('prose {"a": 1} more', {"a": 1}),
    ],
)
def test_json_is_taken_from_prose_fences_and_spans(text, expected):
    assert gc._extract_json(text) == expected


def test_a_broken_fence_or_no_json_fails():
    with pytest.raises(ValueError):
        gc._extract_json("```json\n{broken\n``` and [1, 2]")
    with pytest.raises(ValueError, match="AI response did not contain valid JSON"):
        gc._extract_json("no json at all")


@pytest.mark.parametrize(
    "caption, expected",
    [
        ("Great tip #one #two #three", "Great tip #one #two"),
        ("#a text #b more #c end #d", "#a text #b more  end"),
        ("email me at me#x and #tag #tag2 #tag3", "email me at me#x and #tag #tag2"),
        ("caf\u00e9#notatag #real", "caf\u00e9#notatag #real"),
        ("# not a tag #ok", "# not a tag #ok"),
        ("\ud55c\uad6d#x #a #b", "\ud55c\uad6d#x #a #b"),
    ],
)
def test_hashtags_beyond_the_second_are_deleted(caption, expected):
    assert gc._limit_hashtags(caption) == expected


def test_alternatives_are_normalised_to_one_per_tone():
    items = [
        {"tone": "bold", "headline": "", "post_caption": "no headline"},
        {"tone": " BOLD ", "headline": "one two three four five six seven eight nine", "post_caption": "Caption"},
        {"tone": "bold", "headline": "later bold", "post_caption": "ignored"},
        "not an object",
        {"tone": "sarcastic", "headline": "x", "post_caption": "y"},
        {"tone": "Direct", "headline": "  Clear  value ", "post_caption": ("x" * 1200) + " #a #b #c"},
        {"tone": "curiosity", "headline": "Open loop", "post_caption": "  Why? #a #b #c  "},
    ]
    result = gc.normalize_alternatives({"options": items})
    assert [item["tone"] for item in result] == ["direct", "curiosity", "bold"]
    assert result[2]["headline"] == "one two three four five six seven eight"
    assert result[0]["headline"] == "Clear value"
    assert len(result[0]["post_caption"]) == 1000
    assert result[1]["post_caption"] == "Why? #a #b"
    with pytest.raises(ValueError, match="^AI response was missing required alternatives: curiosity$"):
        gc.normalize_alternatives([GOOD["alternatives"][0], GOOD["alternatives"][2]])
    with pytest.raises(ValueError, match="^AI response must contain an alternatives array$"):
        gc.normalize_alternatives("text")
    with pytest.raises(ValueError, match="direct, curiosity, bold"):
        gc.normalize_alternatives({"other": 1})


def test_text_in_another_script_falls_back_to_the_clips_own_words():
    payload = {
        "transcript": "we tried the new plan and it worked better than anyone expected today",
        "current_headline": "",
        "spoken_hook": "We tried the new plan",
    }
    alternatives = [
        {"tone": "direct", "headline": "\ud55c\uad6d\uc5b4 \uc81c\ubaa9", "post_caption": "fine"},
        {"tone": "curiosity", "headline": "Fine headline", "post_caption": "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"tone": "bold", "headline": "ok", "post_caption": "ok"},
    ]
    result = gc.keep_alternatives_in_language(alternatives, payload)
    assert result[0]["headline"] == "we tried the new plan and it worked"
    assert result[1]["post_caption"] == "We tried the new plan"
    payload["current_headline"] = "Plan that worked"
    result = gc.keep_alternatives_in_language(
        [{"tone": "direct", "headline": "\ud55c\uad6d\uc5b4", "post_caption": "x"}], payload
    )
    assert result[0]["headline"] == "Plan that worked"
    # A Korean transcript keeps Korean text.
    korean = {"transcript": "\uc624\ub298 \uc0c8 \uacc4\ud68d", "current_headline": "", "spoken_hook": ""}
    kept = gc.keep_alternatives_in_language(
        [{"tone": "bold", "headline": "\uacc4\ud68d", "post_caption": "ok"}], korean
    )
    assert kept[0]["headline"] == "\uacc4\ud68d"


def test_the_prompt_carries_the_clip():
    prompt = gc.build_prompt({"transcript": "  line one\nline two ", "current_headline": " Head ", "spoken_hook": None})
    lines = prompt.split("\n")
    assert lines[0] == "You write accurate short-form video packaging from a finished clip transcript."
    assert "Current headline: Head" in lines and "Exact spoken opening: " in lines
    assert lines[lines.index("Clip transcript:") + 1 : lines.index("Clip transcript:") + 3] == ["line one", "line two"]
    assert lines[-1] == "]}" and not prompt.endswith("\n")
    with pytest.raises(ValueError, match="clip transcript is empty"):
        gc.build_prompt({"transcript": " \n "})


def run_worker(tmp_path, fake, provider, payload, key=KEY):
    source = tmp_path / "input.json"
    output = tmp_path / "output.json"
    source.write_text(json.dumps(payload), encoding="utf-8")
    env = dict(os.environ)
    env.update(fake.environment())
    env["PYTHONPATH"] = SCRIPTS_DIR
    env["REELVANE_PROVIDER_API_KEY"] = key
    done = subprocess.run(
        [
            sys.executable,
            os.path.join(SCRIPTS_DIR, "generate_clip_copy.py"),
            str(source),
            str(output),
            "--provider",
            provider,
        ],
        capture_output=True,
        text=True,
        env=env,
        timeout=120,
    )
    lines = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    return done, lines, output


def test_the_worker_writes_three_alternatives_from_a_cloud_provider(tmp_path, fake):
    fake.script("openai", [Reply(answer="Here: ```json\n" + json.dumps(GOOD) + "\n```")])
    done, lines, output = run_worker(
        tmp_path, fake, "openai", {"transcript": "save an hour every day", "current_headline": "", "spoken_hook": ""}
    )
    assert done.returncode == 0, done.stderr
    assert lines[0] == {"status": "generating_copy"}
    assert lines[-1] == {"status": "complete", "alternatives": 3}
    written = json.loads(output.read_text(encoding="utf-8"))
    assert [item["tone"] for item in written] == ["direct", "curiosity", "bold"]
    assert written[2]["post_caption"] == "Change my mind. #work #meetings"
    [(_, _, _, headers, body)] = fake.requests_to("openai")
    assert headers["authorization"] == "Bearer " + KEY
    assert KEY not in done.stdout


def test_the_worker_ends_with_one_error_line(tmp_path, fake):
    fake.script("openai", [Reply(answer=json.dumps({"alternatives": GOOD["alternatives"][:2]}))])
    done, lines, output = run_worker(tmp_path, fake, "openai", {"transcript": "words"})
    assert done.returncode == 1
    assert lines[-1] == {"status": "error", "message": "AI response was missing required alternatives: bold"}
    assert not output.exists()
