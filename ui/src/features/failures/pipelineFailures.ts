// Failures of the processing pipeline: the category of a failed step, its message and actions, and the report
// worth sending.

import { detail, type FailureReport, failureText, has, sendReport, TIMEOUT_PHRASES } from "./report";

const PIPELINE_CATEGORIES = [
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
type PipelineCategory = (typeof PIPELINE_CATEGORIES)[number];

export const PERMISSION_PHRASES = ["access is denied", "permission denied", "operation not permitted", "os error 5"];
export const DISK_PHRASES = ["no space left", "disk full", "not enough space", "os error 28", "os error 112"];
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

const TRANSCRIPTION_STAGES = [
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

type PipelineStep = "transcribe" | "calibrate" | "render" | "captions";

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

/**
 * Whether a transcription that crashed on the graphics card may be run again on the processor. A cancelled run is
 * never retried, but that is the run's own state, which the caller checks; a crash's text may carry the word
 * "cancelled" (a file name, the worker's last line), and the host's cancel answer ("Transcription cancelled.") is no
 * crash.
 */
export function mayRetryOnCpu(failure: unknown, requestedDevice: string | null | undefined): boolean {
  if (requestedDevice !== "auto") return false;
  const lower = failureText(failure).toLowerCase();
  if (lower.includes("already running")) return false;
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
