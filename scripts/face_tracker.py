"""Face tracking for vertical reframing.

Samples a stretch of a video, finds the main face in each sample, smooths the positions and cuts the stretch into
segments: a face crop (a full-height 9:16 window centred on the face) where a usable face is visible, and the
blurred fill (the whole frame over a blurred copy of itself) elsewhere. Also decides the two-person layout
(two speakers stacked, one face crop, or the blurred fill) and builds the FFmpeg filters of every layout.

Face detectors sit behind one small interface (`FaceDetector`): `detect(frame_bgr)` gives the faces of one frame
as `Detection`s, best first. The OpenCV Haar cascade is always available; the MediaPipe short-range and
full-range detectors are used when their package is installed. Tests hand in detectors of their own.

Reports go to standard error as one JSON object per line; standard output belongs to the calling worker.
"""

from __future__ import annotations

import hashlib
import json
import math
import os
import subprocess
import sys
import tempfile
import urllib.request
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Sequence

import json_files
import worker_status

# ---- Constants ---------------------------------------------------------------------------------------------

TINY_FACE_WIDTH = 0.15
CENTER_X_MIN = 0.25
CENTER_X_MAX = 0.75
DRIFT_X_THRESHOLD = 0.10
SHORT_FACE_CROP_MERGE = 2.0
SMOOTHING_WINDOW = 3
DEFAULT_INTERVAL = 0.5
SHORT_RANGE_CONFIDENCE = 0.5
FULL_RANGE_CONFIDENCE = 0.3
TARGET_W = 1080
TARGET_H = 1920

# Two-person layout.
TWO_FACE_MIN_SAMPLES = 3
TWO_FACE_MAX_SAMPLES = 60
TWO_FACE_MIN_DISTANCE = 0.15
FACE_SHARE_OF_TILE = 0.30
MIN_FACE_PX = 80
MIN_CROP_H = 120
TILE_W = 1080
TILE_H = 960
TILE_ASPECT = TILE_W / TILE_H  # 1.125

# The short-range detector's model file, fetched on first use. The store's address is a setting; the file is
# accepted only when its SHA-256 equals the pinned digest, so a changed or corrupted download is never loaded.
SHORT_RANGE_MODEL_PATH = (
    "/mediapipe-models/face_detector/blaze_face_short_range/float16/1/blaze_face_short_range.tflite"
)
MODEL_STORE_BASE = os.environ.get("REELVANE_MODEL_STORE_BASE", "https://storage.googleapis.com")
SHORT_RANGE_MODEL_SHA256 = os.environ.get("REELVANE_SHORT_RANGE_MODEL_SHA256", "").strip().lower()
MODEL_DOWNLOAD_TIMEOUT_S = 60

HAAR_CASCADE_NAME = "haarcascade_frontalface_default.xml"
HAAR_CASCADE_DIRS = ("/usr/share/opencv4/haarcascades", "/usr/share/opencv/haarcascades")
HAAR_MAX_WIDTH = 640  # frames are searched at most this wide


report = worker_status.writer("face_tracking").emit  # one JSON progress object on standard error


# ---- Detectors ---------------------------------------------------------------------------------------------


@dataclass
class Detection:
    """One face, relative to the frame: centre, width and height as fractions, and the detector's score."""

    cx: float
    cy: float
    w: float
    h: float
    score: float = 1.0


class FaceDetector:
    """The interface every detector offers."""

    method = "none"

    def detect(self, frame_bgr) -> List[Detection]:  # best first
        raise NotImplementedError

    def close(self) -> None:
        pass


def haar_cascade_path() -> str:
    import cv2

    data = getattr(cv2, "data", None)
    candidates = [os.path.join(data.haarcascades, HAAR_CASCADE_NAME)] if data is not None else []
    candidates += [os.path.join(d, HAAR_CASCADE_NAME) for d in HAAR_CASCADE_DIRS]
    for path in candidates:
        if os.path.isfile(path):
            return path
    raise FileNotFoundError("Haar cascade not found: " + HAAR_CASCADE_NAME)


