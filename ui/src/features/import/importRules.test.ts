// The import page's rules: link platforms and the link check, dropped files, codec names, error cuts and the
// download labels.

import { describe, expect, it } from "vitest";
import {
  LINK_MESSAGES,
  checkLink,
  codecName,
  importErrorText,
  isAcceptedDrop,
  linkPlatform,
  progressLabels,
  zoneLook,
} from "./importRules";

describe("the link check", () => {
  const cases: [string, string | null, string | null][] = [
    ["  https://www.youtube.com/watch?v=abc123  ", "youtube", null],
    ["https://youtu.be/abc123", "youtube", null],
    ["https://youtu.be/abc/def", "youtube", LINK_MESSAGES.youtube],
    ["https://m.youtube.com/shorts/xyz", "youtube", null],
    ["https://youtube.com/live/xyz", "youtube", null],
    ["https://www.youtube.com/@somechannel", "youtube", LINK_MESSAGES.youtube],
    ["https://www.youtube.com/watch?v=", "youtube", LINK_MESSAGES.youtube],
    ["https://www.youtube.com./embed/xyz", "youtube", null],
    ["https://notyoutube.com/watch?v=1", null, LINK_MESSAGES.unsupported],
    ["https://www.twitch.tv/videos/123456", "twitch", null],
    ["https://www.twitch.tv/videos/12a", "twitch", LINK_MESSAGES.twitch],
    ["https://clips.twitch.tv/FunnyClip", "twitch", null],
    ["https://www.twitch.tv/streamer/clip/FunnyClip", "twitch", null],
    ["https://www.twitch.tv/streamer", "twitch", LINK_MESSAGES.twitch],
    ["https://kick.com/streamer/clips/clip_01ABC", "kick", null],
    ["https://kick.com/streamer?clip=clip_01ABC", "kick", null],
    ["https://kick.com/streamer/videos/abc", "kick", LINK_MESSAGES.kick],
    ["ftp://www.youtube.com/watch?v=abc", null, LINK_MESSAGES.unsupported],
    ["https://user:pw@www.youtube.com/watch?v=abc", null, LINK_MESSAGES.unsupported],
    ["not a link", null, LINK_MESSAGES.unsupported],
    ["   ", null, LINK_MESSAGES.blank],
  ];
  it.each(cases)("%s", (link, platform, message) => {
    expect(linkPlatform(link)).toBe(platform);
    expect(checkLink(link)).toBe(message);
  });
});

describe("files, codecs, errors and labels", () => {
  it("takes dropped videos by extension in any case, m4v included", () => {
    expect(["a.MP4", "b.mov", "c.mkv", "d.avi", "e.WebM", "f.M4V"].every(isAcceptedDrop)).toBe(true);
    expect(["notes.txt", "video.mp4.part", "mp4"].some(isAcceptedDrop)).toBe(false);
  });

  it("names codecs, upper-casing unknown ones", () => {
    expect(["h264", "HEVC", "h265", "vp9", "av1", "prores", "aac", "mp3", "opus"].map(codecName)).toEqual([
      "H.264",
      "H.265",
      "H.265",
      "VP9",
      "AV1",
      "ProRes",
      "AAC",
      "MP3",
      "OPUS",
    ]);
  });

  it("cuts the downloader's output off a native import error", () => {
    expect(importErrorText("This video is private.\n--- yt-dlp ---\nERROR: [youtube] abc: Private video")).toBe(
      "This video is private.",
    );
    expect(importErrorText("Could not reach the site.")).toBe("Could not reach the site.");
  });

  it("labels the download bar", () => {
    expect(progressLabels({ percent: 0 })).toEqual({ left: "Connecting...", right: "", percent: null });
    expect(progressLabels({ percent: 41.6, total: "1.20GiB", speed: "3.1MiB/s", eta: "00:10" })).toEqual({
      left: "42% of 1.20GiB",
      right: "3.1MiB/s · ETA 00:10",
      percent: 41.6,
    });
    expect(progressLabels({ percent: 99.9, total: "", speed: "Unknown", eta: "00:00" })).toEqual({
      left: "100%",
      right: "",
      percent: 99.9,
    });
  });
});

describe("the drop zone's look", () => {
  const none = { loaded: false, silent: false, reading: false, failed: false, dragging: false, hovering: false };
  it.each([
    [{}, "empty", "import-zone", true],
    [{ hovering: true }, "empty", "import-zone is-hover", true],
    [{ dragging: true, hovering: true }, "empty", "import-zone is-dragging", true],
    [{ reading: true }, "reading", "import-zone", false],
    [{ failed: true, hovering: true }, "error", "import-zone is-error", true],
    [{ loaded: true }, "loaded", "import-zone is-loaded", false],
    [{ loaded: true, silent: true }, "loaded", "import-zone is-silent", false],
    [{ loaded: true, dragging: true }, "loaded", "import-zone is-dragging", false],
    // A refused drop while a file is read keeps the reading view.
    [{ reading: true, failed: true }, "reading", "import-zone is-error", false],
  ] as const)("%o shows %s as %j, clickable %s", (state, view, className, clickable) => {
    expect(zoneLook({ ...none, ...state })).toEqual({ view, className, clickable });
  });
});
