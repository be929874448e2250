// The first-run wizard in a real browser on the scripted bridge with a fake clock: hardware fixtures, the GPU
// step, storage, the speech model with progress events, a slow model list, key checks and a key that reads
// back different, and both paths to the end.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeBridgeControl, FakeBridgeOptions } from "../../src/testing/fakeBridge";
import { openOnboarding, pageSuite, shot } from "./suite";
import { bridgeCalls, emitNative, scriptCommand } from "./harness";

const fixture = pageSuite("onboarding");

type FakeWindow = { __REELVANE_FAKE__: FakeBridgeControl };

const CATALOGUE = [
  ["qwen-1.5b", 0, 1100],
  ["gemma-2b", 4, 1700],
  ["qwen-7b", 8, 4700],
].map(([key, vram, size]) => ({
  key,
  display_name: `Model ${String(key)}`,
  size_mb: size,
  min_vram_gb: vram,
  notes: `${String(key)} notes`,
  downloaded: false,
  path: null,
  actual_size_mb: null,
}));

async function startWizard(commands: FakeBridgeOptions["commands"], suite = fixture): Promise<Page> {
  return openOnboarding(
    suite,
    {
      check_cuda_status: {
        result: { installed: false, expected_version: "12.4", installed_version: null, path: "", flavor: "legacy" },
      },
      get_effective_models_dir: { result: "/home/me/.local/share/reelvane/models" },
      model_download_size: { result: 1536 },
      ...commands,
    },
    { clock: true },
  );
}

/** Moves past the 1.5 s hardware summary delay. */
async function pastDetection(page: Page): Promise<void> {
  await page.getByTestId("step-detecting").waitFor();
  await page.clock.fastForward(1600);
  await page.getByTestId("step-specs").waitFor();
}

const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

