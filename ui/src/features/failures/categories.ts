// Native commands fail with one text. These classifiers turn such a text into a category, a message a person
// understands and, where a report is worth sending, the report's grouping (fingerprint and tags). They read
// only the text (and, for the analysis, the last error code the worker reported) and keep no state.

import { SUPPORT_EMAIL, WEB_SITE } from "../../config/settings";
import { addBreadcrumb, captureError, scrubErrorText } from "../../startup/reporting";
import { providerDisplayName } from "../ai/providers";

export { providerDisplayName };

/** The text of a failure: an error's message, anything else as text, the empty text when absent. */
export function failureText(failure: unknown): string {
  if (failure === null || failure === undefined) return "";
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/** A report, as handed to the crash-report capture. */
export interface FailureReport {
  message: string;
  fingerprint: string[];
  level?: "warning" | "error";
  tags: Record<string, string>;
  extra: Record<string, unknown>;
}

export function sendReport(report: FailureReport | null): void {
  if (!report) return;
  captureError(new Error(report.message), {
    fingerprint: report.fingerprint,
    level: report.level,
    tags: report.tags,
    extra: report.extra,
  });
}

function detail(failure: unknown): string {
  return scrubErrorText(failureText(failure));
}

// ---- Speech-model set-up --------------------------------------------------------------------------------

export type TranscriptionSetupCategory = "runtime_incomplete" | "permission" | "disk_full" | "network" | "unknown";
const SETUP_CATEGORIES: readonly string[] = ["runtime_incomplete", "permission", "disk_full", "network", "unknown"];

export function classifyTranscriptionSetupError(failure: unknown): { category: TranscriptionSetupCategory; message: string } {
  const text = failureText(failure);
  const tagged = /^\[([a-z_]+)\]\s*([\s\S]+)$/.exec(text);
  if (tagged) {
    const category = SETUP_CATEGORIES.includes(tagged[1]) ? (tagged[1] as TranscriptionSetupCategory) : "unknown";
    return { category, message: tagged[2] };
  }
  const lower = text.toLowerCase();
  if (lower.includes("python not found") || /processing runtime[^\n]*(missing|unavailable)/.test(lower)) {
    return {
      category: "runtime_incomplete",
      message: `Reelvane's local processing runtime is unavailable. Quit Reelvane, check whether Windows Security quarantined a Reelvane file, then reinstall the latest version from ${WEB_SITE}.`,
    };
  }
  return {
    category: "unknown",
    message: `Reelvane could not use the transcription engine. Try again. If it still fails, email ${SUPPORT_EMAIL}.`,
  };
}

/** The onboarding report of a failed speech-model check or download. */
export function transcriptionSetupReport(
  failure: unknown,
  step: "transcription_model_check" | "transcription_model_download",
): FailureReport {
  const { category, message } = classifyTranscriptionSetupError(failure);
  return {
    message: `Transcription runtime unavailable: ${message}`,
    fingerprint: ["transcription_runtime", category],
    level: category === "network" ? "warning" : "error",
    tags: { onboarding_step: step, transcription_runtime_category: category },
    extra: { failure_detail: detail(failure) },
  };
}

// ---- Processing pipeline --------------------------------------------------------------------------------

export const PIPELINE_CATEGORIES = [
  "runtime_incomplete",
  "permission",
  "disk_full",
  "timeout",
  "cuda_runtime",
  "apple_runtime",
  "memory_pressure",
  "gpu_memory_low",
  "dependency_missing",
  "caption_renderer",
  "encoder",
  "source_read",
  "source_missing",
  "working_file_missing",
  "invalid_output",
  "invalid_clip_data",
  "native_process",
  "unexpected_exception",
  "transcription_busy",
  "local_ai_release_failed",
  "blocked_by_windows",
  "unknown",
] as const;
export type PipelineCategory = (typeof PIPELINE_CATEGORIES)[number];

const PERMISSION_PHRASES = ["access is denied", "permission denied", "operation not permitted", "os error 5"];
const DISK_PHRASES = ["no space left", "disk full", "not enough space", "os error 28", "os error 112"];
const TIMEOUT_PHRASES = ["timed out", "time out", "timeout"];

const has = (text: string, phrases: readonly string[]) => phrases.some((p) => text.includes(p));

const PIPELINE_PHRASES: readonly [PipelineCategory, (text: string) => boolean][] = [
  ["transcription_busy", (t) => t.includes("transcription is already running")],
  ["local_ai_release_failed", (t) => has(t, ["could not release the local ai model", "local ai transition lock"])],
  [
    "runtime_incomplete",
    (t) => /runtime[^\n]*(missing|incomplete|unavailable)/.test(t) || has(t, ["ffmpeg not found", "python not found"]),
  ],
  ["permission", (t) => has(t, PERMISSION_PHRASES)],
  ["disk_full", (t) => has(t, DISK_PHRASES)],
  ["timeout", (t) => has(t, TIMEOUT_PHRASES)],
  ["cuda_runtime", (t) => has(t, ["cuda", "cudnn", "cublas"])],
  ["apple_runtime", (t) => has(t, ["metal", "mlx"])],
  ["memory_pressure", (t) => has(t, ["memoryerror", "out of memory", "cannot allocate", "failed to allocate"])],
  ["dependency_missing", (t) => has(t, ["modulenotfound", "no module named", "importerror"])],
  ["caption_renderer", (t) => has(t, ["caption renderer", "hyperframes"])],
  ["encoder", (t) => has(t, ["encoder", "codec"])],
  ["source_read", (t) => has(t, ["source video", "moov atom", "invalid data found"])],
];

export function classifyPipelineError(failure: unknown): PipelineCategory {
  const text = failureText(failure);
  const lower = text.toLowerCase();
  if (lower.includes("application control policy has blocked") || lower.includes("blocked_by_windows")) {
    return "blocked_by_windows";
  }
  const token = /(?:reason=|\[|Code:\s*)([A-Za-z_]+)(?=[;)\]]|$)/.exec(text);
  if (token) {
    const code = token[1].toLowerCase();
    if ((PIPELINE_CATEGORIES as readonly string[]).includes(code)) return code as PipelineCategory;
  }
  // key=value tokens ("device=cuda") must not match the phrases.
  const plain = lower.replace(/[a-z_]+=[^;)\s]*/g, " ");
  return PIPELINE_PHRASES.find(([, test]) => test(plain))?.[0] ?? "unknown";
}

