// The home screen and the workflow frame in a real browser: the start page's picture of Home at a signed-in start,
// recent projects (opened straight on their own page), a new project, recovery offers recovered and discarded,
// announcements (good, malformed, failing), the frame's steps, and a start that reopens the last project (named on
// the backdrop until its page shows).

import { describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { installFakeBridge, type FakeBridgeControl, type FakeBridgeOptions } from "../../src/testing/fakeBridge";
import { SET_UP_COMPUTER, bridgeCalls, emitNative, type AppPage } from "./harness";
import { hold, holdFromStart, release } from "./mountHarness";
import { openSignedIn, pageSuite, shot } from "./suite";
import { pictureDifference } from "./pictures";

const suite = pageSuite("home");
type FakeWindow = { __REELVANE_FAKE__: FakeBridgeControl };

const HOUR = 3_600_000;
const project = (name: string, folder: string, untitled = false) => ({
  path: untitled ? folder : `/home/me/${name}.reelvane`,
  cache_folder: folder,
  project_id: `id-${name}`,
  untitled,
  name,
  modified_at: new Date().toISOString(),
});

/**
 * Records in the page every screen it shows from now on, each time it changes: Home (the live one or the start page's
 * picture of it), the workflow page shown (its test id) and the words on the backdrop; read by `screensShown`.
 */
function recordScreens(): void {
  const shown: string[] = [];
  (window as unknown as { __screens: string[] }).__screens = shown;
  const visible = (selector: string) => {
    const element = document.querySelector(selector);
    return element instanceof HTMLElement && element.checkVisibility();
  };
  const look = () => {
    const screen = [
      visible('[data-testid="home-screen"]') || visible("[data-start-home-picture]") ? "Home" : "",
      document.querySelector('[data-testid^="page-"]')?.getAttribute("data-testid") ?? "",
      document.querySelector('[data-testid="start-backdrop"] [role="status"]')?.textContent ?? "",
    ]
      .filter(Boolean)
      .join(" + ");
    if (screen !== "" && shown.at(-1) !== screen) shown.push(screen);
  };
  look();
  new MutationObserver(look).observe(document, { childList: true, subtree: true, attributes: true });
  addEventListener("DOMContentLoaded", look);
}
/** Resolves once the page has called `name`, held by `hold` or `holdFromStart`. */
const asked = (page: Page, name: string) =>
  page.waitForFunction(
    (command) => Boolean((window as unknown as { __gates?: Record<string, unknown> }).__gates?.[command]),
    name,
  );
const screensShown = (page: Page) => page.evaluate(() => (window as unknown as { __screens: string[] }).__screens);

function signedIn(commands: FakeBridgeOptions["commands"], ready = "home-screen"): Promise<AppPage> {
  return openSignedIn(suite, "home@example.com", {
    ready,
    bridge: {
      commands: { "shell:app.version": { result: "1.0.56" }, set_active_project_cache: { result: null }, ...commands },
    },
  });
}

describe("the home screen", () => {
  it("lists recent projects, shows the announcement, and starts a new project on the Import page", async () => {
    const { page } = await signedIn({
      list_recent_projects: {
        result: [
          {
            path: "/home/me/Demo.reelvane",
            name: "Demo",
            last_opened_at: new Date(Date.now() - 1.5 * HOUR).toISOString(),
            thumbnail_path: null,
          },
          {
            path: "/home/me/Old.reelvane",
            name: "Old",
            last_opened_at: new Date(Date.now() - 3 * 24 * HOUR).toISOString(),
            thumbnail_path: null,
          },
        ],
      },
      check_crash_recovery: { result: { untitled_recoveries: [] } },
      app_notices: {
        result: {
          banner: {
            id: "launch",
            text: "Captions  got\nfaster",
            link_label: "Read more",
            link_url: "https://reelvane.app/news",
            ends_at: null,
          },
          limited_caption_styles: [],
        },
      },
      create_untitled_project: { result: project("Untitled", "/tmp/reelvane/recovery/a", true) },
    });
    await page.getByText("Captions got faster").waitFor();
    await page.getByRole("button", { name: "Read more" }).waitFor();
    await page.getByText("1 hour ago").waitFor();
    await page.getByText("3 days ago").waitFor();
    await page.getByText("home@example.com").waitFor();
    await shot(page, "home");
    await page.getByRole("button", { name: "Hide this announcement" }).click();
    expect(await page.getByText("Captions got faster").count()).toBe(0);

    await page.getByRole("button", { name: "New Project" }).click();
    await page.getByTestId("workflow-frame").waitFor();
    await page.getByTestId("page-import").waitFor();
    await page.getByText("Step 1 of 5").waitFor();
    await page.getByText("v1.0.56").waitFor();
    expect(await page.getByRole("button", { name: "Style" }).isDisabled()).toBe(true);
    await shot(page, "frame");
    expect(suite.app!.errors).toEqual([]);
  });

  it("offers crash sessions: discard one, recover the other into its last phase", async () => {
    const { page } = await signedIn({
      list_recent_projects: { error: "recent list unreadable" },
      check_crash_recovery: {
        result: {
          untitled_recoveries: [
            { modified_at: new Date(Date.now() - 5 * 60_000).toISOString(), folder: "/tmp/reelvane/recovery/s1" },
            { modified_at: new Date(Date.now() - 2 * HOUR).toISOString(), folder: "/tmp/reelvane/recovery/s2" },
          ],
        },
      },
      app_notices: { result: { banner: { id: "BAD ID", text: "<b>x</b>" }, limited_caption_styles: [] } },
      discard_recovery_session: { result: null },
      open_project: { result: project("s2", "/tmp/reelvane/recovery/s2", true) },
      inspect_project_state: {
        result: { last_phase: "processing", source_video_path: "/home/me/talk.mp4", rendered_clips: [] },
      },
    });
    await page.getByText("No recent projects yet.").waitFor();
    expect(await page.locator(".notice-banner").count()).toBe(0);
    await page.getByRole("button", { name: "2 unsaved sessions from a previous crash, click to review" }).click();
    await page.getByRole("heading", { name: "Recover unsaved work" }).waitFor();
    await page.getByText("5 min ago").waitFor();
    await page.getByText("2 hours ago").waitFor();
    await shot(page, "recovery");
    await page.getByRole("button", { name: "Discard" }).first().click();
    await expect.poll(async () => page.getByRole("button", { name: "Discard" }).count()).toBe(1);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByTestId("workflow-frame").waitFor();
    await page
      .getByText(
        "Your project's render didn't finish last time. Your video is loaded — click Continue to run it again.",
      )
      .waitFor();
    const calls = await bridgeCalls(page);
    expect(calls.filter((c) => c.name === "discard_recovery_session").map((c) => c.args)).toEqual([
      { folder: "/tmp/reelvane/recovery/s1" },
    ]);
    expect(calls.find((c) => c.name === "open_project")?.args).toEqual({ path: "/tmp/reelvane/recovery/s2" });
    expect(calls.find((c) => c.name === "inspect_project_state")?.args).toEqual({
      cacheFolder: "/tmp/reelvane/recovery/s2",
    });
  });

  it('calls an untitled project taken back after a crash "Untitled" in the title, the dialogs and every save dialog', async () => {
    // The session folder of an untitled project is named by its internal id, and so is the project it reopens.
    const id = "0b9e5c1a-4f7d-4c1e-9a53-2d6f0e8b7c41";
    const folder = `/tmp/reelvane/recovery/${id}`;
    const { page } = await signedIn({
      list_recent_projects: { result: [] },
      check_crash_recovery: { result: { untitled_recoveries: [{ modified_at: new Date().toISOString(), folder }] } },
      app_notices: { error: "offline" },
      open_project: { result: project(id, folder, true) },
      inspect_project_state: { result: { last_phase: "import", source_video_path: null, rendered_clips: [] } },
      "shell:dialog.save": { result: null },
    });
    await page.getByRole("button", { name: "1 unsaved session from a previous crash, click to review" }).click();
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByTestId("page-import").waitFor();
    // Marked changed from its opening: it holds work, as the questions below say.
    await expect
      .poll(() => page.evaluate(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.title))
      .toBe("● Untitled - Reelvane");
    const asked = (question: string) =>
      page
        .getByRole("dialog", { name: question })
        .getByText("Untitled has unsaved changes.", { exact: false })
        .waitFor();
    const dialogs = async () =>
      (await bridgeCalls(page)).filter((c) => c.name === "shell:dialog.save").map((c) => c.args);
    const WAYS: [string, () => Promise<void>][] = [
      ["Save", () => emitNative(page, "menu-event", "file_save")],
      ["Save As", () => emitNative(page, "menu-event", "file_save_as")],
      [
        "Save on closing the project",
        async () => {
          await emitNative(page, "menu-event", "file_close");
          await asked("Save changes to your project?");
          await page.getByRole("button", { name: "Save", exact: true }).click();
        },
      ],
      [
        "Save on quitting",
        async () => {
          await emitNative(page, "reelvane://close-requested", null);
          await asked("Save changes to your project?");
          await page.getByRole("button", { name: "Save", exact: true }).click();
        },
      ],
    ];
    for (const [way, open] of WAYS) {
      const before = (await dialogs()).length;
      await open();
      await expect.poll(async () => (await dialogs()).length, { message: way }).toBe(before + 1);
      expect((await dialogs())[before], way).toEqual({
        defaultPath: "Untitled.reelvane",
        filters: [{ name: "Reelvane Project", extensions: ["reelvane"] }],
      });
      // The cancelled dialog leaves the project open.
      await page.getByTestId("page-import").waitFor();
    }
    expect(suite.app!.errors).toEqual([]);
  });

  it("opens a saved project whose last phase is the editor on the Review page, and closes it from the menu", async () => {
    const { page } = await signedIn({
      list_recent_projects: {
        result: [
          {
            path: "/home/me/Demo.reelvane",
            name: "Demo",
            last_opened_at: new Date().toISOString(),
            thumbnail_path: null,
          },
        ],
      },
      check_crash_recovery: { error: "no recovery root" },
      app_notices: { error: "offline" },
      open_project: { result: project("Demo", "/tmp/reelvane/recovery/d") },
      inspect_project_state: { result: { last_phase: "editor", source_video_path: null, rendered_clips: [] } },
      close_project: { result: null },
    });
    await page.getByRole("button", { name: /Demo/ }).click();
    await page.getByTestId("page-editor").waitFor();
    // The Process step stays disabled while the pipeline is complete and another page shows.
    expect(await page.getByRole("button", { name: "Process" }).isDisabled()).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem("reelvane_last_open_project_path"))).toBe(
      "/home/me/Demo.reelvane",
    );
    await page.evaluate(() =>
      (
        window as unknown as { __REELVANE_FAKE__: { emit(e: string, p: unknown): Promise<void> } }
      ).__REELVANE_FAKE__.emit("menu-event", "file_close"),
    );
    await page.getByTestId("home-screen").waitFor();
    expect((await bridgeCalls(page)).find((c) => c.name === "close_project")?.args).toEqual({
      path: "/home/me/Demo.reelvane",
      discardIfUntitled: true,
    });
  });
});

