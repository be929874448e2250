import { afterEach, describe, expect, it, vi } from "vitest";
import type { Clip, RenderSummary } from "../../bridge/records";
import { removeFakeBridge } from "../../testing/fakeBridge";
import type { AnalysisOutcome } from "./analyse";
import { calibrate, render } from "./render";
import { heldAnswer, stageHarness } from "../../testing/processingStages";

const CLIP: Clip = {
  title: "A",
  hook: "",
  post_caption: "",
  content_type: "story",
  start: 0,
  end: 20,
  duration: 20,
  segments: [],
  zoom_moments: [],
};

afterEach(() => removeFakeBridge());

describe("calibration", () => {
  it("answers the crop settings as JSON text, or shows why it failed", async () => {
    const harness = stageHarness({ commands: { calibrate_crops: { result: { faces: 2 } } } });
    await expect(calibrate(harness.context)).resolves.toBe('{"faces":2}');
    expect(harness.view().steps[2]).toMatchObject({ status: "done", detail: "Face positions calibrated" });
    expect(harness.fake.calls[0].args).toEqual({
      filePath: "/videos/talk.mp4",
      width: 1920,
      height: 1080,
      duration: 600,
    });

    const failing = stageHarness({ commands: { calibrate_crops: { error: "no frames" } } });
    await expect(calibrate(failing.context)).resolves.toBeNull();
    expect(failing.view().error).toBe("Calibration failed: no frames");
    expect(failing.events).toEqual([["processing_failed", { failureStage: "calibrate" }]]);
  });
});

describe("rendering", () => {
  it("renders the found clips with each progress line shown, then hands on their files", async () => {
    const held = heldAnswer<RenderSummary>();
    const harness = stageHarness({ commands: { render_clips: held.answer } });
    harness.context.update({
      clips: [
        {
          title: "A",
          path: null,
          thumbnail: null,
          duration: 20,
          start: 0,
          end: 20,
          hook: "",
          post_caption: "",
          segments: [],
        },
      ],
    });
    const outcome: AnalysisOutcome = { mode: "clips", clips: [CLIP, CLIP], analysis: null };
    const running = render(harness.context, outcome, "{}");
    await vi.waitFor(() => expect(harness.fake.callNames()).toContain("render_clips"));
    const lines: [Record<string, unknown>, string, number][] = [
      [{ status: "starting" }, "Preparing 2 clips...", 0],
      [
        { status: "rendering_clip", clip_number: 1, total: 2, title: "A", progress: 120 },
        "Rendering clip 1 of 2: A",
        99,
      ],
      [{ status: "clip_error", clip_number: 2, progress: 100 }, "Skipped clip 2 of 2", 100],
    ];
    for (const [line, detail, percent] of lines) {
      await harness.fake.emit("clip-render-progress", line);
      expect([harness.detail(4), harness.view().percent]).toEqual([detail, percent]);
    }
    held.release({
      total_clips: 2,
      successful: 1,
      clips: [
        {
          clip_number: 1,
          title: "A",
          filename: "a.mp4",
          path: "/out/a.mp4",
          success: true,
          size_mb: 2.25,
          error: null,
          error_code: null,
          thumbnail: "/out/a.jpg",
        } as RenderSummary["clips"][number],
      ],
    });
    await expect(running).resolves.toBe(true);
    expect(harness.view()).toMatchObject({
      renderedPath: "/out/a.mp4",
      percent: 100,
      clips: [{ path: "/out/a.mp4", thumbnail: "/out/a.jpg" }],
    });
    expect(harness.view().steps[3]).toMatchObject({ status: "done", detail: "Clips identified" });
    expect(harness.view().steps[4]).toMatchObject({ status: "done", detail: "1 clips rendered (2.3 MB)" });
    expect(harness.fake.calls.find((call) => call.name === "render_clips")?.args).toMatchObject({
      vertical: true,
      captionStyle: "bold",
      reframeMode: "auto",
    });
  });

  it("renders a full edit as one video", async () => {
    const harness = stageHarness({
      commands: {
        generate_and_render: { result: { output_path: "/out/edit.mp4", duration_secs: 60, file_size_mb: 12 } },
      },
    });
    const outcome: AnalysisOutcome = {
      mode: "full-edit",
      clips: [],
      analysis: { segments: [], segment_count: 0, total_duration: 60, broll_percentage: 0 },
    };
    await expect(render(harness.context, outcome, '{"faces":1}')).resolves.toBe(true);
    expect(harness.view().renderedPath).toBe("/out/edit.mp4");
    expect(harness.view().steps[4]).toMatchObject({ status: "done", detail: "Rendered (12 MB)" });
    expect(harness.fake.calls[0].args).toMatchObject({ cropConfigJson: '{"faces":1}', fps: 30 });
  });

  it("fails when the analysis found nothing usable", async () => {
    const harness = stageHarness();
    await expect(render(harness.context, { mode: "fallback", clips: [], analysis: null }, "{}")).resolves.toBe(false);
    expect(harness.view().error).toMatch(/^No usable clips found for this video\./);
    expect(harness.view().steps[4].status).toBe("error");
    expect(harness.fake.calls).toEqual([]);
  });
});
