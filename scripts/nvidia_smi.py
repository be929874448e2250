"""Asking NVIDIA's query tool (nvidia-smi) about the graphics card: the workers' one way to run it, always under a
time limit, its answer decoded with invalid bytes replaced."""

import shutil
import subprocess


def run(arguments, timeout_seconds):
    """(exit code, standard output) of nvidia-smi with `arguments`.

    Raises OSError when it cannot be started (FileNotFoundError when it is not installed) and
    subprocess.TimeoutExpired when it did not answer within `timeout_seconds` (it is then killed).
    """
    done = subprocess.run(
        ["nvidia-smi"] + list(arguments),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=timeout_seconds,
        check=False,
    )
    return done.returncode, done.stdout.decode("utf-8", "replace")


def query(arguments, timeout_seconds):
    """nvidia-smi's standard output when it is installed, answered in time and exited 0; else None."""
    if shutil.which("nvidia-smi") is None:
        return None  # no tool, no card to ask about: starting it only to fail costs a process start
    try:
        code, output = run(arguments, timeout_seconds)
    except (OSError, subprocess.SubprocessError):
        return None
    return output if code == 0 else None


def first_line(text):
    """The first line of an answer (the first card's), stripped; "" for an empty answer."""
    lines = text.strip().splitlines()
    return lines[0].strip() if lines else ""


def gpu_name(timeout_seconds):
    """The first card's name, or None when there is no answer or it is empty."""
    output = query(["--query-gpu=name", "--format=csv,noheader"], timeout_seconds)
    return (first_line(output) or None) if output is not None else None


def gpu_memory_mb(timeout_seconds, number=int):
    """{"used_mb", "free_mb", "total_mb"} of the first card, each read by `number` (int or float); None when there
    is no answer or it does not read as three numbers."""
    output = query(
        ["--query-gpu=memory.used,memory.free,memory.total", "--format=csv,noheader,nounits"], timeout_seconds
    )
    if output is None:
        return None
    try:
        used, free, total = (number(part.strip()) for part in first_line(output).split(","))
    except ValueError:
        return None
    return {"used_mb": used, "free_mb": free, "total_mb": total}
