"""Real renders of seconds-long fixtures through the worker's command line, with real ffmpeg and ffprobe."""

import json
import os

import pytest
from media_kit import streams
from render_fixtures import media, quick_ffmpeg, run_worker  # noqa: F401  (fixtures)

import render_clips as rc
import render_media
from render_clips import ClipSpec, RenderContext


def assert_vertical_preview(path, seconds, tolerance=rc.DRIFT_ERROR_S, audio=True):
    found = streams(path)
    video = found["video"]
    assert (video["width"], video["height"], video["codec_name"]) == (1080, 1920, "h264")
    assert sorted(found) == (["audio", "video"] if audio else ["video"])
    for stream in found.values():
        assert abs(float(stream["duration"]) - seconds) <= tolerance
    if audio:
        assert found["audio"]["codec_name"] == "aac"


def no_scratch_left(folder):
    return not [p for p in os.listdir(folder) if p.startswith(rc.SCRATCH_PREFIX)]


def test_plain_and_multi_moment_clips_render_with_progress_thumbnails_and_captions(run_worker, media, tmp_path):
    cache = tmp_path / "cache"
    transcript = tmp_path / "transcription.json"
    transcript.write_text(
        json.dumps(
            {
                "words": [
                    {"word": "first", "start": 0.6, "end": 1.0},
                    {"word": "so", "start": 1.2, "end": 1.4},
                    {"word": "second", "start": 3.2, "end": 3.6},
                    {"word": "outside", "start": 5.0, "end": 5.5},
                ]
            }
        )
    )
    clips = [
        {"title": "Why I quit! (part 2)", "start": 0.0, "end": 2.0, "duration": 2.0},
        {"start": 0.5, "end": 4.5, "segments": [{"start": 0.5, "end": 1.5}, {"start": 3.0, "end": 4.0}]},
    ]
    run = run_worker(
        media["pattern"],
        clips,
        "--vertical",
        "--reframe-mode",
        "full",
        "--caption-style",
        "vantor",
        "--captions",
        str(transcript),
        "--skip-captions",
        env={"REELVANE_PROJECT_CACHE": str(cache), "REELVANE_MAX_WORDS": "2"},
    )
    assert run.returncode == 0, run.stderr
    assert run.statuses() == [
        "legacy_caption_style_mapped",
        "starting",
        "render_config",
        "rendering_clip",
        "clip_done",
        "rendering_clip",
        "clip_done",
        "complete",
    ]
    assert run.lines[0] == {"status": "legacy_caption_style_mapped", "from": "vantor", "to": "karaoke"}
    assert run.lines[2] == {
        "status": "render_config",
        "multi_person_mode": "OFF",
        "vertical": True,
        "reframe_mode": "full",
        "caption_style": "karaoke",
        "skip_captions": True,
    }
    assert [(line["clip_number"], line["progress"]) for line in run.lines if "progress" in line] == [
        (1, 0),
        (1, 50),
        (2, 50),
        (2, 100),
    ]
    final = run.final()
    assert (final["total_clips"], final["successful"], final["failed"]) == (2, 2, 0)
    first, second = final["clips"]
    assert list(first) == [
        "clip_number",
        "title",
        "filename",
        "path",
        "success",
        "size_mb",
        "error",
        "error_code",
        "thumbnail",
        "duration",
        "segment_count",
    ]
    assert (first["filename"], first["duration"], first["segment_count"]) == ("clip_1_Why_I_quit_part_2.mp4", 2.0, 1)
    assert (second["filename"], second["title"], second["duration"], second["segment_count"]) == (
        "clip_2_clip_2.mp4",
        "",
        4.0,
        2,
    )
    assert_vertical_preview(first["path"], 2.0)
    assert_vertical_preview(second["path"], 2.0)
    assert first["thumbnail"].startswith("data:image/jpeg;base64,")
    assert (run.output_dir / "thumb_1.jpg").is_file() and (run.output_dir / "thumb_2.jpg").is_file()
    # The multi-moment clip's caption file is written by the worker, on the joined timeline, without the
    # trailing "so" of the first moment.
    captions = json.loads((cache / "captions" / "clip_2.json").read_text())
    assert captions == {
        "words": [{"word": "first", "start": 0.1, "end": 0.5}, {"word": "second", "start": 1.2, "end": 1.6}],
        "style_preset": "karaoke",
        "max_words": 2,
    }
    assert '"status": "multi_segment_sidecar_written"' in run.stderr
    assert no_scratch_left(run.output_dir)


