// A real video the browser plays, for the page tests whose player must show a picture: a 144x256 WebM (VP8 at
// 10 frames a second, the moving test pattern, and an Opus 440 Hz tone) `seconds` long, made with ffmpeg for the
// run and handed back as bytes that a routed clip address serves.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function makeTestVideo(seconds: number): Buffer {
  const folder = mkdtempSync(join(tmpdir(), "reelvane-video-"));
  try {
    const file = join(folder, "video.webm");
    execFileSync("ffmpeg", [
      "-v",
      "error",
      "-f",
      "lavfi",
      "-i",
      `testsrc2=s=144x256:r=10:d=${seconds}`,
      "-f",
      "lavfi",
      "-i",
      `sine=frequency=440:duration=${seconds}`,
      "-c:v",
      "libvpx",
      "-deadline",
      "realtime",
      "-b:v",
      "200k",
      "-c:a",
      "libopus",
      "-shortest",
      file,
    ]);
    return readFileSync(file);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
