import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from "../../testing/fakeBridge";
import { renderView } from "../../testing/render";
import { addBreadcrumb, captureError } from "../../startup/reporting";
import { reportOnlineImportFailure } from "../failures/categories";
import { useOnlineImport, type OnlineImport } from "./onlineImport";

// The report of a failure is watched where it leaves the page: the crash-report capture.
vi.mock("../failures/categories", async (original) => {
  const categories = await original<typeof import("../failures/categories")>();
  return { ...categories, reportOnlineImportFailure: vi.fn(categories.reportOnlineImportFailure) };
});
vi.mock("../../startup/reporting", async (original) => ({
  ...(await original<typeof import("../../startup/reporting")>()),
  addBreadcrumb: vi.fn(),
  captureError: vi.fn(),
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
  // Resolves once the native side received the import (the bridge answers asynchronously); expect() waits anew.
  let received: Promise<void>;
  let expectImport: () => void;

  beforeEach(() => {
    vi.mocked(reportOnlineImportFailure).mockClear();
    vi.mocked(addBreadcrumb).mockClear();
    vi.mocked(captureError).mockClear();
    source.showVideo.mockClear();
    source.clear.mockClear();
    let arrived!: () => void;
    expectImport = () => {
      received = new Promise((resolve) => (arrived = resolve));
    };
    expectImport();
    fake = installFakeBridge({
      commands: {
        import_online_video: () =>
          new Promise((resolve, reject) => {
            settle = ({ result, error }) => (error === undefined ? resolve(result) : reject(new Error(error)));
            arrived();
          }),
        detect_source: { result: { file_path: "/cache/v.mp4", duration_secs: 42, audio_codec: "aac" } },
        extract_thumbnail: { error: "no frame" },
        abort_online_video_download: { result: null },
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
    expect(vi.mocked(reportOnlineImportFailure)).toHaveBeenCalledWith(
      "This video is private.\n--- yt-dlp ---\nERROR: Private video",
      "youtube",
      41.6,
      "downloading",
      false,
    );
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
    expect(source.showVideo).toHaveBeenCalledWith(
      expect.objectContaining({ file_path: "/cache/v.mp4", thumbnail: undefined }),
    );
    expect(vi.mocked(reportOnlineImportFailure)).not.toHaveBeenCalled();
    expect(fake.calls.find((call) => call.name === "import_online_video")).toEqual({
      name: "import_online_video",
      args: { url: "https://clips.twitch.tv/FunnyClip" },
    });
    await view.unmount();
  });

  // A failure is reported as one whatever its words, the video's title in the downloader's output included; only the
  // person's own press of Cancel makes a failed import a cancel, which is not reported.
  it("reports a failure whose video title speaks of a cancel, and nothing after the person's Cancel", async () => {
    const view = await renderView(<Probe />);
    const importOnce = async (failure: string, pressCancel: boolean) => {
      act(() => online.changeLink("https://www.youtube.com/watch?v=abc"));
      expectImport();
      let done!: Promise<void>;
      act(() => {
        done = online.startImport();
      });
      await act(async () => {
        await received;
        if (pressCancel) online.cancelImport();
        settle({ error: failure });
        await done;
      });
    };
    const titled =
      "YouTube import failed because the video is private.\n--- yt-dlp ---\nERROR: [youtube] abc: Why the show got cancelled: Private video";
    await importOnce(titled, false);
    expect(online.linkError).toBe("YouTube import failed because the video is private.");
    expect(vi.mocked(addBreadcrumb)).toHaveBeenCalledWith(
      expect.objectContaining({
        category: "online_import",
        data: { platform: "youtube", failure_category: "private_or_sign_in" },
      }),
    );
    const stalled =
      "YouTube import stalled because no progress was received for 8 minutes.\n--- yt-dlp ---\n[download] Destination: We Canceled It.mp4";
    await importOnce(stalled, false);
    expect(vi.mocked(captureError)).toHaveBeenCalledTimes(1);
    expect(vi.mocked(captureError).mock.calls[0][0]).toEqual(
      new Error("Reelvane online import failed (stalled; platform=youtube)"),
    );

    vi.mocked(addBreadcrumb).mockClear();
    vi.mocked(captureError).mockClear();
    await importOnce("This video is private.", true);
    expect(fake.callNames()).toContain("abort_online_video_download");
    expect(vi.mocked(addBreadcrumb)).not.toHaveBeenCalled();
    expect(vi.mocked(captureError)).not.toHaveBeenCalled();
    expect(online.linkError).toBe("This video is private.");
    await view.unmount();
  });
});