def test_smart_reframe_follows_the_face_into_a_full_length_vertical_clip(run_worker, media, tmp_path):
    debug = tmp_path / "debug"
    run = run_worker(
        media["moving_face"],
        [{"title": "face", "start": 0.0, "end": 3.0}],
        "--vertical",
        env={"REELVANE_DEBUG_DIR": str(debug)},
        ffmpeg=render_media.ffmpeg_path(),
    )  # real settings
    assert run.returncode == 0, run.stderr
    result = run.final()["clips"][0]
    assert result["success"], result
    assert_vertical_preview(result["path"], 3.0)
    assert "[Reelvane] Smart Reframe: " in run.stderr and "→ face_crop" in run.stderr
    assert "falling back to blur-fill" not in run.stderr
    body = json.loads((debug / "face_segments_0.00_3.00.json").read_text())
    assert all(s["has_face"] for s in body["samples"]) and {s["mode"] for s in body["merged_segments"]} == {"face_crop"}
    assert '"status": "clip_verified"' in run.stderr


def test_a_source_without_audio_fails_the_output_check_on_every_path(run_worker, media):
    run = run_worker(media["silent"], [{"start": 0.0, "end": 2.0}], "--vertical")
    assert run.returncode == 0, run.stderr
    result = run.final()["clips"][0]
    assert (result["success"], result["error_code"], result["path"], result["size_mb"]) == (
        False,
        "invalid_output",
        None,
        0,
    )
    assert result["error"] == "spec_drift: no audio stream in output"
    assert "falling back to blur-fill" in run.stderr  # the Smart Reframe result was checked too
    assert run.statuses()[-2:] == ["clip_error", "complete"]
    assert not (run.output_dir / result["filename"]).exists()


def test_a_failed_reframe_segment_is_rendered_with_the_blurred_fill(media, tmp_path, capsys, quick_ffmpeg):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    ctx = RenderContext(
        ffmpeg=quick_ffmpeg,
        ffprobe=rc.ffprobe_beside(quick_ffmpeg),
        input_file=media["pattern"],
        scratch=str(scratch),
        vertical=True,
        reframe_mode="auto",
        multi_person=False,
        caption_style="none",
        captions=None,
    )
    broken = "crop=9999:9999:0:0,scale=1080:1920"  # larger than the source: ffmpeg refuses it
    segments = [
        rc.face_tracker.ReframeSegment(0, 1.0, 1.0, 2.0, "face_crop", broken),
        rc.face_tracker.ReframeSegment(
            1.0, 2.0, 2.0, 3.0, "face_crop", rc.face_tracker.face_crop_filter(0.5, 640, 360)
        ),
    ]
    out = tmp_path / "out.mp4"
    ok, size = rc.render_segments(ctx, segments, str(out), ClipSpec(1.0, 3.0))
    assert ok, size
    assert_vertical_preview(out, 2.0)
    err = capsys.readouterr().err
    assert "[Reelvane] Single-pass reframe render failed, rendering segment by segment: " in err
    assert "[Reelvane] Segment 0 render failed: " in err and "using the blurred fill for it" in err
    assert list(scratch.iterdir()) == []


def test_mixed_segments_render_in_one_pass_as_long_as_the_moment(media, tmp_path, capsys, quick_ffmpeg):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    ctx = RenderContext(
        ffmpeg=quick_ffmpeg,
        ffprobe=rc.ffprobe_beside(quick_ffmpeg),
        input_file=media["pattern"],
        scratch=str(scratch),
        vertical=True,
        reframe_mode="auto",
        multi_person=False,
        caption_style="none",
        captions=None,
    )
    crop = rc.face_tracker.face_crop_filter(0.3, 640, 360)
    segments = [
        rc.face_tracker.ReframeSegment(0, 1.0, 0.5, 1.5, "face_crop", crop),
        rc.face_tracker.ReframeSegment(1.0, 2.0, 1.5, 2.5, "blur_fill", rc.face_tracker.blur_fill_filter()),
        rc.face_tracker.ReframeSegment(2.0, 2.3, 2.5, 2.8, "face_crop", crop),
    ]  # folded into its neighbour
    out = tmp_path / "out.mp4"
    ok, size = rc.render_segments(ctx, segments, str(out), ClipSpec(0.5, 2.8))
    assert ok, size
    assert_vertical_preview(out, 2.3, tolerance=0.25)
    err = capsys.readouterr().err
    assert "Single-pass reframe render failed" not in err and "Coalesced 3 reframe segments to 2" in err


