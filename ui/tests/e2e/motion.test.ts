// Endless animations in a real browser on the scripted bridge: the update indicator's dot and the onboarding
// backgrounds run while they can be seen, and hold still under a dialog or panel that covers them, while the
// window is hidden, and where the desktop asks for reduced motion.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeBridgeControl } from "../../src/testing/fakeBridge";
import { openOnboarding, openSignedIn, pageSuite } from "./suite";

const suite = pageSuite("motion");

type FakeWindow = { __REELVANE_FAKE__: FakeBridgeControl };

const OFFER = { rid: 7, version: "1.1.0", currentVersion: "1.0.56", rawJson: {} };

const menu = (page: Page, id: string) => page.evaluate((item) => (window as unknown as FakeWindow).__REELVANE_FAKE__.emit("menu-event", item), id);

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

/** Tells the page that the window was hidden (minimised) or shown again, as the browser does. */
const setWindowHidden = (page: Page, hidden: boolean) =>
  page.evaluate((value) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (value ? "hidden" : "visible") });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);

describe("endless animations", () => {
  it("the update dot pulses only while it can be seen", async () => {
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
          check_local_ai_model: { result: { found: false } },
          create_untitled_project: {
            result: { path: "/tmp/r/s", cache_folder: "/tmp/r/s", project_id: "p", untitled: true, name: "Untitled", modified_at: "2026-01-01T00:00:00Z" },
          },
        },
      },
    });
    await page.getByRole("button", { name: "New Project" }).click();
    await page.getByRole("button", { name: "Update available — click for details" }).waitFor();
    const dot = () => endlessStates(page, ".update-dot");
    await expect.poll(dot).toEqual(["running"]);

    const cases: { name: string; cover: () => Promise<unknown>; uncover: () => Promise<unknown> }[] = [
      {
        name: "the Settings panel over it",
        cover: () => menu(page, "edit_preferences").then(() => page.getByTestId("settings-panel").waitFor()),
        uncover: () => page.keyboard.press("Escape").then(() => page.getByTestId("settings-panel").waitFor({ state: "detached" })),
      },
      {
        name: "a dialog over it",
        cover: () => menu(page, "help_about").then(() => page.getByRole("button", { name: "Open-source licenses" }).waitFor()),
        uncover: () => page.keyboard.press("Escape").then(() => page.getByRole("button", { name: "Open-source licenses" }).waitFor({ state: "detached" })),
      },
      { name: "the window hidden", cover: () => setWindowHidden(page, true), uncover: () => setWindowHidden(page, false) },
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
      detect_hardware: { result: { cpu_name: "Ryzen 5 5600", physical_cores: 6, logical_cores: 12, ram_gb: 16, gpu: null, drives: [], os: "Debian GNU/Linux 12" } },
    });
    const glows = () => endlessStates(page, ".onb-glow");
    await expect.poll(glows).toEqual(["running", "running"]);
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
