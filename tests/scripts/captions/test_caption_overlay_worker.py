"""The caption overlay worker as its callers run it: the word window, the caption data and diagnostic files,
the JSON-only and word-less runs, the render project it builds, and the substitution mode."""

import json
import os
import re
import subprocess

import pytest

from .conftest import status_lines

CLIP_WORDS = [{"word": "Hello", "start": 10.5, "end": 10.8}, {"word": "Ünïcode", "start": 10.9, "end": 11.2}]


@pytest.mark.parametrize(
    "word, clip_start, clip_end, kept",
    [
        ({"word": "a", "start": 10.0, "end": 10.4}, 10.0, None, None),  # starts at the clip start
        ({"word": "a", "start": 10.01, "end": 10.4}, 10.0, None, None),  # within the first 20 ms
        ({"word": "a", "start": 10.03, "end": 10.4}, 10.0, None, {"word": "a", "start": 0.03, "end": 0.4}),
        ({"word": "a", "start": 11.0, "end": 12.01}, 10.0, 12.0, {"word": "a", "start": 1.0, "end": 2.01}),
        ({"word": "a", "start": 11.0, "end": 12.03}, 10.0, 12.0, None),  # ends 30 ms late
        ({"word": "a", "start": 11.0, "end": 99.0}, 10.0, None, {"word": "a", "start": 1.0, "end": 89.0}),
        ({"word": "  padded  ", "start": 11.0, "end": 11.5}, 10.0, 12.0, {"word": "padded", "start": 1.0, "end": 1.5}),
        ({"word": "   ", "start": 11.0, "end": 11.5}, 10.0, 12.0, None),
        ({"word": "", "start": 11.0, "end": 11.5}, 10.0, 12.0, None),
        ({"word": "a", "start": 10.12345, "end": 10.56789}, 10.0, None, {"word": "a", "start": 0.123, "end": 0.568}),
    ],
)
def test_word_window(worker, word, clip_start, clip_end, kept):
    words, _ = worker.word_window([word], clip_start, clip_end)
    assert words == ([kept] if kept else [])


def test_dropped_words_carry_their_reason(worker):
    words = [
        {"word": "early", "start": 1.0, "end": 1.5},
        {"word": "late", "start": 5.0, "end": 9.0},
        {"word": "both", "start": 0.5, "end": 9.0},
    ]
    kept, dropped = worker.word_window(words, 2.0, 6.0)
    assert kept == []
    assert [(d["word"], d["reason"]) for d in dropped] == [
        ("early", "starts_before_clip"),
        ("late", "ends_after_clip"),
        ("both", "ends_after_clip"),
    ]


def run_worker(runtime_python, scripts_dir, args, env_extra=None, cwd=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("REELVANE_") or k.startswith("REELVANE_FAKE")}
    env.update(env_extra or {})
    return subprocess.run(
        [runtime_python, os.path.join(scripts_dir, "hyperframes_captions.py")] + args,
        env=env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        cwd=cwd,
        timeout=120,
    )


@pytest.fixture
def words_file(tmp_path):
    path = tmp_path / "words.json"
    path.write_text(json.dumps({"words": CLIP_WORDS}), encoding="utf-8")
    return path


