// The Import and Style pages in a real browser on the scripted bridge: a local import (dialog and drop), a link
// import with progress and cancel, the import failure messages, the Style page's choices kept for the project,
// a custom caption style through create, edit, export and import, and the sandbox of the live preview frames.

import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeBridgeControl, FakeBridgeOptions } from "../../src/testing/fakeBridge";
import { bridgeCalls, emitNative, type AppPage } from "./harness";
import { newProjectCommands, PROJECT, VIDEO } from "./newProject";
import { openSignedIn, pageSuite, shot } from "./suite";

const suite = pageSuite("workflow");
type FakeWindow = { __REELVANE_FAKE__: FakeBridgeControl };

// A 2x2 grey JPEG.
const THUMB =
  "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAACAAIBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AVN//2Q==";

const BASE: FakeBridgeOptions["commands"] = {
  ...newProjectCommands(),
  extract_thumbnail: { result: THUMB },
  list_custom_templates: { result: [] },
  substitute_caption_template_html: { result: "<!doctype html><html><body></body></html>" },
  abort_online_video_download: { result: null },
};

async function openProject(commands: FakeBridgeOptions["commands"] = {}): Promise<AppPage> {
  const app = await openSignedIn(suite, "flow@example.com", { bridge: { commands: { ...BASE, ...commands } } });
  await app.page.getByRole("button", { name: "New Project" }).click();
  await app.page.getByTestId("video-import").waitFor();
  return app;
}

const script = (page: Page, name: string, answer: { result?: unknown; error?: string; delayMs?: number }) =>
  page.evaluate(([n, a]) => (window as unknown as FakeWindow).__REELVANE_FAKE__.script(n as string, a as never), [
    name,
    answer,
  ] as const);
const calls = async (page: Page, name: string) =>
  (await bridgeCalls(page)).filter((c) => c.name === name).map((c) => c.args);

/** Makes import_online_video wait until the test settles it with a result or an error. */
async function holdImport(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as FakeWindow & { __settle?: (r: { result?: unknown; error?: string }) => void };
    w.__REELVANE_FAKE__.script(
      "import_online_video",
      () =>
        new Promise((resolve, reject) => {
          w.__settle = (r) => (r.error !== undefined ? reject(new Error(r.error)) : resolve(r.result));
        }),
    );
  });
}
const settleImport = (page: Page, answer: { result?: unknown; error?: string }) =>
  page.evaluate((a) => (window as unknown as { __settle: (r: unknown) => void }).__settle(a), answer);

type HeldWindow = FakeWindow & { __held: Record<string, (r: { result?: unknown; error?: string }) => void> };
/** Makes the next calls of a command wait until the test settles the latest one. */
async function holdCommand(page: Page, name: string): Promise<void> {
  await page.evaluate((n) => {
    const w = window as unknown as HeldWindow;
    w.__held = w.__held ?? {};
    w.__REELVANE_FAKE__.script(
      n,
      () =>
        new Promise((resolve, reject) => {
          w.__held[n] = (r) => (r.error !== undefined ? reject(new Error(r.error)) : resolve(r.result));
        }),
    );
  }, name);
}
const settleCommand = (page: Page, name: string, answer: { result?: unknown; error?: string }) =>
  page.evaluate(([n, a]) => (window as unknown as HeldWindow).__held[n as string](a as never), [name, answer] as const);

