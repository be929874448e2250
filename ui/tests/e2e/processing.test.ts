// The Processing page in a real browser on the scripted bridge: a whole run with its event streams, Stop at
// each step (nothing is called after it), failures reaching the recovery panel, the language and memory
// dialogs, and the analysis watchdog on the fake clock.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { bridgeCalls, pauseClock, type AppPage } from "./harness";
import type { AiSettings } from "../../src/features/ai/ai-settings-context";
import {
  answer,
  called,
  emit,
  hold,
  holdFromStart,
  listenerCount,
  listening,
  mountEvents,
  mountSuite,
  release,
} from "./mountHarness";

const suite = mountSuite("processing");
const shot = suite.shot;
let app: AppPage | null = null;

const SPECS = { width: 1920, height: 1080, fps: 30, duration: 60 };
const WORDS = [
  { word: "Hello", start: 0, end: 0.4 },
  { word: "world", start: 0.5, end: 0.9 },
];
const TRANSCRIPT = { words: WORDS, word_count: 2, duration: 60, language: "en" };
const CLIPS = [
  {
    title: "First",
    hook: "Hook one",
    post_caption: "",
    content_type: "story",
    start: 1,
    end: 21,
    duration: 20,
    segments: [{ start: 1, end: 21 }],
  },
  {
    title: "Second",
    hook: "",
    post_caption: "Post two",
    content_type: "tip",
    start: 30,
    end: 50,
    duration: 20,
    segments: [{ start: 30, end: 50 }],
  },
];
const RENDERED = {
  total_clips: 2,
  successful: 2,
  clips: CLIPS.map((clip, at) => ({
    clip_number: at + 1,
    title: clip.title,
    filename: `clip_${at + 1}.mp4`,
    path: `/cache/clips/clip_${at + 1}.mp4`,
    success: true,
    size_mb: 1.25,
    error: null,
    error_code: null,
    thumbnail: `data:image/jpeg;base64,${at}`,
    duration: 20,
    segment_count: 1,
  })),
};

/** Every command of a successful local run, answered at once. */
function successCommands(): Record<string, { result?: unknown; error?: string }> {
  return {
    get_temp_dir: { result: "/tmp/reelvane-run" },
    transcribe: { result: TRANSCRIPT },
    start_llm_server: { result: null },
    stop_llm_server: { result: null },
    find_clips: { result: { clips: CLIPS, clips_found: 2, provider: "local" } },
    write_clip_headline: { result: null },
    write_clip_copy: { result: null },
    calibrate_crops: {
      result: { source_width: 1920, source_height: 1080, face_center: { x: 0.5, y: 0.4 }, crops: {} },
    },
    render_clips: { result: RENDERED },
    generate_captions: { result: { caption_count: 12, ass_path: "/tmp/c.ass" } },
    cancel_transcription: { result: null },
    cancel_clip_finding: { result: null },
    cancel_clip_rendering: { result: null },
    cancel_pipeline: { result: null },
    detect_hardware: {
      result: { cpu_name: "x", physical_cores: 4, logical_cores: 8, ram_gb: 16, gpu: null, drives: [], os: "linux" },
    },
    get_crash_log: { result: "line one\nline two" },
    get_debug_info: { result: { app_version: "1.0.56" } },
  };
}

interface Open {
  props?: Record<string, unknown>;
  /** The AI settings in effect; local AI when absent. */
  ai?: Partial<AiSettings>;
  commands?: Record<string, { result?: unknown; error?: string } | undefined>;
  clock?: boolean;
  storage?: Record<string, string>;
  health?: unknown;
  /** Commands held from the start (see holdFromStart). */
  held?: string[];
  /** Mounts Help & Support beside the page, as the shell does. */
  help?: boolean;
}

async function openProcessing({
  props = {},
  ai,
  commands = {},
  clock,
  storage,
  health,
  held = [],
  help = false,
}: Open = {}): Promise<AppPage> {
  const mountProps = {
    filePath: "/videos/talk.mp4",
    videoSpecs: SPECS,
    selectedStyle: "karaoke",
    cacheFolder: "/cache",
    ...props,
  };
  app = await suite.open("processing", mountProps, {
    ai,
    clock,
    localStorage: storage,
    bridge: {
      commands: { ...successCommands(), ...(commands as Record<string, { result?: unknown; error?: string }>) },
    },
    prepare: async (page) => {
      for (const name of held) await holdFromStart(page, name);
      if (help)
        await page.addInitScript(() => ((window as unknown as { __MOUNT_HELP__: boolean }).__MOUNT_HELP__ = true));
      await page.route("http://127.0.0.1:11435/**", (route) =>
        route.fulfill({
          status: 200,
          contentType: "application/json",
          body: JSON.stringify(health ?? { status: "starting" }),
        }),
      );
    },
  });
  return app;
}

/**
 * Expects every drawn element of the open processing dialog to keep clear of its card's border: the nearest one
 * lies at least 16 px inside each edge (the icon tile, the texts and the buttons never touch it).
 */
async function expectClearOfCardBorder(page: Page): Promise<void> {
  const gaps = await page.locator(".modal-card.processing-dialog").evaluate((card) => {
    const outer = card.getBoundingClientRect();
    const gap = { top: Infinity, right: Infinity, bottom: Infinity, left: Infinity };
    for (const element of card.querySelectorAll("*")) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      gap.top = Math.min(gap.top, box.top - outer.top);
      gap.right = Math.min(gap.right, outer.right - box.right);
      gap.bottom = Math.min(gap.bottom, outer.bottom - box.bottom);
      gap.left = Math.min(gap.left, box.left - outer.left);
    }
    return gap;
  });
  for (const side of ["top", "right", "bottom", "left"] as const) expect(gaps[side], side).toBeGreaterThanOrEqual(16);
}

