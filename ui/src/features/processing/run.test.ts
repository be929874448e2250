import { afterEach, describe, expect, it, vi } from "vitest";
import { invokeCommand } from "../../bridge/commands";
import { listenPayload } from "../../bridge/event";
import type { TranscriptionFileOutput } from "../../bridge/records";
import { installFakeBridge, removeFakeBridge, type ScriptedCommand } from "../../testing/fakeBridge";
import { ProcessingRun, type RunDependencies } from "./run";
import { TEST_INPUTS, TEST_PREFS, heldAnswer } from "../../testing/processingStages";

const TRANSCRIPT = { words: [], word_count: 50, duration: 600, language: "en" };
const CLIP = {
  title: "A",
  hook: "h",
  post_caption: "p",
  content_type: "story",
  start: 0,
  end: 20,
  duration: 20,
  segments: [],
};

function setUp(commands: Record<string, ScriptedCommand>) {
  const fake = installFakeBridge({ commands });
  const onCancel = vi.fn();
  const deps: RunDependencies = {
    invoke: invokeCommand,
    listen: listenPayload,
    health: async () => ({}),
    prefs: TEST_PREFS,
    productEvent: () => {},
    platform: () => "Linux",
    now: () => 1_000,
    onCancel,
  };
  const run = new ProcessingRun(deps, {
    ...TEST_INPUTS,
    aiMode: "api",
    apiKey: "k",
    apiProvider: "gemini",
    apiModel: null,
  });
  return { fake, run, onCancel };
}

afterEach(() => removeFakeBridge());

describe("the processing run", () => {
  it("runs the stages in order and ends with every step done", async () => {
    const { fake, run } = setUp({
      get_temp_dir: { result: "/tmp/rv" },
      transcribe: { result: TRANSCRIPT },
      find_clips: { result: { clips: [CLIP], clips_found: 1, provider: "gemini" } },
      write_clip_headline: { result: null },
      write_clip_copy: { result: null },
      calibrate_crops: { result: {} },
      render_clips: { result: { total_clips: 1, successful: 1, clips: [] } },
      generate_captions: { result: { caption_count: 3, ass_path: "/c.ass" } },
    });
    run.open();
    await vi.waitFor(() => expect(run.snapshot().percent).toBe(100), { timeout: 20_000 });
    expect(run.snapshot().steps.map((step) => step.status)).toEqual(["done", "done", "done", "done", "done", "done"]);
    expect(run.snapshot().renderTimeMs).toBe(0);
    expect(fake.callNames().filter((name) => !name.startsWith("shell:"))).toEqual([
      "get_temp_dir",
      "transcribe",
      "get_temp_dir",
      "find_clips",
      "write_clip_headline",
      "write_clip_copy",
      "calibrate_crops",
      "render_clips",
      "generate_captions",
    ]);
  });

  it("Stop calls the active step's command, returns to the Style page and shows no failure", async () => {
    const held = heldAnswer<TranscriptionFileOutput>();
    const { fake, run, onCancel } = setUp({
      get_temp_dir: { result: "/tmp/rv" },
      transcribe: held.answer,
      cancel_transcription: { result: null },
    });
    run.open();
    await vi.waitFor(() => expect(fake.callNames()).toContain("transcribe"));
    vi.spyOn(console, "log").mockImplementation(() => {});
    await run.stop();
    held.fail("cancelled");
    expect(fake.callNames()).toContain("cancel_transcription");
    expect(onCancel).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(console.log).toHaveBeenCalledWith("[Processing] transcription cancelled by user"));
    expect(run.snapshot()).toMatchObject({ cancelled: true, error: null });
  });

  it("leaving the page tells everything running to stop", async () => {
    const { fake, run } = setUp({
      get_temp_dir: { result: "/tmp/rv" },
      transcribe: heldAnswer<TranscriptionFileOutput>().answer,
    });
    run.open();
    await vi.waitFor(() => expect(fake.callNames()).toContain("transcribe"));
    run.leave();
    await vi.waitFor(() =>
      expect(fake.calls.filter((call) => /^(cancel|stop)_/.test(call.name))).toEqual([
        { name: "cancel_transcription", args: {} },
        { name: "cancel_clip_finding", args: {} },
        { name: "cancel_clip_rendering", args: {} },
        { name: "stop_llm_server", args: { reason: "left_processing", owner: run.owner } },
      ]),
    );
  });
});
