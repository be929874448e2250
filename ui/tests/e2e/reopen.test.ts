// Coming back to a saved project in a real browser on the scripted bridge: the project reopened at start lands
// where it stands (its video's card, its clips, or the resume notice), as opening it from the recent list does,
// and only looking at its clips, in Review and while Ship exports them, leaves it unchanged: no mark in the
// title and no save question on closing the window. Going back to look at Style or Import keeps Review and Ship
// within reach, and Style's range runs over the project's own video. The clips' kept settings come back with it:
// Review shows each clip's stored caption style, and the selection made in Review is the one Ship exports, however
// Ship is reached.

import type { Locator, Page, Route } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridgeControl, type FakeBridgeOptions } from "../../src/testing/fakeBridge";
import { SET_UP_COMPUTER, bridgeCalls, emitNative, scriptCommand } from "./harness";
import { hold, installClipRecordStore, panelLive, release, testClip } from "./mountHarness";
import { newProjectCommands, PROJECT, VIDEO } from "./newProject";
import { openSignedIn, pageSuite, shot } from "./suite";
import { makeTestVideo } from "./testVideo";

const suite = pageSuite("reopen");
type FakeWindow = { __REELVANE_FAKE__: FakeBridgeControl };

const SAVED_PATH = "/home/me/Demo.reelvane";
const OFFER = { rid: 7, version: "1.1.0", currentVersion: "1.0.56", rawJson: {} };
const DEMO = {
  path: SAVED_PATH,
  cache_folder: "/tmp/reelvane/sessions/demo",
  project_id: "p-demo",
  untitled: false,
  name: "Demo",
  modified_at: "2026-01-01T00:00:00Z",
};
const SOURCE = VIDEO.file_path;
// A 2x2 grey JPEG.
const THUMB =
  "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAACAAIBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AVN//2Q==";
const CLIPS = [1, 2, 3, 4, 5].map((n) => testClip(n, `${DEMO.cache_folder}/clips/clip_${n}.mp4`));
const WORDS = ["Every", "long", "video", "hides", "moments"].map((word, at) => ({
  word,
  start: at * 0.5,
  end: at * 0.5 + 0.4,
}));

// What the project's clips hold from an earlier visit: captions, a trim and post copy of clip 1.
const STORED_EDITS = {
  "captions/1": { words: WORDS, style_preset: "karaoke", max_words: 3 },
  "trim/1": { start_offset: 2, end_offset: 1 },
  "copy/1": { spoken_hook: "Hook 1", post_caption: "Written last time", alternatives: [] },
};

// Home's and the talk's answers, the saved project and what Review and Ship read.
const COMMANDS: FakeBridgeOptions["commands"] = {
  ...newProjectCommands(),
  list_recent_projects: {
    result: [{ path: SAVED_PATH, name: "Demo", last_opened_at: new Date().toISOString(), thumbnail_path: null }],
  },
  open_project: { result: DEMO },
  close_project: { result: null },
  save_project: { result: null },
  extract_thumbnail: { result: THUMB },
  extract_trim_frames: { result: [] },
  list_custom_templates: { result: [] },
  substitute_caption_template_html: { result: "<html><body>caption page</body></html>" },
  get_youtube_status: { result: { connected: false, channel_id: null, channel_title: null } },
  get_instagram_status: { result: { connected: false, username: null, ig_user_id: null } },
  "shell:dialog.open": { result: "/home/me/Exports" },
  export_clip: { result: "exported" },
  cancel_export: { result: null },
};

/**
 * Signs in with `stateReply` as the project's inspected state; `restore` has the saved project reopened at start.
 * With `media`, every local-media address serves it; `prepare` runs before the page loads.
 */
async function open(
  stateReply: unknown,
  {
    restore,
    media,
    prepare,
    keptChanges,
    setAsideRecords,
  }: {
    restore: boolean;
    media?: Buffer;
    prepare?: (page: Page) => Promise<void>;
    keptChanges?: string[];
    setAsideRecords?: Record<string, string>;
  },
): Promise<Page> {
  const app = await openSignedIn(suite, "back@example.com", {
    ready: restore ? "workflow-frame" : "home-screen",
    localStorage: restore ? { reelvane_last_open_project_path: SAVED_PATH } : {},
    bridge: {
      ...(media ? { mediaOrigin: "/media" } : {}),
      ...(keptChanges ? { keptChanges } : {}),
      ...(setAsideRecords ? { setAsideRecords } : {}),
      commands: { ...COMMANDS, inspect_project_state: { result: stateReply } },
    },
    prepare: async (page) => {
      await installClipRecordStore(page, STORED_EDITS);
      if (media)
        await page.route("**/media/**", (route) =>
          route.fulfill({ status: 200, contentType: "video/webm", body: media }),
        );
      await prepare?.(page);
    },
  });
  if (!restore) await app.page.getByRole("button", { name: /Demo/ }).click();
  return app.page;
}

const title = (page: Page) => page.evaluate(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.title);
const calls = async (page: Page, name: string) =>
  (await bridgeCalls(page)).filter((call) => call.name === name).map((call) => call.args);
/** Asserts that `name` was called, every time with `args` (a development build runs a view's effects twice). */
async function calledOnlyWith(page: Page, name: string, args: Record<string, unknown>): Promise<void> {
  const made = await calls(page, name);
  expect(made.length).toBeGreaterThan(0);
  for (const call of made) expect(call).toEqual(args);
}

