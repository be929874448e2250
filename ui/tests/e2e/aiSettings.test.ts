// The AI settings in a real browser on the scripted bridge: the API keys dialog (verification outcomes, save,
// remove, browsing the providers' model lists), the disclaimer, the local model list, and the GPU support card
// with scripted progress events.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeBridgeControl, FakeBridgeOptions } from "../../src/testing/fakeBridge";
import { pageSuite, shot } from "./suite";
import { FakeServices } from "./fakeServices";
import {
  SET_UP_COMPUTER,
  bridgeCalls,
  emitNative,
  openApp,
  pauseClock,
  scriptCommand,
  signInThroughScreen,
} from "./harness";

const fixture = pageSuite("ai");

const NO_GPU_PC = {
  cpu_name: "Ryzen 7",
  physical_cores: 8,
  logical_cores: 16,
  ram_gb: 16,
  gpu: null,
  drives: [],
  os: "Debian GNU/Linux 12",
};
const NVIDIA_PC = { ...NO_GPU_PC, gpu: { name: "NVIDIA GeForce RTX 3070", vram_mb: 8192, unified_memory: false } };
const CUDA_MISSING = {
  installed: false,
  expected_version: "12.4",
  installed_version: null,
  path: "/home/me/.local/share/reelvane/cuda",
  flavor: "legacy",
};
const CUDA_OLD = { ...CUDA_MISSING, installed_version: "11.8" };
const CUDA_READY = { ...CUDA_MISSING, installed: true, installed_version: "12.4" };

const model = (
  key: string,
  downloaded: boolean,
  minVram: number,
  sizeMb: number | null,
  actualMb: number | null = null,
) => ({
  key,
  display_name: key.toUpperCase(),
  size_mb: sizeMb,
  min_vram_gb: minVram,
  notes: `${key} notes`,
  downloaded,
  path: downloaded ? `/models/${key}.gguf` : null,
  actual_size_mb: actualMb,
});

/** Signs in, lands on the home screen and opens Settings. */
async function openSettings(
  commands: FakeBridgeOptions["commands"],
  storage: Record<string, string> = {},
  clock = false,
): Promise<Page> {
  const services = new FakeServices();
  services.addAccount("ai@example.com", "password-1", { verified: true });
  fixture.app = await openApp(fixture.browser, fixture.outDir, {
    services,
    clock,
    localStorage: { reelvane_onboarded_user1: "true", reelvane_discovery_survey_v2_user1: "submitted", ...storage },
    bridge: {
      commands: {
        "shell:app.version": { result: "1.0.56" },
        ...SET_UP_COMPUTER,
        list_recent_projects: { result: [] },
        check_crash_recovery: { result: { untitled_recoveries: [] } },
        list_api_key_providers: { result: [] },
        detect_hardware: { result: NO_GPU_PC },
        check_cuda_status: { result: CUDA_MISSING },
        list_local_models: { result: [] },
        ...commands,
      },
    },
  });
  await signInThroughScreen(fixture.app.page, "ai@example.com", "password-1", "home-screen");
  await fixture.app.page.getByRole("button", { name: "Settings" }).click();
  await fixture.app.page.getByTestId("ai-settings").waitFor();
  return fixture.app.page;
}

type FakeWindow = { __REELVANE_FAKE__: FakeBridgeControl };

/** A key store in the page: save, load, delete and list answer from one map. */
async function installKeyStore(page: Page): Promise<void> {
  await page.evaluate(() => {
    const fake = (window as unknown as FakeWindow).__REELVANE_FAKE__;
    const keys = new Map<string, string>();
    fake.script("save_api_key", (args) => void keys.set(String(args.provider), String(args.key)));
    fake.script("load_api_key", (args) => keys.get(String(args.provider)) ?? null);
    fake.script("delete_api_key", (args) => void keys.delete(String(args.provider)));
    fake.script("list_api_key_providers", () =>
      ["openai", "claude", "gemini", "groq", "openrouter"].map((provider) => ({
        provider,
        has_key: keys.has(provider),
      })),
    );
  });
}