const PIPELINE_MESSAGES: Partial<Record<PipelineCategory, string>> = {
  source_missing:
    "Reelvane can't find your video anymore. It may have been moved, renamed or deleted, or it was on a drive that is no longer connected. Import the video again, then try again.",
  working_file_missing:
    "Reelvane's temporary copy of the audio was deleted while it was transcribing, usually by a cleanup tool emptying the temp folder. Try again. If it happens again, pause that tool while Reelvane works.",
  disk_full:
    "There isn't enough free disk space to finish your clips. Reelvane keeps its working files on the drive chosen in Settings > Storage. Free up some space there, or choose a drive with more room, then try again.",
  permission:
    "Reelvane isn't allowed to write to its working folder. Open Settings > Storage, choose a folder you own (for example in Documents), then try again.",
  blocked_by_windows:
    "Windows blocked one of Reelvane's files (Smart App Control), so Reelvane can't transcribe on this PC right now. Reinstalling won't change this. Open Help & Support and send a report so we can help.",
  gpu_memory_low:
    "Your graphics card doesn't have enough free memory to transcribe right now, usually because a game, a browser or another app is using it. Close those apps and try again. Or open Settings and set Local processing device to Automatic, so Reelvane uses the processor whenever the graphics card is busy.",
  memory_pressure:
    "Your computer ran out of memory while Reelvane was working on this video. Close other apps, especially your browser, restart your computer, and free some space on your main drive, then try again.",
};

export function pipelineErrorMessage(failure: unknown): string {
  return PIPELINE_MESSAGES[classifyPipelineError(failure)] ?? failureText(failure);
}