const storedCopyShown = (page: Page) =>
  expect.poll(() => page.getByLabel("Post caption").inputValue()).toBe("Written last time");

/** Shows Review over the project's clips, with clip 1's stored edits read in. */
async function reviewShown(page: Page): Promise<void> {
  await page.getByTestId("clip-editor").waitFor();
  expect(await page.getByRole("checkbox", { name: /^Select clip/ }).count()).toBe(5);
  await page.getByTestId("caption-words").getByRole("button", { name: "moments" }).waitFor();
  await expect.poll(() => page.getByTestId("trim-readout").textContent()).toMatch(/\(trimmed\)$/);
  await storedCopyShown(page);
}

/** Asks the window to close: an unchanged project lets it go at once, without the save question. */
async function closesWithoutAsking(page: Page): Promise<void> {
  await emitNative(page, "reelvane://close-requested", null);
  await page.waitForFunction(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.destroyed);
  expect(await page.getByText("Save changes to your project?").isVisible()).toBe(false);
  await calledOnlyWith(page, "close_project", { path: SAVED_PATH, discardIfUntitled: true });
}

describe("a saved project reopened at start", () => {
  const IMPORT_CASES = [
    [
      "its video's card on Import",
      { last_phase: "import", source_video_path: SOURCE, rendered_clips: [] },
      "Your video is loaded — click Continue to pick up where you left off.",
    ],
    [
      "the resume notice after an interrupted run",
      { last_phase: "processing", source_video_path: SOURCE, rendered_clips: [] },
      "Your project's render didn't finish last time. Your video is loaded — click Continue to run it again.",
    ],
  ] as const;
  it.each(
    IMPORT_CASES.flatMap(
      ([name, state, notice]) =>
        [
          [name, "reopened at start", state, notice, true],
          [name, "opened from the recent list", state, notice, false],
        ] as const,
    ),
  )("shows %s when %s", async (_name, _way, state, notice, restore) => {
    const page = await open(state, { restore });
    await page.getByTestId("video-import").waitFor();
    await page.getByText(notice).waitFor();
    await page.getByTestId("import-zone").getByText("talk.mp4").waitFor();
    expect(await page.getByText("Drop your video here").count()).toBe(0);
    await calledOnlyWith(page, "inspect_project_state", { cacheFolder: DEMO.cache_folder });
    await calledOnlyWith(page, "detect_source", { filePath: SOURCE });
    if (restore) await shot(page, `reopened-${state.last_phase}`);
  });

  it("shows its clips on Review, and looking at them leaves the project unchanged", async () => {
    const page = await open(
      { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS },
      { restore: true },
    );
    await reviewShown(page);
    await shot(page, "reopened-editor");
    await calledOnlyWith(page, "open_project", { path: SAVED_PATH });
    // Another clip shown, and back: still only looking.
    await page.getByRole("button", { name: /Clip title 2/ }).click();
    await page.getByRole("button", { name: /Clip title 1/ }).click();
    await storedCopyShown(page);
    expect(await title(page)).toBe("Demo - Reelvane");
    await closesWithoutAsking(page);
    expect(await calls(page, "save_project")).toEqual([]);
  });
});

describe("a signed-in start that reopens the last project", () => {
  const REVIEW_STATE = { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS };

  // Whatever the page showed of Home or Import at any moment of its start: the start page's Home (shown), the live
  // Home, the Import page.
  function watchScreens(): void {
    const seen = new Set<string>();
    (window as unknown as { __seen: Set<string> }).__seen = seen;
    const look = () => {
      const picture = document.querySelector("[data-start-home-picture]");
      if (picture instanceof HTMLElement && picture.checkVisibility()) seen.add("Home's picture");
      // The start page holds Home's markup, hidden, until its body is read.
      const home = document.querySelector('[data-testid="home-screen"]');
      if (home instanceof HTMLElement && home.checkVisibility()) seen.add("Home");
      if (document.querySelector('[data-testid="video-import"]')) seen.add("Import");
    };
    new MutationObserver(look).observe(document, { childList: true, subtree: true, attributes: true });
    addEventListener("DOMContentLoaded", look);
  }
  const seen = (page: Page) => page.evaluate(() => [...(window as unknown as { __seen: Set<string> }).__seen]);

  /**
   * The next start of the application on `first`'s browser context (its stored sign-in and last project), as the
   * application starts it for someone its start note names as signed in, with the package's modules held on their
   * way until `release` is called.
   */
  async function nextStart(first: Page, commands: FakeBridgeOptions["commands"]) {
    const app = suite.app!;
    const page = await first.context().newPage();
    await app.services.install(page);
    const held: Route[] = [];
    await page.route(/\/assets\/.*\.js$/, (route) => void held.push(route));
    await page.addInitScript(installFakeBridge, {
      startScreen: "home",
      startHome: {
        recentProjects: [{ path: SAVED_PATH, name: "Demo", last_opened_at: DEMO.modified_at, thumbnail_path: null }],
        address: "back@example.com",
      },
      commands: { ...SET_UP_COMPUTER, ...COMMANDS, inspect_project_state: { result: REVIEW_STATE }, ...commands },
    });
    await installClipRecordStore(page, STORED_EDITS);
    await page.addInitScript(watchScreens);
    await page.goto(`${app.origin}/`, { waitUntil: "commit" });
    const release = async () => {
      await expect.poll(() => held.length).toBeGreaterThan(0);
      await page.unroute(/\/assets\/.*\.js$/);
      for (const route of held) await route.continue();
    };
    return { page, release };
  }

  it("shows Home's backdrop with nothing to press, then Review, never Home or Import on the way", async () => {
    const first = await open(REVIEW_STATE, { restore: true });
    await reviewShown(first);
    // The project's open and its state's read take a while, as on a busy machine.
    const { page, release } = await nextStart(first, {
      open_project: { result: DEMO, delayMs: 1000 },
      inspect_project_state: { result: REVIEW_STATE, delayMs: 1000 },
    });

    // Before any script of the package runs: Home's backdrop alone, neither picture.
    await page.locator("[data-start-backdrop]").waitFor();
    expect(await page.locator("[data-start-home-picture]").isVisible()).toBe(false);
    expect(await page.locator("[data-start-picture]").isVisible()).toBe(false);
    // A press where Home's New Project would be finds nothing to press.
    const size = page.viewportSize()!;
    await page.mouse.click(size.width / 2, size.height / 2);
    await release();

    await reviewShown(page);
    expect(await seen(page)).toEqual([]);
    expect(await calls(page, "create_untitled_project")).toEqual([]);
    await calledOnlyWith(page, "open_project", { path: SAVED_PATH });
    await page.close();

    // The last project can no longer be opened: Home, after the backdrop.
    const gone = await nextStart(first, { open_project: { error: "No such file or directory", delayMs: 1000 } });
    await gone.page.locator("[data-start-backdrop]").waitFor();
    await gone.release();
    await gone.page.getByTestId("home-screen").getByRole("button", { name: /Demo/ }).waitFor();
    expect(await seen(gone.page)).toEqual(["Home"]);
    await gone.page.close();
  });
});