def test_json_only_writes_the_caption_data_and_an_empty_placeholder(scripts_dir, fake_runtime, tmp_path, words_file):
    cache, debug = tmp_path / "cache", tmp_path / "debug"
    output = tmp_path / "overlay.mov"
    done = run_worker(
        fake_runtime.python,
        scripts_dir,
        [
            str(words_file),
            str(output),
            "--json-only",
            "--clip-index",
            "3",
            "--clip-start",
            "10.2",
            "--clip-end",
            "11.5",
            "--max-words",
            "4",
            "--style",
            "grallo",
        ],
        {"REELVANE_PROJECT_CACHE": str(cache), "REELVANE_DEBUG_DIR": str(debug)},
    )
    assert done.returncode == 0 and done.stdout == b""
    assert status_lines(done.stderr.decode()) == ([{"status": "json_only_done"}], [])
    assert output.read_bytes() == b""
    data_file = cache / "captions" / "clip_3.json"
    text = data_file.read_text(encoding="utf-8")
    assert json.loads(text) == {
        "words": [{"word": "Hello", "start": 0.3, "end": 0.6}, {"word": "Ünïcode", "start": 0.7, "end": 1.0}],
        "style_preset": "grallo",
        "max_words": 4,
    }
    assert "\\u00dcn\\u00efcode" in text and text.startswith('{\n  "words": [')
    mask = os.umask(0)
    os.umask(mask)
    assert data_file.stat().st_mode & 0o777 == 0o666 & ~mask  # an ordinary file, not a private temporary
    assert sorted(os.listdir(cache / "captions")) == ["clip_3.json"]
    diagnostic = json.loads((debug / "caption_words_10.20_11.50.json").read_text())
    assert diagnostic == {
        "clip_start": 10.2,
        "clip_end": 11.5,
        "slack": 0.02,
        "kept_count": 2,
        "dropped_count": 0,
        "kept": json.loads(text)["words"],
        "dropped": [],
    }


def test_json_only_without_a_project_cache_still_succeeds(scripts_dir, fake_runtime, tmp_path, words_file):
    output = tmp_path / "overlay.mov"
    output.write_bytes(b"keep me")
    done = run_worker(
        fake_runtime.python,
        scripts_dir,
        [str(words_file), str(output), "--json-only", "--clip-index", "1"],
        cwd=str(tmp_path),
    )
    assert done.returncode == 0 and output.read_bytes() == b"keep me"
    assert sorted(os.listdir(tmp_path)) == ["overlay.mov", "runtime", "words.json"]


def test_a_clip_without_words_renders_nothing(scripts_dir, fake_runtime, tmp_path, words_file, monkeypatch):
    fake_runtime.set_plan(monkeypatch, "ok")
    output = tmp_path / "overlay.mov"
    done = run_worker(fake_runtime.python, scripts_dir, [str(words_file), str(output), "--clip-start", "50"])
    assert done.returncode == 0
    assert status_lines(done.stderr.decode())[0] == [{"status": "no_words_in_range"}]
    assert output.read_bytes() == b"" and fake_runtime.runs() == []


def test_custom_style_render_records_karaoke_and_builds_the_project(
    scripts_dir, fake_runtime, tmp_path, words_file, monkeypatch
):
    fake_runtime.set_plan(monkeypatch, "ok")
    style = tmp_path / "mine.json"
    style.write_text(
        json.dumps(
            {
                "slug": "mine",
                "name": "Mine",
                "base_template": "popline",
                "params": {"font_size_px": 77, "primary_color": "</style><b>"},
            }
        )
    )
    cache = tmp_path / "cache"
    output = tmp_path / "out.mov"
    done = run_worker(
        fake_runtime.python,
        scripts_dir,
        [
            str(words_file),
            str(output),
            "--custom-template-path",
            str(style),
            "--clip-start",
            "10.2",
            "--clip-end",
            "40.2",
            "--clip-index",
            "1",
            "--keep-project",
            "--fps",
            "12",
            "--preview-mode",
            "--multi-person",
        ],
        {"REELVANE_PROJECT_CACHE": str(cache)},
    )
    assert done.returncode == 0, done.stderr
    statuses, other = status_lines(done.stderr.decode())
    assert other == []
    assert statuses[0] == {"status": "building_project", "words": 2, "duration": 30.0, "style": "custom:Mine@popline"}
    assert [s["status"] for s in statuses[1:]] == ["rendering", "render_complete"]
    assert json.loads((cache / "captions" / "clip_1.json").read_text())["style_preset"] == "karaoke"
    project = statuses[1]["project_dir"]
    assert os.path.basename(project).startswith("reelvane_captions_")
    assert sorted(os.listdir(project)) == ["gsap.min.js", "hyperframes.json", "index.html", "meta.json"]
    with open(os.path.join(project, "meta.json")) as handle:
        assert handle.read() == '{"name":"captions","description":"Generated caption overlay"}'
    with open(os.path.join(project, "hyperframes.json")) as handle:
        settings = json.load(handle)
    assert settings["paths"] == {"blocks": "compositions", "components": "compositions/components", "assets": "assets"}
    with open(os.path.join(project, "index.html"), encoding="utf-8") as handle:
        page = handle.read()
    assert 'data-duration="30.000"' in page
    assert "font-size: 77px" in page and "</style><b>" not in page
    assert page.count("__WORDS_JSON__") == 0 and page.count("__MAX_WORDS__") == 0
    assert (
        'const WORDS = [{"word": "Hello", "start": 0.3, "end": 0.6}, '
        '{"word": "\\u00dcn\\u00efcode", "start": 0.7, "end": 1.0}];'
    ) in page
    head = page[: page.index("</head>")]
    assert head.endswith(
        '<script src="./gsap.min.js"></script>\n<style>\n.caption-phrase { bottom: auto !important; '
        "top: 50% !important; transform: translate(-50%, -50%) !important; }\n</style>\n"
    )
    assert fake_runtime.runs()[0]["args"][1] == project
    assert fake_runtime.runs()[0]["args"][5] == "12"