def test_a_single_clip_render_writes_only_its_own_numbered_files(run_worker, media, tmp_path):
    cache = tmp_path / "cache"
    (cache / "captions").mkdir(parents=True)
    edited = {"words": [{"word": "edited", "start": 0, "end": 1}], "style_preset": "karaoke", "max_words": 3}
    (cache / "captions" / "clip_3.json").write_text(json.dumps(edited))
    (cache / "captions" / "clip_1.json").write_text("clip one")
    out = tmp_path / "clips"
    out.mkdir()
    for name in ("clip_1_First.mp4", "thumb_1.jpg"):
        (out / name).write_text("clip one")
    transcript = tmp_path / "transcription.json"
    transcript.write_text(json.dumps({"words": [{"word": "new", "start": 0.1, "end": 0.4}]}))
    clip = {"title": "Third", "segments": [{"start": 0.0, "end": 0.8}, {"start": 2.0, "end": 2.8}]}
    run = run_worker(
        media["pattern"],
        [clip],
        "--reframe-mode",
        "face",
        "--captions",
        str(transcript),
        "--caption-style",
        "karaoke",
        "--clip-number",
        "3",
        "--keep-captions",
        env={"REELVANE_PROJECT_CACHE": str(cache)},
        output_dir=out,
    )
    assert run.returncode == 0, run.stderr
    result = run.final()["clips"][0]
    assert (result["clip_number"], result["filename"], result["success"]) == (3, "clip_3_Third.mp4", True)
    video = streams(result["path"])["video"]
    assert (video["width"], video["height"]) == (640, 360)  # not vertical: the source's frame
    assert sorted(os.listdir(out)) == ["clip_1_First.mp4", "clip_3_Third.mp4", "thumb_1.jpg", "thumb_3.jpg"]
    assert (out / "clip_1_First.mp4").read_text() == "clip one" and (out / "thumb_1.jpg").read_text() == "clip one"
    assert json.loads((cache / "captions" / "clip_3.json").read_text()) == edited
    assert (cache / "captions" / "clip_1.json").read_text() == "clip one"


@pytest.mark.parametrize("clips", [[], None, {}, 0])
def test_an_empty_clip_list_is_an_error_line(run_worker, media, clips):
    run = run_worker(media["pattern"], clips)
    assert run.returncode == 1
    assert run.lines == [{"status": "error", "error_code": "invalid_clip_data", "message": "No clips to render"}]


def test_an_unreadable_clip_list_ends_with_one_classified_error_line(run_worker, media, tmp_path):
    run = run_worker(media["pattern"], {"not": "a list"})
    assert run.returncode == 1
    assert run.lines == [{"status": "error", "error_code": "invalid_clip_data", "exception_type": "ValueError"}]


def test_a_clip_without_bounds_fails_alone_and_the_run_goes_on(run_worker, media):
    run = run_worker(media["pattern"], [{"title": "broken"}, "junk"], "--reframe-mode", "full")
    assert run.returncode == 0
    first, second = run.final()["clips"]
    assert (first["error"], first["error_code"], first["filename"]) == (
        "no_segments_and_no_start_end",
        "unexpected_exception",
        "clip_1_broken.mp4",
    )
    assert (second["error"], second["title"]) == ("no_segments_and_no_start_end", "")
    assert run.final()["successful"] == 0


def test_an_unknown_reframe_mode_is_a_usage_error(run_worker, media):
    run = run_worker(media["pattern"], [{"start": 0, "end": 1}], "--reframe-mode", "Auto")
    assert run.returncode == 2 and run.lines == [] and "usage:" in run.stderr