describe("a saved project whose changes an earlier run kept", () => {
  // The end of an earlier run kept its session with changes not saved to its file: it comes back changed, where it
  // stands, asks before it goes, and is clean once saved.
  it.each([
    ["reopened at start", true],
    ["opened from the recent list", false],
  ] as const)("comes back changed when %s, and is clean once saved", async (_way, restore) => {
    const page = await open(
      { last_phase: "import", source_video_path: SOURCE, rendered_clips: [] },
      { restore, keptChanges: [SAVED_PATH] },
    );
    await page.getByTestId("import-zone").getByText("talk.mp4").waitFor();
    await expect.poll(() => title(page)).toBe("● Demo - Reelvane");
    if (restore) await shot(page, "reopened-kept-changes");
    await emitNative(page, "reelvane://close-requested", null);
    const question = page.getByRole("dialog", { name: "Save changes to your project?" });
    await question.getByText("Demo has unsaved changes.", { exact: false }).waitFor();
    await question.getByRole("button", { name: "Cancel" }).click();
    expect(await calls(page, "save_project")).toEqual([]);
    expect(await calls(page, "close_project")).toEqual([]);

    await emitNative(page, "menu-event", "file_save");
    await expect.poll(() => calls(page, "save_project")).toEqual([{ path: SAVED_PATH }]);
    await expect.poll(() => title(page)).toBe("Demo - Reelvane");
    await closesWithoutAsking(page);
  });
});

describe("a saved project whose kept record could not be read", () => {
  it("opens from its saved file, changed, and says where the record was set aside", async () => {
    const aside = `${DEMO.cache_folder}/project.unreadable-20260101T000000Z.json`;
    const told: string[] = [];
    const page = await open(
      { last_phase: "import", source_video_path: SOURCE, rendered_clips: [] },
      {
        restore: true,
        keptChanges: [SAVED_PATH],
        setAsideRecords: { [SAVED_PATH]: aside },
        prepare: async (page) => {
          page.on("dialog", (dialog) => {
            told.push(dialog.message());
            void dialog.accept();
          });
        },
      },
    );
    await page.getByTestId("import-zone").getByText("talk.mp4").waitFor();
    await expect.poll(() => title(page)).toBe("● Demo - Reelvane");
    expect(told).toHaveLength(1);
    expect(told[0]).toContain('couldn\'t read the working record of "Demo"');
    expect(told[0]).toContain(aside);
  });
});

/** Where the question's answer leaves the project, and which question it is. */
const ANSWERS = [
  ["Save on quitting", "quit", "Save"],
  ["Don't save on quitting", "quit", "Don't save"],
  ["Don't save on Ctrl+W", "close key", "Don't save"],
] as const;

/** Clip 1's headline from an earlier visit, shown, for the edits that change a shown headline. */
const SHOWN_HEADLINE = {
  "headline/1": {
    enabled: true,
    text: "Old news",
    style: "bold",
    position: "top",
    font_size: 72,
    text_color: "#FFFFFF",
    accent_color: "#09090B",
  },
};

/**
 * Each kind of clip edit Review makes: the command that writes it, how the person makes it on clip 1 (one write), and
 * what the clip holds from before besides STORED_EDITS.
 */