class HaarDetector(FaceDetector):
    """OpenCV's frontal-face Haar cascade; the largest face first."""

    method = "haar"

    def __init__(self) -> None:
        import cv2

        self._cv2 = cv2
        self._cascade = cv2.CascadeClassifier(haar_cascade_path())
        if self._cascade.empty():
            raise RuntimeError("Haar cascade could not be loaded")

    def detect(self, frame_bgr) -> List[Detection]:
        cv2 = self._cv2
        height, width = frame_bgr.shape[:2]
        grey = cv2.cvtColor(frame_bgr, cv2.COLOR_BGR2GRAY)
        if width > HAAR_MAX_WIDTH:  # boxes are relative, so a smaller picture finds the same faces, faster
            scale = HAAR_MAX_WIDTH / width
            grey = cv2.resize(grey, (HAAR_MAX_WIDTH, max(1, round(height * scale))), interpolation=cv2.INTER_AREA)
            height, width = grey.shape[:2]
        boxes = self._cascade.detectMultiScale(
            grey, scaleFactor=1.1, minNeighbors=5, minSize=(int(width * 0.08), int(height * 0.08))
        )
        found = [
            Detection((x + w / 2) / width, (y + h / 2) / height, w / width, h / height, float(w * h))
            for (x, y, w, h) in boxes
        ]
        found.sort(key=lambda d: d.w * d.h, reverse=True)
        return found


