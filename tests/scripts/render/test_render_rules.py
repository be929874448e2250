"""Tables for the clip render worker's pure rules: naming, progress, time limits, failure codes, encoder choice,
output check, caption style arguments, multi-moment word mapping and the segment join."""

import os
import subprocess
import sys

import pytest
import render_fixtures  # noqa: F401  (the scripts folder on the import path)

import render_clips as rc
import video_encoder
import work_files
from render_clips import ClipSpec


@pytest.mark.parametrize(
    "title, expected",
    [
        ("Why I quit! (part 2)", "Why_I_quit_part_2"),
        ("a" * 80, "a" * 50),
        ("  spaced  out  ", "spaced__out"),
        ("Größe & Ümlaut — 東京", "Größe__Ümlaut__東京"),
        ("dash-and_under", "dash-and_under"),
        ("../../etc/passwd", "etcpasswd"),
        ("!!!", ""),
    ],
)
def test_safe_title_keeps_letters_digits_blanks_dash_underscore(title, expected):
    assert rc.safe_title(title) == expected


def test_eight_clips_report_the_rounded_progress_sequence():
    assert [rc.progress_percent(i, 8) for i in range(8)] == [0, 12, 25, 38, 50, 62, 75, 88]
    assert [rc.progress_percent(i + 1, 8) for i in range(8)] == [12, 25, 38, 50, 62, 75, 88, 100]


@pytest.mark.parametrize(
    "length, floor, expected",
    [
        (128.47, 300, 2629),
        (8, 300, 300),
        (0, 300, 300),
        (-5, 120, 120),
        (float("nan"), 300, 300),
        (float("inf"), 300, 300),
        ("12", 300, 300),
        (None, 120, 120),
        (True, 120, 120),
        (10.0, 120, 260),
    ],
)
def test_render_time_limit_grows_with_length_above_its_floor(length, floor, expected):
    assert rc.render_time_limit(length, floor) == expected


@pytest.mark.parametrize(
    "detail, code",
    [
        ("Permission denied", "permission"),
        ("[Errno 28] No space left on device", "disk_full"),
        ("clip render timed out", "timeout"),
        ("captions.json sidecar", "caption_renderer"),
        ("... Unknown encoder 'h264_nvenc'", "encoder"),
        ("input.mp4: Invalid data found when processing input", "source_read"),
        ("spec_drift: no audio stream in output", "invalid_output"),
        ("ffmpeg: No such file or directory", "runtime_missing"),
        ("clip render stopped: ValueError", "unexpected_exception"),
        ("Segment timed out: permission denied", "permission"),  # first row wins
        ("", "unexpected_exception"),
    ],
)
def test_failure_codes_take_the_first_matching_row(detail, code):
    assert rc.classify_render_failure(detail) == code


@pytest.mark.parametrize(
    "exc, code",
    [
        (KeyError("start"), "invalid_clip_data"),
        (ValueError("bad"), "invalid_clip_data"),
        (__import__("json").JSONDecodeError("x", "doc", 0), "invalid_clip_data"),
        (PermissionError("no"), "permission"),
        (FileNotFoundError("gone"), "runtime_missing"),
        (subprocess.TimeoutExpired("ffmpeg", 3), "timeout"),
        (RuntimeError("disk full"), "disk_full"),
        (RuntimeError("odd"), "unexpected_exception"),
    ],
)
def test_exception_codes_of_the_final_error_line(exc, code):
    assert rc.classify_render_exception(exc) == code


@pytest.mark.parametrize(
    "given, used",
    [
        ("vantor", "karaoke"),
        ("grall", "grallo"),
        ("clean", "deep-diver"),
        ("custom", "karaoke"),
        ("karaoke", "karaoke"),
        ("custom:my-style", "custom:my-style"),
        ("none", "none"),
    ],
)
def test_legacy_caption_styles_are_mapped(given, used):
    assert rc.map_legacy_style(given) == used