def test_multi_person_keeps_the_phrase_on_one_line(worker):
    args = worker.parse_args(["w", "o", "--multi-person", "--style", "ruvel"])
    page = worker.fill_page(args, "ruvel", None, [{"word": "a", "start": 0, "end": 1}], 1.0)
    assert (
        "<style>\n.caption-phrase { bottom: auto !important; top: 50% !important; transform: translate(-50%, "
        "-50%) !important; white-space: nowrap !important; }\n</style>\n</head>"
    ) in page


def band_words(*texts):
    return [{"word": text, "start": 0.1 + i, "end": 0.5 + i} for i, text in enumerate(texts)]


@pytest.mark.parametrize(
    "texts, overrides, max_words, centred, one_line, band",
    [
        # Karaoke (92 px, 280 px above the bottom edge): three one-line words, so at most three lines.
        (("so", "here", "is", "the"), None, 3, False, False, (902, 1018)),
        (("so", "here"), None, 1, False, False, (1236, 668)),
        # A word that can break inside (space, hyphen, slash, a script that breaks between characters) counts each piece.
        (("so", "well-known"), None, 1, False, False, (1070, 850)),
        (("so", "a b"), None, 1, False, False, (1070, 850)),
        (("so", "don't", "U.S.", "café,"), None, 1, False, False, (1236, 668)),
        (("こんにちは",), None, 3, False, False, (402, 1518)),
        # The multi-person layout: one line in the frame's middle.
        (("so", "here", "is", "the"), None, 3, True, True, (626, 668)),
        # User styles: a bigger font or a higher phrase moves the band; a band of nearly the whole frame is none.
        (("so", "here", "is"), {"font_size_px": 60, "bottom_offset_px": 900}, 3, False, False, (438, 868)),
        (("so", "here", "is"), {"font_size_px": 300}, 3, False, False, None),
        (("so", "here", "is"), {"bottom_offset_px": -2000}, 3, False, False, None),
        ((), None, 3, False, False, None),
    ],
)
def test_caption_band(worker, styles, texts, overrides, max_words, centred, one_line, band):
    params = styles.merge_template_params("karaoke", overrides)
    found = worker.caption_band(band_words(*texts), params, max_words, centred=centred, one_line=one_line)
    assert found == band
    if found:
        assert found[0] % 2 == 0 and found[1] % 2 == 0 and found[0] + found[1] <= 1920


