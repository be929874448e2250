"""The face tracker: sampling, smoothing, segment rules, filters, the two-person decision, the detector
interface and the model-file check."""

import hashlib
import http.server
import json
import threading

import pytest
from render_fixtures import media  # noqa: F401  (fixtures)

import face_tracker as ft
import render_clips as rc
import render_media
from face_tracker import Detection, FaceSample


def face(t, x, w=0.3, y=0.4):
    return FaceSample(t, t, True, x, y, w)


def none(t):
    return FaceSample(t, t, False)


def modes(segments):
    return [(s.mode, s.start, s.end) for s in segments]


@pytest.mark.parametrize(
    "start, end, expected",
    [
        (0, 10, [float(i) for i in range(11)]),
        (5, 5.4, [5, 5.4]),
        (0, 2.5, [0, 1, 2]),
    ],
)
def test_tracking_samples_once_per_interval_capped_at_the_end(start, end, expected):
    assert ft.sample_times(start, end, 1.0) == pytest.approx(expected)


def test_smoothing_averages_face_neighbours_and_leaves_empty_samples():
    samples = [face(0, 0.1, 0.1), none(1), face(2, 0.4, 0.2), face(3, 0.7, 0.3)] + [face(t, 0.7) for t in range(4, 9)]
    smooth = ft.smooth_positions(samples)
    assert smooth[1] == samples[1]
    assert smooth[0].face_x == round((0.1 + 0.4 + 0.7) / 3, 4) and smooth[0].face_w == 0.2
    assert smooth[3].face_x == round((0.1 + 0.4 + 0.7 * 4) / 6, 4)


@pytest.mark.parametrize(
    "sample, mode, rule",
    [
        (none(0), "blur_fill", "no_face"),
        (face(0, 0.85, 0.10), "blur_fill", "pip_small_off_center"),
        (face(0, 0.20, 0.10), "blur_fill", "pip_small_off_center"),
        (face(0, 0.50, 0.10), "face_crop", "small_but_centered"),
        (face(0, 0.85, 0.20), "face_crop", "normal_face"),
    ],
)
def test_samples_are_classified_by_face_width_and_position(sample, mode, rule):
    assert ft.classify_sample(sample) == (mode, rule)


def test_no_samples_give_one_blurred_segment():
    (seg,) = ft.generate_segments([], 1920, 1080, 10.0, 20.0)
    assert (seg.mode, seg.start, seg.end, seg.abs_start, seg.abs_end) == ("blur_fill", 0.0, 10.0, 10.0, 20.0)
    assert seg.filter == ft.blur_fill_filter()


def test_a_moving_speaker_splits_into_face_crops_centred_on_their_own_means():
    xs = [0.17, 0.21, 0.25, 0.29, 0.33, 0.37, 0.41, 0.45, 0.49]
    segments = ft.generate_segments([face(i, x) for i, x in enumerate(xs)], 1920, 1080, 100.0, 108.5)
    assert modes(segments) == [("face_crop", 0.0, 3.0), ("face_crop", 3.0, 6.0), ("face_crop", 6.0, 8.5)]
    assert [s.filter for s in segments] == [ft.face_crop_filter(m, 1920, 1080) for m in (0.21, 0.33, 0.45)]
    assert segments[-1].abs_end == 108.5 and segments[0].abs_start == 100.0


def test_a_short_face_crop_after_a_blur_is_absorbed_but_a_short_blur_stays():
    absorbed = ft.generate_segments([none(0), none(1), face(2, 0.5), none(3), none(4)], 1920, 1080, 0, 5)
    assert modes(absorbed) == [("blur_fill", 0.0, 3.0), ("blur_fill", 3.0, 5.0)]
    kept = ft.generate_segments([face(0, 0.5), face(1, 0.5), none(2), face(3, 0.5), face(4, 0.5)], 1920, 1080, 0, 5)
    assert modes(kept) == [("face_crop", 0.0, 2.0), ("blur_fill", 2.0, 3.0), ("face_crop", 3.0, 5.0)]