describe("a project opened from Home", () => {
  const DEMO = project("Demo", "/tmp/reelvane/recovery/d");
  const REVIEW = { last_phase: "editor", source_video_path: null, rendered_clips: [] };

  it.each([
    ["Review, for one whose clips were made", { result: REVIEW }, "page-editor"],
    ["Import, for one whose state cannot be read", { error: "project.json unreadable" }, "page-import"],
  ] as const)("stays behind Home until its page is known, then shows it directly: %s", async (_, state, lands) => {
    const { page } = await signedIn({
      list_recent_projects: {
        result: [{ path: DEMO.path, name: "Demo", last_opened_at: new Date().toISOString(), thumbnail_path: null }],
      },
      check_crash_recovery: { result: { untitled_recoveries: [] } },
      app_notices: { error: "offline" },
      open_project: { result: DEMO },
    });
    await hold(page, "inspect_project_state");
    await page.evaluate(recordScreens);
    await page.getByRole("button", { name: /Demo/ }).click();
    // Open, where it stands not read yet: Home stays, nothing of the project shows.
    await asked(page, "inspect_project_state");
    expect(await page.getByTestId("home-screen").isVisible()).toBe(true);
    expect(await page.getByTestId("workflow-frame").count()).toBe(0);
    await release(page, "inspect_project_state", state);
    await page.getByTestId(lands).waitFor();
    expect(await screensShown(page)).toEqual(["Home", lands]);
    expect(suite.app!.errors.filter((error) => !error.startsWith("inspect_project_state failed"))).toEqual([]);
  });
});