def test_the_band_page_keeps_the_frames_layout_moved_up(worker):
    args = worker.parse_args(["w", "o"])
    page = worker.fill_page(args, "karaoke", None, band_words("so", "here"), 1.0)
    cropped = worker.crop_page_to_band(page, (902, 1018))
    assert 'data-height="1018"' in cropped and 'data-height="1920"' not in cropped
    assert '<meta name="viewport" content="width=1080, height=1018">' in cropped
    assert (
        "<style>\nhtml, body { height: 1018px !important; }\n#root { position: absolute !important; left: 0 "
        "!important; top: -902px !important; width: 1080px !important; height: 1920px !important; }\n</style>\n"
        "</head>"
    ) in cropped
    assert worker.crop_page_to_band(page.replace('data-height="1920"', ""), (902, 1018)) is None


def test_the_band_render_reports_where_its_frames_belong(scripts_dir, fake_runtime, tmp_path, words_file, monkeypatch):
    fake_runtime.set_plan(monkeypatch, "ok", "ok")
    huge = tmp_path / "huge.json"
    huge.write_text(
        json.dumps({"slug": "huge", "name": "Huge", "base_template": "karaoke", "params": {"font_size_px": 900}})
    )
    for extra, band in (
        (["--caption-band"], {"top": 1236, "height": 668}),
        (["--caption-band", "--custom-template-path", str(huge)], {"top": 0, "height": 1920}),
    ):
        done = run_worker(
            fake_runtime.python,
            scripts_dir,
            [str(words_file), str(tmp_path / "o.mov"), "--clip-start", "10.2", "--keep-project", "--max-words", "1"]
            + extra,
        )
        assert done.returncode == 0, done.stderr
        statuses, _ = status_lines(done.stderr.decode())
        assert [s["status"] for s in statuses] == ["building_project", "caption_band", "rendering", "render_complete"]
        assert {k: v for k, v in statuses[1].items() if k != "status"} == band
        with open(os.path.join(statuses[2]["project_dir"], "index.html"), encoding="utf-8") as handle:
            assert 'data-height="{}"'.format(band["height"]) in handle.read()


def test_words_cannot_close_the_page_script(worker):
    args = worker.parse_args(["w", "o"])
    words = [{"word": "</script><script>window.hacked = 1</script>", "start": 0.1, "end": 0.5}]
    page = worker.fill_page(args, "karaoke", None, words, 1.0)
    script = page[page.index("const WORDS = ") :]
    literal = script[len("const WORDS = ") : script.index(";\n")]
    assert "<" not in literal and json.loads(literal) == words
    assert page.count("</script>") == 2  # the library's tag and the page script's own


def test_a_missing_library_fails_the_render(scripts_dir, tmp_path, words_file, monkeypatch, fake_runtime):
    import shutil

    copy = tmp_path / "scripts"
    shutil.copytree(scripts_dir, copy)
    os.remove(copy / "hyperframes-captions-templates" / "gsap.min.js")
    done = run_worker(fake_runtime.python, str(copy), [str(words_file), str(tmp_path / "o.mov")])
    assert done.returncode == 1
    assert done.stderr.decode().splitlines()[-1] == "gsap.min.js missing next to templates: %s" % (
        copy / "hyperframes-captions-templates" / "gsap.min.js"
    )


def test_an_invalid_words_file_fails_before_any_render(scripts_dir, fake_runtime, tmp_path):
    path = tmp_path / "words.json"
    path.write_text("{broken")
    done = run_worker(fake_runtime.python, scripts_dir, [str(path), str(tmp_path / "o.mov")])
    assert done.returncode == 1 and "Expecting property name" in done.stderr.decode()
    assert fake_runtime.runs() == []


def substitute(fake_runtime, scripts_dir, *args):
    return run_worker(fake_runtime.python, scripts_dir, ["/dev/null", "/dev/null", "--substitute-only"] + list(args))


def test_substitution_fills_the_style_and_adds_the_override_handler(scripts_dir, fake_runtime, styles):
    done = substitute(fake_runtime, scripts_dir, "--style", "ruvel")
    assert done.returncode == 0 and done.stderr == b""
    page = done.stdout.decode("utf-8")
    assert "font-size: 86px" in page and "letter-spacing: 1px" in page and "__FONT_SIZE_PX__" not in page
    assert 'typeof __WORDS_JSON__ !== "undefined" ? __WORDS_JSON__ : null' in page
    assert page.index('"reelvane:style-overrides"') < page.index("</body>")
    assert page.endswith("</script>\n</body>\n</html>\n")