const check = (http_status: number | null, reason: string | null = null) => ({
  outcome: "response",
  http_status,
  reason,
});

describe("the API keys dialog", () => {
  // One flow through every outcome: on a loaded machine it needs more than the default minute.
  it("checks a key with the provider: refused keys are not stored, the others are saved with their notice", async () => {
    const page = await openSettings({}, {}, true);
    // The dialog's passing messages ("Saved", "Key looks too short") stay until the test moves the page's clock.
    await pauseClock(page);
    await installKeyStore(page);
    await page.getByRole("tab", { name: /API key/ }).click();
    // The disclaimer stands over the dialog until it is acknowledged.
    await page.getByRole("heading", { name: "How API key mode works" }).waitFor();
    await shot(page, "api-disclaimer");
    await page.getByLabel("Don't show this disclaimer again").check();
    await page.getByRole("button", { name: "I understand, continue" }).click();
    expect(await page.evaluate(() => localStorage.getItem("reelvane_api_disclaimer_acked"))).toBe("true");
    await page.getByRole("heading", { name: "API provider & key" }).waitFor();
    await page.getByText("Choose a provider to add your key.").waitFor();

    await page.getByRole("button", { name: "OpenAI", exact: true }).click();
    // Choosing a provider without a key does not make it active.
    expect(await page.evaluate(() => localStorage.getItem("reelvane_api_provider"))).toBeNull();
    const field = page.getByLabel("OpenAI API key");
    const save = page.getByRole("button", { name: "Save", exact: true });

    const refused: [ReturnType<typeof check>, string][] = [
      [check(401), "OpenAI didn't accept this key. This looks like a Claude key."],
      [check(403, "PERMISSION_DENIED"), "OpenAI didn't accept this key. This looks like a Claude key."],
    ];
    for (const [reply, text] of refused) {
      await scriptCommand(page, "verify_api_key", { result: reply });
      await field.fill("sk-ant-api03-abcdef");
      await save.click();
      await page.getByRole("alert").filter({ hasText: text }).waitFor();
      await page.getByRole("button", { name: "Get a key from OpenAI" }).waitFor();
      expect(await field.getAttribute("aria-invalid")).toBe("true");
      expect(await field.inputValue()).toBe("sk-ant-api03-abcdef");
    }
    await shot(page, "api-keys-refused");
    expect((await bridgeCalls(page)).some((c) => c.name === "save_api_key")).toBe(false);

    // Accepted but without credit: saved, with the warning and the pricing link.
    await scriptCommand(page, "verify_api_key", { result: check(402) });
    await field.fill("  sk-proj-abcdefgh\n");
    await save.click();
    await page.getByText("OpenAI accepted this key, but the account has no credit left.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "See OpenAI pricing" }).waitFor();
    await page.getByText("Saved", { exact: true }).waitFor();
    await page.getByText("•••••••••••••••• saved").waitFor();
    const saved = (await bridgeCalls(page)).filter((c) => c.name === "save_api_key");
    expect(saved.map((c) => c.args)).toEqual([{ provider: "openai", key: "sk-proj-abcdefgh" }]);
    expect(await page.evaluate(() => localStorage.getItem("reelvane_api_provider"))).toBe("openai");
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("reelvane_api_models")))!)).toEqual({
      openai: "gpt-4o-mini",
    });

    // Not checkable (rate limited, or the check failing): saved with the neutral notice.
    for (const answer of [{ result: check(429, "rate_limit_exceeded") }, { error: "provider unreachable" }]) {
      await page.getByRole("button", { name: "Replace" }).click();
      await scriptCommand(page, "verify_api_key", answer);
      await field.fill("sk-proj-second-key");
      await field.press("Enter");
      await page.getByText("Couldn't check this key right now, so it was saved without checking.").waitFor();
      await page.getByText("•••••••••••••••• saved").waitFor();
    }
    // Valid: saved without a notice.
    await page.getByRole("button", { name: "Replace" }).click();
    await scriptCommand(page, "verify_api_key", { result: check(200) });
    await field.fill("sk-proj-third-key");
    await save.click();
    await page.getByText("•••••••••••••••• saved").waitFor();
    expect(await page.locator(".key-notice").count()).toBe(0);
    await shot(page, "api-keys-saved");

    // Too short: Enter reaches the length check, which calls nothing.
    await page.getByRole("button", { name: "Replace" }).click();
    const before = (await bridgeCalls(page)).length;
    await field.fill(" 1234567 ");
    expect(await save.isDisabled()).toBe(true);
    await field.press("Enter");
    await page.getByText("Key looks too short").waitFor();
    expect((await bridgeCalls(page)).slice(before).some((c) => c.name === "verify_api_key")).toBe(false);
    await page.getByRole("button", { name: "Cancel" }).click();

    // Removing asks first; the provider stays stored while the mode falls back to local.
    page.once("dialog", (dialog) => {
      expect(dialog.message()).toBe("Remove your OpenAI key from this computer?");
      void dialog.accept();
    });
    await page.getByRole("button", { name: "Delete saved key" }).click();
    await page.getByText("Removed", { exact: true }).waitFor();
    await page.getByLabel("OpenAI API key").waitFor();
    expect((await bridgeCalls(page)).filter((c) => c.name === "delete_api_key").map((c) => c.args)).toEqual([
      { provider: "openai" },
    ]);
    expect(await page.evaluate(() => localStorage.getItem("reelvane_api_provider"))).toBe("openai");

    // The dialog belongs to the panel it stands over: Escape closes both together.
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByTestId("settings-panel").count()).toBe(0);
    expect(await page.getByRole("heading", { name: "API provider & key" }).isVisible()).toBe(false);
    expect(fixture.app!.errors).toEqual([]);
  }, 180_000);

  it("closes the disclaimer with the dialog and the panel it belongs to on Escape, without acknowledging it", async () => {
    const page = await openSettings({}, {}, true);
    // The dialog's passing messages ("Saved", "Key looks too short") stay until the test moves the page's clock.
    await pauseClock(page);
    await installKeyStore(page);
    await page.getByRole("tab", { name: /API key/ }).click();
    await page.getByRole("heading", { name: "How API key mode works" }).waitFor();
    await page.getByRole("heading", { name: "API provider & key" }).waitFor({ state: "attached" });
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByTestId("settings-panel").count()).toBe(0);
    expect(await page.getByRole("heading", { name: "How API key mode works" }).count()).toBe(0);
    expect(await page.getByRole("heading", { name: "API provider & key" }).isVisible()).toBe(false);
    expect(await page.evaluate(() => localStorage.getItem("reelvane_api_disclaimer_acked"))).toBeNull();
  }, 120_000);

  it("stands clear of the update banner, as the Settings panel it opens over does", async () => {
    const page = await openSettings({
      "shell:updater.check": { result: { rid: 7, version: "1.1.0", currentVersion: "1.0.56", rawJson: {} } },
    });
    const banner = page.getByTestId("update-banner");
    await banner.getByText("Update available").waitFor();
    await page.getByRole("tab", { name: /API key/ }).click();
    const disclaimer = page
      .getByRole("dialog")
      .filter({ has: page.getByRole("heading", { name: "How API key mode works" }) });
    await disclaimer.getByRole("button", { name: "I understand, continue" }).waitFor();
    await shot(page, "api-disclaimer-update-banner");
    // Each box as drawn once the dialog's entrance has finished.
    await page.evaluate(() => document.getAnimations().forEach((animation) => animation.finish()));
    const boxes = await page.evaluate(() => {
      const box = (element: Element) => {
        const { left, top, right, bottom } = element.getBoundingClientRect();
        return { left, top, right, bottom };
      };
      const dialog = [...document.querySelectorAll('[role="dialog"]')].find((card) =>
        card.textContent?.includes("How API key mode works"),
      )!;
      return {
        banner: box(document.querySelector('[data-testid="update-banner"]')!),
        covered: [
          ["the disclaimer", box(dialog)],
          ...[...dialog.querySelectorAll("button, input")].map((control) => [
            control.textContent || control.tagName,
            box(control),
          ]),
          ["the Settings panel", box(document.querySelector('[data-testid="settings-panel"]')!)],
        ] as [string, { left: number; top: number; right: number; bottom: number }][],
      };
    });
    expect(boxes.covered.length).toBeGreaterThan(3);
    for (const [name, box] of boxes.covered) {
      const apart =
        box.right <= boxes.banner.left ||
        box.left >= boxes.banner.right ||
        box.bottom <= boxes.banner.top ||
        box.top >= boxes.banner.bottom;
      expect(apart, `${name} ${JSON.stringify(box)} under the banner ${JSON.stringify(boxes.banner)}`).toBe(true);
    }
  });

  it("browses OpenRouter's and Groq's whole model lists", async () => {
    const page = await openSettings(
      {},
      { reelvane_api_disclaimer_acked: "true", reelvane_api_disclaimer_optin_migrated_v2: "true" },
    );
    await installKeyStore(page);
    const entries = Array.from({ length: 250 }, (_, i) => ({
      id: `vendor/model-${String(i).padStart(3, "0")}`,
      name: `Model ${String(i).padStart(3, "0")}`,
    }));
    await page.route("https://openrouter.ai/api/v1/models", (route) =>
      route.fulfill({
        status: 200,
        contentType: "application/json",
        headers: { "access-control-allow-origin": "*" },
        body: JSON.stringify({ data: entries }),
      }),
    );
    await page.getByRole("tab", { name: /API key/ }).click();
    await page.getByRole("heading", { name: "API provider & key" }).waitFor();
    // Acknowledged before: no disclaimer.
    expect(await page.getByRole("heading", { name: "How API key mode works" }).count()).toBe(0);
    await page.getByRole("button", { name: "OpenRouter", exact: true }).click();
    await page.getByRole("button", { name: "Browse all OpenRouter models →" }).click();
    await page.getByText("Showing first 100 of 250. Type to filter.").waitFor();
    expect(await page.getByRole("option").count()).toBe(100);
    await page.getByPlaceholder("Search models (e.g. 'claude haiku', 'mistral', 'llama 70b')").fill("MODEL 24");
    await expect.poll(() => page.getByRole("option").count()).toBe(10);
    await shot(page, "api-keys-browse");
    await page.getByRole("option", { name: /Model 247/ }).click();
    // The browsed model stands in the drop-down as saved.
    expect(await page.getByLabel("Model", { exact: true }).inputValue()).toBe("vendor/model-247");
    await page.getByRole("option", { name: "vendor/model-247 (saved)" }).waitFor({ state: "attached" });
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("reelvane_api_models")))!)).toEqual({
      openrouter: "vendor/model-247",
    });
    expect(await page.evaluate(() => localStorage.getItem("reelvane_api_provider"))).toBeNull();

    await page.getByRole("button", { name: "Groq", exact: true }).click();
    await page.getByRole("button", { name: "Browse all Groq models →" }).click();
    await page.getByText("Couldn't fetch model list: Save your Groq API key first, then click Browse all..").waitFor();
    await page.getByRole("button", { name: "Retry" }).waitFor();
    expect(fixture.app!.errors).toEqual([]);
  });
});