const EDITS: [string, string, (page: Page) => Promise<void>, Record<string, unknown>][] = [
  [
    "a caption word",
    "write_clip_captions",
    async (page) => {
      await page.getByTestId("caption-words").getByRole("button", { name: "moments", exact: true }).click();
      await page.getByLabel("Caption word").fill("howdy");
      await page.getByLabel("Caption word").press("Enter");
    },
    {},
  ],
  [
    "the headline",
    "write_clip_headline",
    (page) => page.getByLabel("Headline text", { exact: true }).fill("BIG NEWS"),
    SHOWN_HEADLINE,
  ],
  [
    "the headline's appearance on every clip",
    "apply_headline_style_to_all",
    (page) => page.getByRole("button", { name: "Apply appearance to all clips" }).click(),
    SHOWN_HEADLINE,
  ],
  ["the post copy", "write_clip_copy", (page) => page.getByLabel("Post caption").fill("Written this time"), {}],
];

describe("a saved project changed in Review", () => {
  // An edit marks the project changed when its write lands in the session. The question before the project goes is
  // asked once the edit's write has landed, also for an edit made a moment before; its answer comes after the write:
  // a save takes it into the saved state, and "Don't save" closes (which puts the saved state back) after it.
  it.each(
    EDITS.flatMap(([edit, write, make, stored]) =>
      ANSWERS.map(([answer, way, button]) => [edit, answer, write, make, stored, way, button] as const),
    ),
  )(
    "%s, then %s: marked changed, and the answer comes after the edit's write",
    async (_edit, _answer, write, make, stored, way, button) => {
      const page = await open(
        { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS },
        { restore: true, prepare: (page) => installClipRecordStore(page, { ...STORED_EDITS, ...stored }) },
      );
      await reviewShown(page);
      await panelLive(page);
      expect(await title(page)).toBe("Demo - Reelvane");
      await hold(page, write);
      await make(page);
      // Asked at once, before the edit's write has landed.
      if (way === "quit") await emitNative(page, "reelvane://close-requested", null);
      else await page.keyboard.press("Control+w");
      const question = page.getByRole("dialog", { name: "Save changes to your project?" });
      const answered = button === "Save" ? "save_project" : "close_project";
      const ofTheFile = async () => (await calls(page, answered)).filter((args) => args.path === SAVED_PATH).length;
      await release(page, write, { result: null });
      await expect.poll(() => title(page)).toBe("● Demo - Reelvane");
      await question.getByRole("button", { name: button, exact: true }).click();
      await question.waitFor({ state: "hidden" });
      await expect.poll(ofTheFile).toBe(1);
      const names = (await bridgeCalls(page)).map((call) => call.name);
      expect(names.lastIndexOf(write)).toBeLessThan(names.lastIndexOf(answered));
      if (way === "quit")
        await page.waitForFunction(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.destroyed);
      else await page.getByTestId("home-screen").waitFor();
    },
  );
});

describe("a saved project edited and saved in Review", () => {
  it("stays saved while other clips are only shown", async () => {
    const page = await open(
      { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS },
      { restore: true },
    );
    await reviewShown(page);
    // An edit of clip 2 (its in-point 5 s later), saved with Ctrl+S.
    await page.getByRole("button", { name: /Clip title 2/ }).click();
    await expect.poll(() => page.getByTestId("trim-readout").textContent()).not.toMatch(/\(trimmed\)$/);
    // Its keys act once clip 2's view takes input.
    await panelLive(page);
    await page.getByTestId("trim-readout").click();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("i");
    await expect.poll(() => page.getByTestId("trim-readout").textContent()).toMatch(/\(trimmed\)$/);
    await expect.poll(() => title(page)).toBe("● Demo - Reelvane");
    await expect
      .poll(() => calls(page, "update_clip_trim"))
      .toEqual([{ cacheFolder: DEMO.cache_folder, clipIndex: 2, trim: { start_offset: 5, end_offset: 0 } }]);
    // The edit is in the session; Ctrl+S takes it into the saved file.
    expect(await calls(page, "save_project")).toEqual([]);
    await emitNative(page, "menu-event", "file_save");
    await expect.poll(() => title(page)).toBe("Demo - Reelvane");
    expect(await calls(page, "save_project")).toEqual([{ path: SAVED_PATH }]);

    // Clip 3, then clip 2 again with its trim read back: only looking, the project stays saved.
    await page.getByRole("button", { name: /Clip title 3/ }).click();
    await expect.poll(() => page.getByTestId("trim-readout").textContent()).not.toMatch(/\(trimmed\)$/);
    expect(await title(page)).toBe("Demo - Reelvane");
    await page.getByRole("button", { name: /Clip title 2/ }).click();
    await expect.poll(() => page.getByTestId("trim-readout").textContent()).toMatch(/\(trimmed\)$/);
    expect(await title(page)).toBe("Demo - Reelvane");
    await closesWithoutAsking(page);
    expect((await calls(page, "save_project")).length).toBe(1);
  });
});

describe("a processed project opened from the recent list", () => {
  it("stays unchanged while Review is looked at and while Ship exports its clips", async () => {
    const page = await open(
      { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS },
      { restore: false },
    );
    await reviewShown(page);
    await page.getByRole("button", { name: "Export 5 clips" }).click();
    await page.getByTestId("ship-page").waitFor();
    await hold(page, "export_clip");
    await page.getByRole("button", { name: "Export to folder" }).click();
    await page.getByRole("dialog", { name: "Exporting clip 1 of 5" }).waitFor();
    expect(await title(page)).toBe("Demo - Reelvane");
    await closesWithoutAsking(page);
    await release(page, "export_clip", { result: "exported" });
    expect(await calls(page, "save_project")).toEqual([]);
  });
});

