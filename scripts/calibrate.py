"""Crop calibration of the full-edit mode: the three framings ("normal", "punched_in", "tight") of one fixed-camera
source, computed from the frame size alone.

    calibrate.py <video> <output_json> --width W --height H [--ffmpeg PATH] [--duration SECONDS]

The subject centre is the middle column, 35 % of the height below the top edge; both zoomed crops are centred on
it as far as the frame allows and scaled back to the source size, so every framing yields a picture of the
source size. The video is not opened. The calibration is written as pretty JSON (under a temporary name, then
renamed) and one status line goes to standard output.
"""

from __future__ import annotations

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from json_files import write_json_atomic
import worker_status

ZOOM_FACTORS = (("punched_in", 0.77), ("tight", 0.67))
SUBJECT_HEIGHT_SHARE = 0.35


def find_face_center_simple(width: int, height: int):
    return width // 2, int(height * SUBJECT_HEIGHT_SHARE)


def calc_crop_offset(centre: int, size: int, frame: int) -> int:
    return max(0, min(centre - size // 2, frame - size))


def scale_filter(width: int, height: int) -> str:
    return "scale={}:{}:flags=lanczos".format(width, height)


def crop_filter(crop: dict, width: int, height: int) -> str:
    return "crop={}:{}:{}:{},{}".format(crop["w"], crop["h"], crop["x"], crop["y"], scale_filter(width, height))


def build_crop_config(width: int, height: int) -> dict:
    cx, cy = find_face_center_simple(width, height)
    crops = {"normal": {"crop": None, "filter": scale_filter(width, height)}}
    for name, factor in ZOOM_FACTORS:
        w = int(width * factor)
        h = int(height * factor)
        w -= w % 2
        h -= h % 2
        crop = {"w": w, "h": h, "x": calc_crop_offset(cx, w, width), "y": calc_crop_offset(cy, h, height)}
        crops[name] = {"crop": crop, "filter": crop_filter(crop, width, height)}
    return {"source_width": width, "source_height": height, "face_center": {"x": cx, "y": cy}, "crops": crops}


def status_line(config: dict) -> dict:
    presets = {}
    for name, preset in config["crops"].items():
        crop = preset["crop"]
        presets[name] = "no crop" if crop is None else "crop={}x{}".format(crop["w"], crop["h"])
    return {"status": "complete", "face_center": config["face_center"], "presets": presets}


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Crop calibration of the full-edit mode")
    parser.add_argument("video")
    parser.add_argument("output")
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--width", type=int, required=True)
    parser.add_argument("--height", type=int, required=True)
    parser.add_argument("--duration", type=float, default=60)
    args = parser.parse_args(argv)

    config = build_crop_config(args.width, args.height)
    write_json_atomic(args.output, config)
    worker_status.writer("crop_calibration").emit(**status_line(config))
    return 0


if __name__ == "__main__":
    sys.exit(main())
