// The calibration and rendering stages (steps 2 to 4): face positions for the crop (`calibrate_crops`), then
// either the found clips (`render_clips`, with "clip-render-progress" lines) or a full edit's one video
// (`generate_and_render`). A failure becomes the page's message.

import type { ClipRenderStatus } from "../../bridge/workerStatuses";
import { countBucket } from "../analytics/productEvents";
import { failureText, pipelineErrorMessage, reportPipelineFailure } from "../failures/categories";
import type { AnalysisOutcome } from "./analyse";
import { check, endWhenCancelled, num, text, type LineFields, type StageContext } from "./stage";

/** Calibrates the crop; answers the crop settings as JSON text, or null when the stage failed. */
export async function calibrate(context: StageContext): Promise<string | null> {
  const { inputs, deps } = context;
  const specs = inputs.videoSpecs;
  context.update({ percent: null });
  context.setStep(2, "active");
  try {
    const reply = await deps.invoke("calibrate_crops", {
      filePath: inputs.filePath,
      width: specs.width,
      height: specs.height,
      duration: specs.duration,
    });
    check(context);
    context.setStep(2, "done", "Face positions calibrated");
    return JSON.stringify(reply ?? {});
  } catch (error) {
    endWhenCancelled(context, "crop calibration");
    reportPipelineFailure("calibrate", error);
    context.event("processing_failed", { failureStage: "calibrate" });
    context.setStep(2, "error", failureText(error));
    context.update({ error: `Calibration failed: ${failureText(error)}` });
    return null;
  }
}

/** Reads one "clip-render-progress" line into step 4; `clipCount` stands in for a count the line lacks. */
function readRenderProgress(context: StageContext, payload: LineFields<ClipRenderStatus>, clipCount: number): void {
  if (!context.current()) return;
  const clamp = (value: number, high: number) => Math.min(high, Math.max(0, value));
  switch (payload.status) {
    case "starting":
      context.update({ percent: 0 });
      return context.stepDetail(4, `Preparing ${num(payload.total_clips) ?? clipCount} clips...`);
    case "rendering_clip": {
      context.update({ percent: clamp(num(payload.progress) ?? 0, 99) });
      const title = text(payload.title);
      const total = num(payload.total) ?? clipCount;
      return context.stepDetail(
        4,
        `Rendering clip ${num(payload.clip_number) ?? 1} of ${total}${title ? `: ${title}` : ""}`,
      );
    }
    case "clip_done":
    case "clip_error": {
      context.update({ percent: clamp(num(payload.progress) ?? 0, 100) });
      const total = num(payload.total) ?? clipCount;
      const number = num(payload.clip_number) ?? 1;
      return context.stepDetail(
        4,
        `${payload.status === "clip_done" ? "Rendered" : "Skipped"} clip ${number} of ${total}`,
      );
    }
    default:
      return;
  }
}

/** Renders the clips or the full edit; answers false when the stage failed. */
export async function render(context: StageContext, analysis: AnalysisOutcome, cropConfig: string): Promise<boolean> {
  const { inputs, deps } = context;
  const specs = inputs.videoSpecs;
  context.setStep(3, "active");
  context.setStep(4, "pending");
  let stop: (() => Promise<void>) | null = null;
  try {
    if (analysis.mode === "clips") {
      context.setStep(3, "done", "Clips identified");
      context.stepDetail(4, "Preparing clips for rendering...");
      context.update({ percent: 0 });
      const clipCount = analysis.clips.length;
      stop = await deps.listen("clip-render-progress", (payload) => readRenderProgress(context, payload, clipCount));
      check(context);
      const summary = await deps.invoke("render_clips", {
        filePath: inputs.filePath,
        clipsJson: JSON.stringify(analysis.clips),
        vertical: true,
        captionStyle: inputs.selectedStyle === "none" ? null : inputs.selectedStyle,
        multiPerson: inputs.isMultiPerson ?? false,
        reframeMode: inputs.reframeMode ?? "auto",
      });
      void stop().catch(() => {});
      stop = null;
      check(context);
      const results = Array.isArray(summary.clips) ? summary.clips : [];
      const size = results.reduce((sum, result) => sum + (num(result.size_mb) ?? 0), 0);
      context.update({
        percent: 100,
        renderedPath: results.find((result) => result.success)?.path ?? null,
        clips: context.view().clips.map((clip, at) => ({
          ...clip,
          thumbnail: results[at]?.thumbnail ?? clip.thumbnail,
          path: results[at]?.path ?? clip.path,
        })),
      });
      context.setStep(4, "done", `${summary.successful} clips rendered (${size.toFixed(1)} MB)`);
      context.event("clips_generated", { clipCountBucket: countBucket(summary.successful) });
      return true;
    }
    if (analysis.mode === "full-edit") {
      context.setStep(3, "done", "Edit script generated");
      context.setStep(4, "active");
      context.update({ percent: null });
      const reply = await deps.invoke("generate_and_render", {
        filePath: inputs.filePath,
        segmentsJson: JSON.stringify(analysis.analysis?.segments ?? []),
        cropConfigJson: cropConfig,
        fps: specs.fps,
        width: specs.width,
        height: specs.height,
      });
      check(context);
      context.update({ renderedPath: reply.output_path });
      context.setStep(4, "done", `Rendered (${reply.file_size_mb} MB)`);
      return true;
    }
    throw new Error(
      "No usable clips found for this video. The AI couldn't identify any moments with clean sentence boundaries. Try a different video, ideally one with clearer pauses between thoughts, or switch to API mode in Settings for sharper clip selection.",
    );
  } catch (error) {
    if (stop) void stop().catch(() => {});
    endWhenCancelled(context, "rendering");
    reportPipelineFailure("render", error, { render_mode: analysis.mode });
    context.event("processing_failed", { failureStage: "render" });
    const message = pipelineErrorMessage(error);
    context.setStep(4, "error", message);
    context.update({ error: message });
    return false;
  }
}