describe("onboarding, local path", () => {
  it("goes from a computer without GPU or drives to the ready screen, through a slow model list", async () => {
    const page = await startWizard({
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
      check_model: { result: { downloaded: false, path: null } },
      list_local_models: { result: CATALOGUE, delayMs: 3_600_000 },
    });
    await page.evaluate((catalogue) => {
      const fake = (window as unknown as FakeWindow).__REELVANE_FAKE__;
      const w = window as unknown as { __speech?: (ok: boolean) => void };
      let speechInstalled = false;
      const installed = new Set<string>();
      fake.script(
        "download_model",
        () =>
          new Promise((resolve, reject) => {
            w.__speech = (ok) => {
              speechInstalled = ok;
              if (ok) resolve("/models/medium");
              else reject(new Error("[network] Reelvane lost contact with the transcription model server."));
            };
          }),
      );
      fake.script("check_model", () => ({ downloaded: speechInstalled, path: null }));
      fake.script("download_ai_engine", (args) => void installed.add(String(args.modelSize)));
      (window as unknown as { __listAnswers?: () => void }).__listAnswers = () =>
        fake.script("list_local_models", () =>
          catalogue.map((entry) => ({ ...entry, downloaded: installed.has(String(entry.key)) })),
        );
    }, CATALOGUE);
    await pastDetection(page);
    await page.getByRole("heading", { name: "Your system is ready" }).waitFor();
    await page.getByTestId("card-Graphics").getByText("No dedicated GPU").waitFor();
    await page.getByTestId("card-Graphics").getByText("CPU mode available").waitFor();
    await shot(page, "onboarding-specs");
    // The dots count the local path's steps from the start: the model step among them.
    expect(await page.locator(".onb-dot").count()).toBe(8);
    await page.getByRole("button", { name: "Continue" }).click();

    await page.getByText("Could not detect drives").waitFor();
    await shot(page, "onboarding-storage-no-drives");
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "Download the transcription engine" }).waitFor();
    await page.getByText("Current model size: about 1.50 GB. Use Wi-Fi if mobile data is limited.").waitFor();
    expect((await bridgeCalls(page)).some((c) => c.name === "set_storage_config")).toBe(false);
    const download = page.getByRole("button", { name: "Download transcription engine" });
    expect(await download.isDisabled()).toBe(true);
    await page
      .getByLabel(
        "I understand that this separate model download will use internet data, even if I choose API key mode.",
      )
      .check();
    await shot(page, "onboarding-speech");
    await download.click();
    await page.getByRole("heading", { name: "Downloading transcription engine" }).waitFor();
    await page.getByText("Starting...").waitFor();
    await emitNative(page, "model-download-progress", {
      status: "downloading",
      progress: 40,
      downloaded_mb: 600.2,
      total_mb: 1500,
    });
    await page.getByText("600 MB / 1500 MB").waitFor();
    await emitNative(page, "model-download-progress", {
      status: "retrying",
      attempt: 2,
      max_attempts: 3,
      progress: 30,
      downloaded_mb: 500,
    });
    await page.getByText("Connection interrupted. Resuming download (2/3)...").waitFor();
    await page.getByText("40%").waitFor();
    await shot(page, "onboarding-speech-progress");
    await page.evaluate(() => (window as unknown as { __speech: (ok: boolean) => void }).__speech(true));

    await page.getByRole("heading", { name: "How should Reelvane power the AI?" }).waitFor();
    expect(await page.locator(".onb-dot").count()).toBe(8);
    await page.getByRole("button", { name: /Run AI on this computer/ }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByText("Loading models…").waitFor();
    expect(await page.locator(".onb-dot").count()).toBe(8);
    await page.clock.fastForward(30_500);
    await page
      .getByText(
        "Failed to load model list: Loading models took too long. Defender or another antivirus may be scanning the runtime. Wait a minute and retry, or skip to API mode below.",
      )
      .waitFor();
    await shot(page, "onboarding-models-slow");
    await page.evaluate(() => (window as unknown as { __listAnswers: () => void }).__listAnswers());
    await page.getByRole("button", { name: "Retry" }).click();
    const recommended = page.getByTestId("pick-qwen-1.5b");
    await recommended.getByText("RECOMMENDED").waitFor();
    await recommended.getByText("Best balance for most PCs").waitFor();
    await recommended.getByText("Runs without a GPU").waitFor();
    await page.getByTestId("pick-qwen-7b").getByText("CPU fallback, slower").waitFor();
    await page.getByText("Your hardware is limited").waitFor();
    await shot(page, "onboarding-models");
    await page.getByTestId("pick-gemma-2b").click();
    await page.getByRole("button", { name: "Download and continue" }).click();

    await page.getByRole("heading", { name: "Reelvane is ready" }).waitFor();
    await shot(page, "onboarding-ready");
    expect((await bridgeCalls(page)).find((c) => c.name === "download_ai_engine")?.args).toEqual({
      modelSize: "gemma-2b",
    });
    expect(await stored(page, "reelvane_active_local_model")).toBe("gemma-2b");
    await page.getByRole("button", { name: "Start creating" }).click();
    await page.getByTestId("home-screen").waitFor();
    expect(await stored(page, "reelvane_ai_mode")).toBe("local");
    expect(await stored(page, "reelvane_onboarded_user1")).toBe("true");
    expect(fixture.app!.errors).toEqual([]);
  });

  it("goes from a failed hardware detection straight to the speech step", async () => {
    const page = await startWizard({
      detect_hardware: { error: "dmidecode: permission denied" },
      check_model: { error: "[runtime_incomplete] Reelvane's local processing runtime is missing or unavailable." },
    });
    await page.getByRole("heading", { name: "Could not detect hardware" }).waitFor();
    await page.getByText("dmidecode: permission denied").waitFor();
    expect(await page.locator(".onb-dot").count()).toBe(8);
    await page.getByRole("button", { name: "Continue anyway" }).click();
    await page.getByRole("heading", { name: "Transcription download needs attention" }).waitFor();
    await page.getByText("Reelvane's local processing runtime is missing or unavailable.").waitFor();
    await page.getByRole("button", { name: "Try download again" }).waitFor();
    expect((await bridgeCalls(page)).some((c) => c.name === "set_storage_config")).toBe(false);
    const expected = ["[Onboarding] transcription model check failed:", "[Reelvane] hardware prefetch failed:"];
    expect(fixture.app!.errors.filter((e) => !expected.some((start) => e.startsWith(start)))).toEqual([]);
  });
});

