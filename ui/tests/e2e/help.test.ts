// Help & Support, About, Shortcuts, Uninstall and the update banner and indicator in a real browser, on the
// scripted bridge with the routed support service and a fake updater driven from the test.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeBridgeControl, FakeBridgeOptions } from "../../src/testing/fakeBridge";
import { bridgeCalls, type AppPage } from "./harness";
import { openSignedIn, pageSuite, shot } from "./suite";

const suite = pageSuite("help");

type FakeWindow = { __REELVANE_FAKE__: FakeBridgeControl };

const HOME_COMMANDS: FakeBridgeOptions["commands"] = {
  "shell:app.version": { result: "1.0.56" },
  "shell:updater.check": { result: null },
  list_recent_projects: { result: [] },
  check_crash_recovery: { result: { untitled_recoveries: [] } },
  app_notices: { error: "offline" },
  set_active_project_cache: { result: null },
};

function signedIn(
  commands: FakeBridgeOptions["commands"] = {},
  localStorage?: Record<string, string>,
): Promise<AppPage> {
  return openSignedIn(suite, "help@example.com", {
    localStorage,
    bridge: { commands: { ...HOME_COMMANDS, ...commands } },
  });
}

const menu = (page: Page, id: string) =>
  page.evaluate((item) => (window as unknown as FakeWindow).__REELVANE_FAKE__.emit("menu-event", item), id);

/** Replaces the clipboard writer with one that records (or refuses) what it is given. */
async function recordClipboard(page: Page, refuse = false): Promise<void> {
  await page.evaluate((refusing) => {
    const copied: string[] = [];
    (window as unknown as { __copied: string[] }).__copied = copied;
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText: async (text: string) => {
          if (refusing) throw new Error("denied");
          copied.push(text);
        },
      },
    });
  }, refuse);
}
const copiedTexts = (page: Page) => page.evaluate(() => (window as unknown as { __copied: string[] }).__copied);

describe("help and support", () => {
  it("sends a redacted report; a failure copies the diagnostics and a retry reuses the key; a new opening makes a new one", async () => {
    const home = "/home/alice/Videos/talk.mp4";
    const log = [
      "[2026-01-01 10:00:00] [INFO] Starting transcription",
      `[2026-01-01 10:00:01] [ERROR] export failed for ${home}`,
      "[2026-01-01 10:00:01] [WARN] request refused, Authorization: Bearer abc.def",
      "[2026-01-01 10:00:02] [INFO] full prompt: secret words",
      ...Array.from({ length: 200 }, (_, i) => `[2026-01-01 10:01:00] [INFO] step ${i} ${"x".repeat(40)}`),
    ].join("\n");
    const { page, services } = await signedIn({
      get_debug_info: {
        result: { app_version: "1.0.56", os: "Debian GNU/Linux 12", cpu: "Test CPU", log_path: "/home/alice/.local/x" },
      },
      get_crash_log: { result: log },
    });
    await recordClipboard(page);
    services.supportReply = { status: 500, body: { error: "boom" } };
    await menu(page, "help_bug");
    await page.getByRole("heading", { name: "Help & Support" }).waitFor();
    await page.getByText("Reelvane 1.0.56 • Debian GNU/Linux 12").waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("help-description");
    await page.getByRole("textbox").fill(`It broke on ${home}, mail me at alice@example.org`);
    await shot(page, "help");
    await page.getByRole("button", { name: "Send report" }).click();
    await page
      .getByText(
        "The report couldn't be sent. Check your connection and try again, or use the support page. Your diagnostics are copied, so you can paste them there.",
      )
      .waitFor();
    const first = services.supportReports[0];
    const diagnostics = String(first.diagnostics);
    expect(Object.keys(first)).toEqual([
      "firebaseIdToken",
      "idempotencyKey",
      "message",
      "diagnostics",
      "appVersion",
      "platform",
    ]);
    expect(first.appVersion).toBe("1.0.56");
    expect(first.platform).toBe("Debian GNU/Linux 12");
    expect(first.message).toBe(`It broke on ${home}, mail me at alice@example.org`);
    expect(diagnostics).not.toContain("alice");
    expect(diagnostics).not.toContain("abc.def");
    expect(diagnostics).not.toContain("full prompt");
    expect(diagnostics).toContain("Authorization: [redacted credential]");
    const tail = diagnostics.split("--- Recent Sanitized Log ---\n")[1];
    expect(tail.length).toBeLessThanOrEqual(2400);
    const copied = await copiedTexts(page);
    expect(copied).toHaveLength(1);
    expect(copied[0].split("--- Recent Sanitized Log ---\n")[1].length).toBeGreaterThan(2400);

    services.supportReply = { status: 200, body: { status: "created", ticket: "T-42" } };
    await page.getByRole("button", { name: "Send report" }).click();
    await page
      .getByText("Report sent. Your ticket is T-42. We'll reply to the email on your Reelvane account.")
      .waitFor();
    expect(services.supportReports[1].idempotencyKey).toBe(first.idempotencyKey);
    expect(await page.getByRole("button", { name: "Report sent" }).isDisabled()).toBe(true);
    expect(await page.getByRole("textbox").isDisabled()).toBe(true);

    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Help & Support" }).waitFor({ state: "detached" });
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent("reelvane:open-help-support", { detail: { error: "boom" } })),
    );
    expect(await page.getByRole("textbox").inputValue()).toBe("");
    await page.getByRole("button", { name: "Send report" }).click();
    await page.getByText(/Your ticket is T-42/).waitFor();
    expect(services.supportReports[2].idempotencyKey).not.toBe(first.idempotencyKey);
    expect(String(services.supportReports[2].diagnostics)).toContain("--- Error ---\nboom");
    expect(suite.app!.errors).toEqual([]);
  });

  it("a refused clipboard says so", async () => {
    const { page } = await signedIn({ get_debug_info: { error: "no info" }, get_crash_log: { error: "no log" } });
    await recordClipboard(page, true);
    await menu(page, "help_bug");
    await page.getByText("Reelvane Detecting version... • Detecting OS...").waitFor();
    await page.getByRole("button", { name: "Copy sanitized diagnostics" }).click();
    await page.getByText("Clipboard access failed. Click Reelvane and try again.").waitFor();
  });
});

