import { afterEach, describe, expect, it, vi } from "vitest";
import type { Clip, FindClipsResult } from "../../bridge/records";
import { removeFakeBridge } from "../../testing/fakeBridge";
import { analyse, type AnalyseRequest } from "./analyse";
import { heldAnswer, stageHarness } from "../../testing/processingStages";

const TRANSCRIPT = { words: [], word_count: 400, duration: 600, language: "en" };
const CLIP: Clip = {
  title: "Big idea",
  hook: "Listen",
  post_caption: "",
  content_type: "story",
  start: 5,
  end: 35,
  duration: 30,
  segments: [],
  zoom_moments: [],
};

function request(overrides: Partial<AnalyseRequest> = {}): AnalyseRequest {
  return {
    transcript: TRANSCRIPT,
    modelKey: "qwen-small",
    mayRetryOnCpu: true,
    retryOnCpu: () => {},
    holdHelpers: () => {},
    ...overrides,
  };
}

afterEach(() => removeFakeBridge());

describe("the analysis stage", () => {
  it("finds clips with the local AI, shows its progress, and writes each clip's headline and post copy", async () => {
    const held = heldAnswer<FindClipsResult>();
    const harness = stageHarness({
      commands: {
        start_llm_server: { result: "started" },
        get_temp_dir: { result: "/tmp/rv" },
        find_clips: held.answer,
        stop_llm_server: { result: null },
        write_clip_headline: { result: null },
        write_clip_copy: { result: null },
      },
    });
    const running = analyse(harness.context, request());
    await vi.waitFor(() => expect(harness.fake.callNames()).toContain("find_clips"));
    expect(harness.fake.calls.find((call) => call.name === "find_clips")?.args).toMatchObject({
      transcriptPath: "/tmp/rv/transcription.json",
      provider: "local",
      apiKey: null,
      numClips: 0,
      clipLength: "medium",
    });
    await harness.fake.emit("llm-server-status", { status: "ready", using_gpu: true, gpu_engine_error: null });
    expect(harness.view().aiBadge).toBe("cuda");
    const lines: [Record<string, unknown>, string, number | null][] = [
      [{ status: "calling_ai", num_chunks: 2 }, "Analyzing part 1 of 2...", 0],
      [{ status: "chunk_complete", chunk_index: 0 }, "Finished part 1 of 2", 45],
      [{ status: "chunk_started", chunk_index: 1 }, "Analyzing part 2 of 2...", 50],
      [{ status: "parsing_response" }, "Checking clip boundaries...", 94],
      // Statuses that the step does not show change nothing.
      [{ status: "local_output_mode", model_key: "qwen-small" }, "Checking clip boundaries...", 94],
      [{ status: "response_received", response_chars: 2 }, "Checking clip boundaries...", 94],
      // A clip finder that loads the local model itself says so.
      [{ status: "server_not_running" }, "LLM server not running, loading model from disk (slow)...", 94],
      [{ status: "loading_local_model" }, "Loading AI model from disk...", 94],
      [
        { status: "transcript_fallback_used", reason: "no_valid_clips" },
        "Choosing moments from your transcript...",
        94,
      ],
    ];
    for (const [line, detail, percent] of lines) {
      await harness.fake.emit("clip-analysis-progress", line);
      expect([harness.detail(1), harness.view().percent]).toEqual([detail, percent]);
    }
    await harness.fake.emit("clip-analysis-progress", {
      status: "token_usage",
      input_tokens: 10,
      output_tokens: 5,
      total_tokens: 15,
      model: "m",
    });
    expect(harness.view().tokenUsage).toEqual({ input: 10, output: 5, total: 15, model: "m", modelDisplay: null });
    held.release({ clips: [CLIP], clips_found: 1, provider: "local" });
    await expect(running).resolves.toEqual({ mode: "clips", clips: [CLIP], analysis: null });
    expect(harness.view().steps[1]).toMatchObject({
      status: "done",
      detail:
        "1 clip chosen from your transcript (the AI's picks weren't usable; a larger AI model usually picks better moments)",
    });
    expect(harness.view().clips).toMatchObject([
      { title: "Big idea", hook: "Listen", post_caption: "Big idea", path: null },
    ]);
    expect(harness.fake.calls.filter((call) => call.name.startsWith("write_clip")).map((call) => call.args)).toEqual([
      {
        cacheFolder: "/projects/talk.cache",
        clipIndex: 1,
        headline: expect.objectContaining({ text: "Big idea", enabled: false }),
      },
      {
        cacheFolder: "/projects/talk.cache",
        clipIndex: 1,
        copy: { spoken_hook: "Listen", post_caption: "Big idea", alternatives: [] },
      },
    ]);
    expect(harness.fake.calls.find((call) => call.name === "stop_llm_server")?.args).toEqual({
      reason: "analysis_finished",
      owner: "processing-test",
    });
  });

  it("tells a slow processor run that the graphics card's engine failed when the server said so", async () => {
    const harness = stageHarness({
      commands: {
        start_llm_server: { result: "started" },
        get_temp_dir: { result: "/tmp/rv" },
        find_clips: heldAnswer<FindClipsResult>().answer,
      },
    });
    void analyse(harness.context, request());
    await vi.waitFor(() => expect(harness.fake.callNames()).toContain("find_clips"));
    // The server reports the engine's failure as its reason text.
    await harness.fake.emit("llm-server-status", {
      status: "ready",
      using_gpu: false,
      gpu_engine_error: "libcuda.so.1 not found",
    });
    expect(harness.view().aiBadge).toBe("cpu");
    await harness.fake.emit("clip-analysis-progress", { status: "analysis_heartbeat", elapsed_seconds: 320 });
    expect(harness.detail(1)).toBe(
      "AI is still analyzing your transcript... Your graphics card's AI engine couldn't start on this PC, so the processor is doing the work. Updating your NVIDIA driver usually fixes this.",
    );
  });

  it("counts the edit points of a full edit", async () => {
    const harness = stageHarness({
      inputs: { projectMode: "full-edit" },
      commands: {
        analyze_content: { result: { segments: [], segment_count: 7, total_duration: 600, broll_percentage: 0 } },
      },
    });
    await expect(analyse(harness.context, request())).resolves.toMatchObject({ mode: "full-edit", clips: [] });
    expect(harness.view().steps[1]).toMatchObject({ status: "done", detail: "7 edit points" });
  });

  it.each([
    [
      "api",
      "Invalid API key (401)",
      { error: "Gemini rejected this API key. Open Settings, replace the key, and try again." },
    ],
    ["api", "something broke", { error: "Analysis failed: something broke" }],
    ["local", "something broke", { error: "Analysis failed: something broke" }],
  ] as const)("in %s mode a failure %j shows %j", async (aiMode, failure, shown) => {
    const harness = stageHarness({
      inputs: { aiMode, apiProvider: "gemini", apiModel: null },
      commands: {
        start_llm_server: { result: "s" },
        get_temp_dir: { result: "/tmp/rv" },
        find_clips: { error: failure },
      },
    });
    await expect(analyse(harness.context, request())).resolves.toBeNull();
    expect(harness.view()).toMatchObject(shown);
    expect(harness.view().steps[1].status).toBe("error");
    expect(harness.events).toContainEqual(["processing_failed", { failureStage: "analyze" }]);
  });

  it("retries once on the processor when the local AI failed on the graphics card", async () => {
    const retryOnCpu = vi.fn();
    const harness = stageHarness({
      commands: {
        start_llm_server: { result: "s" },
        get_temp_dir: { result: "/tmp/rv" },
        find_clips: { error: "Local AI server stopped responding [local_server_unreachable]" },
        get_llm_server_exit_info: { result: null },
        stop_llm_server: { result: null },
      },
      health: async () => ({ status: "ready", using_gpu: true }),
    });
    await expect(analyse(harness.context, request({ retryOnCpu }))).resolves.toBeNull();
    expect(retryOnCpu).toHaveBeenCalledTimes(1);
    expect(harness.view().steps[1]).toMatchObject({
      status: "pending",
      detail: "The graphics card couldn't run the AI. Trying again on the processor (slower)...",
    });
    expect(harness.view().error).toBeNull();
  });
});
