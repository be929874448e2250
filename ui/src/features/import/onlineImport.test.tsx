import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from "../../testing/fakeBridge";
import { renderView } from "../../testing/render";
import { reportOnlineImportFailure } from "../failures/categories";
import { useOnlineImport, type OnlineImport } from "./onlineImport";

vi.mock("../failures/categories", async (original) => ({
  ...(await original<typeof import("../failures/categories")>()),
  reportOnlineImportFailure: vi.fn(),
}));

describe("the online import", () => {
  let fake: FakeBridgeControl;
  let online: OnlineImport;
  const source = { showVideo: vi.fn(), clear: vi.fn() };
  function Probe() {
    online = useOnlineImport(source);
    return null;
  }
  let settle: (answer: { result?: unknown; error?: string }) => void;
  // Resolves once the native side received the import (the bridge answers asynchronously).
  let received: Promise<void>;

  beforeEach(() => {
    vi.mocked(reportOnlineImportFailure).mockClear();
    source.showVideo.mockClear();
    source.clear.mockClear();
    let arrived!: () => void;
    received = new Promise((resolve) => (arrived = resolve));
    fake = installFakeBridge({
      commands: {
        import_online_video: () =>
          new Promise((resolve, reject) => {
            settle = ({ result, error }) => (error === undefined ? resolve(result) : reject(new Error(error)));
            arrived();
          }),
        detect_source: { result: { file_path: "/cache/v.mp4", duration_secs: 42, audio_codec: "aac" } },
        extract_thumbnail: { error: "no frame" },
      },
    });
  });
  afterEach(() => removeFakeBridge());

  const emit = (event: string, payload: unknown) => act(async () => fake.emit(event, payload));

  it("reports a failed download with the last percent and stage seen during it, never those from before it", async () => {
    const view = await renderView(<Probe />);
    await emit("online-video-download-progress", { percent: 90 });
    await emit("online-video-import-stage", { stage: "merging" });
    act(() => online.changeLink("https://www.youtube.com/watch?v=abc"));
    let done!: Promise<void>;
    act(() => {
      done = online.startImport();
    });
    expect(online.importing).toBe(true);
    expect(source.clear).toHaveBeenCalledTimes(1);
    await emit("online-video-import-stage", { stage: "downloading" });
    await emit("online-video-download-progress", { percent: 41.6, total: "1.20GiB" });
    // A line without a percent keeps the last one; a retry is no stage of its own.
    await emit("online-video-download-progress", { speed: "3.1MiB/s" });
    await emit("online-video-import-stage", { stage: "retrying" });
    expect(online.progress).toEqual({ speed: "3.1MiB/s" });
    await act(async () => {
      await received;
      settle({ error: "This video is private.\n--- yt-dlp ---\nERROR: Private video" });
      await done;
    });
    expect(vi.mocked(reportOnlineImportFailure)).toHaveBeenCalledWith("This video is private.\n--- yt-dlp ---\nERROR: Private video", "youtube", 41.6, "downloading");
    expect(online.linkError).toBe("This video is private.");
    expect(online.importing).toBe(false);
    expect(online.progress).toBeNull();
    await view.unmount();
  });

  it("shows the downloaded video, and refuses a bad link without calling the native side", async () => {
    const view = await renderView(<Probe />);
    act(() => online.changeLink("https://example.com/x"));
    await act(async () => online.startImport());
    expect(online.linkError).not.toBeNull();
    expect(fake.callNames().filter((name) => !name.startsWith("shell:"))).toEqual([]);
    act(() => online.changeLink("https://clips.twitch.tv/FunnyClip"));
    expect(online.linkError).toBeNull();
    let done!: Promise<void>;
    act(() => {
      done = online.startImport();
    });
    await act(async () => {
      await received;
      settle({ result: { file_path: "/cache/v.mp4", title: "t", duration: 42, platform: "twitch" } });
      await done;
    });
    expect(source.showVideo).toHaveBeenCalledWith(expect.objectContaining({ file_path: "/cache/v.mp4", thumbnail: undefined }));
    expect(vi.mocked(reportOnlineImportFailure)).not.toHaveBeenCalled();
    expect(fake.calls.find((call) => call.name === "import_online_video")).toEqual({ name: "import_online_video", args: { url: "https://clips.twitch.tv/FunnyClip" } });
    await view.unmount();
  });
});
