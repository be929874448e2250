// Endless motion in a real browser on the scripted bridge: the update indicator's dot, the onboarding
// backgrounds, the selected caption style tile's looping video and the live caption previews run while they can be
// seen, and hold still under a dialog or panel that covers them, while the window is hidden, where the desktop asks
// for reduced motion, and (the live previews) outside the visible part of the page.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeBridgeControl } from "../../src/testing/fakeBridge";
import { newProjectCommands, VIDEO } from "./newProject";
import { pauseClock } from "./harness";
import { openOnboarding, openSignedIn, pageSuite } from "./suite";

const suite = pageSuite("motion");

type FakeWindow = { __REELVANE_FAKE__: FakeBridgeControl };

const OFFER = { rid: 7, version: "1.1.0", currentVersion: "1.0.56", rawJson: {} };

const menu = (page: Page, id: string) =>
  page.evaluate((item) => (window as unknown as FakeWindow).__REELVANE_FAKE__.emit("menu-event", item), id);

/** The play states of the endless animations of the elements `selector` finds. */
const endlessStates = (page: Page, selector: string) =>
  page.evaluate(
    (css) =>
      [...document.querySelectorAll(css)].flatMap((element) =>
        element
          .getAnimations()
          .filter((animation) => animation.effect?.getComputedTiming().iterations === Infinity)
          .map((animation) => animation.playState),
      ),
    selector,
  );

/**
 * How far (ms) each running endless animation of the elements `selector` finds lies from the shared motion clock:
 * its steps fall on the document timeline's twentieths of a second when its start plus its delay is a whole twentieth.
 */
const offTheClock = (page: Page, selector: string) =>
  page.evaluate(
    (css) =>
      [...document.querySelectorAll(css)].flatMap((element) =>
        element
          .getAnimations()
          .filter(
            (animation) =>
              animation.playState === "running" && animation.effect?.getComputedTiming().iterations === Infinity,
          )
          .map((animation) => {
            const at =
              (((Number(animation.startTime) + Number(animation.effect?.getTiming().delay ?? 0)) % 50) + 50) % 50;
            return Math.round(Math.min(at, 50 - at));
          }),
      ),
    selector,
  );