describe("the local AI models", () => {
  it("lists installed and available models, activates, removes and downloads", async () => {
    const list = [
      model("qwen-1.5b", true, 0, null),
      model("qwen-7b", true, 8, 4700, 4800),
      model("gemma-2b", false, 4, 1700),
    ];
    const page = await openSettings({
      list_local_models: { result: list },
      delete_local_model: { result: 4800 },
      "shell:dialog.ask": { result: true },
      download_ai_engine: { result: null, delayMs: 300 },
    });
    // Without an active model the largest installed one becomes active.
    await page.getByTestId("model-qwen-7b").getByText("Active").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("reelvane_active_local_model"))).toBe("qwen-7b");
    const small = page.getByTestId("model-qwen-1.5b");
    await small.getByText("Size unavailable · no GPU needed · qwen-1.5b notes").waitFor();
    await small.getByText("Recommended for your PC").waitFor();
    await page.getByText("4.69 GB · 8 GB VRAM · qwen-7b notes").waitFor();
    await shot(page, "settings-ai");

    await small.getByRole("button", { name: "Use" }).click();
    await page.getByText("QWEN-1.5B will be used for local clip analysis.").waitFor();
    expect(
      (await bridgeCalls(page)).find((c) => c.name === "stop_llm_server" && c.args.reason === "model_switched")?.args,
    ).toEqual({
      reason: "model_switched",
      ifIdle: true,
    });
    expect(await page.evaluate(() => localStorage.getItem("reelvane_active_local_model"))).toBe("qwen-1.5b");

    // Removing the active model makes the largest remaining one active.
    await scriptCommand(page, "list_local_models", { result: [list[1], list[2]] });
    await small.getByRole("button", { name: "Delete" }).click();
    await page.getByText("Freed 4.69 GB by deleting QWEN-1.5B.").waitFor();
    const asked = (await bridgeCalls(page)).find((c) => c.name === "shell:dialog.ask")!.args;
    expect(asked).toMatchObject({
      message: 'Delete "QWEN-1.5B" (size unavailable)? You can re-download it any time from onboarding.',
      title: "Delete local model",
      kind: "warning",
    });
    expect(await page.evaluate(() => localStorage.getItem("reelvane_active_local_model"))).toBe("qwen-7b");

    await page.getByRole("button", { name: "Show 1 more model you can download" }).click();
    await scriptCommand(page, "list_local_models", { result: [list[1], { ...list[2], downloaded: true }] });
    await page.getByTestId("model-gemma-2b").getByRole("button", { name: "Download" }).click();
    await page.getByText("Downloaded GEMMA-2B. It is now the active local model.").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("reelvane_active_local_model"))).toBe("gemma-2b");
    expect((await bridgeCalls(page)).find((c) => c.name === "download_ai_engine")?.args).toEqual({
      modelSize: "gemma-2b",
    });

    await scriptCommand(page, "download_ai_engine", { error: "network down" });
    await scriptCommand(page, "delete_local_model", { error: "busy" });
    await page.getByTestId("model-gemma-2b").getByRole("button", { name: "Delete" }).click();
    await page.getByText("Delete failed: busy").waitFor();
    expect(fixture.app!.errors).toEqual(["[Settings] delete_local_model failed: busy"]);
  });

  it("shows the hardware notice and the empty list when the list fails", async () => {
    const page = await openSettings({
      detect_hardware: { result: { ...NO_GPU_PC, ram_gb: 16, physical_cores: 2 } },
      list_local_models: { error: "runtime missing" },
    });
    await page.getByText("This PC is below Reelvane's minimum").waitFor();
    await page
      .getByText(
        "Reelvane needs 8 GB of memory and a 4-core processor. It will still run here, but slowly, and long videos may fail. This PC has 16 GB of memory and a 2-core processor.",
      )
      .waitFor();
    await page
      .getByText("No models installed yet. Pick one below to download, the recommended model matches your hardware.")
      .waitFor();
    expect(await page.getByTestId("cuda-card").count()).toBe(0);
    // The card still checked and published the status.
    expect((await bridgeCalls(page)).filter((c) => c.name === "check_cuda_status").length).toBeGreaterThanOrEqual(1);
  });
});