def _sha256_of(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for chunk in iter(lambda: handle.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def short_range_model_file() -> str:
    """The short-range model file, fetched and checked against the pinned digest when missing."""
    folder = os.path.join(os.path.expanduser("~"), ".cache", "reelvane", "models")
    path = os.path.join(folder, "blaze_face_short_range.tflite")
    if os.path.isfile(path):
        return path
    if not SHORT_RANGE_MODEL_SHA256:
        raise RuntimeError("no pinned digest for the face detector model; not downloading it")
    os.makedirs(folder, exist_ok=True)
    handle, partial = tempfile.mkstemp(prefix=".blaze_face_", suffix=".part", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out, urllib.request.urlopen(
            MODEL_STORE_BASE.rstrip("/") + SHORT_RANGE_MODEL_PATH, timeout=MODEL_DOWNLOAD_TIMEOUT_S
        ) as response:
            for chunk in iter(lambda: response.read(1 << 16), b""):
                out.write(chunk)
        actual = _sha256_of(partial)
        if actual != SHORT_RANGE_MODEL_SHA256:
            raise RuntimeError("face detector model digest mismatch: " + actual)
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.unlink(partial)
    report("model_downloaded", path=path)
    return path


class MediaPipeShortRangeDetector(FaceDetector):
    """The MediaPipe Tasks face detector on the short-range model; the highest score first."""

    method = "mediapipe"

    def __init__(self) -> None:
        import mediapipe as mp  # noqa: F401  (fails here when the package is missing)
        from mediapipe.tasks import python as mp_tasks
        from mediapipe.tasks.python import vision

        self._mp = mp
        options = vision.FaceDetectorOptions(
            base_options=mp_tasks.BaseOptions(model_asset_path=short_range_model_file()),
            min_detection_confidence=SHORT_RANGE_CONFIDENCE,
        )
        self._detector = vision.FaceDetector.create_from_options(options)

    def detect(self, frame_bgr) -> List[Detection]:
        import cv2

        height, width = frame_bgr.shape[:2]
        rgb = cv2.cvtColor(frame_bgr, cv2.COLOR_BGR2RGB)
        image = self._mp.Image(image_format=self._mp.ImageFormat.SRGB, data=rgb)
        found = []
        for det in self._detector.detect(image).detections:
            box = det.bounding_box
            score = det.categories[0].score if det.categories else 0.0
            found.append(
                Detection(
                    (box.origin_x + box.width / 2) / width,
                    (box.origin_y + box.height / 2) / height,
                    box.width / width,
                    box.height / height,
                    score,
                )
            )
        found.sort(key=lambda d: d.score, reverse=True)
        return found

    def close(self) -> None:
        self._detector.close()


class MediaPipeFullRangeDetector(FaceDetector):
    """MediaPipe's full-range face detection (model selection 1); detections in the detector's own order."""

    method = "mediapipe_full_range"

    def __init__(self) -> None:
        import mediapipe as mp

        self._detector = mp.solutions.face_detection.FaceDetection(
            model_selection=1, min_detection_confidence=FULL_RANGE_CONFIDENCE
        )

    def detect(self, frame_bgr) -> List[Detection]:
        import cv2

        rgb = cv2.cvtColor(frame_bgr, cv2.COLOR_BGR2RGB)
        result = self._detector.process(rgb)
        found = []
        for det in result.detections or []:
            box = det.location_data.relative_bounding_box
            score = det.score[0] if det.score else 0.0
            found.append(Detection(box.xmin + box.width / 2, box.ymin + box.height / 2, box.width, box.height, score))
        return found

    def close(self) -> None:
        self._detector.close()


def open_tracking_detector() -> FaceDetector:
    """The short-range detector, else the Haar cascade (with the fallback reports)."""
    try:
        return MediaPipeShortRangeDetector()
    except Exception as exc:  # a missing package or model: fall back
        report("mediapipe_init_failed", error=str(exc)[:200])
        report("using_fallback", method="haar_cascade")
        return HaarDetector()


# ---- Samples, smoothing and segments -----------------------------------------------------------------------


@dataclass
class FaceSample:
    time: float
    abs_time: float
    has_face: bool
    face_x: float = 0.5
    face_y: float = 0.4
    face_w: float = 0.0


@dataclass
class ReframeSegment:
    start: float
    end: float
    abs_start: float
    abs_end: float
    mode: str
    filter: str = ""
    positions: List[float] = field(default_factory=list, repr=False)

    def as_dict(self, with_filter: bool = True) -> dict:
        out = {
            "start": self.start,
            "end": self.end,
            "abs_start": self.abs_start,
            "abs_end": self.abs_end,
            "mode": self.mode,
        }
        if with_filter:
            out["filter"] = self.filter
        return out


def sample_times(start: float, end: float, interval: float) -> List[float]:
    """Source times of the tracking samples: every `interval` from `start`, the last one capped at `end`."""
    count = max(1, int((end - start) / interval))
    return [min(start + i * interval, end) for i in range(count + 1)]


def _open_capture(video_path: str):
    import cv2

    capture = cv2.VideoCapture(video_path)
    if not capture.isOpened():
        report("error", message="Cannot open video: {}".format(video_path))
        return None
    return capture


def _read_frame_at(capture, seconds: float):
    import cv2

    capture.set(cv2.CAP_PROP_POS_MSEC, seconds * 1000.0)
    ok, frame = capture.read()
    return frame if ok and frame is not None else None


def track_faces(
    video_path: str,
    start: float,
    end: float,
    interval: float = DEFAULT_INTERVAL,
    detector: Optional[FaceDetector] = None,
) -> List[FaceSample]:
    capture = _open_capture(video_path)
    if capture is None:
        return []
    own_detector = detector is None
    try:
        if detector is None:
            detector = open_tracking_detector()
        times = sample_times(start, end, interval)
        samples_planned = len(times) - 1
        report(
            "tracking_faces",
            clip_duration=round(float(end - start), 1),
            samples=samples_planned,
            method="haar" if detector.method == "haar" else detector.method,
        )
        samples: List[FaceSample] = []
        for i, t in enumerate(times):
            frame = _read_frame_at(capture, t)
            if frame is not None:
                faces = detector.detect(frame)
                if faces:
                    best = faces[0]
                    samples.append(
                        FaceSample(
                            round(t - start, 2),
                            round(t, 2),
                            True,
                            round(best.cx, 4),
                            round(best.cy, 4),
                            round(best.w, 4),
                        )
                    )
                else:
                    samples.append(FaceSample(round(t - start, 2), round(t, 2), False))
            if i % 10 == 0:
                report("tracking_progress", progress=int(i / max(samples_planned, 1) * 100))
        report("tracking_complete", samples=len(samples), face_count=sum(1 for s in samples if s.has_face))
        return samples
    finally:
        capture.release()
        if own_detector and detector is not None:
            detector.close()


def smooth_positions(samples: Sequence[FaceSample], window: int = SMOOTHING_WINDOW) -> List[FaceSample]:
    out: List[FaceSample] = []
    for i, sample in enumerate(samples):
        if not sample.has_face:
            out.append(FaceSample(**sample.__dict__))
            continue
        near = [s for s in samples[max(0, i - window) : i + window + 1] if s.has_face]
        out.append(
            FaceSample(
                sample.time,
                sample.abs_time,
                True,
                round(sum(s.face_x for s in near) / len(near), 4),
                round(sum(s.face_y for s in near) / len(near), 4),
                round(sum(s.face_w for s in near) / len(near), 4),
            )
        )
    return out


def classify_sample(sample: FaceSample):
    """(mode, rule) of one sample."""
    if not sample.has_face:
        return "blur_fill", "no_face"
    if sample.face_w < TINY_FACE_WIDTH:
        if sample.face_x < CENTER_X_MIN or sample.face_x > CENTER_X_MAX:
            return "blur_fill", "pip_small_off_center"
        return "face_crop", "small_but_centered"
    return "face_crop", "normal_face"


def face_crop_filter(center_x: float, width: int, height: int) -> str:
    crop_w = int(height * 9 / 16)
    left = int(center_x * width - crop_w / 2)
    left = max(0, min(left, width - crop_w))
    return "crop={}:{}:{}:0,scale={}:{}:flags=lanczos".format(crop_w, height, left, TARGET_W, TARGET_H)


def face_crop_center_px(center_x: float, width: int, height: int) -> float:
    """The source x (pixels) of the middle of the window that `face_crop_filter` cuts."""
    crop_w = int(height * 9 / 16)
    left = max(0, min(int(center_x * width - crop_w / 2), width - crop_w))
    return left + crop_w / 2


def blur_fill_filter() -> str:
    return (
        "split[sharp][bg];[bg]scale={w}:{h}:force_original_aspect_ratio=increase,crop={w}:{h},gblur=sigma=30,"
        "eq=brightness=-0.3:saturation=0.6[blurred];[sharp]scale={w}:-2:flags=lanczos[scaled];"
        "[blurred][scaled]overlay=(W-w)/2:(H-h)/2"
    ).format(w=TARGET_W, h=TARGET_H)


def generate_segments(
    samples: Sequence[FaceSample], width: int, height: int, clip_start: float, clip_end: float
) -> List[ReframeSegment]:
    length = clip_end - clip_start
    if not samples:
        return [
            ReframeSegment(
                0.0, round(length, 3), round(clip_start, 3), round(clip_end, 3), "blur_fill", blur_fill_filter()
            )
        ]
    closed: List[ReframeSegment] = []
    rules = []

    def close(seg_start: float, seg_end: float, mode: str, positions: List[float]) -> None:
        closed.append(
            ReframeSegment(
                round(seg_start, 3),
                round(seg_end, 3),
                round(clip_start + seg_start, 3),
                round(clip_start + seg_end, 3),
                mode,
                positions=list(positions),
            )
        )

    mode = None
    seg_start = 0.0  # the first segment starts with the moment, also when its first frame was unreadable
    positions: List[float] = []
    for sample in samples:
        sample_mode, rule = classify_sample(sample)
        rules.append((sample_mode, rule))
        if mode is None:
            mode = sample_mode
        elif sample_mode != mode or (
            mode == "face_crop" and positions and abs(sample.face_x - positions[0]) > DRIFT_X_THRESHOLD
        ):
            close(seg_start, sample.time, mode, positions)
            mode, seg_start, positions = sample_mode, sample.time, []
        if sample.has_face and rule != "pip_small_off_center":
            positions.append(sample.face_x)
    close(seg_start, length, mode, positions)
    closed[-1].abs_end = round(clip_end, 3)

    for seg in closed:
        if seg.mode == "face_crop" and seg.positions:
            seg.filter = face_crop_filter(sum(seg.positions) / len(seg.positions), width, height)
        else:
            seg.filter = blur_fill_filter()

    merged: List[ReframeSegment] = []
    for seg in closed:
        if (
            merged
            and seg.mode == "face_crop"
            and seg.end - seg.start < SHORT_FACE_CROP_MERGE
            and merged[-1].mode != "face_crop"
        ):
            merged[-1].end, merged[-1].abs_end = seg.end, seg.abs_end
        else:
            merged.append(ReframeSegment(**{k: getattr(seg, k) for k in seg.__dataclass_fields__}))

    _write_debug(samples, rules, width, height, clip_start, clip_end, closed, merged)
    return merged


def _write_debug(samples, rules, width, height, clip_start, clip_end, before, after) -> None:
    folder = os.environ.get("REELVANE_DEBUG_DIR")
    if not folder:
        return
    try:
        os.makedirs(folder, exist_ok=True)
        name = "face_segments_{:.2f}_{:.2f}.json".format(clip_start or 0, clip_end or 0)
        body = {
            "clip_start": clip_start,
            "clip_end": clip_end,
            "video_width": width,
            "video_height": height,
            "rules": {"TINY_FACE_WIDTH": TINY_FACE_WIDTH, "CENTER_X_MIN": CENTER_X_MIN, "CENTER_X_MAX": CENTER_X_MAX},
            "sample_count": len(samples),
            "samples": [
                {
                    "time": s.time,
                    "abs_time": s.abs_time,
                    "has_face": s.has_face,
                    "face_w": s.face_w,
                    "face_x": s.face_x,
                    "face_y": s.face_y,
                    "mode": m,
                    "rule": r,
                }
                for s, (m, r) in zip(samples, rules)
            ],
            "segments_before_merge": [s.as_dict(False) for s in before],
            "segments_after_merge": [s.as_dict(False) for s in after],
            "merged_segments": [s.as_dict(False) for s in after],
        }
        json_files.write_json_atomic(os.path.join(folder, name), body)
    except Exception as exc:
        sys.stderr.write("[diagnose] face_tracker failed to write debug: {}\n".format(exc))


# ---- Two-person layout -------------------------------------------------------------------------------------


def median(values: Sequence[float]) -> float:
    ordered = sorted(values)
    count = len(ordered)
    if count == 0:
        raise ValueError("median of nothing")
    middle = count // 2
    return ordered[middle] if count % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def two_face_sample_times(start: float, end: float, interval: float = 1.0) -> List[float]:
    duration = max(0.1, end - start)
    count = max(TWO_FACE_MIN_SAMPLES, min(TWO_FACE_MAX_SAMPLES, int(duration / interval)))
    return [start + (i + 0.5) * duration / count for i in range(count)]


def no_face_positions(video_w: int = 1920, video_h: int = 1080, total: int = 0) -> dict:
    return {
        "mode": "no_face",
        "left_x": 0.25,
        "right_x": 0.75,
        "single_x": 0.5,
        "video_w": video_w,
        "video_h": video_h,
        "samples_with_2_faces": 0,
        "samples_with_1_face": 0,
        "total_samples": total,
    }


def decide_two_face_layout(pairs, singles, video_w: int, video_h: int, total: int) -> dict:
    """pairs: [(left Detection, right Detection)], singles: [Detection]."""
    result = no_face_positions(video_w, video_h, total)
    result["samples_with_2_faces"] = len(pairs)
    result["samples_with_1_face"] = len(singles)
    if len(pairs) >= TWO_FACE_MIN_SAMPLES:
        left_x = median([p[0].cx for p in pairs])
        right_x = median([p[1].cx for p in pairs])
        if abs(right_x - left_x) >= TWO_FACE_MIN_DISTANCE:
            result.update(
                {
                    "mode": "two_faces",
                    "left_x": round(left_x, 4),
                    "right_x": round(right_x, 4),
                    "left_cy": round(median([p[0].cy for p in pairs]), 4),
                    "right_cy": round(median([p[1].cy for p in pairs]), 4),
                    "left_h": round(median([p[0].h for p in pairs]), 4),
                    "right_h": round(median([p[1].h for p in pairs]), 4),
                    "single_x": round(median([s.cx for s in singles]), 4) if singles else 0.5,
                }
            )
            return result
    if len(pairs) + len(singles) >= TWO_FACE_MIN_SAMPLES:
        centres = [s.cx for s in singles] + [(p[0].cx + p[1].cx) / 2 for p in pairs]
        result.update({"mode": "one_face", "single_x": round(median(centres), 4)})
    return result


def detect_two_face_positions(
    video_path: str, start: float, end: float, interval: float = 1.0, detector: Optional[FaceDetector] = None
) -> dict:
    import cv2

    capture = _open_capture(video_path)
    if capture is None:
        return no_face_positions()
    try:
        video_w = int(capture.get(cv2.CAP_PROP_FRAME_WIDTH)) or 1920
        video_h = int(capture.get(cv2.CAP_PROP_FRAME_HEIGHT)) or 1080
        times = two_face_sample_times(start, end, interval)
        own_detector = detector is None
        if detector is None:
            try:
                detector = MediaPipeFullRangeDetector()
            except Exception as exc:
                report("mediapipe_full_range_init_failed", error=str(exc)[:200])
                report("multi_person_detect_no_mediapipe")
                return no_face_positions(video_w, video_h, 0)
        report(
            "multi_person_detect_start",
            samples=len(times),
            clip_duration=round(float(max(0.1, end - start)), 1),
            detector=detector.method,
        )
        pairs, singles = [], []
        try:
            for t in times:
                frame = _read_frame_at(capture, t)
                if frame is None:
                    continue
                try:
                    faces = detector.detect(frame)
                except Exception:
                    faces = []
                if len(faces) >= 2:
                    pairs.append(tuple(sorted(faces[:2], key=lambda d: d.cx)))
                elif len(faces) == 1:
                    singles.append(faces[0])
        finally:
            if own_detector:
                detector.close()
        result = decide_two_face_layout(pairs, singles, video_w, video_h, len(times))
        decided = {
            k: result[k]
            for k in ("left_x", "right_x", "left_cy", "right_cy", "left_h", "right_h")
            if result["mode"] == "two_faces"
        }
        if result["mode"] == "one_face":
            decided = {"single_x": result["single_x"]}
        report(
            "multi_person_detect_complete",
            mode=result["mode"],
            **decided,
            samples_with_2_faces=result["samples_with_2_faces"],
            samples_with_1_face=result["samples_with_1_face"],
            total_samples=result["total_samples"],
        )
        return result
    finally:
        capture.release()


def _speaker_window(x: float, cy: float, face_h: float, width: int, height: int):
    crop_h = int(max(MIN_FACE_PX, face_h * height) / FACE_SHARE_OF_TILE)
    crop_h = max(MIN_CROP_H, min(crop_h, height))
    crop_w = int(crop_h * TILE_ASPECT)
    if crop_w > width:
        crop_w = width
        crop_h = int(width / TILE_ASPECT)
    left = max(0, min(int(x * width) - crop_w // 2, width - crop_w))
    top = max(0, min(int(cy * height) - crop_h // 2, height - crop_h))
    return crop_w, crop_h, left, top


def speakers_stack_filter(
    left_x: float,
    right_x: float,
    width: int,
    height: int,
    left_cy: float = 0.5,
    right_cy: float = 0.5,
    left_h: float = 0.2,
    right_h: float = 0.2,
) -> str:
    top = _speaker_window(left_x, left_cy, left_h, width, height)
    bottom = _speaker_window(right_x, right_cy, right_h, width, height)
    return (
        "split[a][b];[a]crop={}:{}:{}:{},scale={tw}:{th}:flags=lanczos[top];"
        "[b]crop={}:{}:{}:{},scale={tw}:{th}:flags=lanczos[bot];[top][bot]vstack=inputs=2"
    ).format(*top, *bottom, tw=TILE_W, th=TILE_H)


# ---- Source size -------------------------------------------------------------------------------------------


def probe_video_size(ffprobe: str, video_path: str, run: Callable = subprocess.run):
    """(width, height) of the first video stream; 1920 x 1080 when the probe fails."""
    try:
        done = run(
            [ffprobe, "-v", "quiet", "-print_format", "json", "-show_streams", video_path],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=10,
        )
        if done.returncode == 0:
            for stream in json.loads(done.stdout or b"{}").get("streams", []):
                if stream.get("codec_type") == "video" and stream.get("width") and stream.get("height"):
                    return int(stream["width"]), int(stream["height"])
    except Exception:
        pass
    return 1920, 1080


def is_finite_number(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)