describe("a processed project closed after Review", () => {
  // A real clip the browser plays: 6 s of picture and tone, made for this run; every clip's address serves it.
  let clip: Buffer;
  beforeAll(() => {
    clip = makeTestVideo(6);
  });

  /** Waits until Review's player has the shown clip's picture. */
  const loaded = (page: Page) =>
    page.waitForFunction(
      () => ((document.querySelector("[data-testid=editor-video]") as HTMLVideoElement | null)?.readyState ?? 0) >= 2,
    );

  it("lets go of the player of every clip it showed", async () => {
    // Every video element the page makes, kept here (strongly: whether the page's garbage was collected does not
    // matter, only whether each element still holds a player).
    const recordVideos = async (page: Page) => {
      await page.addInitScript(() => {
        const made: HTMLVideoElement[] = ((window as unknown as { __videos: HTMLVideoElement[] }).__videos = []);
        const create = Document.prototype.createElement;
        Document.prototype.createElement = function (this: Document, ...args: Parameters<Document["createElement"]>) {
          const element = create.apply(this, args);
          if (element instanceof HTMLVideoElement) made.push(element);
          return element;
        } as Document["createElement"];
      });
    };
    const page = await open(
      { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS },
      { restore: false, media: clip, prepare: recordVideos },
    );
    await reviewShown(page);
    await loaded(page);
    // Another clip puts another element in place; the first one has left the page already.
    await page.getByRole("button", { name: /Clip title 2/ }).click();
    await expect.poll(() => page.getByTestId("editor-video").getAttribute("src")).toMatch(/clip_2\.mp4\?v=0$/);
    await loaded(page);
    await page.keyboard.press("Control+w");
    await page.getByTestId("home-screen").waitFor();

    const left = await page.evaluate(() =>
      (window as unknown as { __videos: HTMLVideoElement[] }).__videos.map((video) => ({
        inPage: video.isConnected,
        source: video.getAttribute("src"),
        network: video.networkState,
      })),
    );
    expect(left.length).toBeGreaterThanOrEqual(2);
    // Out of the page, without a source, and with no load under way (NETWORK_EMPTY): no player left.
    for (const video of left) expect(video).toEqual({ inPage: false, source: null, network: 0 });
  });
});

describe("a processed project's caption style", () => {
  const pressedStyles = (page: Page) =>
    page
      .locator("section[aria-labelledby=caption-style-heading]")
      .locator("button[aria-pressed=true]")
      .evaluateAll((buttons) => buttons.map((button) => button.textContent));

  // The Style page's choice is not part of a project opened again: Review shows the style each clip is captioned in,
  // which its captions name and its export draws, whatever the default.
  it.each([
    ["Karaoke", "karaoke"],
    ["Popline", "popline"],
  ])("shows a clip captioned in %s so on Review when the project is opened again", async (shown, style) => {
    const page = await open(
      { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS },
      {
        restore: false,
        prepare: (page) =>
          installClipRecordStore(page, {
            ...STORED_EDITS,
            "captions/1": { words: WORDS, style_preset: style, max_words: 3 },
          }),
      },
    );
    await reviewShown(page);
    await expect.poll(() => pressedStyles(page)).toEqual([shown]);
  });

  it("shows on Review and on Style the style that its exports are captioned in", async () => {
    const page = await open(
      { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS },
      { restore: false },
    );
    await reviewShown(page);
    await expect.poll(() => pressedStyles(page)).toEqual(["Karaoke"]);

    await page.locator(".frame-steps").getByRole("button", { name: "Style", exact: true }).click();
    await page.getByTestId("style-select").waitFor();
    const chosen = () =>
      page
        .locator(".caption-tile[aria-pressed=true]")
        .evaluateAll((tiles) => tiles.map((tile) => tile.getAttribute("data-style")));
    await expect.poll(chosen).toEqual(["karaoke"]);
  });
});

describe("a processed project's selection of clips", () => {
  const step = (page: Page, name: string) => page.locator(".frame-steps").getByRole("button", { name, exact: true });

  it("is the one Ship exports when reached by the sidebar, and Review shows it again", async () => {
    const page = await open(
      { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS },
      { restore: false },
    );
    await reviewShown(page);
    await panelLive(page);
    await page.getByRole("button", { name: "Deselect all" }).click();
    await page.getByLabel("Select clip 3").check();
    await page.getByText("1 of 5 selected").waitFor();
    await step(page, "Ship").click();
    await page.getByText("1 of 5 clips selected · render to a folder on disk").waitFor();
    await page.getByRole("button", { name: "Export to folder" }).click();
    await page.getByRole("dialog", { name: "Exported 1 clip" }).waitFor();
    expect((await calls(page, "export_clip")).map((args) => args.clipIndex)).toEqual([3]);
    await page.getByRole("button", { name: "Done" }).click();

    await step(page, "Review").click();
    await page.getByTestId("clip-editor").waitFor();
    await page.getByText("1 of 5 selected").waitFor();
    expect(await page.getByLabel("Select clip 3").isChecked()).toBe(true);
    expect(await page.getByLabel("Select clip 1").isChecked()).toBe(false);
    // The selection is the project's: it was changed, and a save keeps it.
    expect(await title(page)).toBe("● Demo - Reelvane");
  });
});