const PIPELINE = [
  "transcribe",
  "start_llm_server",
  "find_clips",
  "write_clip_headline",
  "write_clip_copy",
  "calibrate_crops",
  "render_clips",
  "generate_captions",
];
const pipelineCalls = async (page: Page) => (await bridgeCalls(page)).filter((call) => PIPELINE.includes(call.name));

describe("the processing run", () => {
  it("runs every step in order with live progress and hands the rendered clips on", async () => {
    const { page, errors } = await openProcessing({
      props: { timeframeEnd: 60, headlineEnabled: true },
      held: ["transcribe"],
    });
    await page.getByTestId("processing-heading").filter({ hasText: "Transcribing audio" }).waitFor();
    await listening(page, "transcription-progress");
    await emit(page, "transcription-progress", { status: "loading_model", device: "cuda" });
    await page.getByText("Loading engine (NVIDIA CUDA)...").waitFor();
    await page.getByText("NVIDIA CUDA acceleration").waitFor();
    await emit(page, "transcription-progress", { status: "transcribing", progress: 40 });
    await page.getByText("Transcribing... 40%").waitFor();
    // Four of six steps at 40 %: round((0 + 0.4) / 6 * 100) = 7.
    await expect.poll(() => page.getByTestId("overall-percent").textContent()).toBe("7%");
    await shot(page, "processing-transcribing");
    await hold(page, "render_clips");
    await release(page, "transcribe", { result: TRANSCRIPT });
    await listening(page, "clip-render-progress");
    await emit(page, "clip-render-progress", {
      status: "rendering_clip",
      clip_number: 2,
      total: 2,
      progress: 150,
      title: "Second",
    });
    await page.getByText("Rendering clip 2 of 2: Second").waitFor();
    await release(page, "render_clips", { result: RENDERED });
    await page.getByTestId("processing-complete").waitFor();
    await expect(page.getByRole("heading", { name: "2 clips ready" }).isVisible()).resolves.toBe(true);
    await shot(page, "processing-complete");

    const calls = await bridgeCalls(page);
    const names = (await pipelineCalls(page)).map((call) => call.name);
    expect(names).toEqual([
      "transcribe",
      "start_llm_server",
      "find_clips",
      "write_clip_headline",
      "write_clip_copy",
      "write_clip_headline",
      "write_clip_copy",
      "calibrate_crops",
      "render_clips",
      "generate_captions",
    ]);
    const args = (name: string) => calls.filter((call) => call.name === name).map((call) => call.args);
    // A section end at the video's duration and a 0 start are sent as null.
    expect(args("transcribe")[0]).toMatchObject({
      filePath: "/videos/talk.mp4",
      timeframeStart: null,
      timeframeEnd: null,
      devicePreference: "auto",
      language: "auto",
      acceptLanguageMismatch: false,
    });
    const owner = (args("start_llm_server")[0] as { owner: string }).owner;
    expect(owner).toMatch(/^processing-[0-9a-f-]{36}$/);
    expect(args("stop_llm_server")).toContainEqual({ reason: "analysis_finished", owner });
    expect(args("find_clips")[0]).toMatchObject({
      transcriptPath: "/tmp/reelvane-run/transcription.json",
      provider: "local",
      apiKey: null,
      model: null,
      promptText: null,
    });
    expect(args("write_clip_headline")).toEqual([
      {
        cacheFolder: "/cache",
        clipIndex: 1,
        headline: {
          enabled: true,
          text: "First",
          style: "bold",
          position: "top",
          font_size: 72,
          text_color: "#FFFFFF",
          accent_color: "#09090B",
        },
      },
      {
        cacheFolder: "/cache",
        clipIndex: 2,
        headline: {
          enabled: true,
          text: "Second",
          style: "bold",
          position: "top",
          font_size: 72,
          text_color: "#FFFFFF",
          accent_color: "#09090B",
        },
      },
    ]);
    expect(args("write_clip_copy")[0]).toEqual({
      cacheFolder: "/cache",
      clipIndex: 1,
      copy: { spoken_hook: "Hook one", post_caption: "First", alternatives: [] },
    });
    expect(JSON.parse((args("render_clips")[0] as { clipsJson: string }).clipsJson)).toEqual(CLIPS);
    expect(args("render_clips")[0]).toMatchObject({
      vertical: true,
      captionStyle: "karaoke",
      multiPerson: false,
      reframeMode: "auto",
    });
    expect(args("generate_captions")[0]).toEqual({
      transcriptWords: WORDS,
      style: "karaoke",
      videoWidth: 1920,
      videoHeight: 1080,
    });
    // Every listener was detached again.
    expect(await listenerCount(page)).toBe(0);

    // The finished run's clips are handed over at once (the project holds them), before Review clips is pressed.
    const completed = await mountEvents(page);
    expect(completed.length).toBeGreaterThan(0);
    for (const event of completed) expect(event.name).toBe("complete");
    await page.getByRole("button", { name: "Review clips" }).click();
    const next = (await mountEvents(page)).find((event) => event.name === "next")!;
    expect(next.args).toEqual(completed[0].args);
    const [renderedPath, clips] = next.args as [string, { path: string; thumbnail: string; post_caption: string }[]];
    expect(renderedPath).toBe("/cache/clips/clip_1.mp4");
    expect(clips.map((clip) => [clip.path, clip.thumbnail, clip.post_caption])).toEqual([
      ["/cache/clips/clip_1.mp4", "data:image/jpeg;base64,0", "First"],
      ["/cache/clips/clip_2.mp4", "data:image/jpeg;base64,1", "Post two"],
    ]);
    expect(errors).toEqual([]);
  });

  const STOPS = [
    { command: "transcribe", button: "Stop transcription", cancel: "cancel_transcription" },
    { command: "find_clips", button: "Stop AI analysis", cancel: "cancel_clip_finding" },
    { command: "calibrate_crops", button: "Stop calibration", cancel: "cancel_pipeline" },
    { command: "render_clips", button: "Stop rendering", cancel: "cancel_pipeline" },
    { command: "generate_captions", button: "Stop captions", cancel: "cancel_pipeline" },
  ];
  for (const { command, button, cancel } of STOPS) {
    it(`stops during ${command}: calls ${cancel}, leaves, and calls nothing further`, async () => {
      const { page } = await openProcessing({ held: [command] });
      await page.getByRole("button", { name: button }).click();
      await expect.poll(async () => (await mountEvents(page)).map((event) => event.name)).toEqual(["cancel"]);
      // The held command now succeeds: the stopped run must not go on.
      await release(page, command, { result: successCommands()[command].result });
      await page.waitForTimeout(200);
      const names = (await bridgeCalls(page)).map((call) => call.name);
      expect(names).toContain(cancel);
      const afterStop = names.slice(names.indexOf(cancel) + 1).filter((name) => PIPELINE.includes(name));
      expect(afterStop).toEqual([]);
      // Leaving the page stops everything without waiting.
      expect(names).toEqual(
        expect.arrayContaining([
          "cancel_transcription",
          "cancel_clip_finding",
          "cancel_clip_rendering",
          "stop_llm_server",
        ]),
      );
      if (command === "render_clips")
        expect(names.indexOf("cancel_pipeline")).toBeLessThan(names.indexOf("cancel_clip_rendering"));
    });
  }
});

