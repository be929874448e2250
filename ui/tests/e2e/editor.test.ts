// The clip editor in a real browser on the scripted bridge: trims by keys and by the strip (one debounced write
// each, to the clip's own number), rename, a re-render that touches only its own clip, caption word edits with an
// emoji that survive reading the clip again, the headline applied to all clips, shortcuts off while a modal
// dialog is open, and each clip's kept settings (title, reframe mode, caption style, selection): the editor starts
// from them once they are read and writes every edit of them as it is made.

import type { Page, Route } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { bridgeCalls, type AppPage } from "./harness";
import {
  answer,
  called,
  hold,
  holdFromStart,
  installClipRecordStore,
  mountEvents,
  mountSuite,
  panelLive,
  release,
  testClip,
} from "./mountHarness";
import { makeTestVideo } from "./testVideo";

const suite = mountSuite("editor");
const shot = suite.shot;
let app: AppPage | null = null;

const clip = (n: number) => testClip(n);

const CAPTIONS = {
  words: [
    { word: "Hello", start: 0, end: 0.5 },
    { word: "there", start: 0.6, end: 1.0 },
    { word: "friends", start: 1.05, end: 1.6 },
  ],
  style_preset: "karaoke",
  max_words: 3,
};

/**
 * Opens the editor over a per-clip record store kept in the page: writes replace a clip's record and reads
 * answer it (or fail like a clip without the file), so a clip read again shows what was written.
 */
async function openEditor(
  count = 3,
  props: Record<string, unknown> = {},
  {
    records = {},
    held = [],
    commands = {},
  }: { records?: Record<string, unknown>; held?: string[]; commands?: Record<string, unknown> } = {},
): Promise<Page> {
  app = await suite.open(
    "editor",
    {
      clips: Array.from({ length: count }, (_, at) => clip(at + 1)),
      sourceFilePath: "/videos/talk.mp4",
      cacheFolder: "/cache",
      selectedStyle: "karaoke",
      ...props,
    },
    {
      bridge: {
        commands: {
          apply_headline_style_to_all: { result: null },
          list_custom_templates: { result: [{ slug: "mine", name: "Mine", base_template: "karaoke" }] },
          substitute_caption_template_html: { result: "<html><body>caption page</body></html>" },
          read_caption_template_resource: { result: "/* gsap */" },
          ...commands,
        },
      },
      prepare: async (page) => {
        await installClipRecordStore(page, { "captions/1": CAPTIONS, "captions/2": CAPTIONS, ...records });
        for (const name of held) await holdFromStart(page, name);
      },
    },
  );
  // Without the clips' kept settings the editor shows its loading view.
  if (held.includes("read_clip_settings")) return app.page;
  await app.page.getByTestId("clip-editor").waitFor();
  // With every record answered, the clip's view takes input a few frames after it is shown.
  if (held.length === 0) await panelLive(app.page);
  return app.page;
}

/** The window's answer to whether the display stamps its input with the page's clock. */
const INPUT_CLOCK = "shell:window.input_times_on_page_clock";

const calls = async (page: Page, name: string) =>
  (await bridgeCalls(page)).filter((call) => call.name === name).map((call) => call.args);

/** A clip's kept settings that hold nothing (every field left to its default), as written fields are sent among. */
const NOTHING_KEPT = { title: null, reframe_mode: null, caption_style: null, max_words: null, selected: null };

/** The labels of the pressed buttons of the editor's section headed `heading`. */
const pressedIn = (page: Page, heading: string) =>
  page
    .locator(`section[aria-labelledby=${heading}]`)
    .locator("button[aria-pressed=true]")
    .evaluateAll((buttons) => buttons.map((button) => button.textContent));