describe("a processed project looked at on Style and Import", () => {
  const steps = (page: Page) => page.locator(".frame-steps");
  const step = (page: Page, name: string) => steps(page).getByRole("button", { name, exact: true });
  const enabledSteps = (page: Page) =>
    steps(page)
      .getByRole("button")
      .evaluateAll((buttons) => buttons.filter((b) => !(b as HTMLButtonElement).disabled).map((b) => b.textContent));

  it("keeps Review and Ship within reach, and Style's range runs over its 1:15 video", async () => {
    const page = await open(
      { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS },
      { restore: false },
    );
    await reviewShown(page);
    // The video's length is read only when Style opens; until then the page says it is reading.
    await hold(page, "detect_source");
    await step(page, "Style").click();
    await page.getByText("Reading your video...").waitFor();
    expect(await page.getByTestId("style-select").count()).toBe(0);
    await release(page, "detect_source", { result: { ...VIDEO, duration_secs: 75, duration_display: "1:15" } });
    await page.getByTestId("style-select").waitFor();
    expect(await enabledSteps(page)).toEqual(["Import", "Style", "Review", "Ship"]);

    // The range runs 0:00 to 1:15, its fill stays on its track and the page does not scroll sideways.
    const end = page.getByRole("slider", { name: "Range end" });
    expect(await end.getAttribute("aria-valuemax")).toBe("75");
    expect(await end.getAttribute("aria-valuenow")).toBe("75");
    await page.getByText("· 0:00 - 1:15").waitFor();
    expect(await page.locator(".range-values").textContent()).toBe("0:001:15");
    const fill = (await page.locator(".range-fill").boundingBox())!;
    const track = (await page.getByTestId("range-track").boundingBox())!;
    expect(fill.x + fill.width).toBeLessThanOrEqual(track.x + track.width + 0.5);
    const sideways = await page.evaluate(
      () =>
        [document.documentElement, ...document.querySelectorAll(".frame-page, .style-page")].filter(
          (box) => box.scrollWidth > box.clientWidth,
        ).length,
    );
    expect(sideways).toBe(0);
    await shot(page, "reopened-style");

    // Import as well: Review and Ship stay, and the clips come back in Review.
    await step(page, "Import").click();
    await page.getByTestId("video-import").waitFor();
    expect(await enabledSteps(page)).toEqual(["Import", "Review", "Ship"]);
    await step(page, "Review").click();
    await page.getByTestId("clip-editor").waitFor();
    expect(await page.getByRole("checkbox", { name: /^Select clip/ }).count()).toBe(5);
    await step(page, "Style").click();
    await page.getByTestId("style-select").waitFor();
    await step(page, "Ship").click();
    await page.getByText("5 of 5 clips selected · render to a folder on disk").waitFor();
    // Only looking: the project is unchanged.
    expect(await title(page)).toBe("Demo - Reelvane");
    expect(await calls(page, "save_project")).toEqual([]);
  });

  it("says so on Style when its video can no longer be read", async () => {
    const page = await open(
      { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS },
      { restore: false },
    );
    await reviewShown(page);
    await scriptCommand(page, "detect_source", { error: "No such file or directory (os error 2)" });
    await step(page, "Style").click();
    await page
      .getByText(
        "Reelvane couldn't read this video. It may have been moved, renamed or deleted. Choose the video again to continue.",
      )
      .waitFor();
    expect(await page.getByTestId("style-select").count()).toBe(0);
    expect(await enabledSteps(page)).toEqual(["Import", "Style", "Review", "Ship"]);
  });
});