describe("failures", () => {
  const CASES = [
    {
      name: "a full disk while rendering",
      commands: { render_clips: { error: "render failed: No space left on device (os error 28)" } },
      heading: "Something went wrong",
      title: "The drive Reelvane works on is full",
      buttons: ["Go back", "Try again", "Open Storage settings"],
      failedStep: 4,
    },
    {
      name: "an unknown transcription failure",
      commands: { transcribe: { error: "Transcription process exited with code 9" } },
      title: "Something went wrong",
      detail: "Transcription failed: Transcription process exited with code 9",
      buttons: ["Go back", "Send report", "Try again"],
      failedStep: 0,
    },
    {
      name: "a local AI engine that exited",
      commands: { find_clips: { error: "Local AI stopped before it answered (Code: local_server_exited)" } },
      title: "The local AI engine didn't start properly",
      buttons: ["Go back", "Send report", "Choose a smaller model", "Try again"],
      failedStep: 1,
    },
    {
      name: "a local AI that answers busy",
      commands: {
        find_clips: {
          error:
            "The local AI is busy with other requests. Wait for them to finish, then try again. (Code: local_server_busy)",
        },
      },
      title: "The local AI is busy",
      detail: "Analysis failed: The local AI is busy with other requests.",
      buttons: ["Go back", "Try again"],
      failedStep: 1,
    },
    {
      name: "a rejected API key",
      ai: { mode: "api" as const, provider: "gemini", apiKey: "k", model: "gemini-x" },
      commands: { find_clips: { error: "Gemini rejected this API key (HTTP 403)" } },
      title: "Gemini didn't accept your API key",
      buttons: ["Go back", "Get a key from Gemini", "Replace the key"],
      failedStep: 1,
    },
    {
      name: "a rate-limited provider",
      ai: { mode: "api" as const, provider: "groq", apiKey: "k", model: "m" },
      commands: { find_clips: { error: "HTTP 429: too many requests" } },
      title: "Groq is limiting your account right now",
      buttons: ["Go back", "Use Local AI instead", "Try again"],
      failedStep: 1,
    },
    {
      name: "no clips found",
      commands: { find_clips: { result: { clips: [], clips_found: 0, provider: "local" } } },
      title: "Something went wrong",
      detail: "No usable clips found for this video.",
      buttons: ["Go back", "Send report", "Try again"],
      failedStep: 4,
    },
    {
      name: "a caption failure",
      commands: { generate_captions: { error: "hyperframes crashed" } },
      title: "Something went wrong",
      detail: "Captions failed: hyperframes crashed",
      buttons: ["Go back", "Send report", "Try again"],
      failedStep: 5,
    },
    {
      name: "an unreliable transcript",
      commands: { transcribe: { error: "Transcript unreliable (reason=transcript_unreliable; detected_language=fr)" } },
      title: "Reelvane couldn't transcribe this video's language",
      detail: "Reelvane couldn't turn the speech in this video into reliable text",
      buttons: ["Choose the spoken language"],
      failedStep: 0,
    },
  ];
  for (const entry of CASES) {
    it(`shows the recovery panel for ${entry.name}`, async () => {
      const { page, errors } = await openProcessing({ ai: entry.ai, commands: entry.commands });
      const panel = page.getByRole("alert");
      await panel.waitFor();
      await expect(panel.getByRole("heading").textContent()).resolves.toBe(entry.title);
      const buttons = (await panel.getByRole("button").allTextContents()).map((text) => text.trim());
      expect(buttons.filter((text) => text !== "Technical details" && text !== "Still stuck? Send a report")).toEqual(
        entry.buttons,
      );
      if (entry.detail)
        await expect(page.getByTestId("processing-detail").textContent()).resolves.toContain(entry.detail.slice(0, 60));
      const status = await page
        .locator(".processing-dot")
        .evaluateAll((dots) => dots.map((dot) => dot.getAttribute("data-status")));
      expect(status[entry.failedStep]).toBe("error");
      // "Generating edit" has no call of its own: a render that cannot start leaves it as it was.
      expect(status.slice(0, Math.min(entry.failedStep, 3)).every((value) => value === "done")).toBe(true);
      expect(errors).toEqual([]);
    });
  }

  it("tries again from the failed step, reusing the transcript, and loads the log into the technical details", async () => {
    const { page } = await openProcessing({ commands: { calibrate_crops: { error: "calibration crashed" } } });
    const panel = page.getByRole("alert");
    await panel.waitFor();
    await panel.getByRole("button", { name: "Technical details" }).click();
    await expect
      .poll(() => page.getByTestId("help-details").textContent())
      .toContain("--- Log ---\nline one\nline two");
    await expectClearOfCardBorder(page);
    await shot(page, "processing-failed");
    await answer(page, "calibrate_crops", { result: { crops: {} } });
    await panel.getByRole("button", { name: "Try again" }).click();
    await page.getByTestId("processing-complete").waitFor();
    const names = (await pipelineCalls(page)).map((call) => call.name);
    expect(names.filter((name) => name === "transcribe")).toHaveLength(1);
    expect(names.filter((name) => name === "calibrate_crops")).toHaveLength(2);
    await expect(page.locator(".processing-dot").count()).resolves.toBe(0);
  });

  it("closes only Help & Support, opened by the report over the panel, with one Escape", async () => {
    const { page } = await openProcessing({
      help: true,
      commands: { find_clips: { result: { clips: [], clips_found: 0, provider: "local" } } },
    });
    const panel = page.getByRole("alert");
    await panel.getByRole("button", { name: "Send report" }).click();
    const help = page.getByRole("heading", { name: "Help & Support" });
    await help.waitFor();
    // Drawn above the panel it was opened over.
    const onTop = await page.locator(".help-dialog").evaluate((card) => {
      const box = card.getBoundingClientRect();
      return card.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    });
    expect(onTop).toBe(true);
    await shot(page, "processing-failed-help");
    await page.keyboard.press("Escape");
    await help.waitFor({ state: "detached" });
    // The panel stays, and the page was not left.
    await expect(panel.getByRole("button", { name: "Try again" }).isVisible()).resolves.toBe(true);
    expect(await mountEvents(page)).toEqual([]);
    // The next Escape is the panel's: it goes back.
    await page.keyboard.press("Escape");
    await expect.poll(async () => (await mountEvents(page)).map((event) => event.name)).toEqual(["cancel"]);
  });

  it("says the local AI is busy when the analysis reported that category, and a try again runs the analysis again", async () => {
    // Held from the start: the page may call it before a hold made after the opening could catch it.
    const { page } = await openProcessing({ commands: { find_clips: {} }, held: ["find_clips"] });
    await called(page, "find_clips");
    // The category travels on the worker's error line; the command's own text says nothing of it.
    await emit(page, "clip-analysis-progress", {
      status: "error",
      message: "The local AI is busy with other requests. Wait for them to finish, then try again.",
      error_code: "local_server_busy",
    });
    await release(page, "find_clips", {
      error: "The local AI is busy with other requests. Wait for them to finish, then try again.",
    });
    const panel = page.getByRole("alert");
    await panel.waitFor();
    await expect(panel.getByRole("heading").textContent()).resolves.toBe("The local AI is busy");
    await expect(panel.textContent()).resolves.not.toContain("smaller model");
    await shot(page, "processing-local-ai-busy");
    await answer(page, "find_clips", { result: { clips: CLIPS, clips_found: 2, provider: "local" } });
    await panel.getByRole("button", { name: "Try again" }).click();
    await page.getByTestId("processing-complete").waitFor();
    const names = (await pipelineCalls(page)).map((call) => call.name);
    expect(names.filter((name) => name === "find_clips")).toHaveLength(2);
    expect(names.filter((name) => name === "transcribe")).toHaveLength(1);
  });

  it("retries a local analysis on the processor once after the GPU server exited", async () => {
    const { page } = await openProcessing({
      commands: {
        find_clips: { error: "Local AI stopped (Code: local_server_exited)" },
        get_llm_server_exit_info: { result: { code: 1 } },
      },
      health: { status: "ready", using_gpu: true },
    });
    const panel = page.getByRole("alert");
    await panel.waitFor();
    const calls = await bridgeCalls(page);
    const starts = calls.filter((call) => call.name === "start_llm_server").map((call) => call.args.devicePreference);
    expect(starts).toEqual(["auto", "cpu"]);
    expect(calls.filter((call) => call.name === "transcribe")).toHaveLength(1);
    expect(calls.filter((call) => call.name === "get_llm_server_exit_info")).toHaveLength(2);
  });

  // A crash is retried whatever words its worker's last line holds (here a file name): a cancel is the run's own
  // state, never read from a failure's text.
  it("runs a transcription that crashed on the graphics card again on the processor, a crash naming a cancel too", async () => {
    const { page, errors } = await openProcessing({ held: ["transcribe"] });
    await release(page, "transcribe", {
      error:
        "Transcription process exited unexpectedly (exit code 3; device=cuda; backend=ct2; runtime=cuda12; progress=41%; stage=transcribing; reason=native_process; audio=612s). Open Help & Support and email the sanitized diagnostics when reporting this error. Technical detail: RuntimeError: CUDA failed reading [path] I cancelled Netflix.mp4",
    });
    await page.getByText("GPU transcription failed. Retrying on the CPU (this is slower)...").waitFor();
    await release(page, "transcribe", { result: TRANSCRIPT });
    // The run goes on from the transcript.
    await called(page, "find_clips");
    const devices = (await bridgeCalls(page))
      .filter((call) => call.name === "transcribe")
      .map((call) => call.args.devicePreference);
    expect(devices).toEqual(["auto", "cpu"]);
    expect(errors).toEqual([]);
  });

  it("downloads a missing transcription model and runs again", async () => {
    const { page } = await openProcessing({
      commands: {
        transcribe: { error: "Transcription failed (reason=model_missing)" },
        download_model: {},
        check_model: { result: { downloaded: true, path: "/m" } },
      },
    });
    await page.getByRole("heading", { name: "Transcription model needs downloading" }).waitFor();
    await expect(page.getByRole("alert").count()).resolves.toBe(0);
    await hold(page, "download_model");
    await page.getByRole("button", { name: "Download the transcription model and continue" }).click();
    await listening(page, "model-download-progress");
    await emit(page, "model-download-progress", { status: "downloading", progress: 42.4 });
    await page.getByRole("button", { name: "Downloading transcription model... 42%" }).waitFor();
    await answer(page, "transcribe", { result: { words: [], word_count: 0, duration: 60, language: "en" } });
    await release(page, "download_model", { result: "/m" });
    await page.getByTestId("processing-complete").waitFor();
  });
});

