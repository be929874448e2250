"""The video encoder of the render workers: NVENC where an NVIDIA device is there and a short probe encode succeeds,
else libx264. Decided once per process; the choice and a failed probe are noted on standard error."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import threading
from typing import List, Optional


def note(text: str) -> None:
    sys.stderr.write("[Reelvane] " + text + "\n")
    sys.stderr.flush()


_ENCODER_ARGS: Optional[List[str]] = None
_ENCODER_LOCK = threading.Lock()

NVENC_ARGS = [
    "-c:v",
    "h264_nvenc",
    "-preset",
    "p7",
    "-tune",
    "hq",
    "-rc",
    "vbr",
    "-cq",
    "18",
    "-b:v",
    "0",
    "-spatial-aq",
    "1",
    "-temporal-aq",
    "1",
    "-pix_fmt",
    "yuv420p",
]
X264_ARGS = ["-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p"]


# The NVENC probe is worth little next to the run it delays: it is made only where an NVIDIA driver's device is
# there to answer, and it gets a short limit (a probe that runs out of it chooses libx264).
ENCODER_PROBE_LIMIT_S = 8
DEVICE_FOLDER = "/dev"


def nvidia_device_present(platform: str = sys.platform, device_folder: Optional[str] = None) -> bool:
    """Whether NVENC could be there at all: an NVIDIA driver's device nodes on Linux (the card's "nvidia<N>" or
    "nvidiactl", or WSL's GPU bridge "dxg"), nvidia-smi on the search path on Windows, never on macOS. A device
    folder that cannot be read counts as present (the probe decides)."""
    if platform == "darwin":
        return False
    if platform.startswith("win"):
        return shutil.which("nvidia-smi") is not None
    try:
        names = os.listdir(device_folder or DEVICE_FOLDER)
    except OSError:
        return True
    return any(name in ("nvidiactl", "dxg") or re.fullmatch(r"nvidia\d+", name) for name in names)


def get_video_encoder_args(ffmpeg: str) -> List[str]:
    """NVENC when an NVIDIA device is there and a probe encode succeeds, else libx264; decided once per process (a
    caller that comes while the probe runs waits for its answer)."""
    with _ENCODER_LOCK:
        return _video_encoder_args(ffmpeg)


def choose_encoder_in_background(ffmpeg: str) -> threading.Thread:
    """Starts the encoder probe beside the work that comes before the first encode (face tracking)."""
    thread = threading.Thread(target=get_video_encoder_args, args=(ffmpeg,), daemon=True)
    thread.start()
    return thread


def _video_encoder_args(ffmpeg: str) -> List[str]:
    global _ENCODER_ARGS
    if _ENCODER_ARGS is not None:
        return list(_ENCODER_ARGS)
    try:
        if not nvidia_device_present():
            note("No NVIDIA device, skipping the h264_nvenc probe")
            use_nvenc = False
        else:
            probe = subprocess.run(
                [
                    ffmpeg,
                    "-hide_banner",
                    "-loglevel",
                    "error",
                    "-f",
                    "lavfi",
                    "-i",
                    "color=c=black:s=320x320:r=30:d=0.2",
                    "-c:v",
                    "h264_nvenc",
                    "-preset",
                    "p4",
                    "-t",
                    "0.2",
                    "-f",
                    "null",
                    "-",
                ],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE,
                timeout=ENCODER_PROBE_LIMIT_S,
                text=True,
                encoding="utf-8",
                errors="replace",
            )
            use_nvenc = probe.returncode == 0 and "Error" not in (probe.stderr or "")
    except Exception as exc:
        note("h264_nvenc probe failed ({}), falling back to libx264".format(exc))
        use_nvenc = False
    if use_nvenc:
        _ENCODER_ARGS = NVENC_ARGS
        note("Video encoder: h264_nvenc (GPU, p7+aq)")
    else:
        _ENCODER_ARGS = X264_ARGS
        note("Video encoder: libx264 (CPU)")
    return list(_ENCODER_ARGS)