@pytest.mark.parametrize(
    "ffmpeg, ffprobe",
    [
        ("/opt/rt/ffmpeg/ffmpeg", "/opt/rt/ffmpeg/ffprobe"),
        ("/usr/bin/ffmpeg-5", "/usr/bin/ffprobe-5"),
        ("ffmpeg", "ffprobe"),
    ],
)
def test_ffprobe_is_taken_beside_ffmpeg_replacing_only_the_file_name(ffmpeg, ffprobe):
    assert rc.ffprobe_beside(ffmpeg) == ffprobe


def test_concat_list_lines_escape_single_quotes():
    assert rc.quote_concat_path("/tmp/it's/a.mp4") == "file '/tmp/it'\\''s/a.mp4'"


def test_xfade_chain_offsets_are_the_sums_of_the_unpadded_lengths():
    assert rc.xfade_graph([2.0, 1.5, 3.0]) == (
        "[0:v][1:v]xfade=transition=fade:duration=0.25:offset=2.000[v1];"
        "[v1][2:v]xfade=transition=fade:duration=0.25:offset=3.500[v]"
    )
    assert rc.xfade_graph([1.0, 1.0]) == "[0:v][1:v]xfade=transition=fade:duration=0.25:offset=1.000[v]"


def test_one_pass_graph_trims_filters_and_cross_fades_every_segment():
    from face_tracker import ReframeSegment

    segments = [
        ReframeSegment(0, 2, 10, 12, "face_crop", "crop=607:1080:656:0,scale=1080:1920:flags=lanczos"),
        ReframeSegment(2, 3, 12, 13, "blur_fill", "split[a][b];[a]null[c];[b][c]overlay"),
        ReframeSegment(3, 5, 13, 15, "face_crop", "crop=607:1080:0:0,scale=1080:1920:flags=lanczos"),
    ]
    assert rc.single_pass_graph(segments, 10).split(";") == [
        "[0:v]split=3[s0][s1][s2]",
        "[s0]trim=start=0.000:end=2.250,setpts=PTS-STARTPTS,crop=607:1080:656:0,scale=1080:1920:flags=lanczos[f0]",
        "[s1]trim=start=2.000:end=3.250,setpts=PTS-STARTPTS,split[a_1][b_1]",
        "[a_1]null[c_1]",
        "[b_1][c_1]overlay[f1]",
        "[s2]trim=start=3.000:end=5.000,setpts=PTS-STARTPTS,crop=607:1080:0:0,scale=1080:1920:flags=lanczos[f2]",
        "[f0][f1]xfade=transition=fade:duration=0.25:offset=2.000[v1]",
        "[v1][f2]xfade=transition=fade:duration=0.25:offset=3.000[v]",
    ]
    assert rc.single_pass_graph(segments[:1], 10) == "[0:v]crop=607:1080:656:0,scale=1080:1920:flags=lanczos[v]"


def test_face_crops_of_one_size_are_cross_faded_small_and_scaled_once():
    from face_tracker import ReframeSegment, face_crop_filter

    segments = [
        ReframeSegment(0, 2, 0, 2, "face_crop", face_crop_filter(0.3, 1920, 1080)),
        ReframeSegment(2, 4, 2, 4, "face_crop", face_crop_filter(0.6, 1920, 1080)),
    ]
    assert rc.single_pass_graph(segments, 0).split(";") == [
        "[0:v]split=2[s0][s1]",
        "[s0]trim=start=0.000:end=2.250,setpts=PTS-STARTPTS,crop=607:1080:272:0[f0]",
        "[s1]trim=start=2.000:end=4.000,setpts=PTS-STARTPTS,crop=607:1080:848:0[f1]",
        "[f0][f1]xfade=transition=fade:duration=0.25:offset=2.000,scale=1080:1920:flags=lanczos[v]",
    ]


# ---- Encoder choice through a stand-in ffmpeg ----------------------------------------------------------------


@pytest.fixture
def nvidia_card(tmp_path, monkeypatch):
    """A device folder with an NVIDIA driver's nodes, so that the NVENC probe is made."""
    devices = tmp_path / "dev"
    devices.mkdir()
    for name in ("nvidia0", "nvidiactl"):
        (devices / name).touch()
    monkeypatch.setattr(video_encoder, "DEVICE_FOLDER", str(devices))
    return devices