export const TRANSCRIPTION_STAGES = [
  "starting",
  "extracting_audio",
  "loading_model",
  "model_ready",
  "transcription_iterator_ready",
  "transcribing",
  "output_written",
  "complete",
] as const;

const TRANSCRIPTION_REASONS = [
  "source_missing",
  "audio_extraction",
  "gpu_memory_low",
  "cuda_runtime_missing",
  "cuda_unsupported",
  "cuda_probe_failed",
  "model_missing",
  "runtime_incomplete",
  "permission",
  "timeout",
  "memory_pressure",
  "cuda_runtime",
  "disk_full",
  "unexpected_exception",
  "dependency_missing",
  "native_process",
  "no_diagnostic_output",
  "apple_runtime",
  "model_runtime",
  "media_runtime",
  "working_file_missing",
  "blocked_by_windows",
];

function keyToken(text: string, key: string): string | null {
  const match = new RegExp(`(?:^|[;(\\s])${key}=([A-Za-z_]+)(?=[;)\\s]|$)`, "i").exec(text);
  return match ? match[1].toLowerCase() : null;
}

function isStage(value: string | null | undefined): value is string {
  return typeof value === "string" && (TRANSCRIPTION_STAGES as readonly string[]).includes(value);
}

/** The transcription tags of a failure: reason, stage (the last known one for unknown/error), device. */
export function transcriptionTags(failure: unknown, lastStage?: string | null): Record<string, string> {
  const text = failureText(failure);
  const pick = (key: string, allowed: readonly string[]) => {
    const value = keyToken(text, key);
    return value !== null && allowed.includes(value) ? value : "unknown";
  };
  let stage = pick("stage", [...TRANSCRIPTION_STAGES, "error", "dependency_missing"]);
  if (stage === "unknown" || stage === "error") stage = isStage(lastStage) ? lastStage : "unknown";
  return {
    transcription_reason: pick("reason", TRANSCRIPTION_REASONS),
    transcription_stage: stage,
    transcription_device: pick("device", ["auto", "cpu", "cuda", "metal"]),
  };
}

/** The last known transcription stage after a new status. */
export function nextTranscriptionStage(previous: string | null | undefined, status: string): string {
  if (isStage(status)) return status;
  return isStage(previous) ? previous : "unknown";
}

export type PipelineStep = "transcribe" | "calibrate" | "render" | "captions";

export function pipelineFailureReport(
  step: PipelineStep,
  failure: unknown,
  extraTags: Record<string, string> = {},
  lastStage?: string | null,
): FailureReport | null {
  const category = classifyPipelineError(failure);
  if (category === "disk_full") return null;
  return {
    message: `Reelvane pipeline failed (${step}:${category})`,
    fingerprint: ["pipeline", step, category],
    tags: {
      pipeline_step: step,
      pipeline_failure_category: category,
      ...(step === "transcribe" ? transcriptionTags(failure, lastStage) : {}),
      ...extraTags,
    },
    extra: { failure_detail: detail(failure) },
  };
}

export function reportPipelineFailure(
  step: PipelineStep,
  failure: unknown,
  extraTags: Record<string, string> = {},
  lastStage?: string | null,
): boolean {
  const report = pipelineFailureReport(step, failure, extraTags, lastStage);
  sendReport(report);
  return report !== null;
}

/** Whether a transcription that crashed on the graphics card may be run again on the processor. */
export function mayRetryOnCpu(failure: unknown, requestedDevice: string | null | undefined): boolean {
  if (requestedDevice !== "auto") return false;
  const lower = failureText(failure).toLowerCase();
  if (has(lower, ["cancelled", "already running"])) return false;
  if (has(lower, ["reason=transcript_unreliable", "reason=no_audio_track", "reason=language_mismatch"])) return false;
  return lower.includes("exited unexpectedly") && lower.includes("device=cuda");
}

export function isModelMissingFailure(failure: unknown): boolean {
  const lower = failureText(failure).toLowerCase();
  return lower.includes("reason=model_missing") || lower.includes("transcription model is missing");
}