def test_a_bubble_in_a_corner_is_blurred_and_the_same_face_centred_is_cropped():
    bubble = ft.generate_segments([face(t, 0.85, 0.10) for t in range(4)], 1920, 1080, 0, 3)
    assert modes(bubble) == [("blur_fill", 0.0, 3.0)]
    centred = ft.generate_segments([face(t, 0.5, 0.10) for t in range(4)], 1920, 1080, 0, 3)
    assert modes(centred) == [("face_crop", 0.0, 3.0)]


def test_segments_start_with_the_moment_even_when_its_first_frame_was_unreadable():
    segments = ft.generate_segments([face(1, 0.5), face(2, 0.5), face(3, 0.5)], 1920, 1080, 40.0, 43.25)
    assert (segments[0].abs_start, segments[-1].abs_end, segments[-1].end) == (40.0, 43.25, 3.25)


def test_the_debug_file_records_samples_rules_and_segments(tmp_path, monkeypatch):
    monkeypatch.setenv("REELVANE_DEBUG_DIR", str(tmp_path))
    ft.generate_segments([face(0, 0.5), none(1)], 1920, 1080, 12.5, 14.0)
    body = json.loads((tmp_path / "face_segments_12.50_14.00.json").read_text())
    assert body["rules"] == {"TINY_FACE_WIDTH": 0.15, "CENTER_X_MIN": 0.25, "CENTER_X_MAX": 0.75}
    assert [(s["mode"], s["rule"]) for s in body["samples"]] == [("face_crop", "normal_face"), ("blur_fill", "no_face")]
    assert body["sample_count"] == 2 and "filter" not in body["merged_segments"][0]


def test_a_debug_file_that_cannot_be_written_leaves_nothing_behind(tmp_path, monkeypatch):
    monkeypatch.setenv("REELVANE_DEBUG_DIR", str(tmp_path))
    (tmp_path / "face_segments_12.50_14.00.json").mkdir()  # the rename onto a folder fails
    segments = ft.generate_segments([face(0, 0.5), none(1)], 1920, 1080, 12.5, 14.0)
    assert segments  # the debug file is a by-product: its failure never fails the segments
    assert sorted(path.name for path in tmp_path.iterdir()) == ["face_segments_12.50_14.00.json"]


@pytest.mark.parametrize(
    "x, expected",
    [
        (0.5, "crop=607:1080:656:0,scale=1080:1920:flags=lanczos"),
        (1.0, "crop=607:1080:1313:0,scale=1080:1920:flags=lanczos"),
        (0.0, "crop=607:1080:0:0,scale=1080:1920:flags=lanczos"),
    ],
)
def test_face_crop_window_is_full_height_nine_by_sixteen_and_clamped(x, expected):
    assert ft.face_crop_filter(x, 1920, 1080) == expected


def _seg(a, b, mode="face_crop"):
    return ft.ReframeSegment(a, b, a, b, mode, mode)


@pytest.mark.parametrize(
    "spans, expected",
    [
        ([(0, 3), (3, 5.917), (5.917, 6.0)], [(0, 3), (3, 6.0)]),  # a final sliver is folded back
        ([(0, 0.3), (0.3, 2), (2, 4)], [(0, 2), (2, 4)]),  # a leading sliver lends its start
        ([(0, 0.2), (0.2, 0.4)], [(0, 0.4)]),  # all short: one segment remains
        ([(0, 1), (1, 2)], [(0, 1), (1, 2)]),
    ],
)
def test_short_segments_are_folded_before_the_join(spans, expected):
    out = rc.coalesce_short_segments([_seg(a, b) for a, b in spans])
    assert [(s.abs_start, s.abs_end) for s in out] == expected


# ---- Two-person layout ---------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "start, end, expected",
    [
        (0, 5, [0.5, 1.5, 2.5, 3.5, 4.5]),
        (10, 12, [10 + (i + 0.5) * 2 / 3 for i in range(3)]),
    ],
)
def test_two_person_samples_sit_in_the_middle_of_equal_slices(start, end, expected):
    assert ft.two_face_sample_times(start, end) == pytest.approx(expected)
    assert len(ft.two_face_sample_times(0, 600)) == 60


