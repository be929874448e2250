import { afterEach, describe, expect, it, vi } from "vitest";
import { removeFakeBridge } from "../../testing/fakeBridge";
import { Cancelled } from "./stage";
import { heldAnswer, stageHarness } from "../../testing/processingStages";
import { transcribe, type TranscriptCache } from "./transcribe";

const TRANSCRIPT = { words: [], word_count: 120, duration: 60, language: "en" };

afterEach(() => removeFakeBridge());

describe("the transcription stage", () => {
  it("shows each progress line, then the word count; a retry of the same video reuses the transcript", async () => {
    const held = heldAnswer<typeof TRANSCRIPT>();
    const harness = stageHarness({
      commands: { transcribe: held.answer },
      inputs: { timeframeStart: 10, timeframeEnd: 900 },
    });
    const cache: TranscriptCache = { entry: null };
    const running = transcribe(harness.context, { language: "en", acceptMismatch: false, cache });
    await vi.waitFor(() => expect(harness.fake.listeners.map((l) => l.event)).toContain("transcription-progress"));
    expect(harness.detail(0)).toBe("Loading transcription engine (English)...");
    const lines: [
      Record<string, unknown>,
      string,
      Partial<{ percent: number | null; transcriptionBadge: string | null }>,
    ][] = [
      [{ status: "extracting_audio" }, "Preparing audio (English)...", { percent: null }],
      [{ status: "loading_model", device: "cuda" }, "Loading engine (NVIDIA CUDA)...", { transcriptionBadge: "cuda" }],
      [
        { status: "preparing_low_memory_model", percent: 40 },
        "Setting up the speech engine for this computer (first time only)... 40%",
        { percent: 40 },
      ],
      [{ status: "gpu_low_vram" }, "GPU memory is low, using CPU transcription...", { transcriptionBadge: "cpu" }],
      [{ status: "model_ready" }, "Transcribing in English...", {}],
      [{ status: "transcribing", progress: 55 }, "Transcribing in English... 55%", { percent: 55 }],
      [{ status: "transcribing" }, "Transcribing locally in English...", { percent: null }],
      [
        { status: "audio_partial", partial: true, recovered_seconds: 42 },
        "Part of this video is damaged. Using every part that can be read...",
        {},
      ],
      [{ status: "unknown_status" }, "Part of this video is damaged. Using every part that can be read...", {}],
    ];
    for (const [line, detail, fields] of lines) {
      await harness.fake.emit("transcription-progress", line);
      expect(harness.detail(0)).toBe(detail);
      expect(harness.view()).toMatchObject(fields);
    }
    held.release(TRANSCRIPT);
    await expect(running).resolves.toEqual(TRANSCRIPT);
    expect(harness.view().steps[0]).toEqual({
      label: "Transcribing audio",
      status: "done",
      detail: "120 words transcribed in English. The video file is damaged, so only the first 1 min could be read",
    });
    expect(harness.fake.calls.find((call) => call.name === "transcribe")?.args).toEqual({
      filePath: "/videos/talk.mp4",
      timeframeStart: 10,
      timeframeEnd: null,
      devicePreference: "auto",
      language: "en",
      acceptLanguageMismatch: false,
    });
    expect(harness.events).toEqual([["transcription_completed", {}]]);
    // The listener is gone once the stage ended.
    await vi.waitFor(() => expect(harness.fake.listeners).toEqual([]));

    const again = stageHarness({ commands: {}, inputs: { timeframeStart: 10, timeframeEnd: 900 } });
    await expect(transcribe(again.context, { language: "en", acceptMismatch: false, cache })).resolves.toEqual(
      TRANSCRIPT,
    );
    expect(again.fake.callNames()).not.toContain("transcribe");
    expect(again.detail(0)).toBe("120 words in English, kept from the last attempt");
    expect(again.events).toEqual([]);
  });

  it("runs once more on the CPU when the GPU engine crashed", async () => {
    const devices: unknown[] = [];
    const harness = stageHarness({
      commands: {
        transcribe: (args) => {
          devices.push(args.devicePreference);
          if (args.devicePreference !== "cpu") throw new Error("transcriber exited unexpectedly (device=cuda)");
          return TRANSCRIPT;
        },
      },
    });
    await expect(
      transcribe(harness.context, { language: "auto", acceptMismatch: false, cache: { entry: null } }),
    ).resolves.toEqual(TRANSCRIPT);
    expect(devices).toEqual(["auto", "cpu"]);
  });

  it.each([
    ["boom", { error: "Transcription failed: boom", stepStatus: "error" }],
    [
      "reason=no_audio_track",
      {
        error: "This video has no audio track, so there is nothing to transcribe. Import a video that includes sound.",
      },
    ],
    ["reason=model_missing", { missingModel: { kind: "transcription", key: "medium" } }],
    [
      "x reason=language_mismatch requested_language=en heard_language=es",
      { error: null, mismatch: { heardLabel: "Spanish" }, stepStatus: "active" },
    ],
  ])("a failure %j shows %j", async (failure, shown) => {
    const harness = stageHarness({ commands: { transcribe: { error: failure } } });
    await expect(
      transcribe(harness.context, { language: "en", acceptMismatch: false, cache: { entry: null } }),
    ).resolves.toBeNull();
    const { stepStatus, ...fields } = shown as Record<string, unknown>;
    expect(harness.view()).toMatchObject(fields);
    if (stepStatus) expect(harness.view().steps[0].status).toBe(stepStatus);
  });

  it("ends the run without a failure when it was stopped meanwhile", async () => {
    const held = heldAnswer<typeof TRANSCRIPT>();
    const harness = stageHarness({ commands: { transcribe: held.answer } });
    const running = transcribe(harness.context, { language: "en", acceptMismatch: false, cache: { entry: null } });
    await vi.waitFor(() => expect(harness.fake.callNames()).toContain("transcribe"));
    vi.spyOn(console, "log").mockImplementation(() => {});
    harness.stopRun();
    held.fail("cancelled");
    await expect(running).rejects.toBeInstanceOf(Cancelled);
    expect(harness.view().error).toBeNull();
    expect(console.log).toHaveBeenCalledWith("[Processing] transcription cancelled by user");
  });

  it("drops the progress lines of a run that a retry replaced", async () => {
    const held = heldAnswer<typeof TRANSCRIPT>();
    const harness = stageHarness({ commands: { transcribe: held.answer } });
    void transcribe(harness.context, { language: "en", acceptMismatch: false, cache: { entry: null } }).catch(() => {});
    await vi.waitFor(() => expect(harness.fake.listeners).toHaveLength(1));
    harness.replaceRun();
    await harness.fake.emit("transcription-progress", { status: "model_ready" });
    expect(harness.detail(0)).toBe("Loading transcription engine (English)...");
  });
});