describe("the Import page", () => {
  it("imports a local file from the dialog, shows its card and hands it to the Style page", async () => {
    const { page } = await openProject({ "shell:dialog.open": { result: "/home/me/talk.mp4" } });
    await page.getByRole("button", { name: "Upload file" }).click();
    const zone = page.getByTestId("import-zone");
    await zone.getByText("talk.mp4").waitFor();
    for (const fact of ["1920x1080", "12:34", "30", "H.264", "512.3 MB"])
      await zone.getByText(fact, { exact: true }).waitFor();
    expect((await calls(page, "shell:dialog.open"))[0]).toEqual({
      multiple: false,
      filters: [{ name: "Video Files", extensions: ["mp4", "mov", "mkv", "avi", "webm"] }],
    });
    expect(await calls(page, "detect_source")).toEqual([{ filePath: "/home/me/talk.mp4" }]);
    // The chosen video is the project's at once, so a save before Continue writes it into the file.
    const recorded = { cacheFolder: "/tmp/r/s", path: "/home/me/talk.mp4" };
    await expect.poll(() => calls(page, "set_source_video_path")).toEqual([recorded]);
    await shot(page, "import-loaded");
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByTestId("style-select").waitFor();
    expect(new Set((await calls(page, "set_source_video_path")).map((c) => JSON.stringify(c)))).toEqual(
      new Set([JSON.stringify(recorded)]),
    );
    expect(suite.app!.errors).toEqual([]);
  });

  it("names each step while a local file is read", async () => {
    const { page, errors } = await openProject({ "shell:dialog.open": { result: "/home/me/talk.mp4" } });
    await holdCommand(page, "detect_source");
    await holdCommand(page, "extract_thumbnail");
    await page.getByRole("button", { name: "Upload file" }).click();
    const zone = page.getByTestId("import-zone");
    await zone.getByText("Reading video file...").waitFor();
    await expect.poll(() => calls(page, "detect_source")).toEqual([{ filePath: "/home/me/talk.mp4" }]);
    // A step of another file's reading is not this one's.
    await emitNative(page, "local-video-import-stage", { file_path: "/home/me/other.mp4", stage: "probing" });
    expect(await zone.getByTestId("import-reading-step").count()).toBe(0);
    await emitNative(page, "local-video-import-stage", { file_path: "/home/me/talk.mp4", stage: "probing" });
    await zone.getByText("Step 1 of 2: reading the video's format, length and sound").waitFor();
    await shot(page, "import-reading-probe");
    await settleCommand(page, "detect_source", { result: VIDEO });
    await expect.poll(() => calls(page, "extract_thumbnail")).toEqual([{ filePath: "/home/me/talk.mp4" }]);
    await emitNative(page, "local-video-import-stage", { file_path: "/home/me/talk.mp4", stage: "thumbnail" });
    await zone.getByText("Step 2 of 2: taking a picture for the card").waitFor();
    await zone.getByText("Reading video file...").waitFor();
    await settleCommand(page, "extract_thumbnail", { result: THUMB });
    await zone.getByText("talk.mp4").waitFor();
    expect(await zone.getByTestId("import-reading-step").count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("takes the first video of a drop, refuses other files and keeps a silent video from continuing", async () => {
    const { page } = await openProject({
      detect_source: { result: { ...VIDEO, audio_codec: "none", file_name: "clip.M4V" } },
    });
    await emitNative(page, "reelvane://drag-enter", { paths: ["/x/notes.txt"], position: { x: 1, y: 1 } });
    await page.getByText("Drop it here").waitFor();
    await emitNative(page, "reelvane://drag-drop", { paths: ["/x/notes.txt"], position: { x: 1, y: 1 } });
    await page.getByText("Not a video file. Supported: MP4, MOV, MKV, AVI, WebM.").waitFor();
    await emitNative(page, "reelvane://drag-drop", {
      paths: ["/x/notes.txt", "/x/clip.M4V", "/x/b.mp4"],
      position: { x: 1, y: 1 },
    });
    await page
      .getByText(
        "This video has no sound, so Reelvane can't find clips in it. Choose a copy of the video that includes its audio.",
      )
      .waitFor();
    expect(await calls(page, "detect_source")).toEqual([{ filePath: "/x/clip.M4V" }]);
    expect(await page.getByRole("button", { name: "Continue" }).isDisabled()).toBe(true);
  });

  it("imports a link with progress, cancels one, and shows every failure family's message", async () => {
    const { page } = await openProject();
    await page.getByRole("button", { name: "Paste video link" }).click();
    const field = page.getByRole("textbox", { name: "YouTube, Twitch, or Kick video URL" });
    await field.press("Enter");
    await page.getByRole("alert").getByText("Paste a video link to continue.").waitFor();
    for (const [link, message] of [
      ["https://vimeo.com/123", "Reelvane currently supports only YouTube, Twitch, and Kick links."],
      ["https://www.youtube.com/@channel", "Paste a YouTube video or Shorts link."],
      ["https://www.twitch.tv/streamer", "Paste a Twitch VOD or clip link. Live channel links aren't supported."],
      ["https://kick.com/streamer/videos/1", "Paste a Kick clip link. Kick VOD imports are temporarily unavailable."],
    ]) {
      await field.fill(link);
      await page.locator(".import-link").getByRole("button", { name: "Import", exact: true }).click();
      await page.getByRole("alert").getByText(message).waitFor();
    }
    expect(await calls(page, "import_online_video")).toEqual([]);

    // A running import: progress, then cancel; the native side answers with its cancellation text.
    await holdImport(page);
    await field.fill("  https://www.youtube.com/watch?v=abc  ");
    await page.locator(".import-link").getByRole("button", { name: "Import", exact: true }).click();
    const progress = page.getByTestId("import-progress");
    await progress.getByText("Downloading from YouTube...").waitFor();
    await progress.getByText("Connecting...").waitFor();
    await emitNative(page, "online-video-import-stage", { stage: "downloading" });
    await emitNative(page, "online-video-download-progress", {
      percent: 41.6,
      total: "1.20GiB",
      speed: "3.1MiB/s",
      eta: "00:10",
    });
    await progress.getByText("42% of 1.20GiB").waitFor();
    await progress.getByText("3.1MiB/s · ETA 00:10").waitFor();
    await shot(page, "import-downloading");
    await progress.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => calls(page, "abort_online_video_download")).toHaveLength(1);
    await settleImport(page, { error: "Download cancelled." });
    await page.getByRole("alert").getByText("Download cancelled.").waitFor();
    expect(await calls(page, "import_online_video")).toEqual([{ url: "https://www.youtube.com/watch?v=abc" }]);

    // The downloader's output tail stays out of the message.
    await script(page, "import_online_video", {
      error: "This video is private.\n--- yt-dlp ---\nERROR: Private video",
    });
    await page.locator(".import-link").getByRole("button", { name: "Import", exact: true }).click();
    await page.getByRole("alert").getByText("This video is private.", { exact: true }).waitFor();

    // A download that cannot be read.
    await script(page, "import_online_video", {
      result: { file_path: "/cache/v.mp4", title: "t", duration: 10, platform: "youtube" },
    });
    await script(page, "detect_source", { error: "moov atom not found" });
    await page.locator(".import-link").getByRole("button", { name: "Import", exact: true }).click();
    await page
      .getByRole("alert")
      .getByText("Download finished but we couldn't read the file: moov atom not found")
      .waitFor();

    // And one that works: the card appears.
    await script(page, "detect_source", { result: { ...VIDEO, file_path: "/cache/v.mp4", file_name: "v.mp4" } });
    await page.locator(".import-link").getByRole("button", { name: "Import", exact: true }).click();
    await page.getByTestId("import-zone").getByText("v.mp4").waitFor();
  });
});

describe("the Review page", () => {
  it("shows its loading view, not the frame's placeholder, while there are no clips", async () => {
    const { page, errors } = await openProject({ save_project: { result: PROJECT.path } });
    await emitNative(page, "menu-event", "view_clip_editor");
    const loading = page.getByTestId("page-editor").getByTestId("editor-loading");
    await loading.waitFor();
    const texts = await loading.locator(":scope > *").allInnerTexts();
    expect(texts).toEqual(["⏳", "Loading clips…", "If this screen persists, the project has no rendered clips yet."]);
    await expect(page.locator(".frame-placeholder").count()).resolves.toBe(0);
    await shot(page, "review-without-clips");
    expect(errors).toEqual([]);
  });
});

describe("the Style page", () => {
  it("keeps its choices for the project and stores the language", async () => {
    const { page } = await openProject({ "shell:dialog.open": { result: "/home/me/talk.mp4" } });
    await page.getByRole("button", { name: "Upload file" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    const style = page.getByTestId("style-select");
    await style.waitFor();
    await page.getByLabel("Genre").selectOption("interview");
    await page.getByText("Two people on screen").click();
    await page.getByLabel("Genre").selectOption("gaming");
    expect(await page.getByText("Two people on screen").count()).toBe(0);
    expect(await page.getByRole("button", { name: /Keep full frame/ }).getAttribute("aria-pressed")).toBe("true");
    await page.getByLabel("Clip length").selectOption("short");
    await page.getByLabel("Target clips").selectOption("10");
    await page.getByLabel("Spoken language").selectOption("de");
    await page.getByRole("switch", { name: "Add AI-generated headlines" }).click();
    await page.getByRole("button", { name: /Grallo/ }).click();
    await expect
      .poll(() => suite.app!.requested.filter((path) => path.startsWith("/caption-previews/")).length)
      .toBeGreaterThanOrEqual(7);
    expect(suite.app!.requested).toContain("/caption-previews/karaoke.mp4");
    // The chosen tile plays its package video from a blob address (what the window's media engine plays); the
    // others show their still samples.
    const tiles = () =>
      page.locator(".caption-tile[data-style]").evaluateAll((found) =>
        found.map((tile) => {
          const video = tile.querySelector("video");
          return {
            style: tile.getAttribute("data-style"),
            blob: video?.src.startsWith("blob:") ?? false,
            playing: (video?.readyState ?? 0) >= 2 && !video?.error,
          };
        }),
      );
    await expect
      .poll(async () => (await tiles()).filter((tile) => tile.blob && tile.playing).map((tile) => tile.style))
      .toEqual(["grallo"]);
    expect((await tiles()).filter((tile) => tile.blob)).toHaveLength(1);
    expect((await tiles()).length).toBeGreaterThanOrEqual(7);
    await shot(page, "style");
    await page.getByRole("button", { name: "Start processing" }).click();
    await page.getByTestId("page-processing").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("reelvane_transcription_language"))).toBe("de");
    await page.getByRole("button", { name: "Style", exact: true }).click();
    await style.waitFor();
    expect(await page.getByLabel("Genre").inputValue()).toBe("gaming");
    expect(await page.getByLabel("Clip length").inputValue()).toBe("short");
    expect(await page.getByLabel("Target clips").inputValue()).toBe("10");
    expect(await page.getByLabel("Spoken language").inputValue()).toBe("de");
    expect(await page.getByRole("switch", { name: "Add AI-generated headlines" }).getAttribute("aria-checked")).toBe(
      "true",
    );
    expect(await page.getByRole("button", { name: /Grallo/ }).getAttribute("aria-pressed")).toBe("true");
  });
});

/** A store of custom styles inside the fake, as the native side keeps them. */
async function customStore(page: Page): Promise<void> {
  await page.evaluate(() => {
    const fake = (window as unknown as FakeWindow).__REELVANE_FAKE__;
    const store = new Map<string, Record<string, unknown>>();
    const slugOf = (name: string) =>
      name
        .toLowerCase()
        .replace(/[^a-z0-9]+/g, "-")
        .replace(/^-|-$/g, "");
    fake.script("list_custom_templates", () => [...store.values()]);
    fake.script("get_custom_template", (args) => store.get(String(args.slug)));
    fake.script("save_custom_template", (args) => {
      const template = { ...(args.template as Record<string, unknown>) };
      if (!template.slug) template.slug = slugOf(String(template.name));
      store.set(String(template.slug), template);
      return template;
    });
    fake.script("export_custom_template", () => null);
    fake.script("import_custom_template", () => {
      const template = {
        slug: "shared-2",
        name: "Shared",
        base_template: "popline",
        version: 1,
        params: { highlight_color: "#abc" },
        created_at: 1,
        updated_at: 1,
      };
      store.set(template.slug, template);
      return template;
    });
  });
}

const PREVIEW_IDS = [
  "karaoke",
  "deep-diver",
  "grallo",
  "pod-p",
  "popline",
  "seamless-bounce",
  "ruvel",
  "neon-coast",
  "neon-coast-pop",
  "neon-coast-glow",
  "neon-coast-comic",
  "neon-coast-comic-pop",
  "neon-coast-comic-glow",
];

describe("the caption preview videos", () => {
  // Each file is exactly as long as its frames: a file that claims a few thousandths of a second more than its last
  // frame lets the web view's media engine take the end of its stream for a stray one now and then, and the preview
  // then stands on its last frame for good instead of ending and looping.
  it("ships one silent, looping-sized H.264 video per built-in style and look, as long as its frames", () => {
    const folder = fileURLToPath(new URL("../../public/caption-previews/", import.meta.url));
    expect(readdirSync(folder).sort()).toEqual(PREVIEW_IDS.map((id) => `${id}.mp4`).sort());
    for (const id of PREVIEW_IDS) {
      const probe = JSON.parse(
        execFileSync(
          "ffprobe",
          [
            "-v",
            "error",
            "-show_entries",
            "stream=codec_type,codec_name,width,height,r_frame_rate,nb_frames,duration:format=duration",
            "-of",
            "json",
            `${folder}${id}.mp4`,
          ],
          { encoding: "utf8" },
        ),
      ) as { streams: Record<string, unknown>[]; format: { duration: string } };
      expect(probe.streams, id).toEqual([
        {
          codec_name: "h264",
          codec_type: "video",
          width: 720,
          height: 900,
          r_frame_rate: "30/1",
          nb_frames: "190",
          duration: "6.333333",
        },
      ]);
      expect(probe.format.duration, id).toBe("6.333333");
    }
  });
});

describe("custom caption styles", () => {
  it("round-trips a style through create, edit, export and import", async () => {
    const { page } = await openProject({ "shell:dialog.open": { result: "/home/me/talk.mp4" } });
    await page.getByRole("button", { name: "Upload file" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByTestId("style-select").waitFor();
    await customStore(page);
    await page.getByRole("button", { name: /Build your own/ }).click();
    const editor = page.locator(".editor-dialog");
    await editor.getByRole("heading", { name: "Build your own caption style" }).waitFor();
    await editor.getByRole("button", { name: /Grallo/ }).click();
    await editor.getByRole("button", { name: "Next" }).click();
    await editor.locator("#editor-font_size_px").fill("100");
    await editor.getByText("Font size: 100px").waitFor();
    await editor.getByRole("button", { name: "Next" }).click();
    await editor.getByRole("textbox", { name: "Primary color value" }).fill("gold");
    await shot(page, "editor");
    await editor.getByRole("button", { name: "Next" }).click();
    await editor.getByRole("button", { name: "Next" }).click();
    await editor.getByLabel("Style name").fill("   ");
    await editor.getByLabel("Style name").press("Enter");
    await editor.getByText("Template name can't be empty.").waitFor();
    await editor.getByLabel("Style name").fill("Loud Red");
    await editor.getByRole("button", { name: "Save style" }).click();
    const card = page.locator('[data-style="custom:loud-red"]');
    await card.waitFor();
    expect(await card.getAttribute("aria-pressed")).toBe("true");
    await card.getByText("2 tweaks").waitFor();
    expect((await calls(page, "save_custom_template"))[0]).toEqual({
      template: {
        slug: "",
        name: "Loud Red",
        base_template: "grallo",
        version: 1,
        params: { font_size_px: 100, primary_color: "gold" },
        created_at: 0,
        updated_at: 0,
      },
    });

    await card.hover();
    await card.getByRole("button", { name: "Edit" }).click();
    await editor.getByRole("heading", { name: "Edit caption style" }).waitFor();
    await editor.getByRole("button", { name: "Next" }).click();
    await editor.getByRole("button", { name: "Reset" }).click();
    await editor.getByText("Font size: default").waitFor();
    for (let i = 0; i < 3; i += 1) await editor.getByRole("button", { name: "Next" }).click();
    await editor.getByText("Editing existing style. Save will overwrite the current version.").waitFor();
    await editor.getByRole("button", { name: "Save changes" }).click();
    await card.getByText("1 tweak").waitFor();
    expect((await calls(page, "save_custom_template"))[1]).toMatchObject({
      template: { slug: "loud-red", params: { primary_color: "gold" } },
    });

    await script(page, "shell:dialog.save", { result: "/home/me/Loud Red.reelvane-style" });
    await card.hover();
    await card.getByRole("button", { name: "Export" }).click();
    await expect
      .poll(() => calls(page, "export_custom_template"))
      .toEqual([{ slug: "loud-red", destPath: "/home/me/Loud Red.reelvane-style" }]);
    expect((await calls(page, "shell:dialog.save"))[0]).toEqual({
      defaultPath: "Loud Red.reelvane-style",
      filters: [{ name: "Reelvane caption style", extensions: ["reelvane-style"] }],
    });

    await script(page, "shell:dialog.open", { result: "/home/me/shared.reelvane-style" });
    await page.getByRole("button", { name: "Import from file" }).click();
    await expect
      .poll(() => calls(page, "import_custom_template"))
      .toEqual([{ srcPath: "/home/me/shared.reelvane-style" }]);
    await expect.poll(() => page.locator('[data-style="custom:shared-2"]').getAttribute("aria-pressed")).toBe("true");
    await shot(page, "custom-styles");
  });

  it("keeps preview frames away from the bridge and style values inert", async () => {
    // The page answers what it can reach and the override text it received.
    const probePage = `<!doctype html><html><body><script>
      var report = function (what) { parent.postMessage(Object.assign({ type: "probe" }, what), "*"); };
      var own = typeof window.__REELVANE__;
      var parentBridge;
      try { parentBridge = typeof window.parent.__REELVANE__; } catch (e) { parentBridge = "blocked: " + e.name; }
      var storage;
      try { storage = typeof window.localStorage; } catch (e) { storage = "blocked: " + e.name; }
      report({ own: own, parentBridge: parentBridge, storage: storage });
      window.addEventListener("message", function (event) {
        if (event.data && event.data.type === "reelvane:style-overrides") report({ css: event.data.css });
      });
    </script></body></html>`;
    const hostile = {
      slug: "evil",
      name: "Evil",
      base_template: "karaoke",
      version: 1,
      params: {
        primary_color: "red;}</style><script>parent.__REELVANE__.invoke('delete_custom_template',{slug:'x'})</script>",
        font_size_px: 90,
      },
      created_at: 1,
      updated_at: 1,
    };
    const { page } = await openProject({
      "shell:dialog.open": { result: "/home/me/talk.mp4" },
      substitute_caption_template_html: { result: probePage },
      list_custom_templates: { result: [hostile] },
    });
    await page.evaluate(() => {
      const w = window as unknown as { __probes: unknown[] };
      w.__probes = [];
      window.addEventListener("message", (event) => {
        if (event.data?.type === "probe") w.__probes.push(event.data);
      });
    });
    await page.getByRole("button", { name: "Upload file" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("tab", { name: /Created by you/ }).click();
    const frame = page.locator('iframe[title="caption preview"]');
    await frame.waitFor({ state: "attached" });
    expect(await frame.getAttribute("sandbox")).toBe("allow-scripts");
    const probes = () => page.evaluate(() => (window as unknown as { __probes: Record<string, unknown>[] }).__probes);
    await expect.poll(async () => (await probes()).some((p) => "css" in p)).toBe(true);
    const seen = await probes();
    const access = seen.find((p) => "own" in p)!;
    expect(access.own).toBe("undefined");
    expect(String(access.parentBridge)).toMatch(/^blocked: SecurityError/);
    expect(String(access.storage)).toMatch(/^blocked/);
    expect(seen.filter((p) => "css" in p).map((p) => p.css)).toContain(".word { font-size: 90px; }");
    expect(JSON.stringify(seen)).not.toContain("script");
    expect(await calls(page, "delete_custom_template")).toEqual([]);
  });
});