describe("onboarding at the restored window size", () => {
  // Scroll bars drawn and given room, as in the application's window.
  const withScrollBars = pageSuite("onboarding", { scrollBars: true });
  // The web view of a 1200 x 800 window, below the menu bar.
  const RESTORED = { width: 1200, height: 760 };
  /** Where the step's own buttons lie against the visible window: each must be drawn inside it and on top. */
  const reach = (page: Page, names: string[]) =>
    page.evaluate((labels) => {
      const buttons = [
        ...document.querySelectorAll<HTMLButtonElement>("[data-testid=step-model-picker] > .onb-actions button"),
      ];
      return labels.map((label) => {
        const button = buttons.find((b) => b.textContent?.trim() === label);
        if (!button) return `${label}: missing`;
        const box = button.getBoundingClientRect();
        const inside =
          box.top >= 0 && box.bottom <= window.innerHeight && box.left >= 0 && box.right <= window.innerWidth;
        const onTop = button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
        return `${label}: ${inside ? "inside" : `outside (bottom ${Math.round(box.bottom)} of ${window.innerHeight})`}, ${onTop ? "on top" : "covered"}`;
      });
    }, names);

  it("keeps the model picker's Back and Download buttons within the window over a long model list", async () => {
    const catalogue = Array.from({ length: 7 }, (_, i) => ({
      ...CATALOGUE[i % 3],
      key: `model-${i}`,
      display_name: `Model ${i}`,
    }));
    const page = await startWizard(
      {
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
        check_model: { result: { downloaded: true, path: "/models/medium" } },
        list_local_models: { result: catalogue },
      },
      withScrollBars,
    );
    await page.setViewportSize(RESTORED);
    await pastDetection(page);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByText("Could not detect drives").waitFor();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "Transcription engine is ready" }).waitFor();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: /Run AI on this computer/ }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByTestId("pick-model-6").waitFor();
    await page.evaluate(() =>
      document
        .getAnimations()
        .forEach((animation) => animation.effect?.getComputedTiming().endTime !== Infinity && animation.finish()),
    );
    // The list is taller than the window: it scrolls within its own box, the page does not (no scroll bar takes
    // room from the window), and the buttons stay in reach at either end of the list.
    const scrolls = (css: string) =>
      page.locator(css).evaluate((box: HTMLElement) => ({
        range: box.scrollHeight - box.clientHeight,
        top: box.scrollTop,
        bar: box.offsetWidth - box.clientWidth,
      }));
    expect((await scrolls("[data-testid=onboarding]")).range).toBe(0);
    const list = await scrolls(".onb-models");
    expect(list.bar, "the list's scroll bar").toBe(6);
    expect(list.range).toBeGreaterThan(0);
    const expected = ["← Back: inside, on top", "Download and continue: inside, on top"];
    expect(await reach(page, ["← Back", "Download and continue"])).toEqual(expected);
    // The step, its heading, its notice and its cards in the window's middle, to the half pixel.
    const middles = () =>
      page.evaluate(() =>
        ["[data-testid=step-model-picker]", ".onb-title", ".onb-box", "[data-testid=pick-model-0]"].map((css) => {
          const box = document.querySelector(css)!.getBoundingClientRect();
          return { css, off: Math.abs(box.left + box.width / 2 - window.innerWidth / 2), width: box.width };
        }),
      );
    const placed = await middles();
    for (const { css, off } of placed) expect(off, css).toBeLessThanOrEqual(0.5);
    expect(placed[3].width, "the cards as wide as the step").toBe(placed[0].width);
    await shot(page, "onboarding-models-restored");
    // A step comes in without a blur: drawn without a GPU, the web view left the blur's edge, which reaches past the
    // step's box, standing beside the primary button when the step's layout changed as it came in.
    const entrance = await page.evaluate(() =>
      [...document.styleSheets]
        // The page's own sheets (another host's, the web fonts', cannot be read).
        .filter((sheet) => !sheet.href || new URL(sheet.href).origin === location.origin)
        .flatMap((sheet) => [...sheet.cssRules])
        .filter((rule) => rule instanceof CSSKeyframesRule && rule.name === "onb-enter")
        .map((rule) => rule.cssText),
    );
    expect(entrance).toHaveLength(1);
    expect(entrance[0]).not.toContain("filter");
    await page.locator(".onb-models").evaluate((box) => box.scrollTo(0, box.scrollHeight));
    await expect.poll(async () => (await scrolls(".onb-models")).top).toBeGreaterThan(0);
    expect((await scrolls("[data-testid=onboarding]")).top).toBe(0);
    expect(await reach(page, ["← Back", "Download and continue"])).toEqual(expected);
    await page.getByTestId("pick-model-6").click();
    expect(await page.getByTestId("pick-model-6").getAttribute("aria-pressed")).toBe("true");
    await shot(page, "onboarding-models-restored-end");
  });
});

