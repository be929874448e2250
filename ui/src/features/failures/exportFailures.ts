// Failures of the export: the category of a failed export, its message and its report.

import { WEB_SITE } from "../../config/settings";
import { DISK_PHRASES, PERMISSION_PHRASES } from "./pipelineFailures";
import { detail, type FailureReport, failureText, has, sendReport, TIMEOUT_PHRASES } from "./report";

type ExportCategory =
  | "runtime_incomplete"
  | "caption_overlay_invalid"
  | "source_read"
  | "permission"
  | "disk_full"
  | "ffmpeg"
  | "timeout"
  | "unknown";

const EXPORT_STAGES = ["starting", "trimming", "rendering_captions", "compositing"];

function lastExportStage(failure: unknown): string | null {
  const pattern = /"status"\s*:\s*"stage"\s*,\s*"stage"\s*:\s*"([^"]*)"/g;
  let stage: string | null = null;
  for (const match of failureText(failure).matchAll(pattern)) stage = match[1];
  return stage;
}

function exportStageTag(failure: unknown): string {
  const stage = lastExportStage(failure);
  return stage !== null && EXPORT_STAGES.includes(stage) ? stage : "unknown";
}

export function classifyExportError(failure: unknown): ExportCategory {
  const text = failureText(failure);
  const lower = text.toLowerCase();
  if (
    has(lower, [
      "runtime_incomplete",
      "runtime_unavailable",
      "caption renderer is incomplete",
      "caption renderer could not start",
    ])
  )
    return "runtime_incomplete";
  if (
    lower.includes("caption overlay validation failed") ||
    /caption overlay[^\n]*(incomplete|unreadable|invalid|moov atom not found)/.test(lower)
  )
    return "caption_overlay_invalid";
  if (has(lower, ["moov atom not found", "invalid data found when processing input"])) {
    const stage = lastExportStage(text);
    if (stage === "trimming") return "source_read";
    if (stage === "compositing" && /\[in#1(?![A-Za-z0-9_])/.test(text)) return "caption_overlay_invalid";
    return "unknown";
  }
  if (has(lower, PERMISSION_PHRASES)) return "permission";
  if (has(lower, DISK_PHRASES)) return "disk_full";
  if (has(lower, TIMEOUT_PHRASES)) return "timeout";
  if (has(lower, ["ffmpeg", "encoder", "codec", "filtergraph", "muxer"])) return "ffmpeg";
  return "unknown";
}

const EXPORT_MESSAGES: Record<ExportCategory, string> = {
  runtime_incomplete: `Reelvane's caption renderer is incomplete. Quit Reelvane, reinstall the latest version from ${WEB_SITE}, then try again.`,
  caption_overlay_invalid: "The caption layer for this clip didn't render correctly. Try exporting the clip again.",
  source_read:
    "Reelvane couldn't read the source video for this clip. Check that the original file still exists and isn't damaged.",
  permission:
    "Reelvane isn't allowed to save in the export folder. If the exported file is open in another app, close it. Otherwise choose a different folder and try again.",
  disk_full: "There isn't enough free disk space to export this clip. Free up some space and try again.",
  ffmpeg:
    "The video encoder failed while exporting this clip. Try again. If it repeats, open Help & Support and send the diagnostics.",
  timeout: "Rendering this clip stopped making progress. Close other heavy apps and try again.",
  unknown: "This clip couldn't be exported. Try again. If it repeats, open Help & Support and send the diagnostics.",
};

const EXPORT_TAGS =
  /\[(caption_renderer_low_memory|caption_renderer_timeout|runtime_incomplete|runtime_unavailable|output_locked|folder_protected)\]\s*([^\n]*)/;

export function exportErrorMessage(failure: unknown): string {
  const text = failureText(failure);
  const tagged = EXPORT_TAGS.exec(text);
  const own = tagged ? tagged[2].trim() : "";
  const message = own !== "" ? own : EXPORT_MESSAGES[classifyExportError(text)];
  const clip = /Clip (\d+)/.exec(text);
  return clip ? `Clip ${clip[1]}: ${message}` : message;
}

function exportDurationBucket(failure: unknown): string {
  const matches = [...failureText(failure).matchAll(/"duration_s":\s*(-?[0-9.eE+-]+)/g)];
  const value = matches.length ? Number(matches[matches.length - 1][1]) : Number.NaN;
  if (!Number.isFinite(value) || value <= 0) return "unknown";
  if (value < 15) return "under_15s";
  if (value < 30) return "15_30s";
  if (value < 60) return "30_60s";
  if (value < 120) return "60_120s";
  return "120s_plus";
}

export function exportFailureSummary(failure: unknown): Error {
  return new Error(`Reelvane export failed (${classifyExportError(failure)}; stage=${exportStageTag(failure)})`);
}

export function exportFailureReport(failure: unknown, surface: "clip_editor" | "ship"): FailureReport | null {
  const category = classifyExportError(failure);
  const text = failureText(failure);
  if (category === "disk_full" || text.includes("[output_locked]") || text.includes("[folder_protected]")) return null;
  return {
    message: exportFailureSummary(failure).message,
    fingerprint: ["export", category],
    tags: {
      pipeline_step: "export",
      export_surface: surface,
      export_category: category,
      export_stage: exportStageTag(failure),
      export_duration_bucket: exportDurationBucket(failure),
    },
    extra: { failure_detail: detail(failure) },
  };
}

export function reportExportFailure(failure: unknown, surface: "clip_editor" | "ship"): boolean {
  const report = exportFailureReport(failure, surface);
  sendReport(report);
  return report !== null;
}