describe("a signed-in start", () => {
  // Home's reads held back: the live Home's first drawing, before it has read its projects.
  const NEXT_START = {
    ...SET_UP_COMPUTER,
    "shell:app.version": { result: "1.0.56" },
    list_recent_projects: { result: [], delayMs: 600_000 },
    check_crash_recovery: { result: { untitled_recoveries: [] }, delayMs: 600_000 },
    app_notices: { result: { banner: null, limited_caption_styles: [] } },
  };

  /**
   * Another start in the page's browser context (its stored sign-in), as the shell tells it its start note; with
   * `held`, the package's modules are held on their way until `release` is called.
   */
  async function nextStart(
    app: AppPage,
    startScreen: string,
    held?: Route[],
    startHome: unknown = null,
    commands: FakeBridgeOptions["commands"] = {},
    prepare?: (page: Page) => Promise<void>,
  ): Promise<Page> {
    const page = await app.page.context().newPage();
    await app.services.install(page);
    if (held) await page.route(/\/assets\/.*\.js$/, (route) => void held.push(route));
    await page.addInitScript(installFakeBridge, {
      startScreen,
      startHome,
      commands: {
        ...NEXT_START,
        ...commands,
        set_active_project_cache: { result: null },
        create_untitled_project: { result: project("Untitled", "/tmp/reelvane/recovery/a", true) },
      },
    });
    await prepare?.(page);
    await page.goto(`${app.origin}/`, { waitUntil: "commit" });
    return page;
  }

  /** The page's picture once its fonts and images are in, without the address unless `withAddress`. */
  async function picture(page: Page, withAddress = false) {
    await page.evaluate(async (withAddress) => {
      await document.fonts.ready;
      // The images shown (a hidden picture's are never fetched).
      await Promise.all([...document.images].filter((image) => image.checkVisibility()).map((image) => image.decode()));
      if (withAddress) return;
      const style = document.createElement("style");
      style.textContent = ".home-email { visibility: hidden; }";
      document.head.append(style);
    }, withAddress);
    return page.screenshot();
  }

  const signedInNote = (page: Page) =>
    page.evaluate(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.signedInNote);
  const noteAddress = (page: Page) =>
    page.evaluate(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.noteAddress);

  it("shows Home's markup before any script runs, which the live Home takes over as it stands", async () => {
    const app = await signedIn({ list_recent_projects: { result: [] }, check_crash_recovery: { result: {} } });
    // The page notes for the next start that the person is signed in, and the address Home shows.
    await expect.poll(() => signedInNote(app.page)).toBe(true);
    expect(await noteAddress(app.page)).toBe("home@example.com");

    // No script of the package runs: Home's markup alone (the interface's own), in the sign-in screen's place.
    const still = await nextStart(app, "home", []);
    await still.locator("[data-start-home-picture]").waitFor();
    expect(await still.locator("[data-start-picture]").count()).toBe(0);
    expect(await still.locator("[data-start-backdrop]").isVisible()).toBe(false);
    expect(await still.getByTestId("home-screen").count()).toBe(1);
    const before = await picture(still);
    await still.close();

    const live = await nextStart(app, "home");
    const errors: string[] = [];
    live.on("pageerror", (error) => errors.push(String(error)));
    // Taken over in place: nothing drawn anew (the entry module logs that).
    live.on("console", (message) => void (message.text().includes("[startup]") && errors.push(message.text())));
    await live.getByTestId("home-screen").waitFor();
    await live.getByText("home@example.com").waitFor();
    expect(await live.locator("[data-start-home-picture]").count()).toBe(0);
    const after = await picture(live);
    expect(errors).toEqual([]);
    // Signed in as the note said, but the note held no address: written again with it.
    await expect.poll(() => noteAddress(live)).toBe("home@example.com");
    expect(await signedInNote(live)).toBe(true);
    await live.close();
    expect(pictureDifference(before, after), "Home's picture and the live Home").toBeNull();
  });

  it("fills the picture with the projects and the address the application read, as text, as the live Home draws them", async () => {
    const app = await signedIn({ list_recent_projects: { result: [] }, check_crash_recovery: { result: {} } });
    const markup = '<b>Bold</b> & <img src="x" onerror="window.__hit=1">';
    const recentProjects = [
      { path: "/home/me/a.reelvane", name: markup, last_opened_at: new Date(Date.now() - 2 * HOUR).toISOString() },
      {
        path: "/home/me/Talk.reelvane",
        name: "Talk",
        last_opened_at: new Date(Date.now() - 9 * 24 * HOUR).toISOString(),
      },
    ].map((item) => ({ ...item, thumbnail_path: null }));
    const live = { list_recent_projects: { result: recentProjects } };
    const startHome = { recentProjects, address: "home@example.com" };

    // No script of the package runs: the picture is filled by the start page alone.
    const still = await nextStart(app, "home", [], startHome, live);
    await still.locator("[data-start-home-picture] .recent-card").nth(1).waitFor();
    expect(await still.locator("[data-start-home-picture] .recent-name").allTextContents()).toEqual([markup, "Talk"]);
    expect(await still.locator("[data-start-home-picture] .home-email").allTextContents()).toEqual([
      "home@example.com",
    ]);
    expect(
      await still.locator("[data-start-home-picture] .recent-name b, [data-start-home-picture] img[src=x]").count(),
    ).toBe(0);
    expect(await still.evaluate(() => "__hit" in window)).toBe(false);
    const before = await picture(still, true);
    await still.close();

    // The live Home with the same list and address, from its first drawing.
    const page = await nextStart(app, "home", undefined, startHome, live);
    await page.getByTestId("home-screen").waitFor();
    expect(await page.locator('[data-testid="home-screen"] .recent-name').allTextContents()).toEqual([markup, "Talk"]);
    await page.getByText("home@example.com").waitFor();
    const after = await picture(page, true);
    // The note said it all: nothing to write again.
    expect(await signedInNote(page)).toBeNull();
    await page.close();
    expect(pictureDifference(before, after), "the filled picture of Home and the live Home").toBeNull();

    // A list that is no list of projects fills nothing, an address that is no text neither: the picture's frame
    // stands.
    const wrong = await nextStart(app, "home", [], { recentProjects: [{ name: 3 }], address: { text: "a@b" } });
    await wrong.locator("[data-start-home-picture]").waitFor();
    expect(
      await wrong.locator("[data-start-home-picture] .home-grid, [data-start-home-picture] .home-empty").count(),
    ).toBe(0);
    await wrong.close();
  });

  it("shows the Import page at once for New Project pressed on Home's markup, and makes its project once taken over in place", async () => {
    const app = await signedIn({ list_recent_projects: { result: [] }, check_crash_recovery: { result: {} } });
    const held: Route[] = [];
    const page = await nextStart(app, "home", held);
    const drawnAnew: string[] = [];
    page.on("console", (message) => void (message.text().includes("[startup]") && drawnAnew.push(message.text())));
    await page.locator("[data-start-home-picture] .btn-gradient").click();
    // No script of the package has run: the Import page's markup in Home's place, nothing made yet.
    const frame = page.locator("#root > [data-start-import-picture]");
    await frame.waitFor();
    expect(await page.locator("[data-start-home-picture]").count()).toBe(0);
    expect(await page.getByTestId("import-zone").isVisible()).toBe(true);
    await expect.poll(() => held.length).toBeGreaterThan(0);
    expect((await bridgeCalls(page)).filter((call) => call.name === "create_untitled_project")).toHaveLength(0);
    await frame.evaluate((element) => Object.assign(element, { __shownBefore: true }));
    await page.unroute(/\/assets\/.*\.js$/);
    for (const route of held) await route.continue();
    await expect
      .poll(async () => (await bridgeCalls(page)).filter((call) => call.name === "set_active_project_cache").length)
      .toBeGreaterThan(0);
    await frame.waitFor({ state: "detached" });
    // The same element, the interface's own now (its mark taken off), with the project made once.
    expect(await page.getByTestId("workflow-frame").evaluate((element) => "__shownBefore" in element)).toBe(true);
    expect(await page.locator("[data-start-import-picture]").count()).toBe(0);
    expect((await bridgeCalls(page)).filter((call) => call.name === "create_untitled_project")).toHaveLength(1);
    expect(drawnAnew).toEqual([]);
    await page.close();
  });

  it("presses on the live Home a button held down on its picture and let go after the live Home took its place", async () => {
    const app = await signedIn({ list_recent_projects: { result: [] }, check_crash_recovery: { result: {} } });
    const held: Route[] = [];
    const page = await nextStart(app, "home", held);
    const button = (await page.locator("[data-start-home-picture] .btn-gradient").boundingBox())!;
    await page.mouse.move(button.x + button.width / 2, button.y + button.height / 2);
    await page.mouse.down();
    await expect.poll(() => held.length).toBeGreaterThan(0);
    await page.unroute(/\/assets\/.*\.js$/);
    for (const route of held) await route.continue();
    await page.locator("[data-start-home-picture]").waitFor({ state: "detached" });
    await page.locator("[data-testid=home-screen] .btn-gradient").waitFor();
    expect((await bridgeCalls(page)).filter((call) => call.name === "create_untitled_project")).toHaveLength(0);
    await page.mouse.up();
    await page.getByTestId("page-import").waitFor();
    expect((await bridgeCalls(page)).filter((call) => call.name === "create_untitled_project")).toHaveLength(1);
    await page.close();
  });

  it("says which project it reopens on Home's backdrop until its page shows, never Home or Import on the way", async () => {
    const app = await signedIn({ list_recent_projects: { result: [] }, check_crash_recovery: { result: {} } });
    const demo = project("Talk v2.final", "/tmp/reelvane/sessions/talk");
    await app.page.evaluate((path) => localStorage.setItem("reelvane_last_open_project_path", path), demo.path);
    const page = await nextStart(app, "home", undefined, null, {}, async (page) => {
      await holdFromStart(page, "open_project");
      await holdFromStart(page, "inspect_project_state");
      await page.addInitScript(recordScreens);
    });
    const line = page.getByRole("status").filter({ hasText: "Opening Talk v2.final…" });
    await line.waitFor();
    expect(await page.getByTestId("start-backdrop").isVisible()).toBe(true);
    await shot(page, "reopening");
    await release(page, "open_project", { result: demo });
    // Open, its page still being read: the line stays.
    await asked(page, "inspect_project_state");
    expect(await line.isVisible()).toBe(true);
    await release(page, "inspect_project_state", {
      result: { last_phase: "editor", source_video_path: null, rendered_clips: [] },
    });
    await page.getByTestId("page-editor").waitFor();
    expect(await page.getByRole("status").filter({ hasText: "Opening" }).count()).toBe(0);
    expect(await screensShown(page)).toEqual(["Opening Talk v2.final…", "page-editor"]);
    expect((await bridgeCalls(page)).filter((c) => c.name === "open_project").map((c) => c.args)).toEqual([
      { path: demo.path },
    ]);
    await page.close();
  });

  it("shows the sign-in when nobody is signed in after all, and notes it for the next start", async () => {
    const app = await signedIn({ list_recent_projects: { result: [] }, check_crash_recovery: { result: {} } });
    await app.page.evaluate(() => localStorage.clear());
    const page = await nextStart(app, "home");
    await page.getByTestId("sign-in-screen").waitFor();
    expect(await page.locator("[data-start-home-picture]").count()).toBe(0);
    await expect.poll(() => signedInNote(page)).toBe(false);
    expect(await noteAddress(page)).toBeNull();
    await page.close();
  });
});