describe("the GPU support card", () => {
  async function cardPage(status: object, download: FakeBridgeOptions["commands"] = {}): Promise<Page> {
    const page = await openSettings({
      detect_hardware: { result: NVIDIA_PC },
      check_cuda_status: { result: status },
      ...download,
    });
    await page.getByTestId("cuda-card").waitFor();
    return page;
  }

  /** download_cuda_libs answers only when the test says so (or fails with "cancelled" on a cancel). */
  async function holdDownload(page: Page): Promise<void> {
    await page.evaluate(() => {
      const fake = (window as unknown as FakeWindow).__REELVANE_FAKE__;
      const w = window as unknown as { __finishDownload?: (error?: string) => void };
      fake.script(
        "download_cuda_libs",
        () =>
          new Promise((resolve, reject) => {
            w.__finishDownload = (error?: string) => (error ? reject(new Error(error)) : resolve(null));
          }),
      );
      fake.script("cancel_cuda_download", () => {
        void fake.emit("cuda-progress", {
          stage: "error",
          bytes_downloaded: 0,
          bytes_total: 0,
          detail: "Download cancelled.",
        });
        w.__finishDownload?.("cancelled");
        return null;
      });
    });
  }

  it("downloads with progress and ends installed, with the device back on automatic", async () => {
    const page = await cardPage(CUDA_MISSING, {});
    await holdDownload(page);
    await page.evaluate(() => localStorage.setItem("reelvane_local_ai_device", "cpu"));
    expect(await page.getByRole("button", { name: "GPU", exact: true }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Download GPU support (1.6 GB)" }).click();
    await page.getByText("Connecting...").waitFor();
    await emitNative(page, "cuda-progress", {
      stage: "downloading",
      bytes_downloaded: 400,
      bytes_total: 1600,
      detail: "Downloading 400 MB of 1.6 GB",
    });
    await page.getByText("Downloading 400 MB of 1.6 GB").waitFor();
    expect(await page.locator(".bar-fill").getAttribute("style")).toContain("width: 25%");
    await shot(page, "cuda-downloading");
    await emitNative(page, "cuda-progress", {
      stage: "extracting",
      bytes_downloaded: 1600,
      bytes_total: 0,
      detail: "Unpacking...",
    });
    await page.getByText("Unpacking...").waitFor();
    expect(await page.locator(".bar").count()).toBe(0);
    await scriptCommand(page, "check_cuda_status", { result: CUDA_READY });
    await emitNative(page, "cuda-progress", {
      stage: "done",
      bytes_downloaded: 1600,
      bytes_total: 1600,
      detail: "Done",
    });
    await page.getByText("GPU support installed (CUDA 12.4)").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("reelvane_local_ai_device"))).toBe("auto");
    expect(await page.getByRole("button", { name: "GPU", exact: true }).isDisabled()).toBe(false);
    await page.getByRole("button", { name: "GPU", exact: true }).click();
    expect(await page.evaluate(() => localStorage.getItem("reelvane_local_ai_device"))).toBe("cuda");
    await shot(page, "cuda-installed");
  });

  it("ends failed on an error stage, a cancel, or a refused download", async () => {
    const page = await cardPage(CUDA_OLD);
    await page.getByText("GPU support upgrade available: CUDA 11.8 → 12.4").waitFor();
    await holdDownload(page);
    await page.getByRole("button", { name: "Update GPU support (CUDA 12.4)" }).click();
    await emitNative(page, "cuda-progress", {
      stage: "error",
      bytes_downloaded: 10,
      bytes_total: 100,
      detail: "Checksum mismatch for cuda-12.4.tar",
    });
    await page.getByText("Checksum mismatch for cuda-12.4.tar").waitFor();
    await page.getByText("Check your internet connection and try again.").waitFor();
    await page.getByRole("button", { name: "Retry download" }).click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("alert").filter({ hasText: "Download failed: cancelled" }).waitFor();
    await page.getByRole("button", { name: "Retry download" }).waitFor();
    await shot(page, "cuda-failed");
    await scriptCommand(page, "download_cuda_libs", { error: "Another GPU support download is already in progress." });
    await page.getByRole("button", { name: "Retry download" }).click();
    await page.getByText("Another GPU support download is already in progress.").waitFor();
    const names = (await bridgeCalls(page)).map((c) => c.name);
    expect(names.filter((n) => n === "download_cuda_libs")).toHaveLength(3);
    expect(names).toContain("cancel_cuda_download");
  });
});