describe("dialogs", () => {
  it("asks about a different spoken language and runs again with the heard one", async () => {
    const { page } = await openProcessing({
      props: { transcriptionLanguage: "en" },
      commands: {
        transcribe: {
          error: "Transcription stopped (reason=language_mismatch; requested_language=en heard_language=es)",
        },
      },
    });
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "This video sounds like Spanish, not English" }).waitFor();
    await expect(
      page.getByRole("button", { name: "Use Spanish" }).evaluate((button) => button === document.activeElement),
    ).resolves.toBe(true);
    await expect(page.getByRole("button", { name: "Keep English" }).isVisible()).resolves.toBe(true);
    await expectClearOfCardBorder(page);
    await shot(page, "processing-language");
    await answer(page, "transcribe", { result: { words: [], word_count: 0, duration: 60, language: "es" } });
    await page.getByRole("button", { name: "Use Spanish" }).click();
    await page.getByTestId("processing-complete").waitFor();
    const languages = (await bridgeCalls(page))
      .filter((call) => call.name === "transcribe")
      .map((call) => call.args.language);
    expect(languages).toEqual(["en", "es"]);
  });

  it("offers only Keep for a heard language outside the list, and Escape leaves", async () => {
    const { page } = await openProcessing({
      props: { transcriptionLanguage: "en" },
      commands: { transcribe: { error: "reason=language_mismatch requested_language=en heard_language=yue" } },
    });
    await page.getByRole("button", { name: "Keep English" }).waitFor();
    await expect(page.getByRole("button", { name: /^Use / }).count()).resolves.toBe(0);
    await page.keyboard.press("Escape");
    await expect.poll(async () => (await mountEvents(page)).map((event) => event.name)).toEqual(["cancel"]);
  });

  it("asks to free memory on a unified-memory computer, rechecks, and continues", async () => {
    const GB = 1_073_741_824;
    const status = (warn: boolean) => ({
      supported: true,
      pressure: "warn",
      total_bytes: 16 * GB,
      available_bytes: 1.5 * GB,
      required_headroom_bytes: 10 * GB,
      shortfall_bytes: warn ? 8.5 * GB : 0,
      should_warn: warn,
      top_apps: [{ name: "Browser", memory_bytes: 12 * GB }],
    });
    const model = (key: string, vram: number) => ({
      key,
      display_name: key.toUpperCase(),
      size_mb: vram * 1000,
      min_vram_gb: vram,
      notes: "",
      downloaded: true,
      path: "/m",
      actual_size_mb: null,
    });
    const { page } = await openProcessing({
      storage: { reelvane_active_local_model: "big" },
      commands: {
        detect_hardware: {
          result: {
            cpu_name: "m",
            physical_cores: 8,
            logical_cores: 8,
            ram_gb: 16,
            gpu: { name: "Apple", vram_mb: 0, unified_memory: true },
            drives: [],
            os: "macos",
          },
        },
        list_local_models: { result: [model("big", 8), model("small", 3)] },
        get_memory_status: { result: status(true) },
      },
    });
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Free up memory before processing" }).waitFor();
    await dialog.getByText("BIG and Reelvane need about 10 GB of headroom for this run.").waitFor();
    await dialog.getByText("About 8.5 GB more headroom is recommended before the next AI stage.").waitFor();
    await dialog.getByText("Browser").waitFor();
    await expectClearOfCardBorder(page);
    await shot(page, "processing-memory");
    const headroom = (await bridgeCalls(page))
      .filter((call) => call.name === "get_memory_status")
      .map((call) => call.args.requiredHeadroomGb);
    expect(headroom).toEqual([10]);
    await answer(page, "get_memory_status", { result: { should_warn: false } });
    await dialog.getByRole("button", { name: "Use SMALL" }).click();
    await page.getByTestId("processing-complete").waitFor();
    const calls = await bridgeCalls(page);
    expect(calls.find((call) => call.name === "stop_llm_server")?.args.reason).toBe("model_switched");
    expect(calls.find((call) => call.name === "start_llm_server")?.args.modelKey).toBe("small");
    expect(await page.evaluate(() => localStorage.getItem("reelvane_active_local_model"))).toBe("small");
  });
});

