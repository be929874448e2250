// The clip editor's way out and the Ship page, in a real browser on the scripted bridge: the single-clip export
// with its progress dialog, which keeps its size through its stages, and the reuse of an unchanged export (a
// changed caption word in the middle of the clip exports afresh), cancel and failure; posting copy options under
// their own local-AI owner; posting to YouTube, with a cancelled upload that keeps the post button off until the
// upload answered; and the Ship page's folder export of the clips selected (the clips' kept settings) with its
// dialog, cancel and a failing clip.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { bridgeCalls } from "./harness";
import {
  answer,
  called,
  emit,
  hold,
  installClipRecordStore,
  listening,
  mountSuite,
  release,
  testClip,
} from "./mountHarness";

const suite = mountSuite("ship");
const shot = suite.shot;

const WORDS = ["Every", "long", "video", "hides", "moments"].map((word, at) => ({
  word,
  start: at * 0.5,
  end: at * 0.5 + 0.4,
}));
const CAPTIONS = { words: WORDS, style_preset: "karaoke", max_words: 3 };

const clip = (n: number, rendered = true) => testClip(n, rendered ? `/cache/clips/clip_${n}.mp4` : null);

const CONNECTED = { connected: true, channel_id: "UC1", channel_title: "Talk Channel" };
const NOT_CONNECTED = { connected: false, channel_id: null, channel_title: null };

interface EditorOptions {
  records?: Record<string, unknown>;
  youtube?: unknown;
  localStorage?: Record<string, string>;
  props?: Record<string, unknown>;
}

/** The editor over two rendered clips (clip 1 with captions), with every alert recorded in `alerts`. */
async function openEditor(options: EditorOptions = {}): Promise<{ page: Page; alerts: string[] }> {
  const app = await suite.open(
    "editor",
    {
      clips: [clip(1), clip(2)],
      sourceFilePath: "/videos/talk.mp4",
      cacheFolder: "/cache",
      projectId: "p-1",
      selectedStyle: "karaoke",
      ...options.props,
    },
    {
      localStorage: options.localStorage,
      bridge: {
        commands: {
          extract_trim_frames: { result: [] },
          list_custom_templates: { result: [] },
          substitute_caption_template_html: { result: "<html><body>caption page</body></html>" },
          read_caption_template_resource: { result: "/* gsap */" },
          get_youtube_status: { result: options.youtube ?? CONNECTED },
          get_instagram_status: { result: { connected: false, username: null, ig_user_id: null } },
          path_file_size: { result: 4096 },
          copy_file: { result: null },
          export_clip: { result: "exported" },
          cancel_export: { result: null },
        },
      },
      prepare: (page) => installClipRecordStore(page, { "captions/1": CAPTIONS, ...options.records }),
    },
  );
  const alerts: string[] = [];
  app.page.on("dialog", (dialog) => {
    alerts.push(dialog.message());
    void dialog.accept();
  });
  await app.page.getByTestId("clip-editor").waitFor();
  await app.page.getByTestId("caption-words").getByRole("button", { name: "moments" }).waitFor();
  return { page: app.page, alerts };
}

const calls = async (page: Page, name: string) =>
  (await bridgeCalls(page)).filter((call) => call.name === name).map((call) => call.args);
const count = async (page: Page, name: string) => (await calls(page, name)).length;

/** Answers the next save dialogs with these paths, in order. */
async function saveAs(page: Page, ...paths: string[]): Promise<void> {
  await page.evaluate((chosen) => {
    const queue = [...chosen];
    (
      window as unknown as { __REELVANE_FAKE__: { script(name: string, fn: () => unknown): void } }
    ).__REELVANE_FAKE__.script("shell:dialog.save", () => queue.shift() ?? null);
  }, paths);
}

async function exportOnce(page: Page): Promise<void> {
  const before = (await bridgeCalls(page)).length;
  await page.getByRole("button", { name: "Export this clip" }).click();
  await expect
    .poll(async () =>
      (await bridgeCalls(page)).slice(before).some((call) => call.name === "export_clip" || call.name === "copy_file"),
    )
    .toBe(true);
  await page.getByRole("button", { name: "Export this clip" }).waitFor();
}