@pytest.mark.parametrize(
    "platform, names, present",
    [
        ("linux", [], False),
        ("linux", ["dri", "renderD128", "nvidia-uvm"], False),
        ("linux", ["nvidia0"], True),
        ("linux", ["nvidiactl"], True),
        ("linux", ["dxg"], True),
        ("linux", None, True),  # the folder cannot be read: the probe decides
        ("darwin", ["nvidia0"], False),
    ],
)
def test_nvenc_is_probed_only_where_an_nvidia_device_is(tmp_path, platform, names, present):
    devices = tmp_path / "dev"
    if names is not None:
        devices.mkdir()
        for name in names:
            (devices / name).touch()
    assert video_encoder.nvidia_device_present(platform, str(devices)) is present


def test_without_an_nvidia_device_the_probe_is_not_made(tmp_path, monkeypatch, capsys):
    devices = tmp_path / "dev"
    devices.mkdir()
    (devices / "renderD128").touch()
    monkeypatch.setattr(video_encoder, "DEVICE_FOLDER", str(devices))
    fake = tmp_path / "ffmpeg"
    fake.write_text("#!/bin/sh\necho \"$@\" >> '{}'\nexit 0\n".format(tmp_path / "calls"))
    fake.chmod(0o755)
    monkeypatch.setattr(video_encoder, "_ENCODER_ARGS", None)
    assert video_encoder.get_video_encoder_args(str(fake)) == video_encoder.X264_ARGS
    err = capsys.readouterr().err
    assert "[Reelvane] No NVIDIA device, skipping the h264_nvenc probe" in err
    assert "[Reelvane] Video encoder: libx264 (CPU)" in err
    assert not (tmp_path / "calls").exists()


def test_a_probe_that_runs_out_of_its_short_limit_chooses_libx264(tmp_path, monkeypatch, capsys, nvidia_card):
    assert video_encoder.ENCODER_PROBE_LIMIT_S <= 8
    fifo = tmp_path / "never-written"
    os.mkfifo(fifo)
    fake = tmp_path / "ffmpeg"
    fake.write_text("#!/bin/sh\necho $$ > '{}'\nread line < '{}'\nexit 0\n".format(tmp_path / "pid", fifo))
    fake.chmod(0o755)
    monkeypatch.setattr(video_encoder, "ENCODER_PROBE_LIMIT_S", 0.5)
    monkeypatch.setattr(video_encoder, "_ENCODER_ARGS", None)
    assert video_encoder.get_video_encoder_args(str(fake)) == video_encoder.X264_ARGS
    err = capsys.readouterr().err
    assert "[Reelvane] h264_nvenc probe failed (" in err and "timed out after 0.5 seconds" in err
    pid = (tmp_path / "pid").read_text().strip()
    assert not os.path.exists("/proc/" + pid) or open("/proc/%s/stat" % pid).read().split()[2] == "Z"


@pytest.mark.parametrize(
    "script, encoder, line",
    [
        ("exit 0", "h264_nvenc", "[Reelvane] Video encoder: h264_nvenc (GPU, p7+aq)"),
        ("echo 'Error while opening encoder' >&2; exit 0", "libx264", "[Reelvane] Video encoder: libx264 (CPU)"),
        ("echo 'No capable devices found' >&2; exit 1", "libx264", "[Reelvane] Video encoder: libx264 (CPU)"),
    ],
)
def test_encoder_choice_follows_the_nvenc_probe(tmp_path, monkeypatch, capsys, script, encoder, line, nvidia_card):
    fake = tmp_path / "ffmpeg"
    fake.write_text("#!/bin/sh\necho \"$@\" >> '{}'\n{}\n".format(tmp_path / "calls", script))
    fake.chmod(0o755)
    monkeypatch.setattr(video_encoder, "_ENCODER_ARGS", None)
    args = video_encoder.get_video_encoder_args(str(fake))
    assert args[args.index("-c:v") + 1] == encoder
    assert line in capsys.readouterr().err
    video_encoder.get_video_encoder_args(str(fake))  # cached: the probe runs once per process
    calls = (tmp_path / "calls").read_text().splitlines()
    assert calls == [
        "-hide_banner -loglevel error -f lavfi -i color=c=black:s=320x320:r=30:d=0.2 -c:v h264_nvenc "
        "-preset p4 -t 0.2 -f null -"
    ]