def test_substitution_of_a_neon_comic_pop_page(scripts_dir, fake_runtime, styles):
    page = substitute(fake_runtime, scripts_dir, "--style", "neon-coast-comic-pop").stdout.decode("utf-8")
    assert styles.font_face_css("Reelvane Neon Comic", "neon-coast-bangers.ttf") in page
    assert ".word.highlight .fill { background: linear-gradient(180deg, #FFB458 0%" in page
    assert ".word .fill { color: transparent; -webkit-text-fill-color: transparent; background: #ffffff;" in page


@pytest.mark.parametrize("style, page", [("", "karaoke"), ("custom:mine", "karaoke"), ("deep-diver", "deep-diver")])
def test_substitution_picks_the_page(scripts_dir, fake_runtime, styles, style, page):
    expected = styles.apply_template_params(styles.load_template(page), styles.merge_template_params(style))
    out = substitute(fake_runtime, scripts_dir, "--style", style).stdout.decode("utf-8")
    assert out.replace(out[out.index("<script>\nwindow.addEventListener") : out.index("</body>")], "") == expected


def test_substitution_of_a_user_style(scripts_dir, fake_runtime, tmp_path):
    style = tmp_path / "s.json"
    style.write_text(
        json.dumps(
            {
                "name": "Ünï",
                "base_template": "pod-p",
                "params": {"font_family": "Ünïcødé Sans", "highlight_color": "#123456"},
            }
        ),
        encoding="utf-8",
    )
    done = substitute(fake_runtime, scripts_dir, "--style", "", "--custom-template-path", str(style))
    page = done.stdout.decode("utf-8")
    assert 'font-family: "Ünïcødé Sans";' in page and "color: #123456;" in page and "font-size: 84px" in page


def test_substitution_of_a_missing_user_style_fails(scripts_dir, fake_runtime, tmp_path):
    done = substitute(fake_runtime, scripts_dir, "--custom-template-path", str(tmp_path / "gone.json"))
    assert done.returncode == 1 and done.stdout == b""
    assert re.search(r"No such file or directory: '.*gone\.json'", done.stderr.decode())


@pytest.mark.parametrize(
    "workers, duration, fps, count",
    [
        (6, 10.0, 30, 6),
        (6, 2.0, 30, 2),
        (6, 1.0, 30, 1),
        (6, 0.5, 30, 1),
        (8, 30.0, 30, 8),
        (3, 2.0, 5, 1),
        (None, 30.0, 30, None),
    ],
)
def test_a_browser_draws_at_least_thirty_frames(worker, workers, duration, fps, count):
    assert worker.browser_count(workers, duration, fps) == count


def test_the_browser_count_and_no_gpu_probe_reach_the_renderer(
    scripts_dir, fake_runtime, tmp_path, words_file, monkeypatch
):
    fake_runtime.set_plan(monkeypatch, "ok")
    done = run_worker(
        fake_runtime.python,
        scripts_dir,
        [
            str(words_file),
            str(tmp_path / "o.mov"),
            "--clip-start",
            "10.2",
            "--clip-end",
            "12.2",
            "--workers",
            "7",
            "--no-browser-gpu",
        ],
    )
    assert done.returncode == 0, done.stderr
    statuses, _ = status_lines(done.stderr.decode())
    assert [s["workers"] for s in statuses if s["status"] == "rendering"] == [2]
    [run] = fake_runtime.runs()
    assert run["args"][-3:] == ["--workers", "2", "--no-browser-gpu"]


@pytest.mark.parametrize("count", ["0", "-2", "many"])
def test_a_browser_count_below_one_is_refused(scripts_dir, fake_runtime, tmp_path, words_file, count):
    done = run_worker(fake_runtime.python, scripts_dir, [str(words_file), str(tmp_path / "o.mov"), "--workers", count])
    assert done.returncode == 2 and fake_runtime.runs() == []