describe("the Settings sections help, updates and about", () => {
  it("opens shortcuts and Help & Support from Help, checks from Updates and opens About's licences", async () => {
    const { page } = await signedIn({ "shell:updater.check": { result: null } });
    await menu(page, "edit_preferences");
    const panel = page.getByTestId("settings-panel");
    await panel.getByRole("button", { name: "Help", exact: true }).click();
    expect(await panel.getByRole("button", { name: "Uninstall Reelvane" }).count()).toBe(0);
    await panel.getByRole("button", { name: "Keyboard shortcuts" }).click();
    await page.getByRole("heading", { name: "Keyboard shortcuts" }).waitFor();
    // One Escape closes the top layer only: the dialog, then the panel beneath it.
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Keyboard shortcuts" }).waitFor({ state: "detached" });
    await expect(panel.isVisible()).resolves.toBe(true);
    await panel.getByRole("button", { name: "Keyboard shortcuts" }).waitFor();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });

    await menu(page, "edit_preferences");
    await panel.getByRole("button", { name: "Updates", exact: true }).click();
    await panel.getByTestId("updates-section").getByText("v1.0.56").waitFor();
    await panel.getByText("You're on the latest version.").waitFor();
    await panel.getByRole("radio", { name: /Automatic/ }).click();
    expect(await page.evaluate(() => localStorage.getItem("reelvane_update_mode"))).toBe("auto");
    await shot(page, "settings-updates");

    await panel.getByRole("button", { name: "About", exact: true }).click();
    await panel.getByRole("button", { name: "Open-source licenses" }).click();
    await page.locator(".about-dialog").getByRole("button", { name: "Open-source licenses" }).waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".about-dialog").waitFor({ state: "detached" });
    await expect(panel.isVisible()).resolves.toBe(true);

    await menu(page, "edit_preferences");
    await panel.getByRole("button", { name: "Help", exact: true }).click();
    await panel.getByRole("button", { name: "Help & Support" }).click();
    await page.getByRole("heading", { name: "Help & Support" }).waitFor();
    expect(await page.getByTestId("settings-panel").count()).toBe(0);
  });
});

describe("about, shortcuts and uninstall", () => {
  it("shows the version and licences with the installed model; Escape steps back, then closes", async () => {
    const { page } = await signedIn({
      check_local_ai_model: { result: { found: true, model_name: "Gemma 3", size_mb: 1700 } },
      get_third_party_licenses_path: { result: "/opt/reelvane/resources/third-party-licenses.txt" },
      open_path_in_file_manager: { result: null },
    });
    await menu(page, "help_about");
    await page.getByText("v1.0.56").first().waitFor();
    await page.getByRole("button", { name: "Follow @reelvaneapp" }).waitFor();
    await shot(page, "about");
    await page.getByRole("button", { name: "Open-source licenses" }).click();
    await page.getByText("Installed local AI").waitFor();
    await page.getByRole("button", { name: "Gemma 3 Gemma Terms of Use" }).waitFor();
    await shot(page, "licences");
    await page.getByRole("button", { name: "View full license text" }).click();
    await expect
      .poll(async () => (await bridgeCalls(page)).find((c) => c.name === "open_path_in_file_manager")?.args)
      .toEqual({ path: "/opt/reelvane/resources/third-party-licenses.txt" });
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Open-source licenses" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Open-source licenses" }).waitFor({ state: "detached" });

    await menu(page, "help_shortcuts");
    await page.getByRole("heading", { name: "Keyboard shortcuts" }).waitFor();
    const save = page.locator(".shortcuts-row", { hasText: "Save As" });
    expect(await save.locator("kbd").allTextContents()).toEqual(["Ctrl", "Shift", "S"]);
    await shot(page, "shortcuts");
  });

  it("uninstall: shows a failure and lets the user retry; success destroys the window", async () => {
    const { page } = await signedIn({
      schedule_macos_uninstall: { error: "Use Windows Settings to uninstall Reelvane." },
    });
    await menu(page, "app_uninstall");
    await page.getByRole("heading", { name: "Uninstall Reelvane?" }).waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await page.getByText("Remove all Reelvane data").click();
    await shot(page, "uninstall");
    await page.getByRole("button", { name: "Uninstall Reelvane" }).click();
    await page.getByRole("alert").getByText("Use Windows Settings to uninstall Reelvane.").waitFor();
    expect((await bridgeCalls(page)).filter((c) => c.name === "schedule_macos_uninstall").map((c) => c.args)).toEqual([
      { removeLocalData: true },
    ]);
    await page.evaluate(() =>
      (window as unknown as FakeWindow).__REELVANE_FAKE__.script("schedule_macos_uninstall", { result: null }),
    );
    await page.getByRole("button", { name: "Uninstall Reelvane" }).click();
    await expect
      .poll(() => page.evaluate(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.destroyed))
      .toBe(true);
  });
});