@pytest.mark.parametrize(
    "heights, expected",
    [
        (
            0.20,
            "split[a][b];[a]crop=810:720:171:126,scale=1080:960:flags=lanczos[top];"
            "[b]crop=810:720:939:126,scale=1080:960:flags=lanczos[bot];[top][bot]vstack=inputs=2",
        ),
        (
            0.60,
            "split[a][b];[a]crop=1215:1080:0:0,scale=1080:960:flags=lanczos[top];"
            "[b]crop=1215:1080:705:0,scale=1080:960:flags=lanczos[bot];[top][bot]vstack=inputs=2",
        ),
        (
            0.02,
            "split[a][b];[a]crop=299:266:427:353,scale=1080:960:flags=lanczos[top];"
            "[b]crop=299:266:1195:353,scale=1080:960:flags=lanczos[bot];[top][bot]vstack=inputs=2",
        ),
    ],
)
def test_stacked_speaker_windows_are_sized_from_the_face_height(heights, expected):
    assert ft.speakers_stack_filter(0.3, 0.7, 1920, 1080, 0.45, 0.45, heights, heights) == expected


def test_a_window_wider_than_the_source_is_cut_to_its_width():
    assert ft._speaker_window(0.5, 0.5, 0.9, 1000, 1080) == (1000, 888, 0, 96)


def _pair(lx, rx, y=0.4, h=0.2):
    return (Detection(lx, y, 0.1, h), Detection(rx, y, 0.1, h))


@pytest.mark.parametrize(
    "pairs, singles, mode, single_x",
    [
        ([_pair(0.3, 0.7)] * 3, [], "two_faces", 0.5),
        ([_pair(0.3, 0.7)] * 3, [Detection(0.6, 0.4, 0.1, 0.2)], "two_faces", 0.6),
        ([_pair(0.45, 0.55), _pair(0.40, 0.50), _pair(0.50, 0.60)], [], "one_face", 0.5),  # 0.10 apart: one speaker
        ([_pair(0.3, 0.7)], [Detection(0.2, 0.4, 0.1, 0.2)], "no_face", 0.5),  # two usable samples only
        ([_pair(0.3, 0.7)] * 2, [Detection(0.2, 0.4, 0.1, 0.2)], "one_face", 0.5),
    ],
)
def test_two_person_decision_from_sample_counts_and_medians(pairs, singles, mode, single_x):
    result = ft.decide_two_face_layout(pairs, singles, 1920, 1080, 5)
    assert (result["mode"], result["single_x"]) == (mode, single_x)
    assert (result["samples_with_2_faces"], result["samples_with_1_face"], result["total_samples"]) == (
        len(pairs),
        len(singles),
        5,
    )
    if mode == "two_faces":
        assert (result["left_x"], result["right_x"], result["left_cy"], result["left_h"]) == (0.3, 0.7, 0.4, 0.2)
    else:
        assert "left_cy" not in result


@pytest.mark.parametrize("values, expected", [([3, 1, 2], 2), ([4, 1, 3, 2], 2.5), ([7], 7)])
def test_median_takes_the_middle_or_the_mean_of_the_two_middles(values, expected):
    assert ft.median(values) == expected


# ---- Real detection on made-up footage -----------------------------------------------------------------------


def test_haar_tracking_follows_the_panned_face(media):
    samples = ft.track_faces(media["moving_face"], 0, 3, 1.0, ft.HaarDetector())
    assert len(samples) >= 3 and all(s.has_face for s in samples)
    for s in samples:
        true_x, true_y = render_media.moving_face_centre(s.abs_time, seconds=3)
        assert abs(s.face_x - true_x / 480) < 0.02 and abs(s.face_y - true_y / 270) < 0.03


def test_two_face_composite_gives_the_stacked_layout_with_an_injected_detector(media, capsys):
    result = ft.detect_two_face_positions(media["two_faces"], 0, 4, detector=ft.HaarDetector())
    assert result["mode"] == "two_faces" and result["samples_with_2_faces"] >= 3
    assert result["left_x"] == pytest.approx(0.3, abs=0.02) and result["right_x"] == pytest.approx(0.7, abs=0.02)
    assert (result["video_w"], result["video_h"]) == (640, 360)
    last = json.loads(capsys.readouterr().err.strip().splitlines()[-1])
    assert last["status"] == "multi_person_detect_complete" and last["mode"] == "two_faces"