def test_encoder_probe_started_in_the_background_runs_once_for_every_caller(tmp_path, monkeypatch, nvidia_card):
    fake = tmp_path / "ffmpeg"
    fake.write_text("#!/bin/sh\necho probe >> '{}'\nsleep 0.5\nexit 0\n".format(tmp_path / "calls"))
    fake.chmod(0o755)
    monkeypatch.setattr(video_encoder, "_ENCODER_ARGS", None)
    background = video_encoder.choose_encoder_in_background(str(fake))
    # Asked while the probe still runs: waits for its answer instead of probing again.
    assert video_encoder.get_video_encoder_args(str(fake)) == video_encoder.NVENC_ARGS
    background.join(5)
    assert not background.is_alive()
    assert (tmp_path / "calls").read_text().splitlines() == ["probe"]


def test_encoder_probe_that_cannot_start_falls_back_to_libx264(tmp_path, monkeypatch, capsys, nvidia_card):
    monkeypatch.setattr(video_encoder, "_ENCODER_ARGS", None)
    assert video_encoder.get_video_encoder_args(str(tmp_path / "missing-ffmpeg")) == video_encoder.X264_ARGS
    err = capsys.readouterr().err
    assert "[Reelvane] h264_nvenc probe failed (" in err and "falling back to libx264" in err


# ---- Output check through a stand-in ffprobe -----------------------------------------------------------------


def _stream(kind, duration):
    return {"codec_type": kind, "duration": str(duration)}


@pytest.mark.parametrize(
    "streams, ok, errors, warnings",
    [
        ([_stream("video", 10.0), _stream("audio", 10.02)], True, [], []),
        (
            [_stream("video", 10.05), _stream("audio", 10.2)],
            True,
            [],
            ["audio drift: 10.2s vs 10.0s (diff 0.2s)", "audio/video tail drift: a=10.2s v=10.05s (diff 0.15s)"],
        ),
        ([_stream("video", 10.0)], False, ["no audio stream in output"], []),
        ([_stream("audio", 10.0)], False, ["no video stream in output"], []),
        (
            [_stream("video", 8.5), _stream("audio", 10.0)],
            False,
            ["video drift: 8.5s vs 10.0s (diff 1.5s)", "audio/video mismatch: a=10.0s v=8.5s (diff 1.5s)"],
            [],
        ),
        ([_stream("video", 9.0), _stream("video", 10.0), _stream("audio", 10.0)], True, [], []),  # later stream wins
    ],
)
def test_output_check_compares_both_streams_with_the_spec(tmp_path, streams, ok, errors, warnings):
    import json

    media = tmp_path / "out.mp4"
    media.write_bytes(b"\0" * 2000)
    probe = tmp_path / "ffprobe"
    probe.write_text("#!/bin/sh\ncat '{}'\n".format(tmp_path / "probe.json"))
    probe.chmod(0o755)
    (tmp_path / "probe.json").write_text(json.dumps({"streams": streams, "format": {}}))
    check = rc.verify_output_matches_spec(str(probe), str(media), ClipSpec(5.0, 15.0))
    assert (check["ok"], check["errors"], check["warnings"]) == (ok, errors, warnings)
    assert check["spec_dur"] == 10.0


def test_output_check_refuses_missing_tiny_and_unprobeable_files(tmp_path):
    tiny = tmp_path / "tiny.mp4"
    tiny.write_bytes(b"\0" * 999)
    assert rc.verify_output_matches_spec("ffprobe", str(tiny), ClipSpec(0, 1))["errors"] == [
        "output file missing or tiny"
    ]
    assert rc.verify_output_matches_spec("ffprobe", str(tmp_path / "none.mp4"), ClipSpec(0, 1))["errors"] == [
        "output file missing or tiny"
    ]
    junk = tmp_path / "junk.mp4"
    junk.write_bytes(b"not a video" * 200)
    errors = rc.verify_output_matches_spec("ffprobe", str(junk), ClipSpec(0, 1))["errors"]
    assert len(errors) == 1 and errors[0].startswith("ffprobe failed: ")
    errors = rc.verify_output_matches_spec(str(tmp_path / "no-ffprobe"), str(junk), ClipSpec(0, 1))["errors"]
    assert len(errors) == 1 and errors[0].startswith("probe exception: ")