export function isNoAudioTrackFailure(failure: unknown): boolean {
  const lower = failureText(failure).toLowerCase();
  return lower.includes("reason=no_audio_track") || lower.includes("has no audio track");
}

export function isTranscriptUnreliable(failure: unknown): boolean {
  return failureText(failure).toLowerCase().includes("reason=transcript_unreliable");
}

/** The English name of a language code from the web view's language names, or null. */
export function languageName(code: string): string | null {
  try {
    const name = new Intl.DisplayNames(["en"], { type: "language" }).of(code);
    if (!name || name.toLowerCase() === code.toLowerCase()) return null;
    return name;
  } catch {
    return null;
  }
}

export function unreliableTranscriptMessage(failure: unknown): string {
  const match = /detected_language=([A-Za-z]{2,3})\b/.exec(failureText(failure));
  const name = match ? languageName(match[1].toLowerCase()) : null;
  return (
    "Reelvane couldn't turn the speech in this video into reliable text: it came out mixed up across several languages." +
    (name ? ` It sounded like ${name}.` : "") +
    " Reelvane doesn't handle every language well yet. If the video is in English, Hindi or another language in the Spoken language list on the Style step, choose it there and try again."
  );
}

// ---- AI analysis ----------------------------------------------------------------------------------------

export const ANALYSIS_CODES = [
  "no_usable_clips_no_words",
  "no_usable_clips_no_target",
  "no_usable_clips_too_short",
  "no_usable_clips_no_windows",
  "no_usable_clips_rejected",
  "local_model_missing",
  "local_cpu_unsupported",
  "runtime_incomplete",
  "local_runtime_incomplete",
  "local_memory_exhausted",
  "local_gpu_unavailable",
  "local_gpu_engine_unavailable",
  "local_model_load_failed",
  "local_model_corrupt",
  "local_model_start_timeout",
  "local_server_stopped",
  "local_server_exited",
  "local_tokenizer_failed",
  "local_model_busy",
  "local_model_restart_failed",
  "local_model_spawn_failed",
  "local_model_transition_failed",
  "local_model_selection_invalid",
  "local_inference_server_error",
  "local_server_unreachable",
  "local_inference_timeout",
  "local_inference_stalled",
  "provider_auth_failed",
  "provider_request_rejected",
  "provider_region_unsupported",
  "provider_model_unavailable",
  "provider_context_limit",
  "provider_rate_limited",
  "provider_quota_exhausted",
  "provider_server_error",
  "provider_http_error",
  "provider_empty_response",
  "provider_invalid_json",
  "no_usable_clips",
  "all_sections_failed_unknown",
  "analysis_unknown",
] as const;
export type AnalysisCode = (typeof ANALYSIS_CODES)[number] | "no_clips_parsed" | "analysis_timeout";

const isAnalysisCode = (code: unknown): code is (typeof ANALYSIS_CODES)[number] =>
  typeof code === "string" && (ANALYSIS_CODES as readonly string[]).includes(code);

const ANALYSIS_PHRASES: readonly [AnalysisCode, (lower: string) => boolean][] = [
  ["local_model_busy", (t) => t.includes("cannot start while transcription is using the accelerator")],
  ["local_model_restart_failed", (t) => t.includes("could not restart the local ai model")],
  ["local_model_spawn_failed", (t) => t.includes("failed to start llm server")],
  ["local_model_transition_failed", (t) => t.includes("local ai transition lock failed")],
  ["local_model_selection_invalid", (t) => has(t, ["selected local ai model is invalid", "selected local ai model key is invalid"])],
  ["local_inference_stalled", (t) => t.includes("local ai stopped making progress")],
  ["local_model_transition_failed", (t) => has(t, ["could not release the local ai model", "could not stop the local ai model"])],
  ["local_model_load_failed", (t) => t.includes("local ai could not load")],
  ["provider_invalid_json", (t) => has(t, ["incomplete json", "invalid json", "could not parse ai response", "malformed output"])],
  ["provider_empty_response", (t) => has(t, ["returned empty content", "returned empty response"])],
  ["provider_context_limit", (t) => has(t, ["transcript is too large", "context window", "token limit"])],
  ["provider_auth_failed", (t) => t.includes("rejected this api key")],
  ["provider_region_unsupported", (t) => t.includes("isn't offered in your country")],
  ["provider_request_rejected", (t) => t.includes("rejected this request") || /\bhttp 400\b/.test(t)],
  ["provider_model_unavailable", (t) => /\bhttp 404\b/.test(t) || has(t, ["model not found", "model unavailable", "model deprecated"])],
  ["provider_server_error", (t) => /\bhttp 5\d\d\b/.test(t)],
  ["no_clips_parsed", (t) => t.includes("no clips parsed from any chunk")],
  ["analysis_timeout", (t) => has(t, TIMEOUT_PHRASES) || /did not finish within \d+ minutes/.test(t)],
  ["all_sections_failed_unknown", (t) => t.includes("all transcript sections failed")],
];