def test_without_the_full_range_detector_the_layout_is_the_blurred_fill(media, capsys, monkeypatch):
    def refuse():
        raise ImportError("No module named 'mediapipe'")

    monkeypatch.setattr(ft, "MediaPipeFullRangeDetector", refuse)
    result = ft.detect_two_face_positions(media["two_faces"], 0, 4)
    assert result == ft.no_face_positions(640, 360, 0)
    statuses = [json.loads(line)["status"] for line in capsys.readouterr().err.splitlines()]
    assert statuses == ["mediapipe_full_range_init_failed", "multi_person_detect_no_mediapipe"]


def test_a_source_that_cannot_be_opened_reports_and_gives_no_decision(tmp_path, capsys):
    missing = str(tmp_path / "gone.mp4")
    assert ft.detect_two_face_positions(missing, 0, 4) == ft.no_face_positions()
    assert ft.track_faces(missing, 0, 4, 1.0) == []
    lines = [json.loads(line) for line in capsys.readouterr().err.splitlines()]
    assert lines == [{"status": "error", "message": "Cannot open video: " + missing}] * 2


class ScriptedDetector(ft.FaceDetector):
    """Answers each frame with the next scripted list of faces."""

    method = "scripted"

    def __init__(self, script):
        self.script = list(script)

    def detect(self, frame_bgr):
        return self.script.pop(0) if self.script else []


def test_tracking_keeps_the_detectors_best_face_per_sample(media):
    bubble = Detection(0.9, 0.1, 0.08, 0.1, 0.9)
    speaker = Detection(0.5, 0.45, 0.3, 0.5, 0.8)
    samples = ft.track_faces(
        media["pattern"], 0, 3, 1.0, ScriptedDetector([[bubble, speaker], [], [speaker], [bubble]])
    )
    assert [(s.has_face, s.face_x) for s in samples] == [(True, 0.9), (False, 0.5), (True, 0.5), (True, 0.9)]
    segments = ft.generate_segments(samples, 640, 360, 0, 3)
    assert {s.mode for s in segments} == {"blur_fill"}  # the one-second face crop is absorbed


def test_without_mediapipe_tracking_falls_back_to_the_haar_cascade(capsys):
    detector = ft.open_tracking_detector()
    assert isinstance(detector, ft.HaarDetector)
    statuses = [json.loads(line) for line in capsys.readouterr().err.splitlines()]
    assert statuses[0]["status"] == "mediapipe_init_failed"
    assert statuses[1] == {"status": "using_fallback", "method": "haar_cascade"}


# ---- The short-range model file is checked against its pinned digest ---------------------------------------


@pytest.fixture
def model_store(tmp_path, monkeypatch):
    body = b"tflite model bytes" * 100
    served = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            served.append(self.path)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setattr(ft, "MODEL_STORE_BASE", "http://127.0.0.1:{}".format(server.server_port))
    yield body, served, tmp_path / ".cache" / "reelvane" / "models"
    server.shutdown()


def test_a_downloaded_model_with_the_pinned_digest_is_kept(model_store, monkeypatch):
    body, served, folder = model_store
    monkeypatch.setattr(ft, "SHORT_RANGE_MODEL_SHA256", hashlib.sha256(body).hexdigest())
    path = ft.short_range_model_file()
    assert served == [ft.SHORT_RANGE_MODEL_PATH]
    assert open(path, "rb").read() == body and sorted(p.name for p in folder.iterdir()) == [
        "blaze_face_short_range.tflite"
    ]


@pytest.mark.parametrize("pin", ["0" * 64, ""])
def test_a_model_that_does_not_match_the_pin_is_never_kept(model_store, monkeypatch, pin):
    _, _, folder = model_store
    monkeypatch.setattr(ft, "SHORT_RANGE_MODEL_SHA256", pin)
    with pytest.raises(RuntimeError):
        ft.short_range_model_file()
    assert not folder.exists() or list(folder.iterdir()) == []
