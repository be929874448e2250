import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from "../testing/fakeBridge";
import { getVersion, openUrl, relaunch } from "./app";
import { closeResource } from "./core";
import { ask, openDialog, saveDialog } from "./dialog";
import { checkForUpdate, type DownloadEvent } from "./updater";
import { currentWindow } from "./window";

let fake: FakeBridgeControl;
beforeEach(() => {
  fake = installFakeBridge({ commands: { "shell:app.version": { result: "1.0.56" } } });
});
afterEach(() => removeFakeBridge());

describe("facility calls", () => {
  it.each([
    { call: () => getVersion(), name: "shell:app.version", args: {} },
    {
      call: () => openUrl("https://example.com/help"),
      name: "shell:opener.open_url",
      args: { url: "https://example.com/help" },
    },
    { call: () => relaunch(), name: "shell:process.restart", args: {} },
    { call: () => closeResource(4), name: "shell:resources.close", args: { rid: 4 } },
    {
      call: () => currentWindow().setTitle("Reelvane - talk"),
      name: "shell:window.set_title",
      args: { title: "Reelvane - talk" },
    },
    { call: () => currentWindow().destroy(), name: "shell:window.destroy", args: {} },
    {
      call: () => openDialog({ title: "Pick a video", filters: [{ name: "Video", extensions: ["mp4", "mov"] }] }),
      name: "shell:dialog.open",
      args: { title: "Pick a video", filters: [{ name: "Video", extensions: ["mp4", "mov"] }] },
    },
    {
      call: () => saveDialog({ defaultPath: "clip-1.mp4" }),
      name: "shell:dialog.save",
      args: { defaultPath: "clip-1.mp4" },
    },
    {
      call: () => ask("Discard changes?", { title: "Reelvane", kind: "warning", okLabel: "Discard" }),
      name: "shell:dialog.ask",
      args: { message: "Discard changes?", title: "Reelvane", kind: "warning", okLabel: "Discard" },
    },
  ])("$name carries its arguments", async ({ call, name, args }) => {
    if (name !== "shell:app.version") fake.script(name, { result: null });
    await call();
    expect(fake.calls).toEqual([{ name, args }]);
  });

  it("answers the version text", async () => {
    await expect(getVersion()).resolves.toBe("1.0.56");
  });

  it("gives null for a cancelled dialog and the path or paths otherwise", async () => {
    fake.script("shell:dialog.open", { result: null });
    fake.script("shell:dialog.save", { result: null });
    await expect(openDialog()).resolves.toBeNull();
    await expect(saveDialog()).resolves.toBeNull();
    fake.script("shell:dialog.open", { result: ["/v/a.mp4", "/v/b.mp4"] });
    await expect(openDialog({ multiple: true })).resolves.toEqual(["/v/a.mp4", "/v/b.mp4"]);
    fake.script("shell:dialog.save", { result: "/v/out.mp4" });
    await expect(saveDialog()).resolves.toBe("/v/out.mp4");
  });

  it("answers a question with true only for yes", async () => {
    for (const [answer, expected] of [
      [true, true],
      [false, false],
      [null, false],
    ] as const) {
      fake.script("shell:dialog.ask", { result: answer });
      await expect(ask("Sure?")).resolves.toBe(expected);
    }
  });

  it("passes a refused operation's text on", async () => {
    fake.script("shell:opener.open_url", { error: "scheme not allowed" });
    await expect(openUrl("file:///etc/passwd")).rejects.toBe("scheme not allowed");
  });
});

describe("close request", () => {
  const request = () => fake.emit("reelvane://close-requested", null, "main");

  it("destroys the window when the handler has finished without preventing it", async () => {
    let finished = false;
    await currentWindow().onCloseRequested(async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
      finished = true;
    });
    await request();
    await vi.waitFor(() => expect(fake.destroyed).toBe(true));
    expect(finished).toBe(true);
  });

  it("leaves the window open when the handler prevents it, or fails", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const stop = await currentWindow().onCloseRequested((event) => event.preventDefault());
    await currentWindow().close();
    await request();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(fake.destroyed).toBe(false);
    await stop();

    await currentWindow().onCloseRequested(async () => {
      throw new Error("save failed");
    });
    await request();
    await vi.waitFor(() => expect(errors).toHaveBeenCalled());
    expect(fake.destroyed).toBe(false);
  });

  it("listens to its own window only", async () => {
    await currentWindow().onCloseRequested(() => {});
    expect(fake.listeners).toEqual([expect.objectContaining({ event: "reelvane://close-requested", target: "main" })]);
  });
});

describe("updater", () => {
  it("checks, then downloads and installs with the download events in order", async () => {
    fake.script("shell:updater.check", {
      result: { rid: 7, version: "1.0.57", currentVersion: "1.0.56", rawJson: { version: "1.0.57" } },
    });
    fake.script("shell:updater.download_and_install", (args) => {
      const channelId = (args.onEvent as { __channel: number }).__channel;
      fake.deliver(channelId, { index: 2, message: { event: "Finished" } });
      fake.deliver(channelId, { index: 0, message: { event: "Started", data: { contentLength: 100 } } });
      fake.deliver(channelId, { index: 3, end: true });
      fake.deliver(channelId, { index: 1, message: { event: "Progress", data: { chunkLength: 100 } } });
      return null;
    });
    const update = await checkForUpdate();
    expect(update?.version).toBe("1.0.57");
    const events: DownloadEvent[] = [];
    await update?.downloadAndInstall((e) => events.push(e));
    expect(events.map((e) => e.event)).toEqual(["Started", "Progress", "Finished"]);
    expect(fake.calls.at(-1)?.args.rid).toBe(7);

    await update?.close();
    await update?.close();
    expect(fake.calls.filter((c) => c.name === "shell:resources.close")).toEqual([
      { name: "shell:resources.close", args: { rid: 7 } },
    ]);
  });

  it("answers null when no update is offered", async () => {
    fake.script("shell:updater.check", { result: null });
    await expect(checkForUpdate()).resolves.toBeNull();
  });
});