/** Tells the page that the window was hidden (minimised) or shown again, as the browser does. */
const setWindowHidden = (page: Page, hidden: boolean) =>
  page.evaluate((value) => {
    Object.defineProperty(document, "visibilityState", {
      configurable: true,
      get: () => (value ? "hidden" : "visible"),
    });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);

describe("endless animations", () => {
  it("the update dot pulses only while it can be seen", async () => {
    // The computer is the set-up one, its local model included: without it the shell's re-check sends the person
    // back to onboarding a few seconds after sign-in, and the header with the dot goes with the workflow.
    const { page } = await openSignedIn(suite, "motion@example.com", {
      localStorage: { reelvane_update_mode: "manual" },
      bridge: {
        commands: {
          "shell:app.version": { result: "1.0.56" },
          "shell:updater.check": { result: OFFER },
          list_recent_projects: { result: [] },
          check_crash_recovery: { result: { untitled_recoveries: [] } },
          app_notices: { error: "offline" },
          set_active_project_cache: { result: null },
          create_untitled_project: {
            result: {
              path: "/tmp/r/s",
              cache_folder: "/tmp/r/s",
              project_id: "p",
              untitled: true,
              name: "Untitled",
              modified_at: "2026-01-01T00:00:00Z",
            },
          },
        },
      },
    });
    await page.getByRole("button", { name: "New Project" }).click();
    await page.getByRole("button", { name: "Update available — click for details" }).waitFor();
    // The page's script steps the dot (no CSS animation keeps the frame clock running): it marks it while it moves.
    const dot = () =>
      page
        .locator(".update-dot")
        .evaluateAll((dots) => dots.map((each) => (each.hasAttribute("data-motion") ? "running" : "paused")));
    await expect.poll(dot).toEqual(["running"]);
    expect(await endlessStates(page, ".update-dot"), "an endless CSS animation").toEqual([]);
    const steps = new Set<string>();
    await expect
      .poll(
        async () => {
          steps.add(await page.locator(".update-dot").evaluate((each) => getComputedStyle(each).backgroundImage));
          return steps.size;
        },
        { message: "pulses through its sizes", interval: 100, timeout: 10_000 },
      )
      .toBe(3);

    const cases: { name: string; cover: () => Promise<unknown>; uncover: () => Promise<unknown> }[] = [
      {
        name: "the Settings panel over it",
        cover: () => menu(page, "edit_preferences").then(() => page.getByTestId("settings-panel").waitFor()),
        uncover: () =>
          page.keyboard.press("Escape").then(() => page.getByTestId("settings-panel").waitFor({ state: "detached" })),
      },
      {
        name: "a dialog over it",
        cover: () =>
          menu(page, "help_about").then(() => page.getByRole("button", { name: "Open-source licenses" }).waitFor()),
        uncover: () =>
          page.keyboard
            .press("Escape")
            .then(() => page.getByRole("button", { name: "Open-source licenses" }).waitFor({ state: "detached" })),
      },
      {
        name: "the window hidden",
        cover: () => setWindowHidden(page, true),
        uncover: () => setWindowHidden(page, false),
      },
      {
        name: "reduced motion asked for",
        cover: () => page.emulateMedia({ reducedMotion: "reduce" }),
        uncover: () => page.emulateMedia({ reducedMotion: "no-preference" }),
      },
    ];
    for (const { name, cover, uncover } of cases) {
      await cover();
      await expect.poll(dot, { message: name }).toEqual(["paused"]);
      await uncover();
      await expect.poll(dot, { message: `after ${name}` }).toEqual(["running"]);
    }
  });

  it("the onboarding backgrounds hold still where reduced motion is asked for and while the window is hidden", async () => {
    const page = await openOnboarding(suite, {
      detect_hardware: {
        result: {
          cpu_name: "Ryzen 5 5600",
          physical_cores: 6,
          logical_cores: 12,
          ram_gb: 16,
          gpu: null,
          drives: [],
          os: "Debian GNU/Linux 12",
        },
      },
    });
    const glows = () => endlessStates(page, ".onb-glow");
    await expect.poll(glows).toEqual(["running", "running"]);
    await expect.poll(() => offTheClock(page, ".onb-glow"), { message: "steps on the shared clock" }).toEqual([0, 0]);
    await page.emulateMedia({ reducedMotion: "reduce" });
    await expect.poll(glows).toEqual(["paused", "paused"]);
    await page.emulateMedia({ reducedMotion: "no-preference" });
    await expect.poll(glows).toEqual(["running", "running"]);
    await setWindowHidden(page, true);
    await expect.poll(glows).toEqual(["paused", "paused"]);
    await setWindowHidden(page, false);
    await expect.poll(glows).toEqual(["running", "running"]);
  });
});

// A live preview's page that tells its host each time it is asked to show and answers a ping once it has read
// every message sent before it.
const ECHO_PAGE = `<!doctype html><html><body><script>
  window.addEventListener("message", function (event) {
    var data = event.data || {};
    if (data.type === "reelvane:time") parent.postMessage({ type: "echo-time" }, "*");
    if (data.type === "echo-ping") parent.postMessage({ type: "echo-pong", token: data.token }, "*");
  });
</script></body></html>`;
const LOUD_RED = {
  slug: "loud-red",
  name: "Loud Red",
  base_template: "karaoke",
  version: 1,
  params: { primary_color: "#ff0000" },
  created_at: 1,
  updated_at: 1,
};

/** Opens the Style page of a new project with a video imported (with `clock`, on the fake clock). */
async function openStylePage(email: string, { clock = false }: { clock?: boolean } = {}): Promise<Page> {
  const { page } = await openSignedIn(suite, email, {
    clock,
    bridge: {
      commands: {
        ...newProjectCommands(),
        extract_thumbnail: { error: "no thumbnail" },
        "shell:dialog.open": { result: VIDEO.file_path },
        list_custom_templates: { result: [LOUD_RED] },
        substitute_caption_template_html: { result: ECHO_PAGE },
      },
    },
  });
  await page.getByRole("button", { name: "New Project" }).click();
  await page.getByRole("button", { name: "Upload file" }).click();
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByTestId("style-select").waitFor();
  return page;
}

/** Ways to hide what lies on the page, each with the way back. */
function coverings(page: Page): { name: string; cover: () => Promise<unknown>; uncover: () => Promise<unknown> }[] {
  const about = page.getByRole("button", { name: "Open-source licenses" });
  return [
    {
      name: "a dialog over it",
      cover: () => menu(page, "help_about").then(() => about.waitFor()),
      uncover: () => page.keyboard.press("Escape").then(() => about.waitFor({ state: "detached" })),
    },
    {
      name: "the Settings panel over it",
      cover: () => menu(page, "edit_preferences").then(() => page.getByTestId("settings-panel").waitFor()),
      uncover: () =>
        page.keyboard.press("Escape").then(() => page.getByTestId("settings-panel").waitFor({ state: "detached" })),
    },
    {
      name: "the window hidden",
      cover: () => setWindowHidden(page, true),
      uncover: () => setWindowHidden(page, false),
    },
    {
      name: "reduced motion asked for",
      cover: () => page.emulateMedia({ reducedMotion: "reduce" }),
      uncover: () => page.emulateMedia({ reducedMotion: "no-preference" }),
    },
  ];
}

/** Scrolls the Style page back to its top, where the caption styles lie below the visible part. */
const scrollToTop = (page: Page) =>
  page.getByTestId("style-select").evaluate((scroller) => scroller.scrollTo({ top: 0, behavior: "instant" }));

/** Each built-in tile's video: whether it plays, and whether some of it lies in the visible part of the page. */
const tileVideos = (page: Page) =>
  page.locator(".caption-tile[data-style] video").evaluateAll((videos) =>
    videos.map((video) => {
      const box = video.getBoundingClientRect();
      const area = video.closest("[data-testid=style-select]")!.getBoundingClientRect();
      const top = Math.max(0, area.top);
      const bottom = Math.min(window.innerHeight, area.bottom);
      return {
        style: video.closest("[data-style]")!.getAttribute("data-style"),
        shown: box.bottom > top && box.top < bottom,
        playing: !(video as HTMLVideoElement).paused,
        time: (video as HTMLVideoElement).currentTime,
      };
    }),
  );

/**
 * Whether the live preview frame `selector` finds is told new times: its count of time messages across a few of
 * the page's frames, read once the frame has answered a ping sent after them (so no earlier message is in flight).
 */
const previewMoves = (page: Page, selector: string) =>
  page.evaluate(async (css) => {
    const frame = document.querySelector<HTMLIFrameElement>(css)!.contentWindow!;
    const w = window as unknown as { __echoes?: Map<unknown, number>; __pings?: number };
    if (!w.__echoes) {
      const echoes = new Map<unknown, number>();
      w.__echoes = echoes;
      window.addEventListener("message", (event) => {
        if (event.data?.type === "echo-time") echoes.set(event.source, (echoes.get(event.source) ?? 0) + 1);
      });
    }
    const echoes = w.__echoes;
    const settled = () =>
      new Promise<void>((resolve) => {
        const token = (w.__pings = (w.__pings ?? 0) + 1);
        let again = 0;
        const onPong = (event: MessageEvent) => {
          if (event.source !== frame || event.data?.type !== "echo-pong" || event.data.token !== token) return;
          window.removeEventListener("message", onPong);
          cancelAnimationFrame(again);
          resolve();
        };
        window.addEventListener("message", onPong);
        // Until the preview's page is in, a ping reaches the frame's empty first page: it is sent again each frame.
        const ping = () => {
          frame.postMessage({ type: "echo-ping", token }, "*");
          again = requestAnimationFrame(ping);
        };
        ping();
      });
    await settled();
    const before = echoes.get(frame) ?? 0;
    for (let at = 0; at < 6; at += 1) await new Promise((resolve) => requestAnimationFrame(resolve));
    await settled();
    return (echoes.get(frame) ?? 0) > before;
  }, selector);

describe("looping previews", () => {
  it("only the selected caption style tile plays its video, wherever it lies, in a loop, and it holds still beneath a covering", async () => {
    const page = await openStylePage("tiles@example.com");
    const videos = page.locator(".caption-tile[data-style] video");
    const tiles = page.locator(".caption-tile[data-style]");
    await expect.poll(() => tiles.count()).toBeGreaterThanOrEqual(7);
    // One player on the page: the selected tile's; the others show their still samples.
    await expect.poll(() => videos.count()).toBe(1);
    const only = () => tileVideos(page).then((states) => (states.length === 1 ? states[0] : null));
    const selected = async () => page.locator(".caption-tile.is-selected[data-style]").getAttribute("data-style");
    expect((await only())?.style).toBe(await selected());
    // Below the visible part of the page it plays on: nothing is paused and played as the page scrolls.
    await scrollToTop(page);
    expect((await only())?.shown).toBe(false);
    await expect.poll(async () => (await only())?.playing).toBe(true);
    const early = (await only())!.time;
    await expect.poll(async () => (await only())?.time).not.toBe(early);

    // Another style chosen: its tile plays, and still only one. Its still sample stands over the video until the
    // video has its first picture (no empty box while the video loads), then goes.
    const other = tiles.nth(2);
    await other.scrollIntoViewIfNeeded();
    await page.evaluate(() => {
      const w = window as unknown as { __stillWithVideo?: boolean[] };
      w.__stillWithVideo = [];
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const added of change.addedNodes) {
            if (!(added instanceof HTMLVideoElement)) continue;
            const video = added;
            w.__stillWithVideo!.push(
              video.readyState < 2 && video.parentElement!.querySelector(".caption-still") !== null,
            );
          }
        }
      }).observe(document.querySelector(".caption-grid")!, { childList: true, subtree: true });
    });
    await other.click();
    const chosen = await other.getAttribute("data-style");
    await expect.poll(async () => (await only())?.style).toBe(chosen);
    await expect.poll(() => videos.count()).toBe(1);
    await expect.poll(async () => (await only())?.playing).toBe(true);
    expect(await page.evaluate(() => (window as unknown as { __stillWithVideo: boolean[] }).__stillWithVideo)).toEqual([
      true,
    ]);
    await expect.poll(() => page.locator(".caption-tile.is-selected .caption-still").count()).toBe(0);

    for (const { name, cover, uncover } of coverings(page)) {
      await cover();
      await expect.poll(async () => (await only())?.playing, { message: name }).toBe(false);
      // Held still: its time stays where it stopped.
      const held = (await only())!.time;
      await expect.poll(async () => (await only())?.time, { message: name }).toBe(held);
      await uncover();
      await expect.poll(async () => (await only())?.playing, { message: `after ${name}` }).toBe(true);
      await expect.poll(async () => (await only())?.time, { message: `after ${name}` }).not.toBe(held);
    }

    // At its end it starts again from the beginning and plays on.
    const end = await videos.evaluate((video: HTMLVideoElement) => {
      video.currentTime = video.duration - 0.3;
      return video.duration;
    });
    await expect.poll(async () => (await only())?.time).toBeLessThan(end / 2);
    await expect.poll(async () => (await only())?.playing).toBe(true);
    const again = (await only())!.time;
    await expect.poll(async () => (await only())?.time).toBeGreaterThan(again);
  });

  it("a chosen preview that stands still while it says it plays is taken back to its start and plays on", async () => {
    const page = await openStylePage("stall@example.com", { clock: true });
    const video = page.locator(".caption-tile.is-selected[data-style] video");
    await expect
      .poll(() => video.evaluate((v: HTMLVideoElement) => !v.paused && v.readyState >= 2 && v.currentTime > 0))
      .toBe(true);
    await pauseClock(page);
    // The engine's fault: the video plays on as far as it says, but its position stands at 5.8 s. Seeks are noted,
    // and the first one gives the video its own position back.
    await video.evaluate((v: HTMLVideoElement) => {
      const own = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "currentTime")!;
      const w = window as unknown as { __seeks: number[] };
      w.__seeks = [];
      Object.defineProperty(v, "currentTime", {
        configurable: true,
        get: () => 5.8,
        set: (value: number) => {
          w.__seeks.push(value);
          delete (v as { currentTime?: number }).currentTime;
          own.set!.call(v, value);
        },
      });
    });
    const seeks = () => page.evaluate(() => (window as unknown as { __seeks: number[] }).__seeks);
    // The page reads the position each second: two seconds standing are not yet a stall; the watch has found it
    // standing through three readings after its first at 5.8 s within two seconds more.
    await page.clock.runFor(2_000);
    expect(await seeks()).toEqual([]);
    await page.clock.runFor(2_000);
    expect(await seeks()).toEqual([0]);
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => !v.paused && v.currentTime < 5)).toBe(true);
    const restarted = await video.evaluate((v: HTMLVideoElement) => v.currentTime);
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.currentTime)).toBeGreaterThan(restarted);
    // Playing on, it is left alone.
    await page.clock.runFor(5_000);
    expect(await seeks()).toEqual([0]);
  });

  it("a live caption preview's clock runs only while its stage can be seen", async () => {
    const page = await openStylePage("live@example.com");
    await page.getByRole("tab", { name: /Created by you/ }).click();
    const card = '[data-style="custom:loud-red"] iframe[title="caption preview"]';
    await page.locator(card).waitFor({ state: "attached" });
    await expect.poll(() => previewMoves(page, card)).toBe(true);

    const heading = page.getByRole("heading", { name: "Build your own caption style" });
    const cases = [
      {
        name: "scrolled out of view",
        cover: () => scrollToTop(page),
        uncover: () => page.locator(card).scrollIntoViewIfNeeded(),
      },
      {
        name: "the caption style editor over it",
        cover: () =>
          page
            .getByRole("button", { name: "Create new style" })
            .click()
            .then(() => heading.waitFor()),
        uncover: () => page.keyboard.press("Escape").then(() => heading.waitFor({ state: "detached" })),
      },
      ...coverings(page),
    ];
    for (const { name, cover, uncover } of cases) {
      await cover();
      await expect.poll(() => previewMoves(page, card), { message: name }).toBe(false);
      if (name === "the caption style editor over it") {
        // The editor's own live preview lies on the top layer: it runs.
        await expect
          .poll(() => previewMoves(page, '.editor-dialog iframe[title="caption preview"]'), { message: name })
          .toBe(true);
      }
      await uncover();
      await expect.poll(() => previewMoves(page, card), { message: `after ${name}` }).toBe(true);
    }
  });
});