describe("the single-clip export", () => {
  it("shows at once that a click asked for the save dialog, and clicks while it comes ask for nothing more", async () => {
    const { page, alerts } = await openEditor();
    // The dialog takes its time to come, as on a loaded machine.
    await hold(page, "shell:dialog.save");
    const button = page.locator(".editor-export-one");
    await button.dblclick();
    await called(page, "shell:dialog.save");
    await expect.poll(() => button.getAttribute("aria-busy")).toBe("true");
    expect(await button.evaluate((node) => getComputedStyle(node).cursor)).toBe("wait");
    await shot(page, "clip-export-choosing");
    await button.click();
    // The click was handed to the page: a frame later, still one dialog asked for.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(null))));
    expect(await count(page, "shell:dialog.save")).toBe(1);
    await release(page, "shell:dialog.save", { result: "/out/once.mp4" });
    await expect.poll(() => count(page, "export_clip")).toBe(1);
    await page.getByRole("button", { name: "Export this clip" }).waitFor();
    expect(await button.getAttribute("aria-busy")).toBeNull();
    expect(await count(page, "shell:dialog.save")).toBe(1);
    expect(await calls(page, "export_clip")).toMatchObject([{ outputPath: "/out/once.mp4" }]);
    expect(alerts).toEqual([]);
  });

  it("follows its own clip's progress, reuses an unchanged 1080p export, and bakes afresh after a change", async () => {
    const { page, alerts } = await openEditor();
    await saveAs(page, "/out/a.mp4", "/out/b.mp4", "/out/c.mp4", "/out/d.mp4", "/out/e.mp4", "/out/f.mp4");
    await page.getByRole("button", { name: "720p" }).click();
    await hold(page, "export_clip");
    await page.getByRole("button", { name: "Export this clip" }).click();
    const dialog = page.getByRole("dialog", { name: "Starting export…" });
    await dialog.waitFor();
    expect((await calls(page, "shell:dialog.save"))[0]).toMatchObject({
      defaultPath: "01_Clip_title_1.mp4",
      filters: [{ name: "MP4 Video", extensions: ["mp4"] }],
    });
    await page.getByRole("button", { name: "Exporting..." }).waitFor();
    // Another clip's events leave the dialog alone.
    await emit(page, "export-progress", { clip_index: 2, stage: "compositing" });
    await emit(page, "export-progress", { clip_index: 1, stage: "rendering_captions", duration_s: 9.5 });
    await page.getByRole("dialog", { name: "Rendering animated captions" }).waitFor();
    await page.getByText("Rendering ~285 frames at 30 fps. A 10s clip usually takes 1–2 minutes.").waitFor();
    const bars = () =>
      page.locator(".ship-step").evaluateAll((steps) => steps.map((step) => step.getAttribute("data-state")));
    expect(await bars()).toEqual(["done", "active", "waiting"]);
    await shot(page, "clip-export-dialog");
    await emit(page, "export-progress", { clip_index: 1, stage: "done" });
    await page.getByRole("dialog", { name: "Export complete" }).waitFor();
    await release(page, "export_clip", { result: "exported" });
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    expect(await calls(page, "export_clip")).toEqual([
      {
        cacheFolder: "/cache",
        clipIndex: 1,
        previewMp4Path: "/cache/clips/clip_1.mp4",
        outputPath: "/out/a.mp4",
        maxResolution: 720,
        multiPerson: false,
      },
    ]);

    // 720p is never reused: the first 1080p export bakes, the second copies that file.
    await answer(page, "export_clip", { result: "exported" });
    await page.getByRole("button", { name: "1080p" }).click();
    await exportOnce(page);
    expect((await calls(page, "export_clip")).at(-1)).toMatchObject({ outputPath: "/out/b.mp4", maxResolution: null });
    await exportOnce(page);
    expect(await calls(page, "copy_file")).toEqual([{ from: "/out/b.mp4", to: "/out/c.mp4" }]);
    expect(await count(page, "export_clip")).toBe(2);

    // One changed word in the middle of the captions: the export bakes afresh.
    const words = page.getByTestId("caption-words");
    await words.getByRole("button", { name: "video", exact: true }).click();
    await page.getByLabel("Caption word").fill("clip");
    await page.getByLabel("Caption word").press("Enter");
    await exportOnce(page);
    expect(await count(page, "export_clip")).toBe(3);
    expect((await calls(page, "export_clip")).at(-1)).toMatchObject({ outputPath: "/out/d.mp4" });
    // The edit was stored before the export read it.
    const names = (await bridgeCalls(page)).map((call) => call.name);
    expect(names.lastIndexOf("write_clip_captions")).toBeLessThan(names.lastIndexOf("export_clip"));

    // A cached file that vanished is skipped (the fresh file joins the entry); a trim change bakes afresh too.
    await answer(page, "path_file_size", { result: null });
    await exportOnce(page);
    expect(await count(page, "export_clip")).toBe(4);
    expect(await count(page, "copy_file")).toBe(1);
    await answer(page, "path_file_size", { result: 4096 });
    await page.getByTestId("trim-readout").click();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("i");
    await exportOnce(page);
    expect(await count(page, "export_clip")).toBe(5);
    expect(await count(page, "copy_file")).toBe(1);
    expect((await calls(page, "update_clip_trim")).at(-1)).toMatchObject({
      clipIndex: 1,
      trim: { start_offset: 5, end_offset: 0 },
    });
    expect(alerts).toEqual([]);
  });

  it("stays silent after a cancel and names the failure otherwise", async () => {
    const { page, alerts } = await openEditor();
    await saveAs(page, "/out/a.mp4", "/out/b.mp4", "/out/c.mp4");
    await hold(page, "export_clip");
    await page.getByRole("button", { name: "Export this clip" }).click();
    await page.getByRole("dialog", { name: "Starting export…" }).waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await called(page, "cancel_export");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    await release(page, "export_clip", { result: "cancelled" });
    await page.getByRole("button", { name: "Export this clip" }).waitFor();
    expect(alerts).toEqual([]);

    await answer(page, "export_clip", {
      error: "[output_locked] The file is open in another program. Close it and try again.",
    });
    await page.getByRole("button", { name: "Export this clip" }).click();
    await expect
      .poll(() => alerts)
      .toEqual(["Export failed: The file is open in another program. Close it and try again."]);
    await page.getByRole("button", { name: "Export this clip" }).waitFor();

    // A failure whose words speak of a cancel is still a failure: only the host's reply or the person's press cancels.
    await answer(page, "export_clip", { error: "export failed: Export cancelled by the caption renderer" });
    await page.getByRole("button", { name: "Export this clip" }).click();
    await expect.poll(() => alerts.length).toBe(2);
    expect(alerts[1]).toBe(
      "Export failed: This clip couldn't be exported. Try again. If it repeats, open Help & Support and send the diagnostics.",
    );
  });

  it("keeps its box and its Cancel button in place from the dialog's first frame through every stage", async () => {
    const { page } = await openEditor();
    await saveAs(page, "/out/a.mp4");
    await hold(page, "export_clip");
    // The dialog's box and the Cancel button's, in each drawn frame from the click on, while they are shown.
    await page.evaluate(() => {
      const record = window as unknown as { __boxes: { dialog: string[]; cancel: string[] }; __stopWatch?: boolean };
      const seen = (record.__boxes = { dialog: [] as string[], cancel: [] as string[] });
      const note = (list: string[], element: Element | null | undefined) => {
        if (!element || getComputedStyle(element).visibility !== "visible") return;
        const box = element.getBoundingClientRect();
        const text = `${box.x},${box.y},${box.width},${box.height}`;
        if (list.at(-1) !== text) list.push(text);
      };
      const watch = () => {
        const dialog = document.querySelector(".ship-dialog-clip");
        if (dialog && !dialog.closest(".modal-hidden")) {
          note(seen.dialog, dialog);
          note(
            seen.cancel,
            [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Cancel"),
          );
        }
        if (!record.__stopWatch) requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    });
    await page.getByRole("button", { name: "Export this clip" }).click();
    await page.getByRole("dialog", { name: "Starting export…" }).waitFor();
    const steps: [Record<string, unknown>, string][] = [
      [{ stage: "trimming" }, "Preparing your clip"],
      [{ stage: "rendering_captions" }, "Rendering animated captions"],
      [{ stage: "rendering_captions", duration_s: 9.5 }, "Rendering animated captions"],
      [{ stage: "compositing" }, "Assembling the final video"],
      [{ stage: "done" }, "Export complete"],
    ];
    for (const [event, title] of steps) {
      await emit(page, "export-progress", { clip_index: 1, ...event });
      await page.getByRole("dialog", { name: title }).waitFor();
      if (event.duration_s !== undefined)
        await page.getByText("Rendering ~285 frames at 30 fps. A 10s clip usually takes 1–2 minutes.").waitFor();
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    }
    const boxes = await page.evaluate(() => {
      const record = window as unknown as { __boxes: { dialog: string[]; cancel: string[] }; __stopWatch: boolean };
      record.__stopWatch = true;
      return record.__boxes;
    });
    expect(boxes.dialog).toHaveLength(1);
    expect(boxes.cancel).toHaveLength(1);
    await release(page, "export_clip", { result: "exported" });
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  });
});

describe("a cancel of the single-clip export", () => {
  // An earlier 1080p export of the clip lies in the export cache; the next export reuses it. A cancel pressed while
  // the export waits on a step ends it there: nothing is copied or baked after it, and nothing is reported. The
  // host's cancel_export also stops a running copy, which then fails.
  it.each([
    ["looks at the size of the earlier export", "path_file_size", { result: 4096 }, []],
    [
      "copies the earlier export",
      "copy_file",
      { error: "Failed to copy file: Operation canceled (os error 125)" },
      ["copy_file"],
    ],
  ] as const)("ends at a Cancel pressed while it %s", async (_step, held, outcome, expected) => {
    const { page, alerts } = await openEditor();
    await saveAs(page, "/out/a.mp4", "/out/b.mp4");
    await exportOnce(page);
    expect(await calls(page, "export_clip")).toEqual([expect.objectContaining({ outputPath: "/out/a.mp4" })]);
    const before = (await bridgeCalls(page)).length;
    await hold(page, held);
    await page.getByRole("button", { name: "Export this clip" }).click();
    await page.getByRole("dialog", { name: "Starting export…" }).waitFor();
    await page.waitForFunction(
      ([name, from]) =>
        (window as unknown as { __REELVANE_FAKE__: { calls: { name: string }[] } }).__REELVANE_FAKE__.calls
          .slice(from)
          .some((call) => call.name === name),
      [held, before] as const,
    );
    await page.getByRole("button", { name: "Cancel" }).click();
    await called(page, "cancel_export");
    await release(page, held, outcome);
    await page.getByRole("button", { name: "Export this clip" }).waitFor();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    const after = (await bridgeCalls(page)).slice(before).map((call) => call.name);
    expect(after.filter((name) => name === "copy_file" || name === "export_clip")).toEqual(expected);
    expect(alerts).toEqual([]);
  });

  it("belongs to its own export: a late answer to it leaves the next export alone", async () => {
    const { page, alerts } = await openEditor();
    await saveAs(page, "/out/a.mp4", "/out/b.mp4");
    await hold(page, "export_clip");
    await hold(page, "cancel_export");
    await page.getByRole("button", { name: "Export this clip" }).click();
    await page.getByRole("dialog", { name: "Starting export…" }).waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await called(page, "cancel_export");
    // The export answers first; the person starts the next one before the cancel's own answer arrives.
    await release(page, "export_clip", { result: "cancelled" });
    await page.getByRole("button", { name: "Export this clip" }).click();
    await page.getByRole("dialog", { name: "Starting export…" }).waitFor();
    await expect.poll(() => calls(page, "export_clip")).toHaveLength(2);
    await release(page, "cancel_export", { result: null });
    await listening(page, "export-progress");
    await emit(page, "export-progress", { clip_index: 1, stage: "trimming" });
    await page.getByRole("dialog", { name: "Preparing your clip" }).waitFor();
    await page.getByRole("button", { name: "Cancel" }).waitFor();
    // Its failure is its own, shown as one.
    await release(page, "export_clip", {
      error: "[output_locked] The file is open in another program. Close it and try again.",
    });
    await expect
      .poll(() => alerts)
      .toEqual(["Export failed: The file is open in another program. Close it and try again."]);
  });
});

describe("posting copy", () => {
  const OPTIONS = [
    { tone: "direct", headline: "Cut any talk", post_caption: "Here is how. #editing" },
    { tone: "curiosity", headline: "Why most clips fail", post_caption: "The answer is the first sentence." },
    { tone: "bold", headline: "Stop posting long videos", post_caption: "Nobody watches them." },
  ];

  it("runs local AI under its own owner for one generation, applies an option, and shows failures", async () => {
    const { page } = await openEditor({
      localStorage: { reelvane_local_ai_device: "cpu", reelvane_active_local_model: "qwen-1.5b" },
    });
    await page.getByTestId("copy-hook").getByText("Hook 1").waitFor();
    await answer(page, "start_llm_server", { result: "started" });
    await answer(page, "stop_llm_server", { result: null });
    await hold(page, "generate_clip_copy_alternatives");
    await page.getByRole("button", { name: "Generate 3 headline and post caption options" }).click();
    await page.getByRole("button", { name: "Generating options..." }).waitFor();
    await release(page, "generate_clip_copy_alternatives", { result: OPTIONS });
    await expect.poll(() => page.getByTestId("copy-option").count()).toBe(3);
    await page.getByText("3 options ready. Choose Use to apply one.").waitFor();
    await shot(page, "posting-copy");
    const [start] = await calls(page, "start_llm_server");
    expect(start).toEqual({
      devicePreference: "cpu",
      modelKey: "qwen-1.5b",
      owner: expect.stringMatching(/^clip-copy-[0-9a-f-]{36}$/),
    });
    expect(await calls(page, "generate_clip_copy_alternatives")).toEqual([
      {
        transcript: "Every long video hides moments",
        currentHeadline: "Clip title 1",
        spokenHook: "Hook 1",
        apiKey: null,
        provider: "local",
        model: null,
      },
    ]);
    await expect
      .poll(() => calls(page, "stop_llm_server"))
      .toEqual([{ reason: "copy_generation_finished", owner: start.owner }]);
    const tones = await page.locator(".copy-option-tone").allTextContents();
    expect(tones).toEqual(["Direct", "Curiosity", "Bold"]);

    await page.getByTestId("copy-option").nth(1).getByRole("button", { name: "Use" }).click();
    await expect
      .poll(async () => (await calls(page, "write_clip_headline")).at(-1))
      .toMatchObject({ clipIndex: 1, headline: { enabled: true, text: "Why most clips fail" } });
    await expect
      .poll(async () => (await calls(page, "write_clip_copy")).at(-1))
      .toMatchObject({
        clipIndex: 1,
        copy: { spoken_hook: "Hook 1", post_caption: "The answer is the first sentence.", alternatives: OPTIONS },
      });
    await expect(page.getByLabel("Post caption").inputValue()).resolves.toBe("The answer is the first sentence.");

    // A failing generation shows its text and still unloads; a failing start shows its text and stops nothing.
    await answer(page, "generate_clip_copy_alternatives", { error: "AI did not return all three copy alternatives." });
    await page.getByRole("button", { name: "Generate 3 headline and post caption options" }).click();
    await page.getByRole("alert").getByText("AI did not return all three copy alternatives.").waitFor();
    await expect.poll(() => count(page, "stop_llm_server")).toBe(2);
    await answer(page, "start_llm_server", { error: "Local AI engine failed to start" });
    await page.getByRole("button", { name: "Generate 3 headline and post caption options" }).click();
    await page.getByRole("alert").getByText("Local AI engine failed to start").waitFor();
    expect(await count(page, "generate_clip_copy_alternatives")).toBe(2);
    expect(await count(page, "stop_llm_server")).toBe(2);

    // A clip without caption words cannot ask for options.
    await page.getByRole("button", { name: "2", exact: true }).click();
    const button = page.getByRole("button", { name: "Generate 3 headline and post caption options" });
    await expect
      .poll(() => button.getAttribute("title"))
      .toBe("This clip needs a transcript before options can be generated.");
    await expect(button.isDisabled()).resolves.toBe(true);
  });
});

describe("posting to YouTube", () => {
  it("asks to connect first, then posts the baked clip with the stored headline as its title", async () => {
    const longHeadline = {
      enabled: false,
      text: "H".repeat(130),
      style: "bold",
      position: "top",
      font_size: 72,
      text_color: "#FFFFFF",
      accent_color: "#09090B",
    };
    const { page } = await openEditor({
      youtube: NOT_CONNECTED,
      records: {
        "headline/1": longHeadline,
        "copy/1": { spoken_hook: "Hook 1", post_caption: "   ", alternatives: [] },
      },
    });
    await page.evaluate(() =>
      window.addEventListener(
        "reelvane:open-settings",
        () => ((window as unknown as { __settings: number }).__settings = 1),
      ),
    );
    await page.getByRole("button", { name: "Post this clip to YouTube" }).click();
    await page.getByText("YouTube isn't connected yet. Open Settings → Social Accounts to connect first.").waitFor();
    await shot(page, "post-not-connected");
    await page.getByRole("button", { name: "Open Settings" }).click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { __settings?: number }).__settings)).toBe(1);
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);

    // Connected in Settings: the editor reads the status again.
    await answer(page, "get_youtube_status", { result: CONNECTED });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("reelvane:youtube-status-changed")));
    await expect.poll(() => count(page, "get_youtube_status")).toBe(2);
    await page.getByRole("button", { name: "Post this clip to YouTube" }).click();
    await page.getByText("upload it to YouTube as").waitFor();
    await expect(page.locator(".post-dialog strong").textContent()).resolves.toBe("@Talk Channel");
    await hold(page, "post_to_youtube");
    await page.getByRole("button", { name: "Post to YouTube" }).click();
    await page.getByRole("status").getByText("Uploading to YouTube").waitFor();
    await shot(page, "post-uploading");
    const output = "/cache/youtube-export/01_Clip_title_1.mp4";
    expect(await calls(page, "export_clip")).toEqual([
      {
        cacheFolder: "/cache",
        clipIndex: 1,
        previewMp4Path: "/cache/clips/clip_1.mp4",
        outputPath: output,
        multiPerson: false,
      },
    ]);
    expect(await calls(page, "post_to_youtube")).toEqual([
      { videoPath: output, title: "H".repeat(100), description: "Clip title 1", tags: ["shorts"] },
    ]);

    // Cancel during the upload: the dialog goes, but the clip cannot be posted again until the upload answered.
    await page.getByRole("button", { name: "Cancel" }).click();
    await called(page, "cancel_export");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    const postButton = page.locator(".post-button");
    await expect(postButton.isDisabled()).resolves.toBe(true);
    await postButton.click({ force: true });
    await expect(page.getByRole("dialog").count()).resolves.toBe(0);
    await release(page, "post_to_youtube", { result: { video_id: "abc123" } });
    await expect.poll(() => postButton.getAttribute("title")).toBe("Posted to YouTube");
    await expect(postButton.isDisabled()).resolves.toBe(false);

    // The link arrived after the cancel and is kept; a repost uploads the same baked file.
    await postButton.click();
    await page.getByText("Posted to YouTube", { exact: true }).waitFor();
    await page.getByRole("button", { name: "View on YouTube" }).click();
    await expect
      .poll(() => calls(page, "shell:opener.open_url"))
      .toEqual([expect.objectContaining({ url: "https://www.youtube.com/watch?v=abc123" })]);
    await answer(page, "post_to_youtube", { result: { video_id: "def456" } });
    await page.getByRole("button", { name: "Repost to YouTube" }).click();
    await expect.poll(() => count(page, "post_to_youtube")).toBe(2);
    expect((await calls(page, "post_to_youtube"))[1]).toMatchObject({ videoPath: output });
    expect(await count(page, "export_clip")).toBe(1);
  });

  it("uploads the file of a 1080p export made just before, and shows a refused upload in the dialog", async () => {
    const headline = {
      enabled: false,
      text: " Cut a talk ",
      style: "bold",
      position: "top",
      font_size: 72,
      text_color: "#FFFFFF",
      accent_color: "#09090B",
    };
    const { page } = await openEditor({ records: { "headline/1": headline } });
    await saveAs(page, "/out/a.mp4");
    await exportOnce(page);
    await answer(page, "post_to_youtube", { error: "Video file is empty." });
    await page.getByRole("button", { name: "Post this clip to YouTube" }).click();
    await page.getByRole("button", { name: "Post to YouTube" }).click();
    await page.getByRole("alert").getByText("Video file is empty.").waitFor();
    expect(await count(page, "export_clip")).toBe(1);
    expect(await calls(page, "post_to_youtube")).toEqual([
      { videoPath: "/out/a.mp4", title: "Cut a talk", description: "Clip title 1", tags: ["shorts"] },
    ]);
    // The dialog stays open to try again.
    await page.getByRole("button", { name: "Post to YouTube" }).waitFor();
  });
});

