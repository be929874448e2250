// A working session in a real browser on the scripted bridge, cycle after cycle: a new project's video imported and
// its Style page shown, then closed unsaved; a saved project opened from Home, its three clips shown in Review's
// player with the caption overlay, its Style and Ship pages, and closed. Back at Home after each cycle, with the
// page's garbage collected (the browser's own collector, asked through its debugging protocol), the page holds no
// more than it did after the first cycle: no video or frame element outlives its view, and the document's nodes
// and listeners come back to the same count. What a cycle left reachable (a view's tree kept by a listener, a
// cache, a context) would show there as nodes or elements that the collector could not take.

import type { CDPSession, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import type { FakeBridgeOptions } from "../../src/testing/fakeBridge";
import { installClipRecordStore, testClip } from "./mountHarness";
import { newProjectCommands, VIDEO } from "./newProject";
import { openSignedIn, pageSuite } from "./suite";
import { makeTestVideo } from "./testVideo";

const suite = pageSuite("sessionMemory");

const SAVED_PATH = "/home/me/Demo.reelvane";
const DEMO = {
  path: SAVED_PATH,
  cache_folder: "/tmp/reelvane/sessions/demo",
  project_id: "p-demo",
  untitled: false,
  name: "Demo",
  modified_at: "2026-01-01T00:00:00Z",
};
const CLIPS = [1, 2, 3].map((n) => testClip(n, `${DEMO.cache_folder}/clips/clip_${n}.mp4`));
// A 2x2 grey JPEG.
const THUMB =
  "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAACAAIBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AVN//2Q==";
const WORDS = ["Every", "long", "video", "hides", "moments"].map((word, at) => ({
  word,
  start: at * 0.5,
  end: at * 0.5 + 0.4,
}));
const COMMANDS: FakeBridgeOptions["commands"] = {
  ...newProjectCommands(),
  list_recent_projects: {
    result: [{ path: SAVED_PATH, name: "Demo", last_opened_at: new Date().toISOString(), thumbnail_path: null }],
  },
  "shell:dialog.open": { result: VIDEO.file_path },
  open_project: { result: DEMO },
  close_project: { result: null },
  save_project: { result: null },
  inspect_project_state: {
    result: { last_phase: "editor", source_video_path: VIDEO.file_path, rendered_clips: CLIPS },
  },
  extract_thumbnail: { result: THUMB },
  extract_trim_frames: { result: [] },
  list_custom_templates: { result: [] },
  substitute_caption_template_html: { result: "<!doctype html><html><body>caption page</body></html>" },
  get_youtube_status: { result: { connected: false, channel_id: null, channel_title: null } },
  get_instagram_status: { result: { connected: false, username: null, ig_user_id: null } },
};
const CYCLES = 4;

interface Held {
  documents: number;
  nodes: number;
  listeners: number;
  videos: number;
  frames: number;
}

/** How many instances of the interface `constructor` are alive in the page (its prototype itself is none). */
async function liveInstances(cdp: CDPSession, constructor: string): Promise<number> {
  const prototype = await cdp.send("Runtime.evaluate", { expression: `${constructor}.prototype` });
  const found = await cdp.send("Runtime.queryObjects", { prototypeObjectId: prototype.result.objectId! });
  const count = await cdp.send("Runtime.callFunctionOn", {
    objectId: found.objects.objectId!,
    functionDeclaration: "function () { return this.length; }",
    returnByValue: true,
  });
  await cdp.send("Runtime.releaseObject", { objectId: found.objects.objectId! });
  return count.result.value as number;
}

/** What the page holds once its garbage has been collected. */
async function held(cdp: CDPSession): Promise<Held> {
  await cdp.send("HeapProfiler.collectGarbage");
  const counters = await cdp.send("Memory.getDOMCounters");
  return {
    documents: counters.documents,
    nodes: counters.nodes,
    listeners: counters.jsEventListeners,
    videos: (await liveInstances(cdp, "HTMLVideoElement")) + (await liveInstances(cdp, "HTMLAudioElement")),
    frames: await liveInstances(cdp, "HTMLIFrameElement"),
  };
}

/** What the page holds at rest: once the screen's entrance animations have ended and two readings a drawn frame
 *  apart agree (an animation still running holds listeners of its own for its length). */
async function heldAtRest(page: Page, cdp: CDPSession): Promise<Held> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => Number.isFinite(animation.effect?.getTiming().iterations ?? 1))
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
  let last = await held(cdp);
  for (let reading = 0; reading < 10; reading++) {
    await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    const now = await held(cdp);
    if (JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  return last;
}

describe("a working session", () => {
  // A real clip the browser plays: 4 s of picture and tone, made for this run; every clip's address serves it.
  let clip: Buffer;
  beforeAll(() => {
    clip = makeTestVideo(4);
  });

  const steps = (page: Page) => page.locator(".frame-steps");
  const step = (page: Page, name: string) => steps(page).getByRole("button", { name, exact: true });
  /** Waits until Review's player shows clip `n`'s picture. */
  const showing = (page: Page, n: number) =>
    page.waitForFunction((number) => {
      const video = document.querySelector("[data-testid=editor-video]") as HTMLVideoElement | null;
      return !!video && video.readyState >= 2 && (video.getAttribute("src") ?? "").includes(`clip_${number}.mp4`);
    }, n);

  async function cycle(page: Page): Promise<void> {
    // A new project: its video imported, Style shown, then closed without saving.
    await page.getByRole("button", { name: "New Project" }).click();
    await page.getByRole("button", { name: "Upload file" }).click();
    await page.getByTestId("import-zone").getByText("talk.mp4").waitFor();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByTestId("style-select").waitFor();
    await page.locator("[data-style=karaoke]").click();
    await page.keyboard.press("Control+w");
    await page.getByRole("button", { name: "Don't save" }).click();
    await page.getByTestId("home-screen").waitFor();

    // The saved project: its three clips in Review, Style and Ship, then closed.
    await page.getByRole("button", { name: /Demo/ }).click();
    await page.getByTestId("clip-editor").waitFor();
    await page.getByTestId("caption-overlay").locator("iframe").waitFor();
    await showing(page, 1);
    for (const n of [2, 3]) {
      await page.getByRole("button", { name: "Next clip" }).click();
      await showing(page, n);
    }
    await step(page, "Style").click();
    await page.getByTestId("style-select").waitFor();
    await step(page, "Ship").click();
    await page.getByTestId("ship-page").waitFor();
    await page.keyboard.press("Control+w");
    await page.getByTestId("home-screen").waitFor();
  }

  it("holds no more at Home after each cycle than after the first", async () => {
    const app = await openSignedIn(suite, "session@example.com", {
      bridge: { mediaOrigin: "/media", commands: COMMANDS },
      prepare: async (page) => {
        await installClipRecordStore(page, { "captions/1": { words: WORDS, style_preset: "karaoke", max_words: 3 } });
        await page.route("**/media/**", (route) =>
          route.fulfill({ status: 200, contentType: "video/webm", body: clip }),
        );
      },
    });
    const page = app.page;
    const cdp = await page.context().newCDPSession(page);
    await cycle(page);
    const first = await heldAtRest(page, cdp);
    // Home shows no player and no frame: none of those made during the cycle is left, collected or not.
    expect({ videos: first.videos, frames: first.frames, documents: first.documents }).toEqual({
      videos: 0,
      frames: 0,
      documents: 1,
    });
    const after: Held[] = [];
    for (let more = 1; more < CYCLES; more++) {
      await cycle(page);
      after.push(await heldAtRest(page, cdp));
    }
    const counts = JSON.stringify([first, ...after]);
    for (const later of after) {
      expect({ ...later, nodes: undefined }, counts).toEqual({ ...first, nodes: undefined });
      // Home's own nodes may differ by what a transient notice draws; a view's tree is hundreds.
      expect(Math.abs(later.nodes - first.nodes)).toBeLessThanOrEqual(20);
    }
  }, 240_000);
});