const OFFER = { rid: 7, version: "1.1.0", currentVersion: "1.0.56", rawJson: {} };

/** Scripts the download: it sends `events` over its channel and then waits until `finishDownload`. */
async function scriptDownload(page: Page, events: unknown[]): Promise<void> {
  await page.evaluate((list) => {
    const fake = (window as unknown as FakeWindow).__REELVANE_FAKE__;
    const w = window as unknown as { __finish?: (error?: string) => void };
    fake.script("shell:updater.download_and_install", (args) => {
      const channel = (args.onEvent as { __channel: number }).__channel;
      list.forEach((message, index) => fake.deliver(channel, { index, message }));
      return new Promise((resolve, reject) => {
        w.__finish = (error) => (error ? reject(new Error(error)) : resolve(null));
      });
    });
  }, events);
}
const finishDownload = (page: Page, error?: string) =>
  page.evaluate((text) => (window as unknown as { __finish: (e?: string) => void }).__finish(text), error);

describe("updates", () => {
  it("notify: the banner offers the update, shows the download, retries after a failure and restarts when ready", async () => {
    const { page } = await signedIn({
      "shell:updater.check": { result: OFFER },
      "shell:process.restart": { result: null },
    });
    const banner = page.getByTestId("update-banner");
    await banner.getByText("Update available").waitFor();
    await banner.getByText("v1.1.0", { exact: true }).waitFor();
    await shot(page, "update-available");
    await scriptDownload(page, [
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 400 } },
    ]);
    await banner.getByRole("button", { name: "Install update" }).click();
    await banner.getByText("Downloading… 40%").waitFor();
    expect(await banner.getByRole("button", { name: "Remind me later" }).count()).toBe(0);
    await shot(page, "update-downloading");
    await finishDownload(page, "signature check failed");
    await banner.getByText("signature check failed").waitFor();
    await scriptDownload(page, [
      { event: "Started", data: {} },
      { event: "Progress", data: { chunkLength: 10 } },
      { event: "Finished" },
    ]);
    await banner.getByRole("button", { name: "Retry" }).click();
    await banner.getByText("Downloading… 100%").waitFor();
    await finishDownload(page);
    await banner.getByText("Update ready").waitFor();
    await banner.getByRole("button", { name: "Restart now" }).click();
    await expect.poll(async () => (await bridgeCalls(page)).some((c) => c.name === "shell:process.restart")).toBe(true);
    const changelog = page.evaluate(() =>
      (window as unknown as FakeWindow).__REELVANE_FAKE__.script("shell:opener.open_url", { result: null }),
    );
    await changelog;
    await banner.getByRole("button", { name: "What's new in v1.1.0 →" }).click();
    await expect
      .poll(async () => (await bridgeCalls(page)).find((c) => c.name === "shell:opener.open_url")?.args)
      .toEqual({ url: "https://reelvane.app/changelog#v1.1.0" });
    expect(suite.app!.errors).toEqual(["[updater] install failed: signature check failed"]);
  });

  it("manual: no banner; the header indicator opens it; skipping hides the version", async () => {
    const { page } = await signedIn(
      {
        "shell:updater.check": { result: OFFER },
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
      { reelvane_update_mode: "manual" },
    );
    await page.getByRole("button", { name: "New Project" }).click();
    const indicator = page.getByRole("button", { name: "Update available — click for details" });
    await indicator.waitFor();
    expect(await page.getByTestId("update-banner").count()).toBe(0);
    await shot(page, "update-indicator");
    await indicator.click();
    await page.getByTestId("update-banner").getByRole("button", { name: "Skip this version" }).click();
    await page.getByTestId("update-banner").waitFor({ state: "detached" });
    expect(await indicator.count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem("reelvane_skipped_update_version"))).toBe("1.1.0");
  });
});