describe("the Ship page", () => {
  const clips = (n: number, unrendered: number[] = []) =>
    Array.from({ length: n }, (_, at) => clip(at + 1, !unrendered.includes(at + 1)));

  /** The Ship page over the clips, with what each clip kept (by its number, from 1): a title, its selection. */
  async function openShip(
    props: Record<string, unknown>,
    kept: Record<number, { title?: string; selected?: boolean }> = {},
  ): Promise<Page> {
    const app = await suite.open(
      "ship",
      { cacheFolder: "/cache", projectId: "p-1", isMultiPerson: false, ...props },
      {
        bridge: {
          clipSettings: { "/cache": kept },
          commands: {
            "shell:dialog.open": { result: "/home/me/Exports" },
            export_clip: { result: "exported" },
            cancel_export: { result: null },
            open_path_in_file_manager: { result: null },
          },
        },
      },
    );
    await app.page.getByTestId("ship-page").waitFor();
    return app.page;
  }

  it("exports the selected clips under their own numbers and kept titles, and follows each clip's stages", async () => {
    const page = await openShip(
      { clips: clips(4) },
      { 1: { selected: false }, 3: { selected: false }, 4: { title: "Iron Out" } },
    );
    await page.getByText("2 of 4 clips selected · render to a folder on disk").waitFor();
    await hold(page, "export_clip");
    await page.getByRole("button", { name: "Export to folder" }).click();
    await page.getByRole("dialog", { name: "Exporting clip 1 of 2" }).waitFor();
    expect(await calls(page, "shell:dialog.open")).toEqual([
      expect.objectContaining({ directory: true, title: "Choose folder to export clips into" }),
    ]);
    await page.getByRole("button", { name: "Exporting 1/2…" }).waitFor();
    await emit(page, "export-progress", { clip_index: 1, stage: "compositing" });
    await emit(page, "export-progress", { clip_index: 2, stage: "rendering_captions" });
    await page.getByText("Caption rendering takes a minute or two per clip.", { exact: false }).waitFor();
    const bars = () =>
      page.locator(".ship-step").evaluateAll((steps) => steps.map((step) => step.getAttribute("data-state")));
    expect(await bars()).toEqual(["done", "active", "waiting"]);
    await expect(page.getByTestId("ship-overall-count").textContent()).resolves.toBe("1 / 2");
    await shot(page, "ship-dialog");
    await release(page, "export_clip", { result: "exported" });
    await page.getByRole("dialog", { name: "Exporting clip 2 of 2" }).waitFor();
    // The second clip starts at its first stage and follows clip number 4 only.
    expect(await bars()).toEqual(["waiting", "waiting", "waiting"]);
    await emit(page, "export-progress", { clip_index: 2, stage: "compositing" });
    await emit(page, "export-progress", { clip_index: 4, stage: "trimming" });
    await expect.poll(bars).toEqual(["active", "waiting", "waiting"]);
    await release(page, "export_clip", { result: "exported" });
    await page.getByRole("dialog", { name: "Exported 2 clips" }).waitFor();
    await page.getByText("All clips written to your chosen folder.").waitFor();
    expect(
      (await calls(page, "export_clip")).map((args) => [args.clipIndex, args.outputPath, args.previewMp4Path]),
    ).toEqual([
      [2, "/home/me/Exports/02_Clip_title_2.mp4", "/cache/clips/clip_2.mp4"],
      [4, "/home/me/Exports/04_Iron_Out.mp4", "/cache/clips/clip_4.mp4"],
    ]);
    await shot(page, "ship-done");
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByText("Exported 2 clips to your chosen folder.").waitFor();
    await page.getByRole("button", { name: "Open folder" }).click();
    await expect.poll(() => calls(page, "open_path_in_file_manager")).toEqual([{ path: "/home/me/Exports" }]);
  });

  it("keeps its Cancel button in place from the dialog's first frame through every stage", async () => {
    const page = await openShip({ clips: clips(2) });
    await hold(page, "export_clip");
    // Where the button lies in each drawn frame from the click on, until the test stops the watch.
    await page.evaluate(() => {
      const seen: string[] = ((window as unknown as { __cancelBoxes: string[] }).__cancelBoxes = []);
      const watch = () => {
        const button = [...document.querySelectorAll(".ship-dialog-run button")].find(
          (b) => b.textContent === "Cancel",
        );
        if (button) {
          const box = button.getBoundingClientRect();
          const text = `${box.x},${box.y},${box.width},${box.height}`;
          if (seen.at(-1) !== text) seen.push(text);
        }
        if (!(window as unknown as { __stopWatch?: boolean }).__stopWatch) requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    });
    await page.getByRole("button", { name: "Export to folder" }).click();
    await page.getByRole("dialog", { name: "Exporting clip 1 of 2" }).waitFor();
    for (const stage of ["trimming", "rendering_captions", "compositing"]) {
      await emit(page, "export-progress", { clip_index: 1, stage });
      await expect
        .poll(() => page.locator(".ship-step[data-state=active] .ship-step-label").textContent())
        .toBe({ trimming: "Trim", rendering_captions: "Captions", compositing: "Composite" }[stage]);
      if (stage === "rendering_captions")
        await page.getByText("Caption rendering takes a minute or two per clip.", { exact: false }).waitFor();
    }
    await release(page, "export_clip", { result: "exported" });
    await page.getByRole("dialog", { name: "Exporting clip 2 of 2" }).waitFor();
    await emit(page, "export-progress", { clip_index: 2, stage: "rendering_captions" });
    await page.getByText("Caption rendering takes a minute or two per clip.", { exact: false }).waitFor();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const boxes = await page.evaluate(() => {
      (window as unknown as { __stopWatch: boolean }).__stopWatch = true;
      return (window as unknown as { __cancelBoxes: string[] }).__cancelBoxes;
    });
    expect(boxes).toHaveLength(1);
    await release(page, "export_clip", { result: "exported" });
    await page.getByRole("dialog", { name: "Exported 2 clips" }).waitFor();
  });

  it.each([
    [
      "of clips without previews",
      { 1: { selected: false }, 3: { selected: false } },
      "Export failed: No rendered clips to export. Re-render in the Editor first.",
    ],
    [
      "of no clip",
      { 1: { selected: false }, 2: { selected: false }, 3: { selected: false } },
      "Export failed: No clips selected. Select the clips to export in Review.",
    ],
  ])("refuses a selection %s before asking for a folder", async (_, kept, said) => {
    const page = await openShip({ clips: clips(3, [2]) }, kept);
    await page.getByRole("button", { name: "Export to folder" }).click();
    await page.getByText(said).waitFor();
    expect(await count(page, "shell:dialog.open")).toBe(0);
  });

  it("exports every rendered clip when no clip kept a word on its selection", async () => {
    const all = await openShip({ clips: clips(3, [2]) });
    await all.getByText("3 of 3 clips selected · render to a folder on disk").waitFor();
    await all.getByRole("button", { name: "Export to folder" }).click();
    await all.getByRole("dialog", { name: "Exported 2 clips" }).waitFor();
    expect((await calls(all, "export_clip")).map((args) => args.clipIndex)).toEqual([1, 3]);
  });

  // The clips written before the cancel stay in the folder: the page says how many, and where.
  it.each([
    ["1 clip", 1, "Export cancelled. 1 clip was already written to /home/me/Exports and stays there."],
    ["2 clips", 2, "Export cancelled. 2 clips were already written to /home/me/Exports and stay there."],
  ])("stops after a cancel once %s are written, says so, and leaves the later clips", async (_n, written, said) => {
    const page = await openShip({ clips: clips(4) });
    await hold(page, "export_clip");
    await page.getByRole("button", { name: "Export to folder" }).click();
    for (let at = 0; at < written; at++) await release(page, "export_clip", { result: "exported" });
    await page.getByRole("dialog", { name: `Exporting clip ${written + 1} of 4` }).waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await called(page, "cancel_export");
    await release(page, "export_clip", { result: "cancelled" });
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    expect(await page.locator(".ship-error").count()).toBe(0);
    await expect.poll(() => page.getByRole("status").filter({ hasText: "Export cancelled" }).textContent()).toBe(said);
    expect(await page.getByText("to your chosen folder.").count()).toBe(0);
    if (written === 1) await shot(page, "ship-cancelled");
    expect((await calls(page, "export_clip")).map((args) => args.clipIndex)).toEqual(
      Array.from({ length: written + 1 }, (_, at) => at + 1),
    );
    // The next run starts without it.
    await page.getByRole("button", { name: "Export to folder" }).click();
    await expect.poll(() => page.getByText("Export cancelled").count()).toBe(0);
  });

  it("ends the run at a failing clip and names it", async () => {
    const failing = await openShip({ clips: clips(5) });
    await failing.evaluate(() => {
      (
        window as unknown as {
          __REELVANE_FAKE__: { script(name: string, fn: (args: { clipIndex: number }) => unknown): void };
        }
      ).__REELVANE_FAKE__.script("export_clip", (args) => {
        if (args.clipIndex === 3) throw new Error("[output_locked] The file is open in another program.");
        return "exported";
      });
    });
    await failing.getByRole("button", { name: "Export to folder" }).click();
    await failing.getByRole("dialog", { name: "Export failed" }).waitFor();
    await failing.getByText("Export failed: Clip 3: The file is open in another program.").waitFor();
    await shot(failing, "ship-failed");
    expect((await calls(failing, "export_clip")).map((args) => args.clipIndex)).toEqual([1, 2, 3]);
    await failing.getByRole("button", { name: "Close" }).click();
    await expect.poll(() => failing.getByRole("dialog").count()).toBe(0);
  });

  // A failure is shown as one whatever its words, its clip's title (which a language model wrote) included: only the
  // host's reply or the person's press cancels a run.
  it.each([
    [
      "a clip whose title speaks of a cancel",
      "Why the show got cancelled",
      "[output_locked] The file is open in another program.",
      "Clip 2: The file is open in another program.",
    ],
    [
      "a failure whose text speaks of a cancel",
      "Clip title 2",
      "export failed: Export cancelled by the caption renderer",
      "Clip 2: This clip couldn't be exported. Try again. If it repeats, open Help & Support and send the diagnostics.",
    ],
  ])("shows the failure of %s as a failure", async (_case, title, failure, shown) => {
    const page = await openShip({ clips: [clip(1), { ...clip(2), title }, clip(3)] });
    await page.evaluate((text) => {
      (
        window as unknown as {
          __REELVANE_FAKE__: { script(name: string, fn: (args: { clipIndex: number }) => unknown): void };
        }
      ).__REELVANE_FAKE__.script("export_clip", (args) => {
        if (args.clipIndex === 2) throw new Error(text);
        return "exported";
      });
    }, failure);
    await page.getByRole("button", { name: "Export to folder" }).click();
    await page.getByRole("dialog", { name: "Export failed" }).waitFor();
    await page.getByText(`Export failed: ${shown}`).waitFor();
    expect((await calls(page, "export_clip")).map((args) => args.clipIndex)).toEqual([1, 2]);
    expect(await count(page, "cancel_export")).toBe(0);
  });

  it("ends the run quietly when the host answers that the export was cancelled", async () => {
    const page = await openShip({ clips: clips(3) });
    await hold(page, "export_clip");
    await hold(page, "cancel_export");
    await page.getByRole("button", { name: "Export to folder" }).click();
    await page.getByRole("dialog", { name: "Exporting clip 1 of 3" }).waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Cancelling…" }).waitFor();
    // The export's answer comes before the cancel's own.
    await release(page, "export_clip", { result: "cancelled" });
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    await release(page, "cancel_export", { result: null });
    expect(await page.locator(".ship-error").count()).toBe(0);
    // No clip was written: nothing to say of one.
    expect(await page.getByText("Export cancelled").count()).toBe(0);
    expect((await calls(page, "export_clip")).map((args) => args.clipIndex)).toEqual([1]);
  });
});