describe("the clip editor", () => {
  it("trims by keys, writes once after the burst, and keeps the trim inside the clip", async () => {
    const page = await openEditor();
    await page.getByText("Hello").waitFor();
    await shot(page, "editor");
    // Forward 5 s twice is held at the out-point (10 s); I then keeps half a second before it.
    for (const key of ["ArrowRight", "ArrowRight", "i"]) await page.keyboard.press(key);
    await expect.poll(() => page.getByTestId("trim-readout").textContent()).toBe("In 1:10 · Out 1:11 · 0.5s (trimmed)");
    await page.keyboard.press("Home");
    await expect.poll(() => page.getByTestId("editor-time").textContent()).toMatch(/^0:09 \//);
    await expect
      .poll(() => calls(page, "update_clip_trim"))
      .toEqual([{ cacheFolder: "/cache", clipIndex: 1, trim: { start_offset: 9.5, end_offset: 0 } }]);
    // O at 9.5 s: the out-point cannot come closer than half a second to the in-point.
    await page.keyboard.press("o");
    await expect.poll(async () => (await calls(page, "update_clip_trim")).length).toBe(2);
    expect((await calls(page, "update_clip_trim"))[1]).toEqual({
      cacheFolder: "/cache",
      clipIndex: 1,
      trim: { start_offset: 9.5, end_offset: 0 },
    });
  });

  it("trims by dragging the strip's out handle", async () => {
    const page = await openEditor();
    const bar = await page.getByTestId("trim-bar").boundingBox();
    const handle = await page.getByTestId("trim-out").boundingBox();
    if (!bar || !handle) throw new Error("no trim bar");
    await page.mouse.move(handle.x + 6, handle.y + handle.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 10; step++) await page.mouse.move(bar.x + bar.width * (1 - step * 0.04), bar.y + 10);
    await page.mouse.up();
    // A quick drag ends in one write (the store's unit test holds that rule); a slow machine may write more.
    await expect
      .poll(
        async () =>
          ((await calls(page, "update_clip_trim")).at(-1) as { trim?: { end_offset: number } } | undefined)?.trim
            ?.end_offset ?? 0,
      )
      .toBeGreaterThan(3.5);
    const { trim } = (await calls(page, "update_clip_trim")).at(-1) as {
      trim: { start_offset: number; end_offset: number };
    };
    expect(trim.start_offset).toBe(0);
    expect(trim.end_offset).toBeCloseTo(4, 0);
    await expect(page.getByTestId("trim-readout").textContent()).resolves.toMatch(
      /^In 1:01 · Out 1:0[67] · [56]\.\ds \(trimmed\)$/,
    );
  });

  it("renames a clip without moving the playhead, and a modal dialog turns the shortcuts off", async () => {
    const page = await openEditor();
    await page.locator(".editor-title").click();
    const field = page.getByLabel("Clip title");
    await field.fill("");
    await field.pressSequentially("Iron Out");
    await field.press("Enter");
    await page.locator(".editor-title", { hasText: "Iron Out" }).waitFor();
    await page.evaluate(() => {
      const dialog = document.createElement("div");
      dialog.setAttribute("aria-modal", "true");
      dialog.id = "other-dialog";
      document.body.append(dialog);
    });
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("i");
    await page.evaluate(() => document.getElementById("other-dialog")?.remove());
    await page.waitForTimeout(400);
    expect(await calls(page, "update_clip_trim")).toEqual([]);
    await expect(page.getByTestId("editor-time").textContent()).resolves.toMatch(/^0:00/);
    // The new title is the clip's own from then on.
    await expect
      .poll(async () => (await calls(page, "write_clip_settings")).at(-1))
      .toEqual({ cacheFolder: "/cache", clipIndex: 1, settings: { ...NOTHING_KEPT, title: "Iron Out" } });
    await expect
      .poll(() =>
        page.evaluate(() => (window as unknown as { __RECORDS__: Record<string, unknown> }).__RECORDS__["settings/1"]),
      )
      .toEqual({ ...NOTHING_KEPT, title: "Iron Out" });
  });

  it("re-renders only the shown clip, under its own number, and loads the new file", async () => {
    const page = await openEditor(3, {
      clips: [1, 2, 3].map((n) => ({ ...clip(n), path: `/cache/clips/clip_${n}.mp4` })),
    });
    await page.getByRole("button", { name: "2", exact: true }).click();
    const apply = page.getByRole("button", { name: "Re-render reframe (no changes)" });
    await expect(apply.isDisabled()).resolves.toBe(true);
    await page.getByRole("button", { name: "Full frame" }).click();
    await hold(page, "render_single_clip");
    await page.getByRole("button", { name: "Apply reframe change" }).click();
    await page.getByRole("button", { name: "Re-rendering reframe…" }).waitFor();
    await release(page, "render_single_clip", {
      result: { path: "/cache/clips/clip_2.mp4", thumbnail: "data:image/jpeg;base64,new", success: true },
    });
    await page.getByRole("button", { name: "Re-render reframe (no changes)" }).waitFor();
    const [args] = await calls(page, "render_single_clip");
    expect(args).toMatchObject({
      filePath: "/videos/talk.mp4",
      captionStyle: "karaoke",
      maxWords: 3,
      reframeMode: "full",
      multiPerson: false,
      clipIndex: 2,
    });
    expect(JSON.parse(args.clipJson as string).title).toBe("Clip title 2");
    await expect(page.getByTestId("editor-video").getAttribute("src")).resolves.toMatch(/clip_2\.mp4\?v=1$/);
    const thumbnails = await page
      .locator(".editor-list-row img")
      .evaluateAll((images) => images.map((image) => image.getAttribute("src")));
    expect(thumbnails).toEqual(["data:image/jpeg;base64,new"]);
  });

  it("edits caption words, adds an emoji, and finds both again when the clip is read again", async () => {
    const page = await openEditor();
    const words = page.getByTestId("caption-words");
    await words.getByRole("button", { name: "there", exact: true }).click();
    await page.getByLabel("Caption word").fill("  ");
    await page.getByLabel("Caption word").press("Enter");
    await words.getByRole("button", { name: "there", exact: true }).click();
    await page.getByLabel("Caption word").fill("everyone");
    await page.getByLabel("Caption word").press("Enter");
    await words.getByRole("button", { name: "everyone", exact: true }).hover();
    await page.getByRole("button", { name: "Add emoji after everyone" }).click();
    await page.getByRole("dialog", { name: "Emoji" }).getByRole("button", { name: "🔥" }).click();
    // The blank edit wrote nothing; the last write holds both changes.
    await expect
      .poll(async () => (await calls(page, "write_clip_captions")).at(-1))
      .toEqual({
        cacheFolder: "/cache",
        clipIndex: 1,
        captions: {
          ...CAPTIONS,
          words: [
            CAPTIONS.words[0],
            { word: "everyone", start: 0.6, end: 1.0 },
            { word: "🔥", start: 1.0, end: 1.05 },
            CAPTIONS.words[2],
          ],
        },
      });
    expect((await calls(page, "write_clip_captions")).length).toBeLessThanOrEqual(2);
    // Clip 3 has no captions file: none shown, not clip 1's.
    await page.getByRole("button", { name: "3", exact: true }).click();
    await expect.poll(() => words.count()).toBe(0);
    await page.getByRole("button", { name: "1", exact: true }).click();
    await words.getByRole("button", { name: "🔥" }).waitFor();
    await expect(words.getByRole("button", { name: "everyone", exact: true }).isVisible()).resolves.toBe(true);
    await expect(words.getByRole("button", { name: "🔥" }).getAttribute("title")).resolves.toBe(
      "Click delete to remove",
    );
  });

  it("never moves a word under the pointer, so a plain press opens any word, the last of a line too", async () => {
    const texts =
      "so people stay until the last word and share it with friends who care about the same things today".split(" ");
    const many = { ...CAPTIONS, words: texts.map((word, at) => ({ word, start: at * 0.5, end: at * 0.5 + 0.4 })) };
    app = await suite.open(
      "editor",
      { clips: [clip(1)], sourceFilePath: "/videos/talk.mp4", cacheFolder: "/cache", selectedStyle: "karaoke" },
      {
        bridge: {
          commands: {
            list_custom_templates: { result: [] },
            substitute_caption_template_html: { result: "<html></html>" },
            read_caption_template_resource: { result: "" },
          },
        },
        prepare: (page) => installClipRecordStore(page, { "captions/1": many }),
      },
    );
    const page = app.page;
    const words = page.getByTestId("caption-words");
    const last = words.getByRole("button", { name: "today", exact: true });
    await last.waitFor();
    // The presses below are the mouse's own, which wait for nothing: the side panel takes them once it has settled.
    await expect.poll(() => last.isEnabled()).toBe(true);
    await words.scrollIntoViewIfNeeded();
    const boxes = () =>
      words.locator(".caption-word").evaluateAll((nodes) => nodes.map((node) => node.getBoundingClientRect().toJSON()));
    const laidOut = await boxes();
    // Lines wrap, so some words end a line.
    const lineEnds = texts
      .map((_, at) => at)
      .filter((at) => at === texts.length - 1 || laidOut[at + 1].y > laidOut[at].y);
    expect(lineEnds.length).toBeGreaterThan(1);
    for (const at of lineEnds) {
      const box = laidOut[at];
      // Hovering shows the word's tools, pressing focuses the word: neither moves a word.
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await expect(boxes()).resolves.toEqual(laidOut);
      await page.mouse.down();
      await expect(boxes()).resolves.toEqual(laidOut);
      await page.mouse.up();
      await expect(page.getByLabel("Caption word").inputValue()).resolves.toBe(texts[at]);
      await page.getByLabel("Caption word").press("Escape");
      await page.mouse.move(0, 0);
    }
    await expect(page.getByRole("button", { name: "Add emoji after today" }).isVisible()).resolves.toBe(false);
  });

  it("writes a headline edited then left at once to its own clip, and applies its appearance to all clips", async () => {
    const page = await openEditor(25);
    await page.getByRole("switch", { name: "Headline" }).click();
    await page.getByLabel("Headline text", { exact: true }).fill("Big news");
    await page.getByRole("button", { name: "Boxed" }).click();
    await page.getByTestId("headline-overlay").waitFor();
    await shot(page, "editor-headline");
    await page.getByRole("button", { name: "Apply appearance to all clips" }).click();
    await page.getByRole("button", { name: "Applied to all clips" }).waitFor();
    const names = (await bridgeCalls(page)).map((call) => call.name);
    // The shown clip's headline is stored before the appearance is copied.
    expect(names.lastIndexOf("write_clip_headline")).toBeLessThan(names.indexOf("apply_headline_style_to_all"));
    expect(await calls(page, "apply_headline_style_to_all")).toEqual([
      { cacheFolder: "/cache", sourceClipIndex: 1, clipCount: 25 },
    ]);
    expect((await calls(page, "write_clip_headline")).at(-1)).toMatchObject({
      clipIndex: 1,
      headline: { enabled: true, text: "Big news", style: "boxed" },
    });
    // An edit followed at once by a clip change is written to the clip it was made for.
    await page.getByLabel("Headline text", { exact: true }).fill("Second thought");
    await page.getByRole("button", { name: "2", exact: true }).click();
    await expect
      .poll(async () => (await calls(page, "write_clip_headline")).at(-1))
      .toMatchObject({ clipIndex: 1, headline: { text: "Second thought" } });
    await expect(page.getByTestId("headline-overlay").count()).resolves.toBe(0);
  });

  it("shows the clip's headline, trim and posting copy only once they are read, and nothing to change meanwhile", async () => {
    const own = {
      headline: {
        enabled: true,
        text: "Own headline",
        style: "boxed",
        position: "top",
        font_size: 72,
        text_color: "#FFFFFF",
        accent_color: "#09090B",
      },
      trim: { start_offset: 2, end_offset: 1 },
      copy: { spoken_hook: "Own hook", post_caption: "Own caption", alternatives: [] },
    };
    const page = await openEditor(
      3,
      {},
      {
        records: { "headline/1": own.headline, "trim/1": own.trim, "copy/1": own.copy },
        held: ["read_clip_headline", "read_clip_trim", "read_clip_copy"],
      },
    );
    // While the reads wait: a quiet loading state, no switch, no headline over the video, no trim handles, and the
    // trim keys and buttons change nothing.
    await page.getByTestId("headline-loading").waitFor();
    await page.getByTestId("copy-loading").waitFor();
    await expect(page.getByTestId("trim-readout").textContent()).resolves.toBe("Loading trim…");
    await expect(page.getByRole("switch", { name: "Headline" }).count()).resolves.toBe(0);
    await expect(page.getByTestId("headline-overlay").count()).resolves.toBe(0);
    await expect(page.getByTestId("trim-in").count()).resolves.toBe(0);
    await expect(page.getByRole("button", { name: "[ Set In I" }).isDisabled()).resolves.toBe(true);
    await expect(page.locator("#post-caption").count()).resolves.toBe(0);
    await shot(page, "editor-loading-edits");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("i");
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(null))));

    for (const kind of ["headline", "trim", "copy"] as const) {
      await release(page, `read_clip_${kind}`, { result: own[kind] });
    }
    await expect.poll(() => page.getByRole("switch", { name: "Headline" }).getAttribute("aria-checked")).toBe("true");
    await expect(page.getByTestId("headline-overlay").textContent()).resolves.toBe("Own headline");
    await expect(page.getByTestId("trim-readout").textContent()).resolves.toBe("In 1:03 · Out 1:10 · 7.0s (trimmed)");
    await expect(page.getByTestId("copy-hook").textContent()).resolves.toBe("Own hook");
    await expect(page.locator("#post-caption").inputValue()).resolves.toBe("Own caption");
    await shot(page, "editor-loaded-edits");
    expect(await calls(page, "update_clip_trim")).toEqual([]);
    expect(await calls(page, "write_clip_headline")).toEqual([]);
  });

  it("lets no click made while a clip was being drawn land on its headline switch, and a click made after does", async () => {
    const page = await openEditor(3);
    const toggle = page.getByRole("switch", { name: "Headline" });
    await page.getByTestId("caption-words").waitFor();
    await expect.poll(() => toggle.isEnabled()).toBe(true);
    const box = (await toggle.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    // Clip 2 is shown with its headline read late. Right after its switch is put where clip 1's stood, the page is
    // held up (as a heavy player holds it under load) until the test lets it go: a request it waits for.
    let heldUp: (route: Route) => void = () => {};
    const pageHeldUp = new Promise<Route>((resolve) => (heldUp = resolve));
    await page.route("**/held-up", (route) => heldUp(route));
    await hold(page, "read_clip_headline");
    await page.getByRole("button", { name: "2", exact: true }).click();
    await page.getByTestId("headline-loading").waitFor();
    await page.evaluate(() => {
      const watch = new MutationObserver(() => {
        if (!document.querySelector("[role=switch]")) return;
        watch.disconnect();
        const request = new XMLHttpRequest();
        request.open("GET", "/held-up", false);
        request.send();
      });
      watch.observe(document.body, { childList: true, subtree: true });
    });
    await release(page, "read_clip_headline", { error: "no headline file" });
    const route = await pageHeldUp;
    // A click made meanwhile where the switch now stands waits in the queue until the page is free again.
    const cdp = await page.context().newCDPSession(page);
    const mouse = (type: "mousePressed" | "mouseReleased") =>
      cdp.send("Input.dispatchMouseEvent", { type, x, y, button: "left", buttons: 1, clickCount: 1 });
    const click = Promise.all([mouse("mousePressed"), mouse("mouseReleased")]);
    await route.fulfill({ body: "" });
    await click;
    await expect.poll(() => toggle.isEnabled()).toBe(true);
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    expect(await calls(page, "write_clip_headline")).toEqual([]);
    // A click made once the switch is on screen turns the headline on, for clip 2.
    await page.mouse.click(x, y);
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    await expect
      .poll(async () => (await calls(page, "write_clip_headline")).at(-1))
      .toMatchObject({ clipIndex: 2, headline: { enabled: true } });
  });

  it("takes a click on the switch a few frames after showing it, while the page draws slowly all along", async () => {
    const page = await openEditor(3);
    const toggle = page.getByRole("switch", { name: "Headline" });
    // From here on every frame is followed by a long task: gaps of more than 150 ms between frames, as a page drawing
    // on a loaded machine has. The frames are counted.
    await page.evaluate(() => {
      const state = { frames: 0, shownAt: -1, liveAt: -1 };
      (window as unknown as { __drawing: typeof state }).__drawing = state;
      const frame = () => {
        state.frames += 1;
        const until = performance.now() + 150;
        while (performance.now() < until);
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    await hold(page, "read_clip_headline");
    await page.getByRole("button", { name: "2", exact: true }).click();
    await page.getByTestId("headline-loading").waitFor();
    // Counted too: the frames from the one at which clip 2's switch is in the page to the one at which the panel
    // takes input.
    await page.evaluate(() => {
      const state = (window as unknown as { __drawing: { frames: number; shownAt: number; liveAt: number } }).__drawing;
      const panel = () => document.querySelector<HTMLFieldSetElement>("[data-testid=clip-controls]");
      const watch = new MutationObserver(() => {
        if (state.shownAt < 0 && document.querySelector("[role=switch]")) state.shownAt = state.frames;
        if (state.shownAt >= 0 && panel()?.disabled === false) {
          state.liveAt = state.frames;
          watch.disconnect();
        }
      });
      watch.observe(document.body, { childList: true, subtree: true, attributes: true });
    });
    await release(page, "read_clip_headline", { error: "no headline file" });
    // One click, as soon as the switch looks ready, turns the headline on for clip 2.
    await toggle.click();
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    await expect
      .poll(async () => (await calls(page, "write_clip_headline")).at(-1))
      .toMatchObject({ clipIndex: 2, headline: { enabled: true } });
    const drawing = await page.evaluate(
      () => (window as unknown as { __drawing: { shownAt: number; liveAt: number } }).__drawing,
    );
    expect(drawing.shownAt).toBeGreaterThanOrEqual(0);
    // The frame that shows it, the start of the next, and two that stand in for the window's answers (the scripted
    // bridge has no window); one more for where the count was read.
    expect(drawing.liveAt - drawing.shownAt).toBeLessThanOrEqual(5);
  });

  it("looks off while the panel takes no input: greyed, a wait cursor, nothing hovered, no key or click acting", async () => {
    const page = await openEditor(3);
    // The window's answers are held: clip 2's view is drawn whole and waits for them.
    await hold(page, "shell:window.is_visible");
    await page.getByRole("button", { name: "2", exact: true }).click();
    const toggle = page.getByRole("switch", { name: "Headline" });
    await page.getByTestId("trim-in").waitFor();
    await toggle.waitFor();
    await called(page, "shell:window.is_visible");
    const look = await page.evaluate(() => {
      const panel = document.querySelector<HTMLFieldSetElement>("[data-testid=clip-controls]")!;
      const section = panel.firstElementChild!;
      const toggleBox = document.querySelector("[role=switch]")!.getBoundingClientRect();
      const setIn = [...document.querySelectorAll("button")].find((button) => button.textContent?.includes("Set In"))!;
      const handle = document.querySelector("[data-testid=trim-in]")!;
      return {
        disabled: panel.disabled,
        cursor: getComputedStyle(panel).cursor,
        opacity: Number(getComputedStyle(section).opacity),
        // What the pointer would be over at the switch: the panel itself, so the switch shows no hover or tooltip.
        underPointer: document
          .elementFromPoint(toggleBox.x + toggleBox.width / 2, toggleBox.y + toggleBox.height / 2)
          ?.getAttribute("data-testid"),
        setIn: { disabled: setIn.disabled, title: setIn.getAttribute("title"), cursor: getComputedStyle(setIn).cursor },
        handle: { title: handle.getAttribute("title"), cursor: getComputedStyle(handle).cursor },
      };
    });
    expect(look).toEqual({
      disabled: true,
      cursor: "wait",
      opacity: look.opacity,
      underPointer: "clip-controls",
      setIn: { disabled: true, title: null, cursor: "wait" },
      handle: { title: null, cursor: "wait" },
    });
    expect(look.opacity).toBeLessThan(0.6);
    await shot(page, "editor-panel-off");
    // Neither a click on the switch, nor a drag of the in-handle, nor the I key changes clip 2 meanwhile.
    const box = (await toggle.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const handle = (await page.getByTestId("trim-in").boundingBox())!;
    const bar = (await page.getByTestId("trim-bar").boundingBox())!;
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.up();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("i");
    // The three round trips answered: the panel takes input, and looks it.
    for (let trip = 0; trip < 3; trip += 1) await release(page, "shell:window.is_visible", { result: true });
    await panelLive(page);
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    expect(await calls(page, "write_clip_headline")).toEqual([]);
    expect(await calls(page, "update_clip_trim")).toEqual([]);
    await expect(page.getByTestId("trim-readout").textContent()).resolves.not.toMatch(/\(trimmed\)$/);
    const on = await page.getByTestId("clip-controls").evaluate((panel) => ({
      cursor: getComputedStyle(panel).cursor,
      opacity: getComputedStyle(panel.firstElementChild!).opacity,
    }));
    expect(on.cursor).not.toBe("wait");
    expect(on.opacity).toBe("1");
    await toggle.click();
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    await page.keyboard.press("i");
    await expect.poll(async () => (await calls(page, "update_clip_trim")).at(-1)).toMatchObject({ clipIndex: 2 });
  });

  it("where input carries the display's times, lets a chain made before a clip was shown do nothing when it comes after its controls", async () => {
    // Input events carry the times they were made at, on the page's clock (as the window's display stamps them).
    const page = await openEditor(3, {}, { commands: { [INPUT_CLOCK]: { result: true } } });
    // A chain made while clip 1 is shown, before clip 2 was chosen: a click on the headline switch, on Set In and on
    // Set Out, then the I and O keys. It reaches the page only once clip 2's controls are on (as input waiting in the
    // queues of a held-up page does).
    await page.evaluate(() => {
      const press = () => [
        new PointerEvent("pointerdown", { bubbles: true, cancelable: true, pointerType: "mouse", isPrimary: true }),
        new MouseEvent("mousedown", { bubbles: true, cancelable: true, detail: 1 }),
        new PointerEvent("pointerup", { bubbles: true, cancelable: true, pointerType: "mouse", isPrimary: true }),
        new MouseEvent("mouseup", { bubbles: true, cancelable: true, detail: 1 }),
        new MouseEvent("click", { bubbles: true, cancelable: true, detail: 1 }),
      ];
      const key = (name: string) => [
        new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }),
        new KeyboardEvent("keyup", { key: name, bubbles: true, cancelable: true }),
      ];
      (window as unknown as { __chain: [string, Event[]][] }).__chain = [
        ["[role=switch]", press()],
        [".editor-transport button:nth-last-of-type(2)", press()],
        [".editor-transport button:nth-last-of-type(1)", press()],
        ["body", key("i")],
        ["body", key("o")],
      ];
    });
    const trips = (await calls(page, "shell:window.is_visible")).length;
    await page.getByRole("button", { name: "2", exact: true }).click();
    await expect.poll(() => page.locator(".editor-top [aria-current=true]").textContent()).toBe("2");
    await panelLive(page);
    const readout = await page.getByTestId("trim-readout").textContent();
    expect(readout).not.toMatch(/\(trimmed\)$/);
    const refused = await page.evaluate(() =>
      (window as unknown as { __chain: [string, Event[]][] }).__chain.slice(0, 3).map(([target, events]) => {
        const element = document.querySelector(target)!;
        for (const event of events) element.dispatchEvent(event);
        return events.filter((event) => event.defaultPrevented).map((event) => event.type);
      }),
    );
    // Each press refused where it landed: no click, and nothing its press would start.
    expect(refused).toEqual(Array(3).fill(["pointerdown", "mousedown", "click"]));
    await page.evaluate(() => {
      for (const [, events] of (window as unknown as { __chain: [string, Event[]][] }).__chain.slice(3)) {
        for (const event of events) document.body.dispatchEvent(event);
      }
    });
    expect(await page.getByRole("switch", { name: "Headline" }).getAttribute("aria-checked")).toBe("false");
    await expect(page.getByTestId("trim-readout").textContent()).resolves.toBe(readout);
    expect(await calls(page, "write_clip_headline")).toEqual([]);
    expect(await calls(page, "update_clip_trim")).toEqual([]);
    // No round trip was needed for the times to tell.
    expect(await calls(page, "shell:window.is_visible")).toHaveLength(trips);
    // A key made once the frame that drew the controls on has begun acts, on clip 2.
    await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    await page.keyboard.press("o");
    await expect.poll(async () => (await calls(page, "update_clip_trim")).at(-1)).toMatchObject({ clipIndex: 2 });
  });

  it("where input carries the display's times, lets no click made before a clip was shown rename, select, post or export it, and acts on one made after", async () => {
    const rendered = [1, 2, 3].map((n) => testClip(n, `/cache/clips/clip_${n}.mp4`));
    const page = await openEditor(
      3,
      { clips: rendered },
      { commands: { [INPUT_CLOCK]: { result: true }, "shell:dialog.save": { result: null } } },
    );
    // Presses made while clip 1 is shown, before clip 2's number is clicked, on the title's pencil, a clip's tick and
    // every control of the footer. They reach the page only once clip 2's controls are on, each where its control
    // then stands (as input waiting in the queues of a held-up page does).
    const targets = [
      ".editor-title",
      "input[aria-label='Select clip 2']",
      "button.processing-text-button",
      ".editor-footer-controls > button[aria-pressed=false]", // 720p
      "button[aria-label='Post this clip to YouTube']",
      "button.editor-export-one",
      ".editor-footer-controls > button.btn-primary",
    ];
    await page.evaluate((selectors) => {
      const press = () => [
        new PointerEvent("pointerdown", { bubbles: true, cancelable: true, pointerType: "mouse", isPrimary: true }),
        new MouseEvent("mousedown", { bubbles: true, cancelable: true, detail: 1 }),
        new PointerEvent("pointerup", { bubbles: true, cancelable: true, pointerType: "mouse", isPrimary: true }),
        new MouseEvent("mouseup", { bubbles: true, cancelable: true, detail: 1 }),
        new MouseEvent("click", { bubbles: true, cancelable: true, detail: 1 }),
      ];
      (window as unknown as { __chain: [string, Event[]][] }).__chain = selectors.map((target) => [target, press()]);
    }, targets);
    await page.getByRole("button", { name: "2", exact: true }).click();
    await expect.poll(() => page.locator(".editor-top [aria-current=true]").textContent()).toBe("2");
    await panelLive(page);
    const refused = await page.evaluate(() =>
      (window as unknown as { __chain: [string, Event[]][] }).__chain.map(([target, events]) => {
        const element = document.querySelector(target);
        if (!element) return [`no ${target}`];
        for (const event of events) element.dispatchEvent(event);
        return events.filter((event) => event.defaultPrevented).map((event) => event.type);
      }),
    );
    expect(refused).toEqual(targets.map(() => ["pointerdown", "mousedown", "click"]));
    // Nothing of it acted on clip 2, nor on the selection.
    await expect(page.getByLabel("Clip title").count()).resolves.toBe(0);
    expect((await page.locator(".editor-title").textContent())?.trim()).toBe("Clip title 2");
    expect(
      await page
        .getByRole("checkbox", { name: /^Select clip/ })
        .evaluateAll((boxes) => boxes.map((box) => (box as HTMLInputElement).checked)),
    ).toEqual([true, true, true]);
    await expect(page.getByRole("button", { name: "720p" }).getAttribute("aria-pressed")).resolves.toBe("false");
    await expect(page.getByRole("dialog").count()).resolves.toBe(0);
    expect(await calls(page, "shell:dialog.save")).toEqual([]);
    expect(await calls(page, "write_clip_settings")).toEqual([]);
    expect((await mountEvents(page)).filter((event) => event.name === "next")).toEqual([]);

    // Once the frame that drew them on has begun: the pencil opens clip 2's title, and every letter typed at once
    // after it goes into it.
    await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    await page.locator(".editor-title").click();
    await page.keyboard.press("ControlOrMeta+a");
    await page.keyboard.type("Fresh title");
    await page.keyboard.press("Enter");
    await page.locator(".editor-title", { hasText: "Fresh title" }).waitFor();
    await expect(page.locator(".editor-list-title").allTextContents()).resolves.toEqual([
      "Clip title 1",
      "Fresh title",
      "Clip title 3",
    ]);
    await expect
      .poll(async () => (await calls(page, "write_clip_settings")).at(-1))
      .toEqual({ cacheFolder: "/cache", clipIndex: 2, settings: { ...NOTHING_KEPT, title: "Fresh title" } });
    // Export this clip proposes clip 2's file.
    await page.getByRole("button", { name: "Export this clip" }).click();
    await expect
      .poll(() => calls(page, "shell:dialog.save"))
      .toEqual([expect.objectContaining({ defaultPath: "02_Fresh_title.mp4" })]);
    // Shown clip after shown clip, the display was asked once whether it stamps its input.
    for (const number of ["3", "1"]) {
      await page.getByRole("button", { name: number, exact: true }).click();
      await expect.poll(() => page.locator(".editor-top [aria-current=true]").textContent()).toBe(number);
      await panelLive(page);
    }
    expect(await calls(page, INPUT_CLOCK)).toHaveLength(1);
  });

  it("keeps the title, the clips' ticks and the footer off with the panel while a clip comes on, and a click or a key made on them then does nothing", async () => {
    const rendered = [1, 2, 3].map((n) => testClip(n, `/cache/clips/clip_${n}.mp4`));
    const page = await openEditor(3, { clips: rendered }, { commands: { "shell:dialog.save": { result: null } } });
    // Where each stands (the same for every clip): the pencil, a tick, Deselect all, 720p, the post button, Export this
    // clip and Export 3 clips.
    const controls = [
      page.locator(".editor-title"),
      page.getByLabel("Select clip 2"),
      page.getByRole("button", { name: "Deselect all" }),
      page.getByRole("button", { name: "720p" }),
      page.getByRole("button", { name: "Post this clip to YouTube" }),
      page.getByRole("button", { name: "Export this clip" }),
      page.getByRole("button", { name: "Export 3 clips" }),
    ];
    const places = [];
    for (const control of controls) {
      const box = (await control.boundingBox())!;
      places.push({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
    }
    // The window's answers are held: clip 2's view is drawn whole and waits for them.
    await hold(page, "shell:window.is_visible");
    await page.getByRole("button", { name: "2", exact: true }).click();
    await page.getByRole("switch", { name: "Headline" }).waitFor();
    await called(page, "shell:window.is_visible");
    const groups = await page.locator(".clip-editor fieldset.live-controls").evaluateAll((fieldsets) =>
      fieldsets.map((fieldset) => ({
        disabled: (fieldset as HTMLFieldSetElement).disabled,
        busy: fieldset.getAttribute("aria-busy"),
        cursor: getComputedStyle(fieldset).cursor,
      })),
    );
    // The title, three ticks, the panel and the footer.
    expect(groups).toEqual(Array(6).fill({ disabled: true, busy: "true", cursor: "wait" }));
    for (const control of controls) await expect(control.isDisabled()).resolves.toBe(true);
    await shot(page, "editor-off");
    for (const { x, y } of places) await page.mouse.click(x, y);
    await page.keyboard.type("Zap");
    // The clip numbers still choose: clip 3, then clip 2 again, each coming on afresh.
    await page.getByRole("button", { name: "3", exact: true }).click();
    await expect.poll(() => page.locator(".editor-top [aria-current=true]").textContent()).toBe("3");
    await page.getByRole("button", { name: "Previous clip" }).click();
    await expect.poll(() => page.locator(".editor-top [aria-current=true]").textContent()).toBe("2");
    // The window answers from now on, the call clip 2's view waits on too (an earlier view's is answered for nothing).
    await answer(page, "shell:window.is_visible", { result: true });
    await page.evaluate(() =>
      (window as unknown as { __gates: Record<string, { resolve(value: unknown): void }> }).__gates[
        "shell:window.is_visible"
      ]?.resolve(true),
    );
    await panelLive(page);
    await expect(page.locator(".editor-title").isEnabled()).resolves.toBe(true);
    await expect(page.getByLabel("Clip title").count()).resolves.toBe(0);
    expect(
      await page
        .getByRole("checkbox", { name: /^Select clip/ })
        .evaluateAll((boxes) => boxes.map((box) => (box as HTMLInputElement).checked)),
    ).toEqual([true, true, true]);
    await expect(page.getByRole("button", { name: "720p" }).getAttribute("aria-pressed")).resolves.toBe("false");
    await expect(page.getByRole("dialog").count()).resolves.toBe(0);
    expect(await calls(page, "shell:dialog.save")).toEqual([]);
    expect(await calls(page, "write_clip_settings")).toEqual([]);
    expect((await mountEvents(page)).filter((event) => event.name === "next")).toEqual([]);
    // On, they act, on clip 2.
    await page.getByLabel("Select clip 2").uncheck();
    await expect
      .poll(async () => (await calls(page, "write_clip_settings")).at(-1))
      .toEqual({ cacheFolder: "/cache", clipIndex: 2, settings: { ...NOTHING_KEPT, selected: false } });
    await page.getByRole("button", { name: "Export this clip" }).click();
    await expect
      .poll(() => calls(page, "shell:dialog.save"))
      .toEqual([expect.objectContaining({ defaultPath: "02_Clip_title_2.mp4" })]);
  });

  it("hands the selection on in order, after storing pending edits", async () => {
    const page = await openEditor();
    await page.getByRole("button", { name: "Deselect all" }).click();
    await expect(page.getByRole("button", { name: "Export 0 clips" }).isDisabled()).resolves.toBe(true);
    await page.getByLabel("Select clip 3").check();
    await page.getByLabel("Select clip 1").check();
    await page.getByRole("switch", { name: "Headline" }).click();
    await page.getByRole("button", { name: "Export 2 clips" }).click();
    await expect
      .poll(async () =>
        (await mountEvents(page)).filter((event) => event.name === "next").map((event) => event.args[0]),
      )
      .toEqual([[0, 2]]);
    expect(await calls(page, "write_clip_headline")).toHaveLength(1);
  });

  it("builds a new caption style from the editor and selects it for the clip", async () => {
    const page = await openEditor();
    await page.evaluate(() => {
      const fake = (
        window as unknown as {
          __REELVANE_FAKE__: { script(name: string, fn: (args: Record<string, unknown>) => unknown): void };
        }
      ).__REELVANE_FAKE__;
      const saved: Record<string, unknown>[] = [];
      fake.script("list_custom_templates", () => saved);
      fake.script("save_custom_template", (args) => {
        const template = { ...(args.template as Record<string, unknown>), slug: "neon-pop" };
        saved.push(template);
        return template;
      });
    });
    await page.getByRole("button", { name: "+ Build new" }).click();
    const builder = page.locator(".editor-dialog");
    await builder.getByRole("heading", { name: "Build your own caption style" }).waitFor();
    for (let step = 0; step < 4; step += 1) await builder.getByRole("button", { name: "Next" }).click();
    await builder.getByLabel("Style name").fill("Neon Pop");
    await builder.getByRole("button", { name: "Save style" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Neon Pop" }).getAttribute("aria-pressed")).toBe("true");
    await expect
      .poll(async () => (await calls(page, "write_clip_captions")).at(-1))
      .toMatchObject({ clipIndex: 1, captions: { style_preset: "custom:neon-pop" } });
    // Closed, the builder no longer holds the shortcuts off; nor does a closed dialog kept mounted (hidden, inert).
    await page.evaluate(() => {
      const layer = document.createElement("div");
      layer.setAttribute("aria-hidden", "true");
      layer.inert = true;
      layer.innerHTML = '<div role="dialog" aria-modal="true"></div>';
      document.body.append(layer);
    });
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("i");
    await expect
      .poll(() => calls(page, "update_clip_trim"))
      .toEqual([{ cacheFolder: "/cache", clipIndex: 1, trim: { start_offset: 5, end_offset: 0 } }]);
  });

  it("shows the loading view for an empty clip list", async () => {
    app = await suite.open(
      "editor",
      { clips: [], sourceFilePath: "/v.mp4", cacheFolder: "" },
      { bridge: { commands: {} } },
    );
    await app.page.getByText("Loading clips…").waitFor();
    await expect(app.page.getByTestId("clip-editor").count()).resolves.toBe(0);
  });
});

describe("each clip's kept settings", () => {
  it("are what the editor starts from once read, its loading view showing until then", async () => {
    // Clip 1's captions are in Popline with two words per phrase (the project's chosen style is Karaoke); clip 2 was
    // renamed, set to full frame and left out of the selection; clip 3 kept nothing.
    const popline = { ...CAPTIONS, style_preset: "popline", max_words: 2 };
    const page = await openEditor(3, {}, { records: { "captions/1": popline }, held: ["read_clip_settings"] });
    await page.getByTestId("editor-loading").waitFor();
    expect(await page.getByTestId("clip-editor").count()).toBe(0);
    await release(page, "read_clip_settings", {
      result: [
        { ...NOTHING_KEPT, caption_style: "popline", max_words: 2 },
        {
          ...NOTHING_KEPT,
          title: "Kept title",
          reframe_mode: "full",
          selected: false,
          caption_style: "grallo",
          max_words: 3,
        },
        NOTHING_KEPT,
      ],
    });
    await page.getByTestId("clip-editor").waitFor();
    await expect.poll(() => pressedIn(page, "caption-style-heading")).toEqual(["Popline"]);
    expect(await pressedIn(page, "reframe-heading")).toEqual(["Smart Reframe"]);
    await page.getByText("2 of 3 selected").waitFor();
    expect(await page.getByLabel("Select clip 2").isChecked()).toBe(false);
    await page.locator(".editor-list-title", { hasText: "Kept title" }).waitFor();
    await page.getByRole("button", { name: "2", exact: true }).click();
    await expect.poll(() => pressedIn(page, "caption-style-heading")).toEqual(["Grallo"]);
    expect(await pressedIn(page, "reframe-heading")).toEqual(["Full frame"]);
    await page.locator(".editor-title", { hasText: "Kept title" }).waitFor();
    // A clip that kept nothing has the project's defaults.
    await page.getByRole("button", { name: "3", exact: true }).click();
    await expect.poll(() => pressedIn(page, "caption-style-heading")).toEqual(["Karaoke"]);
    expect(await pressedIn(page, "reframe-heading")).toEqual(["Smart Reframe"]);
    // Reading and looking change nothing.
    expect(await calls(page, "write_clip_settings")).toEqual([]);
  });

  // Each edit the editor offers on a clip's settings, made on the clip shown (`at`, from 1), and the settings it
  // writes, clip by clip; a caption style or words per phrase also goes into the clip's captions when it has them.
  const EDITS: [string, number, (page: Page) => Promise<void>, [number, Record<string, unknown>][], string | null][] = [
    [
      "a rename",
      1,
      async (page) => {
        await page.locator(".editor-title").click();
        await page.getByLabel("Clip title").fill("Iron Out");
      },
      [[1, { title: "Iron Out" }]],
      null,
    ],
    [
      "a reframe mode",
      2,
      (page) => page.getByRole("button", { name: "Full frame" }).click(),
      [[2, { reframe_mode: "full" }]],
      null,
    ],
    [
      "a caption style",
      1,
      (page) => page.getByRole("button", { name: "Popline" }).click(),
      [[1, { caption_style: "popline", max_words: 3 }]],
      "popline",
    ],
    [
      "a caption style of a clip without captions",
      3,
      (page) => page.getByRole("button", { name: "Popline" }).click(),
      [[3, { caption_style: "popline", max_words: 3 }]],
      null,
    ],
    [
      "words per phrase",
      1,
      (page) => page.getByRole("slider", { name: /^Words\/phrase/ }).fill("2"),
      [[1, { caption_style: "karaoke", max_words: 2 }]],
      "karaoke",
    ],
    ["one clip's selection", 1, (page) => page.getByLabel("Select clip 2").uncheck(), [[2, { selected: false }]], null],
    [
      "the selection of every clip",
      1,
      (page) => page.getByRole("button", { name: "Deselect all" }).click(),
      [
        [1, { selected: false }],
        [2, { selected: false }],
        [3, { selected: false }],
      ],
      null,
    ],
  ];
  it.each(EDITS)("writes %s as it is made", async (_edit, at, make, written, captionsStyle) => {
    const page = await openEditor(3);
    if (at !== 1) {
      await page.getByRole("button", { name: String(at), exact: true }).click();
      await panelLive(page);
    }
    await make(page);
    const expected = written.map(([clipIndex, fields]) => ({
      cacheFolder: "/cache",
      clipIndex,
      settings: { ...NOTHING_KEPT, ...fields },
    }));
    await expect.poll(() => calls(page, "write_clip_settings")).toEqual(expected);
    if (captionsStyle === null) {
      expect(await calls(page, "write_clip_captions")).toEqual([]);
    } else {
      await expect
        .poll(async () => (await calls(page, "write_clip_captions")).at(-1))
        .toMatchObject({ clipIndex: at, captions: { style_preset: captionsStyle } });
    }
  });
});

describe("the play button", () => {
  // A real preview the browser plays: 12 s of picture and tone, made for this run; every clip's address serves it.
  let preview: Buffer;
  beforeAll(() => {
    preview = makeTestVideo(12);
  });

  const video = (page: Page) => page.getByTestId("editor-video");
  const playButton = (page: Page) => page.locator(".editor-transport button").nth(1);
  /** Waits until the shown element plays (its time moves on) or stands paused, as the test asks. */
  async function until(page: Page, state: "playing" | "paused"): Promise<void> {
    if (state === "paused") {
      await page.waitForFunction(
        () => (document.querySelector("[data-testid=editor-video]") as HTMLVideoElement).paused,
      );
      return;
    }
    const from = await video(page).evaluate((element: HTMLVideoElement) => element.currentTime);
    await page.waitForFunction((at) => {
      const element = document.querySelector("[data-testid=editor-video]") as HTMLVideoElement;
      return !element.paused && element.currentTime > at + 0.3;
    }, from);
  }
  const titleShown = async (page: Page, title: string) =>
    expect.poll(() => playButton(page).getAttribute("title")).toBe(title);

  it("reads Pause while the element plays and Play (Space) while it stands, however it started or stopped", async () => {
    app = await suite.open(
      "editor",
      {
        clips: [1, 2].map((n) => ({ ...clip(n), path: `/cache/clips/clip_${n}.mp4` })),
        sourceFilePath: "/videos/talk.mp4",
        cacheFolder: "/cache",
        selectedStyle: "karaoke",
      },
      {
        bridge: { mediaOrigin: "/media", commands: { list_custom_templates: { result: [] } } },
        prepare: async (page) => {
          await installClipRecordStore(page);
          await page.route("**/media/**", (route) =>
            route.fulfill({ status: 200, contentType: "video/webm", body: preview }),
          );
        },
      },
    );
    const page = app.page;
    await page.waitForFunction(
      () => ((document.querySelector("[data-testid=editor-video]") as HTMLVideoElement | null)?.readyState ?? 0) >= 1,
    );
    await titleShown(page, "Play (Space)");

    // The button, both ways.
    await playButton(page).click();
    await until(page, "playing");
    await titleShown(page, "Pause");
    await playButton(page).click();
    await until(page, "paused");
    await titleShown(page, "Play (Space)");
    // Started and stopped without the button: by a script, and by the Space key.
    await video(page).evaluate((element: HTMLVideoElement) => element.play());
    await until(page, "playing");
    await titleShown(page, "Pause");
    await page.locator("body").press("Space");
    await until(page, "paused");
    await titleShown(page, "Play (Space)");

    // A re-render while the clip plays puts a new element in place, which stands paused: the button offers Play
    // and starts it.
    await hold(page, "render_single_clip");
    await page.getByRole("button", { name: "Full frame" }).click();
    await playButton(page).click();
    await until(page, "playing");
    await page.getByRole("button", { name: "Apply reframe change" }).click();
    await release(page, "render_single_clip", {
      result: { path: "/cache/clips/clip_1.mp4", thumbnail: null, success: true },
    });
    await expect.poll(() => video(page).getAttribute("src")).toMatch(/\?v=1$/);
    await titleShown(page, "Play (Space)");
    await expect(page.locator(".editor-big-play").count()).resolves.toBe(1);
    await playButton(page).click();
    await until(page, "playing");
    await titleShown(page, "Pause");
  });
});