describe("onboarding, API key path", () => {
  it("checks the key, catches a key that reads back different, and ends in the application", async () => {
    const page = await startWizard({
      detect_hardware: {
        result: {
          cpu_name: "Core i3",
          physical_cores: 2,
          logical_cores: 4,
          ram_gb: 6,
          gpu: { name: "GeForce GTX 1050", vram_mb: 2048, unified_memory: false },
          drives: [
            { letter: "/", total_gb: 100, free_gb: 40, is_system: true },
            { letter: "/mnt/data", total_gb: 500, free_gb: 12, is_system: false },
          ],
          os: "Debian GNU/Linux 12",
        },
      },
      check_model: { result: { downloaded: true, path: "/models/medium" } },
      set_storage_config: {
        error:
          "[permission] Reelvane cannot write to that storage folder. Choose a folder you own, or use the default location.",
      },
      save_api_key: { result: null },
      load_api_key: { result: "sk-ant-api03-secret-KEY-but-cut" },
    });
    await page.evaluate(() => {
      const fake = (window as unknown as FakeWindow).__REELVANE_FAKE__;
      fake.script(
        "download_cuda_libs",
        () =>
          new Promise(
            (_, reject) =>
              ((window as unknown as { __cudaFail: () => void }).__cudaFail = () => reject(new Error("cancelled"))),
          ),
      );
      fake.script("cancel_cuda_download", () => {
        void fake.emit("cuda-progress", {
          stage: "error",
          bytes_downloaded: 0,
          bytes_total: 0,
          detail: "Download cancelled.",
        });
        (window as unknown as { __cudaFail: () => void }).__cudaFail();
        return null;
      });
    });
    await pastDetection(page);
    await page.getByRole("heading", { name: "This PC is below Reelvane's minimum" }).waitFor();
    await page.getByText("2 cores · Needs 4 cores").waitFor();
    await page
      .getByText("Best on this PC: short videos or a section of a long one, with an API key for the AI step.")
      .waitFor();
    await shot(page, "onboarding-specs-below");
    await page.getByRole("button", { name: "Continue" }).click();

    await page.getByRole("heading", { name: "GPU support available" }).waitFor();
    await page.getByRole("button", { name: "Download GPU support (1.6 GB)" }).click();
    await emitNative(page, "cuda-progress", {
      stage: "downloading",
      bytes_downloaded: 100,
      bytes_total: 400,
      detail: "Downloading GPU support",
    });
    await page.getByText("Downloading GPU support").waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("alert").getByText("Download failed:").waitFor();
    await page.getByRole("button", { name: "Retry" }).waitFor();
    await shot(page, "onboarding-gpu-error");
    await page.getByRole("button", { name: "Skip for now" }).click();
    expect(await stored(page, "reelvane_local_ai_device")).toBe("cpu");

    await page.getByRole("heading", { name: "Where should Reelvane store its files?" }).waitFor();
    await page.getByText("12 GB free of 500 GB - might be tight for AI models").waitFor();
    await page.getByText("→ /home/me/.local/share/reelvane/models").waitFor();
    await page.getByRole("button", { name: /\/mnt\/data/ }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page
      .getByRole("alert")
      .getByText("Reelvane cannot write to that storage folder. Choose a folder you own, or use the default location.")
      .waitFor();
    expect(await page.getByText("[permission]").count()).toBe(0);
    await shot(page, "onboarding-storage");
    await scriptCommand(page, "set_storage_config", { result: { models_root: null } });
    await page.getByRole("button", { name: /\(system drive\)/ }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "Transcription engine is ready" }).waitFor();
    const storage = (await bridgeCalls(page)).filter((c) => c.name === "set_storage_config").map((c) => c.args);
    expect(storage).toEqual([{ modelsRoot: "/mnt/data/reelvane-data" }, { modelsRoot: null }]);
    await page.getByRole("button", { name: "Continue" }).click();

    await page.getByRole("button", { name: /Use your own API key/ }).click();
    await page.getByRole("heading", { name: "How API key mode works" }).waitFor();
    await page.getByRole("button", { name: "I understand, continue" }).click();
    await page.getByRole("button", { name: "Claude", exact: true }).click();
    const field = page.getByPlaceholder("Paste your Claude API key");
    await field.fill("12345");
    expect(await page.getByRole("button", { name: "Continue with Claude" }).count()).toBe(0);
    await field.fill("sk-proj-abcdef");
    await scriptCommand(page, "verify_api_key", { result: { outcome: "response", http_status: 401, reason: null } });
    await page.getByRole("button", { name: "Continue with Claude" }).click();
    await page.getByRole("alert").getByText("Claude didn't accept this key. This looks like an OpenAI key.").waitFor();
    expect(await field.getAttribute("aria-describedby")).toBe("onboarding-api-key-error");
    await shot(page, "onboarding-key-refused");

    // No credit left: the wizard saves the key and carries on without the warning.
    await field.fill("sk-ant-api03-secret-KEY");
    await scriptCommand(page, "verify_api_key", { result: { outcome: "response", http_status: 402, reason: null } });
    await page.getByRole("button", { name: "Continue with Claude" }).click();
    await page
      .getByText(
        "Reelvane could not verify your saved API key in this computer's credential store. Try again. If it keeps failing, open",
        { exact: false },
      )
      .waitFor();
    await shot(page, "onboarding-readback");
    expect(await stored(page, "reelvane_api_provider")).toBeNull();
    await scriptCommand(page, "load_api_key", { result: "sk-ant-api03-secret-KEY" });
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByTestId("home-screen").waitFor();
    expect(await stored(page, "reelvane_ai_mode")).toBe("api");
    expect(await stored(page, "reelvane_api_provider")).toBe("claude");
    expect(JSON.parse((await stored(page, "reelvane_api_models"))!)).toEqual({ claude: "claude-haiku-4-5" });
    const saves = (await bridgeCalls(page)).filter((c) => c.name === "save_api_key").map((c) => c.args);
    expect(saves).toEqual([
      { provider: "claude", key: "sk-ant-api03-secret-KEY" },
      { provider: "claude", key: "sk-ant-api03-secret-KEY" },
    ]);
  });
});