export function classifyAnalysisError(failure: unknown, lastErrorCode?: string | null): AnalysisCode {
  if (lastErrorCode && lastErrorCode !== "analysis_unknown" && lastErrorCode !== "all_sections_failed_unknown" && isAnalysisCode(lastErrorCode)) {
    return lastErrorCode;
  }
  const text = failureText(failure).trim();
  const token = /(?:\(Code:\s*|\[)([A-Za-z][A-Za-z0-9_]+)[)\]]/i.exec(text);
  if (token) {
    const code = token[1].toLowerCase();
    if (isAnalysisCode(code)) return code;
  }
  const lower = text.toLowerCase();
  const phrase = ANALYSIS_PHRASES.find(([, test]) => test(lower));
  if (phrase) return phrase[0];
  if (isAnalysisCode(lastErrorCode)) return lastErrorCode;
  return "analysis_unknown";
}

export function isKeyRejectedFailure(failure: unknown): boolean {
  const lower = failureText(failure).toLowerCase();
  return (
    has(lower, ["rejected this api key", "unauthorized", "unauthorised", "invalid api key", "authentication failed"]) ||
    /\b(401|403)\b/.test(lower)
  );
}

export function isRateLimitedFailure(failure: unknown): boolean {
  const lower = failureText(failure).toLowerCase();
  return (
    /\b429\b/.test(lower) ||
    has(lower, [
      "rate limit",
      "rate-limit",
      "ratelimit",
      "too many requests",
      "quota exceeded",
      "quota reached",
      "insufficient credits",
      "insufficient quota",
    ])
  );
}

const SOURCE_TOO_SHORT = "[source_too_short]";

/** The user message of an expected "not enough speech" failure, or none. */
export function notEnoughSpeechMessage(failure: unknown): string | null {
  const text = failureText(failure).trim();
  return text.startsWith(SOURCE_TOO_SHORT) ? text.slice(SOURCE_TOO_SHORT.length).trimStart() : null;
}

export function elapsedBucket(seconds: number): string {
  const s = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
  if (s < 60) return "under_1m";
  if (s < 300) return "1_5m";
  if (s < 600) return "5_10m";
  if (s < 1200) return "10_20m";
  return "20m_plus";
}

export interface AnalysisReportInput {
  failure: unknown;
  phase: string;
  code: string;
  mode: "local" | "api";
  provider?: string | null;
  model?: string | null;
  device?: string | null;
  status?: string | null;
  elapsedSeconds: number;
  chunk: number;
  chunks: number;
  serverExit?: string | null;
  watchdog?: { secondsSinceProgress: number; secondsSuspended: number } | null;
}