describe("the analysis watchdog", () => {
  it("stops an API analysis after 210 s without progress, and counts progress events", async () => {
    const { page } = await openProcessing({
      clock: true,
      ai: { mode: "api", provider: "gemini", apiKey: "k", model: "gemini-x" },
      commands: { find_clips: {} },
      held: ["transcribe"],
    });
    await hold(page, "find_clips");
    await called(page, "transcribe");
    // The watchdog starts after the transcription: from before it, the page's time moves only when the test moves it.
    await pauseClock(page);
    await release(page, "transcribe", { result: TRANSCRIPT });
    await called(page, "find_clips");
    await page.clock.runFor(200_000);
    await emit(page, "clip-analysis-progress", { status: "analysis_heartbeat", elapsed_seconds: 200 });
    await page.getByText("AI is still analyzing your transcript...").waitFor();
    await page.clock.runFor(200_000);
    await expect(page.getByRole("alert").count()).resolves.toBe(0);
    await page.clock.runFor(11_000);
    await page.getByRole("alert").waitFor();
    await expect(page.getByTestId("processing-detail").textContent()).resolves.toBe(
      "Analysis failed: AI analysis timed out after 210s without provider progress.",
    );
    const names = (await bridgeCalls(page)).map((call) => call.name);
    expect(names).toContain("cancel_clip_finding");
    expect(names).not.toContain("calibrate_crops");
  });
});