describe("the crash screen", () => {
  it("takes the place of a screen whose view fails, with the saved report, while the page stays usable", async () => {
    const { page } = await signedIn(
      {
        // A malformed record: a name that is not a text makes the home screen's view fail.
        list_recent_projects: {
          result: [
            {
              path: "/home/me/Bad.reelvane",
              name: { not: "a text" },
              last_opened_at: new Date().toISOString(),
              thumbnail_path: null,
            },
          ],
        },
        check_crash_recovery: { result: { untitled_recoveries: [] } },
        get_debug_info: {
          result: { app_version: "1.0.56", os: "Debian GNU/Linux 12", log_path: "/home/me/.config/reelvane/logs/x" },
        },
        get_crash_log: { result: "[2026-01-02 10:00:00] [ERROR] export failed at /home/me/clip.mp4" },
        save_crash_report: { result: "/home/me/.config/reelvane/crashes/crash-20260102-100000.txt" },
      },
      "crash-screen",
    );
    await page.getByRole("heading", { name: "Reelvane crashed" }).waitFor();
    await page.getByText("Crash report saved").waitFor();
    await page.getByText("Folder: /home/me/.config/reelvane/crashes").waitFor();
    await shot(page, "crash");
    const saved = (await bridgeCalls(page)).find((c) => c.name === "save_crash_report")!.args.content as string;
    expect(saved).toContain("=== Reelvane Support Diagnostics ===");
    expect(saved).toContain("os: Debian GNU/Linux 12");
    expect(saved).toContain("[ERROR] export failed at [local path]");
    expect(saved).not.toContain("log_path");
  });
});
