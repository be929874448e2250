"""Stand-in for the HTML-to-video renderer's command-line program (run as "node cli.js" through a node stand-in
that is Python). What each run does comes from REELVANE_FAKE_RENDERER_PLAN, a JSON list with one entry per run
("ok", "stall", "stall_with_child", "grow", "ebadf", "fail", "ffmpeg_missing", "incomplete"); the output is
the PNG-sequence folder named by --output; runs past the
end of the list repeat its last entry. Every run appends its arguments and the environment the caller set up
to REELVANE_FAKE_RENDERER_LOG (one JSON object per line). A run that stalls notes its number on a line of
REELVANE_FAKE_RENDERER_LOG + ".silent" once it has printed all it will print.
"""

import json
import os
import struct
import subprocess
import sys
import time
import zlib

ENV_KEYS = ["HOME", "PATH", "HYPERFRAMES_NO_TELEMETRY", "HYPERFRAMES_NO_UPDATE_CHECK", "HYPERFRAMES_BROWSER_PATH",
            "PRODUCER_HEADLESS_SHELL_PATH", "PRODUCER_ENABLE_STREAMING_ENCODE", "HF_STATIC_DEDUP",
            "HF_STATIC_DEDUP_VERIFY", "NODE_OPTIONS"]


def png(width, height, rgba):
    """A PNG picture (8-bit RGBA) of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = (b"\0" + bytes(rgba) * width) * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_frames(folder, count=5):
    """The PNG sequence the renderer leaves in its output folder: frame_000001.png onwards, RGBA, 64x64. Written
    here rather than by a program started for it, so that the stand-in says "Rendering" and is done without a
    silence that a busy machine could stretch past a test's short watchdog limit."""
    os.makedirs(folder, exist_ok=True)
    for number in range(1, count + 1):
        with open(os.path.join(folder, "frame_%06d.png" % number), "wb") as handle:
            handle.write(png(64, 64, (40 * number, 255 - 40 * number, 128, 128)))


def main():
    args = sys.argv[1:]
    if args == ["--version"]:
        print("0.0.0-stand-in")
        return 0
    log = os.environ["REELVANE_FAKE_RENDERER_LOG"]
    with open(log, "a", encoding="utf-8") as handle:
        handle.write(json.dumps({"args": args, "env": {k: os.environ.get(k) for k in ENV_KEYS}}) + "\n")
    with open(log, encoding="utf-8") as handle:
        run = sum(1 for _ in handle)
    plan = json.loads(os.environ.get("REELVANE_FAKE_RENDERER_PLAN", '["ok"]'))
    action = plan[min(run, len(plan)) - 1]
    output = args[args.index("--output") + 1]
    if action == "stall_with_child":
        # A browser-like child in a session of its own, as headless browsers start; started before the first
        # line, so that the silence after it is the renderer's alone.
        child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"], start_new_session=True)
        with open(log + ".child", "w", encoding="utf-8") as handle:
            handle.write(str(child.pid))
    print("\x1b[32mRendering\x1b[0m project", flush=True)
    if action == "ok":
        write_frames(output)
        print("Render complete", flush=True)
        return 0
    if action in ("stall", "stall_with_child"):
        with open(log + ".silent", "a", encoding="utf-8") as handle:
            handle.write("%d\n" % run)
        time.sleep(600)
        return 0
    if action == "grow":
        # Silent, but the output folder keeps growing, as while encoding.
        scratch = output + ".frames"
        deadline = time.monotonic() + float(os.environ.get("REELVANE_FAKE_RENDERER_GROW_SECONDS", "3"))
        with open(scratch, "wb") as handle:
            while time.monotonic() < deadline:
                handle.write(b"x" * 4096)
                handle.flush()
                time.sleep(0.2)
        os.remove(scratch)
        write_frames(output)
        return 0
    if action == "ebadf":
        print("Error: EBADF: bad file descriptor, read", flush=True)
        return 1
    if action == "ffmpeg_missing":
        print("Error: FFmpeg not found on PATH", flush=True)
        return 1
    if action == "incomplete":
        # Ends well but leaves an empty output folder.
        os.makedirs(output, exist_ok=True)
        return 0
    print("boom: the page compiler failed at /home/someone/project/index.html", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