/**
 * How the overall percentage lies against the ring: its text's box (the glyphs, not the full-width line) measured
 * against the annulus that the ring's track and arc are stroked on, and against the heading under the ring.
 */
async function figureClearance(page: Page) {
  return page.getByRole("progressbar").evaluate((ring) => {
    const svg = ring.querySelector("svg") as SVGSVGElement;
    const track = svg.querySelector("circle") as SVGCircleElement;
    const figure = ring.querySelector("[data-testid=overall-percent]") as HTMLElement;
    const box = svg.getBoundingClientRect();
    const scale = box.width / svg.viewBox.baseVal.width;
    const cx = box.left + track.cx.baseVal.value * scale;
    const cy = box.top + track.cy.baseVal.value * scale;
    const half = (Number(track.getAttribute("stroke-width")) / 2) * scale;
    const inner = track.r.baseVal.value * scale - half;
    const outer = track.r.baseVal.value * scale + half;
    const range = document.createRange();
    range.selectNodeContents(figure);
    const text = range.getBoundingClientRect();
    // The nearest and the farthest point of the text's box from the ring's centre.
    const nearX = Math.max(text.left - cx, 0, cx - text.right);
    const nearY = Math.max(text.top - cy, 0, cy - text.bottom);
    const farX = Math.max(Math.abs(text.left - cx), Math.abs(text.right - cx));
    const farY = Math.max(Math.abs(text.top - cy), Math.abs(text.bottom - cy));
    const near = Math.hypot(nearX, nearY);
    const far = Math.hypot(farX, farY);
    const heading = document.querySelector("[data-testid=processing-heading]")?.getBoundingClientRect();
    return {
      text: figure.textContent,
      visible: text.width > 0 && text.height > 0,
      // Inside the ring's hole, or outside the ring: the distance to the stroke (negative: on it).
      clearance: Math.max(inner - far, near - outer),
      overHeading: heading ? Math.max(0, Math.min(text.bottom, heading.bottom) - Math.max(text.top, heading.top)) : 0,
    };
  });
}

describe("the progress ring", () => {
  // Each state puts the ring at another value: the step held, and what the render reports meanwhile.
  const VALUES = [
    { held: "transcribe", events: [], figure: "0%" },
    { held: "calibrate_crops", events: [], figure: "33%" },
    {
      held: "render_clips",
      events: [{ status: "rendering_clip", clip_number: 1, total: 2, progress: 0, title: "First" }],
      figure: "67%",
    },
    { held: "render_clips", events: [{ status: "clip_done", clip_number: 2, total: 2, progress: 100 }], figure: "83%" },
  ];
  for (const { held, events, figure } of VALUES) {
    it(`keeps the figure ${figure} off the ring's stroke and readable`, async () => {
      const { page } = await openProcessing({ held: [held] });
      await called(page, held);
      if (events.length > 0) await listening(page, "clip-render-progress");
      for (const payload of events) await emit(page, "clip-render-progress", payload);
      await expect.poll(() => page.getByTestId("overall-percent").textContent()).toBe(figure);
      const found = await figureClearance(page);
      expect(found.visible).toBe(true);
      expect(found.clearance, `the figure ${found.text} lies on the ring`).toBeGreaterThanOrEqual(2);
      expect(found.overHeading, `the figure ${found.text} lies over the heading`).toBe(0);
      await shot(page, `processing-ring-${figure.replace("%", "")}`);
    });
  }
});