describe("a page that the application loaded again", () => {
  type Reason = "unresponsive" | "crashed";
  const LINES: Record<Reason, string> = {
    unresponsive: "The window stopped responding, so Reelvane reloaded it. Your project is still open.",
    crashed: "The window's page stopped unexpectedly, so Reelvane reloaded it. Your project is still open.",
  };

  /**
   * Loads the page again as the application does after its process was ended for not answering, or crashed. The
   * native side outlives the page: the project it has open is still open for the page that comes next.
   */
  async function loadAgain(page: Page, reason: Reason, state: unknown): Promise<void> {
    const open = await page.evaluate(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.openProject);
    await page.addInitScript(
      ([why, inspected, native]) => {
        const fake = (window as unknown as FakeWindow).__REELVANE_FAKE__;
        fake.script("page_reload_reason", { result: why });
        fake.script("inspect_project_state", { result: inspected });
        fake.openProject = native;
      },
      [reason, state, open] as const,
    );
    await page.reload();
  }

  /** The notice says what happened, once, and goes when closed. */
  async function toldOnce(page: Page, line: string): Promise<void> {
    const notice = page.getByTestId("reload-notice");
    await expect.poll(() => notice.textContent()).toBe(line);
    expect(await page.getByRole("status").filter({ hasText: "Reelvane reloaded it" }).count()).toBe(1);
    await notice.getByRole("button", { name: "Close" }).click();
    await notice.waitFor({ state: "detached" });
  }

  it.each(["unresponsive", "crashed"] as const)(
    "keeps an untitled project with its changes and enters it where it stands (%s)",
    async (reason) => {
      const app = await openSignedIn(suite, "back@example.com", {
        bridge: {
          commands: { ...COMMANDS, "shell:dialog.open": { result: SOURCE }, page_reload_reason: { result: null } },
        },
      });
      const { page } = app;
      await page.getByRole("button", { name: "New Project" }).click();
      await page.getByRole("button", { name: "Upload file" }).click();
      await page.getByTestId("import-zone").getByText("talk.mp4").waitFor();
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByTestId("style-select").waitFor();
      await expect.poll(() => title(page)).toBe("● Untitled - Reelvane");
      expect(await page.getByTestId("reload-notice").count()).toBe(0);

      await loadAgain(page, reason, { last_phase: "import", source_video_path: SOURCE, rendered_clips: [] });
      await page.getByTestId("video-import").waitFor();
      await page.getByTestId("import-zone").getByText("talk.mp4").waitFor();
      await page.getByText("Your video is loaded — click Continue to pick up where you left off.").waitFor();
      await expect.poll(() => title(page)).toBe("● Untitled - Reelvane");
      await toldOnce(page, LINES[reason]);
      await shot(page, `loaded-again-${reason}`);
      // Taken up as it stands: not opened again, not created anew, never offered back as a crash.
      expect(await calls(page, "open_project")).toEqual([]);
      expect(await calls(page, "create_untitled_project")).toEqual([]);
      expect(await calls(page, "check_crash_recovery")).toEqual([]);
      await calledOnlyWith(page, "inspect_project_state", { cacheFolder: "/tmp/r/s" });
      // Its changes still count: closing the window asks first.
      await emitNative(page, "reelvane://close-requested", null);
      await page.getByRole("dialog", { name: "Save changes to your project?" }).waitFor();
    },
  );

  it("keeps a saved project on Review with its clips, without reading its saved file over it", async () => {
    const state = { last_phase: "editor", source_video_path: SOURCE, rendered_clips: CLIPS };
    const page = await open(state, { restore: true });
    await reviewShown(page);
    await loadAgain(page, "crashed", state);
    await reviewShown(page);
    // The notice stands below the page, not over it: no control of Review's (its footer among them) lies under it.
    const notice = page.getByTestId("reload-notice");
    await notice.waitFor();
    await page.getByRole("button", { name: "Deselect all" }).waitFor();
    await shot(page, "loaded-again-review");
    // The page's root (which clips all it draws) ends where the strip begins.
    const [rootBottom, stripTop] = await page.evaluate(() => [
      document.getElementById("root")!.getBoundingClientRect().bottom,
      document.querySelector("[data-testid=reload-notice]")!.getBoundingClientRect().top,
    ]);
    expect(rootBottom).toBeLessThanOrEqual(stripTop + 0.5);
    const footer = (await page.locator(".editor-footer").boundingBox())!;
    const strip = (await notice.boundingBox())!;
    expect(footer.y + footer.height).toBeLessThanOrEqual(strip.y + 0.5);
    await toldOnce(page, LINES.crashed);
    // Closed, it gives the strip back to the page, whose footer moves down by the strip's height.
    await expect
      .poll(() => page.evaluate(() => document.getElementById("root")!.getBoundingClientRect().bottom))
      .toBe(await page.evaluate(() => window.innerHeight));
    const after = (await page.locator(".editor-footer").boundingBox())!;
    expect(after.y).toBeCloseTo(footer.y + strip.height, 0);
    expect(await calls(page, "open_project")).toEqual([]);
    expect(await title(page)).toBe("Demo - Reelvane");
  });

  it("takes up a new project that the native side opened while the page was going down, instead of offering it back", async () => {
    const app = await openSignedIn(suite, "back@example.com", {
      bridge: { commands: { ...COMMANDS, page_reload_reason: { result: null } } },
    });
    const { page } = app;
    // New Project under way: the native side created and opened the project, and the page went before it heard.
    await page.evaluate((project) => {
      (window as unknown as FakeWindow).__REELVANE_FAKE__.openProject = { project, dirty: false, recovered: false };
    }, PROJECT);
    await loadAgain(page, "crashed", { last_phase: "import", source_video_path: null, rendered_clips: [] });
    await page.getByTestId("import-zone").waitFor();
    await expect.poll(() => title(page)).toBe("Untitled - Reelvane");
    await toldOnce(page, LINES.crashed);
    await calledOnlyWith(page, "get_open_project", {});
    expect(await calls(page, "create_untitled_project")).toEqual([]);
    expect(await calls(page, "check_crash_recovery")).toEqual([]);
    // It is the page's project now: clean, so closing the window closes it without a question.
    await emitNative(page, "reelvane://close-requested", null);
    await page.waitForFunction(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.destroyed);
    await calledOnlyWith(page, "close_project", { path: PROJECT.path, discardIfUntitled: true });
  });

  /** The fixed elements (their classes) that reach below the top of the notice's strip, the strip's own aside. */
  const fixedUnderStrip = (page: Page) =>
    page.evaluate(() => {
      const strip = document.querySelector("[data-testid=reload-notice]")!;
      const top = strip.getBoundingClientRect().top;
      return [...document.querySelectorAll("body *")]
        .filter((element) => !strip.contains(element) && getComputedStyle(element).position === "fixed")
        .filter((element) => getComputedStyle(element).pointerEvents !== "none")
        .filter((element) => element.getBoundingClientRect().bottom > top + 0.5)
        .map((element) => element.className);
    });

  /** The pixel rows of the element `locator` finds that lie beneath another element (elementFromPoint over them). */
  const coveredRows = (locator: Locator) =>
    locator.evaluate((element) => {
      const box = element.getBoundingClientRect();
      const covered: number[] = [];
      for (let row = Math.floor(box.top); row < box.bottom; row += 1) {
        const y = Math.min(Math.max(row + 0.5, box.top + 0.5), box.bottom - 0.5);
        // Clear of the rounded corners, which take no pointer.
        const columns = [box.left + box.width / 4, box.left + box.width / 2, box.right - box.width / 4];
        if (!columns.every((x) => element.contains(document.elementFromPoint(x, y)))) covered.push(row);
      }
      return covered;
    });

  it("keeps every layer fixed to the window's foot above the strip: the update banner's buttons stay whole", async () => {
    const app = await openSignedIn(suite, "back@example.com", {
      bridge: {
        commands: { ...COMMANDS, page_reload_reason: { result: null }, "shell:updater.check": { result: OFFER } },
      },
    });
    const { page } = app;
    const banner = page.getByTestId("update-banner");
    await banner.getByRole("button", { name: "Install update" }).waitFor();
    await loadAgain(page, "unresponsive", null);
    await page.getByTestId("home-screen").waitFor();
    const notice = page.getByTestId("reload-notice");
    await notice.waitFor();
    const buttons = [
      banner.getByRole("button", { name: "Skip this version" }),
      banner.getByRole("button", { name: "Install update" }),
    ];
    await buttons[1].waitFor();
    await shot(page, "loaded-again-update-banner");
    for (const button of buttons) {
      expect((await button.boundingBox())!.height).toBe(32);
      expect(await coveredRows(button)).toEqual([]);
    }
    const strip = (await notice.boundingBox())!;
    const box = (await banner.boundingBox())!;
    expect(box.y + box.height).toBeCloseTo(strip.y - 16, 0);
    expect(await fixedUnderStrip(page)).toEqual([]);
    // The Settings panel, fixed over the whole window, ends above it too, and above the banner's place (the banner
    // and its gaps).
    await emitNative(page, "menu-event", "edit_preferences");
    const settings = page.getByTestId("settings-panel");
    await settings.waitFor();
    expect(await fixedUnderStrip(page)).toEqual([]);
    const panel = (await settings.boundingBox())!;
    const bannerSpace = await page.evaluate(() =>
      parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--update-banner-space")),
    );
    expect(bannerSpace).toBeGreaterThan(box.height);
    expect(panel.y + panel.height).toBeCloseTo(strip.y - bannerSpace, 0);
    expect(panel.y + panel.height).toBeLessThan(box.y);
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    // Closed, the strip gives the foot back: the banner stands 16 px above the window's foot again.
    await toldOnce(page, LINES.unresponsive.replace(" Your project is still open.", ""));
    const height = await page.evaluate(() => window.innerHeight);
    await expect.poll(async () => (await banner.boundingBox())!.y + box.height).toBeCloseTo(height - 16, 0);
    for (const button of buttons) expect(await coveredRows(button)).toEqual([]);
  });

  it("says what happened on home too, where no project was open", async () => {
    const app = await openSignedIn(suite, "back@example.com", {
      bridge: { commands: { ...COMMANDS, page_reload_reason: { result: null } } },
    });
    await loadAgain(app.page, "unresponsive", null);
    await app.page.getByTestId("home-screen").waitFor();
    await toldOnce(app.page, "The window stopped responding, so Reelvane reloaded it.");
    expect(await calls(app.page, "open_project")).toEqual([]);
  });
});