export function analysisFailureReport(input: AnalysisReportInput): FailureReport {
  const local = input.mode === "local";
  const extra: Record<string, unknown> = { failure_detail: detail(input.failure) };
  if (input.serverExit) extra.llm_server_exit = scrubErrorText(input.serverExit);
  if (input.watchdog) extra.watchdog = input.watchdog;
  return {
    message: `AI analysis failed (${input.phase}:${input.code})`,
    fingerprint: ["analysis", input.phase, input.code],
    tags: {
      pipeline_step: "analyze",
      analysis_phase: input.phase,
      ai_mode: input.mode,
      ai_provider: local ? "local" : input.provider || "unknown",
      ai_model: local ? input.model || "unknown" : input.model || "default",
      ai_device: local ? input.device || "unknown" : "remote",
      analysis_status: input.status || "unknown",
      analysis_elapsed_bucket: elapsedBucket(input.elapsedSeconds),
      analysis_chunk: `${Math.max(1, input.chunk)}_of_${Math.max(1, input.chunks)}`,
      analysis_failure_category: input.code,
    },
    extra,
  };
}

// ---- Export ---------------------------------------------------------------------------------------------

export type ExportCategory =
  | "runtime_incomplete"
  | "caption_overlay_invalid"
  | "source_read"
  | "permission"
  | "disk_full"
  | "ffmpeg"
  | "timeout"
  | "unknown";

const EXPORT_STAGES = ["starting", "trimming", "rendering_captions", "compositing"];

export function lastExportStage(failure: unknown): string | null {
  const pattern = /"status"\s*:\s*"stage"\s*,\s*"stage"\s*:\s*"([^"]*)"/g;
  let stage: string | null = null;
  for (const match of failureText(failure).matchAll(pattern)) stage = match[1];
  return stage;
}

export function exportStageTag(failure: unknown): string {
  const stage = lastExportStage(failure);
  return stage !== null && EXPORT_STAGES.includes(stage) ? stage : "unknown";
}

export function classifyExportError(failure: unknown): ExportCategory {
  const text = failureText(failure);
  const lower = text.toLowerCase();
  if (has(lower, ["runtime_incomplete", "runtime_unavailable", "caption renderer is incomplete", "caption renderer could not start"]))
    return "runtime_incomplete";
  if (lower.includes("caption overlay validation failed") || /caption overlay[^\n]*(incomplete|unreadable|invalid|moov atom not found)/.test(lower))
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
  source_read: "Reelvane couldn't read the source video for this clip. Check that the original file still exists and isn't damaged.",
  permission:
    "Reelvane isn't allowed to save in the export folder. If the exported file is open in another app, close it. Otherwise choose a different folder and try again.",
  disk_full: "There isn't enough free disk space to export this clip. Free up some space and try again.",
  ffmpeg: "The video encoder failed while exporting this clip. Try again. If it repeats, open Help & Support and send the diagnostics.",
  timeout: "Rendering this clip stopped making progress. Close other heavy apps and try again.",
  unknown: "This clip couldn't be exported. Try again. If it repeats, open Help & Support and send the diagnostics.",
};

const EXPORT_TAGS = /\[(caption_renderer_low_memory|caption_renderer_timeout|runtime_incomplete|runtime_unavailable|output_locked|folder_protected)\]\s*([^\n]*)/;

export function exportErrorMessage(failure: unknown): string {
  const text = failureText(failure);
  const tagged = EXPORT_TAGS.exec(text);
  const own = tagged ? tagged[2].trim() : "";
  const message = own !== "" ? own : EXPORT_MESSAGES[classifyExportError(text)];
  const clip = /Clip (\d+)/.exec(text);
  return clip ? `Clip ${clip[1]}: ${message}` : message;
}