describe("the step's detail line", () => {
  /** The detail line's box, whether its text shows whole, and where the parts below it lie from the line's top (the
   *  centred column itself may move by a fraction of a point as the page around it changes). */
  const layout = (page: Page) =>
    page.evaluate(() => {
      const line = document.querySelector("[data-testid=processing-detail]") as HTMLElement;
      const top = line.getBoundingClientRect().y;
      const rect = (css: string) => {
        const box = (document.querySelector(css) as Element).getBoundingClientRect();
        return [box.x, box.y - top, box.width, box.height].map(Math.round);
      };
      return {
        text: line.textContent,
        box: rect("[data-testid=processing-detail]"),
        whole: line.scrollHeight <= line.clientHeight && line.scrollWidth <= line.clientWidth,
        contained: getComputedStyle(line).contain,
        below: [rect(".processing-dots"), rect(".btn-danger")],
      };
    });

  it("keeps its box while its text changes within its lines, and takes more lines for a longer text", async () => {
    const { page } = await openProcessing({
      storage: { reelvane_local_ai_device: "cpu" },
      commands: { find_clips: {} },
      health: { status: "ready", using_gpu: false },
    });
    await hold(page, "find_clips");
    await called(page, "find_clips");
    await listening(page, "clip-analysis-progress");
    const seen: Awaited<ReturnType<typeof layout>>[] = [];
    for (const payload of [
      { status: "calling_ai", num_chunks: 1 },
      { status: "analysis_heartbeat", elapsed_seconds: 15 },
      { status: "analysis_heartbeat", elapsed_seconds: 320 },
    ]) {
      const before = await page.getByTestId("processing-detail").textContent();
      await emit(page, "clip-analysis-progress", payload);
      await expect.poll(() => page.getByTestId("processing-detail").textContent()).not.toBe(before);
      seen.push(await layout(page));
    }
    expect(seen.map(({ text }) => text)).toEqual([
      "Analyzing your transcript...",
      "AI is still analyzing your transcript...",
      expect.stringContaining("This is running on the processor"),
    ]);
    for (const each of seen) {
      expect(each.contained, "the line is laid out and painted on its own").toBe("strict");
      expect(each.whole, `the text shows whole: ${each.text}`).toBe(true);
    }
    // Another text on one line: the same box, and nothing below it moved.
    expect(seen[1].box).toEqual(seen[0].box);
    expect(seen[1].below).toEqual(seen[0].below);
    // A text of several lines: a higher box, the whole text shown.
    expect(seen[2].box[3]).toBeGreaterThan(seen[0].box[3] * 1.5);
    await shot(page, "processing-long-detail");
  });
});

