"""Stand-in for the speech engine's inference library: only the compute-type probe.

FAKE_CT2_CUDA_TYPES lists the compute types the graphics card supports, separated by commas (empty: none);
when it is unset the probe fails as it does on a machine where CUDA cannot be used.
"""

import os

__version__ = "0.0-standin"


def get_supported_compute_types(device, device_index=0):
    if device != "cuda":
        return {"float32", "int8", "int8_float32"}
    listed = os.environ.get("FAKE_CT2_CUDA_TYPES")
    if listed is None:
        raise RuntimeError(
            os.environ.get("FAKE_CT2_ERROR", "CUDA driver version is insufficient for CUDA runtime version")
        )
    return {kind.strip() for kind in listed.split(",") if kind.strip()}


def get_cuda_device_count():
    return 0 if os.environ.get("FAKE_CT2_CUDA_TYPES") is None else 1