export function exportDurationBucket(failure: unknown): string {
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

// ---- Online import --------------------------------------------------------------------------------------

export type OnlineImportCategory =
  | "cancelled"
  | "stalled"
  | "timeout"
  | "downloaded_file_invalid"
  | "private_or_sign_in"
  | "geo_restricted"
  | "rate_limited"
  | "unavailable"
  | "network"
  | "source_or_network";

const ONLINE_RULES: readonly [OnlineImportCategory, (t: string) => boolean][] = [
  ["cancelled", (t) => has(t, ["cancelled", "canceled"])],
  ["stalled", (t) => has(t, ["stalled", "no progress", "inactive"])],
  ["timeout", (t) => has(t, ["time limit", "timed out", "time out", "timeout", "maximum import time"])],
  ["downloaded_file_invalid", (t) => has(t, ["download finished", "probe failed"]) || /couldn.t read the file/.test(t)],
  ["private_or_sign_in", (t) => has(t, ["private", "requires sign-in", "age verification"])],
  ["geo_restricted", (t) => has(t, ["unavailable in your country", "unavailable in your region"]) || /geo.?restricted/.test(t)],
  ["rate_limited", (t) => /rate.?limited/.test(t) || has(t, ["too many requests", "http error 429"])],
  ["unavailable", (t) => has(t, ["unavailable or has been removed", "video unavailable", "no longer available"])],
  ["network", (t) => has(t, ["could not reach", "connection", "network"])],
];

export function classifyOnlineImportError(failure: unknown): OnlineImportCategory {
  const lower = failureText(failure).toLowerCase();
  return ONLINE_RULES.find(([, test]) => test(lower))?.[0] ?? "source_or_network";
}

export function onlineImportStage(stage: unknown): string {
  return typeof stage === "string" && ["initializing", "metadata", "downloading", "merging"].includes(stage) ? stage : "unknown";
}

export function onlineProgressBucket(percent: number | null | undefined): string {
  if (typeof percent !== "number" || !Number.isFinite(percent)) return "not_seen";
  if (percent >= 100) return "complete";
  if (percent < 25) return "0_25";
  if (percent < 50) return "25_50";
  if (percent < 75) return "50_75";
  return "75_99";
}

export type OnlineImportOutcome =
  | { kind: "none" }
  | { kind: "breadcrumb"; category: OnlineImportCategory; platform: string }
  | { kind: "report"; report: FailureReport };

export function onlineImportFailureOutcome(
  failure: unknown,
  platform: string,
  lastPercent: number | null = null,
  lastStage = "initializing",
): OnlineImportOutcome {
  const category = classifyOnlineImportError(failure);
  if (category === "cancelled") return { kind: "none" };
  if (category !== "stalled" && category !== "timeout" && category !== "downloaded_file_invalid") {
    return { kind: "breadcrumb", category, platform };
  }
  return {
    kind: "report",
    report: {
      message: `Reelvane online import failed (${category}; platform=${platform})`,
      fingerprint: ["online_import", platform, category],
      tags: {
        pipeline_step: "online_import",
        online_platform: platform,
        online_import_category: category,
        online_import_progress_bucket: onlineProgressBucket(lastPercent),
        online_import_stage: onlineImportStage(lastStage),
      },
      extra: { failure_detail: detail(failure) },
    },
  };
}

export function reportOnlineImportFailure(
  failure: unknown,
  platform: string,
  lastPercent: number | null = null,
  lastStage = "initializing",
): void {
  const outcome = onlineImportFailureOutcome(failure, platform, lastPercent, lastStage);
  if (outcome.kind === "report") sendReport(outcome.report);
  else if (outcome.kind === "breadcrumb") {
    addBreadcrumb({
      category: "online_import",
      level: "info",
      message: "Online source could not be imported",
      data: { platform: outcome.platform, failure_category: outcome.category },
    });
  }
}

// ---- Dialog text ----------------------------------------------------------------------------------------

const LEADING =
  /^(?:error:|analysis failed:|ai analysis failed:|transcription failed:|rendering failed:|calibration failed:|all transcript sections failed\.\s*first error:)\s*/i;

export function cleanErrorText(failure: unknown): string {
  let text = failureText(failure).trim();
  for (let i = 0; i < 4; i += 1) {
    const next = text.replace(LEADING, "");
    if (next === text) break;
    text = next;
  }
  text = text
    .replace(/\s*\(Code:\s*[A-Za-z0-9_.-]+\)/g, "")
    .replace(/\s*Technical detail:[\s\S]*$/, "")
    .replace(/\s*If (?:it|this) (?:keeps happening|repeats|happens again)[^.]*\./g, "");
  text = text.replace(/\s+/g, " ").trim();
  if (text.length > 320) text = `${text.slice(0, 317).trimEnd()}...`;
  return text;
}