describe("the waiting screen's motion", () => {
  /** What the moving parts show: the arc's turn (degrees), the active dot's colour, the glows' offset (per cent of
   *  their box) and the elapsed line. */
  const picture = (page: Page) =>
    page.evaluate(() => {
      const style = (css: string) => getComputedStyle(document.querySelector(css) as Element);
      const matrix = (css: string) => new DOMMatrix(style(css).transform);
      const shown = [...document.querySelectorAll(".processing-ring-spin > path")].filter(
        (piece) => getComputedStyle(piece).visibility === "visible",
      );
      const glow = matrix(".processing-glow");
      const box = (document.querySelector(".processing-glow") as HTMLElement).getBoundingClientRect();
      return {
        arc:
          shown.length === 1
            ? Number(/rotate\((\d+)/.exec(shown[0].getAttribute("transform") ?? "")?.[1])
            : -shown.length,
        dot: style(".processing-dot.is-active").color,
        glow: [Math.round((glow.e / box.width) * 1000) / 10, Math.round((glow.f / box.height) * 1000) / 10],
        elapsed: document.querySelector("[data-testid=elapsed]")?.textContent ?? null,
      };
    });

  it("turns the arc, pulses the active dot and drifts the glows in steps of their own, with no endless animation", async () => {
    const { page } = await openProcessing({ clock: true, held: ["transcribe"] });
    await called(page, "transcribe");
    await pauseClock(page);
    const endless = await page.evaluate(
      () =>
        document.getAnimations().filter((animation) => animation.effect?.getComputedTiming().iterations === Infinity)
          .length,
    );
    expect(endless, "endless animations keep the web view's frame clock running").toBe(0);
    const moving = await page
      .locator("[data-motion]")
      .evaluateAll((elements) => elements.map((element) => element.getAttribute("data-motion")).sort());
    expect(moving).toEqual(["processing-drift", "processing-pulse", "processing-turn"]);

    // To a moment where every motion starts its cycle (the glows' 48 s one included).
    await page.clock.runFor(await page.evaluate(() => 48_000 - (performance.now() % 48_000) + 1));
    const seen = [await picture(page)];
    for (const ms of [250, 250, 250, 250, 1750]) {
      await page.clock.runFor(ms);
      seen.push(await picture(page));
    }
    const full = "rgb(167, 139, 250)";
    expect(seen.map(({ arc, dot, glow }) => ({ arc, dot, glow }))).toEqual([
      { arc: 0, dot: full, glow: [-3, -2] },
      { arc: 45, dot: full, glow: [-3, -2] },
      { arc: 90, dot: "rgba(167, 139, 250, 0.725)", glow: [-3, -2] },
      { arc: 135, dot: "rgba(167, 139, 250, 0.725)", glow: [-3, -2] },
      { arc: 180, dot: "rgba(167, 139, 250, 0.45)", glow: [-3, -2] },
      { arc: 135, dot: "rgba(167, 139, 250, 0.725)", glow: [-2.5, -1.7] },
    ]);
    // The elapsed line counts whole seconds, each shown for a second (give or take the arc's step it waits for).
    // Read at every tick of the motion clock: everything changes in the same frame as a step of the arc.
    const shown: string[] = [];
    const offRing: string[] = [];
    let turns = 0;
    let before = await picture(page);
    for (let tick = 0; tick < 70; tick += 1) {
      await page.clock.runFor(50);
      const now = await picture(page);
      shown.push(now.elapsed ?? "");
      const changed = (part: "dot" | "glow" | "elapsed") => JSON.stringify(now[part]) !== JSON.stringify(before[part]);
      const parts = (["dot", "glow", "elapsed"] as const).filter(changed);
      if (parts.length > 0 && now.arc === before.arc) offRing.push(`${parts.join(" ")} at tick ${tick}`);
      if (changed("elapsed")) turns += 1;
      before = now;
    }
    expect(offRing, "changes drawn in frames of their own, between the arc's steps").toEqual([]);
    expect(turns).toBeGreaterThanOrEqual(3);
    const values = [...new Set(shown)];
    expect(
      values.every((text) => /^\d+s elapsed$/.test(text)),
      values.join(),
    ).toBe(true);
    const counts = values.map((text) => Number.parseInt(text, 10));
    expect(counts).toEqual(counts.map((_, at) => counts[0] + at));
    for (const text of values.slice(1, -1)) {
      const ticks = shown.filter((each) => each === text).length;
      expect(ticks, text).toBeGreaterThanOrEqual(17);
      expect(ticks, text).toBeLessThanOrEqual(23);
    }
    // The line's box, repainted each second, is about as wide as its text and no wider.
    const box = await page.getByTestId("elapsed").evaluate((line) => ({
      width: line.getBoundingClientRect().width,
      fits: line.scrollWidth <= line.clientWidth,
    }));
    expect(box.fits).toBe(true);
    expect(box.width).toBeLessThanOrEqual(160);
    await shot(page, "processing-waiting");
  });

  it("after the page stood still, shows the motion's step once and goes on in its frames, with no frames caught up", async () => {
    const { page } = await openProcessing({ clock: true, held: ["transcribe"] });
    await called(page, "transcribe");
    await pauseClock(page);
    // The page clock's time of each step the arc shows.
    await page.evaluate(() => {
      const times: number[] = [];
      (window as unknown as { arcSteps: number[] }).arcSteps = times;
      new MutationObserver(() => times.push(performance.now())).observe(
        document.querySelector(".processing-ring-spin") as Element,
        { attributes: true, attributeFilter: ["data-step"] },
      );
    });
    const steps = () => page.evaluate(() => [...(window as unknown as { arcSteps: number[] }).arcSteps]);
    await page.clock.runFor(1000);
    const before = (await steps()).length;
    // The page stands still for 1.1 s, as on a loaded machine, and runs what fell due meanwhile once.
    await page.clock.fastForward(1100);
    const stalled = await steps();
    expect(stalled.length - before, "one step shown for the time the page stood still").toBe(1);
    const start = await page.evaluate(() => performance.now());
    await page.clock.runFor(2000);
    const after = (await steps()).slice(stalled.length).map((at) => at - start);
    // One step in each of the shared motion frames (0.25 s) from then on: none drawn again in a frame to catch up.
    // The first comes within a frame (its drawing frame may fall a millisecond after the motion frame's start), and
    // the 2 s hold every step that fits after it.
    expect(after[0]).toBeGreaterThan(0);
    expect(after[0]).toBeLessThanOrEqual(251);
    expect(after).toHaveLength(Math.floor((2000 - after[0]) / 250) + 1);
    const gaps = after.slice(1).map((at, index) => Math.round(at - after[index]));
    expect(
      gaps.every((gap) => Math.abs(gap - 250) <= 1),
      gaps.join(),
    ).toBe(true);
  });
});

describe("the elapsed line", () => {
  it("starts again at the next step: the step that follows never shows the count of the one before", async () => {
    const { page } = await openProcessing({ clock: true, held: ["calibrate_crops", "render_clips"] });
    await called(page, "calibrate_crops");
    await pauseClock(page);
    await page.clock.runFor(3000);
    await expect.poll(() => page.getByTestId("elapsed").textContent()).toMatch(/^\d+s elapsed$/);
    // Every state of the page as drawn from here on: the active step and the elapsed line.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { seen: string[] }).seen = seen;
      const note = () => {
        const dots = [...document.querySelectorAll(".processing-dot")];
        const active = dots.findIndex((dot) => dot.classList.contains("is-active"));
        seen.push(`${active} ${document.querySelector("[data-testid=elapsed]")?.textContent ?? "-"}`);
      };
      new MutationObserver(note).observe(document.querySelector("[data-testid=processing-page]")!, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
    });
    await release(page, "calibrate_crops", {
      result: { source_width: 1920, source_height: 1080, face_center: { x: 0.5, y: 0.4 }, crops: {} },
    });
    await called(page, "render_clips");
    await expect.poll(() => page.getByTestId("overall-percent").textContent()).toBe("67%");
    const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen);
    // The page's clock stood still since calibrating went on: no later step has counted a second.
    expect(seen.filter((state) => !state.startsWith("2 ") && !state.endsWith(" -"))).toEqual([]);
    expect(seen.at(-1)).toBe("4 -");
    // The render step counts from its own start (its first second shown in the next of the motion's frames).
    await page.clock.runFor(1250);
    await expect.poll(() => page.getByTestId("elapsed").textContent()).toBe("1s elapsed");
    await shot(page, "processing-render-elapsed");
  });
});