describe("an update offered while the screens are used", () => {
  /** The controls of the screens (buttons, fields, links) that lie, even in part, beneath the update banner. */
  const controlsUnderTheBanner = (page: Page) =>
    page.evaluate(() => {
      const element = document.querySelector("[data-testid=update-banner]")!;
      const banner = element.getBoundingClientRect();
      return [...document.querySelectorAll("#root button, #root input, #root a, #root select, #root textarea")]
        .filter((control) => {
          if (element.contains(control)) return false;
          const box = control.getBoundingClientRect();
          if (box.width === 0 || box.height === 0) return false;
          return (
            box.left < banner.right && box.right > banner.left && box.top < banner.bottom && box.bottom > banner.top
          );
        })
        .map((control) => control.textContent || control.getAttribute("aria-label") || control.tagName);
    });

  it("covers none of their controls: Import's Continue stays whole beside the banner", async () => {
    const app = await openSignedIn(suite, "back@example.com", {
      bridge: {
        commands: { ...COMMANDS, "shell:dialog.open": { result: SOURCE }, "shell:updater.check": { result: OFFER } },
      },
    });
    const { page } = app;
    const banner = page.getByTestId("update-banner");
    await banner.getByRole("button", { name: "Install update" }).waitFor();
    expect(await controlsUnderTheBanner(page)).toEqual([]);
    await page.getByRole("button", { name: "New Project" }).click();
    await page.getByRole("button", { name: "Upload file" }).click();
    await page.getByTestId("import-zone").getByText("talk.mp4").waitFor();
    const next = page.getByRole("button", { name: "Continue" });
    await next.waitFor();
    await shot(page, "import-update-banner");
    expect(await controlsUnderTheBanner(page)).toEqual([]);
    // The click lands on Continue itself.
    await next.click({ trial: true });
    const box = (await next.boundingBox())!;
    const hit = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.textContent ?? null,
      [box.x + box.width - 2, box.y + box.height / 2] as const,
    );
    expect(hit).toBe("Continue");
    // Once the banner is closed, the screens take the whole window again.
    await banner.getByRole("button", { name: "Remind me later" }).click();
    await banner.waitFor({ state: "detached" });
    const height = await page.evaluate(() => window.innerHeight);
    await expect.poll(() => page.evaluate(() => document.getElementById("root")!.offsetHeight)).toBe(height);
  });
});