# ---- Multi-moment word mapping --------------------------------------------------------------------------------


def _w(word, start, end):
    return {"word": word, "start": start, "end": end}


@pytest.mark.parametrize(
    "words, moments, expected",
    [
        ([_w("hi", 51.0, 51.4)], [(10, 14), (50, 56)], [_w("hi", 5.0, 5.4)]),
        ([_w("cut", 13.8, 14.4)], [(10, 14)], []),  # a third inside: dropped
        ([_w("kept", 13.5, 14.1)], [(10, 14)], [_w("kept", 3.5, 4.0)]),  # five sixths inside: clamped
        (
            [_w("so", 11.0, 11.2), _w("We", 12, 12.5), _w("So,", 13, 13.5)],
            [(10, 14)],
            [_w("so", 1.0, 1.2), _w("We", 2.0, 2.5)],
        ),  # trailing filler only at the end
        (
            [_w("a", 10.5, 11), _w("um", 12, 12.2), _w("Like!", 12.4, 12.6), _w("b", 51, 51.5), _w("okay.", 52, 52.5)],
            [(10, 14), (50, 56)],
            [_w("a", 0.5, 1.0), _w("b", 5.0, 5.5)],
        ),  # repeated, per moment
        ([_w("zero", 11, 11), _w("bad", "x", 12), {"start": 11, "end": 11.5}, "junk"], [(10, 14)], [_w("", 1.0, 1.5)]),
        ([{"word": "early", "end": 0.4}], [(0, 2)], [_w("early", 0.0, 0.4)]),  # a missing start counts as 0
        ([_w("x", 11, 12)], [(14, 14), (10, 14)], [_w("x", 1.0, 2.0)]),  # empty moments are passed over
    ],
)
def test_moment_words_move_onto_the_joined_timeline(words, moments, expected):
    mapped, _ = rc.map_moment_words(words, moments)
    assert mapped == expected


def test_joined_length_is_the_sum_of_the_moments():
    assert rc.map_moment_words([], [(10, 14), (50, 56)])[1] == 10


@pytest.mark.parametrize(
    "clip, spec",
    [
        ({"start": 1, "end": 3}, ClipSpec(1.0, 3.0)),
        ({"start": 1, "end": 3, "segments": [{"start": 5, "end": 7}]}, ClipSpec(5.0, 7.0)),
        ({"start": 1, "end": 3, "segments": []}, ClipSpec(1.0, 3.0)),
        ({"start": 1}, None),
        ({"segments": []}, None),
    ],
)
def test_a_clip_renders_its_one_segment_or_its_bounds(clip, spec):
    assert rc.single_moment(clip) == spec
    assert rc.clip_moments(clip) is None


def test_two_segments_make_a_multi_moment_clip():
    assert rc.clip_moments({"segments": [{"start": 1, "end": 2}, {"start": 5, "end": 7.5}]}) == [(1.0, 2.0), (5.0, 7.5)]


def test_stale_scratch_folders_of_ended_runs_are_swept(tmp_path):
    ended = subprocess.run(
        [
            sys.executable,
            "-c",
            "import sys, work_files; print(work_files.make_run_scratch(" "sys.argv[1], '.render-'))",
            str(tmp_path),
        ],
        capture_output=True,
        text=True,
        check=True,
        env=dict(os.environ, PYTHONPATH=os.path.dirname(rc.__file__)),
    ).stdout.strip()
    running = work_files.make_run_scratch(str(tmp_path), ".render-")
    (tmp_path / ".render-{}-def".format(os.getpid())).mkdir()
    (tmp_path / "clip_1_x.mp4").write_bytes(b"x")
    rc.sweep_stale_scratch(str(tmp_path))
    assert not os.path.exists(ended)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        [os.path.basename(running), ".render-{}-def".format(os.getpid()), "clip_1_x.mp4"]
    )
    work_files.remove_run_scratch(running)
