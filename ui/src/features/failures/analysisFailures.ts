// Failures of the AI analysis (clip finding, local or through a provider): category, message and report.

import { scrubErrorText } from "../../startup/reporting";
import { detail, type FailureReport, failureText, has, TIMEOUT_PHRASES } from "./report";

const ANALYSIS_CODES = [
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
  "local_server_busy",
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
type AnalysisCode = (typeof ANALYSIS_CODES)[number] | "no_clips_parsed" | "analysis_timeout";

const isAnalysisCode = (code: unknown): code is (typeof ANALYSIS_CODES)[number] =>
  typeof code === "string" && (ANALYSIS_CODES as readonly string[]).includes(code);

const ANALYSIS_PHRASES: readonly [AnalysisCode, (lower: string) => boolean][] = [
  ["local_model_busy", (t) => t.includes("cannot start while transcription is using the accelerator")],
  ["local_model_restart_failed", (t) => t.includes("could not restart the local ai model")],
  ["local_model_spawn_failed", (t) => t.includes("failed to start llm server")],
  ["local_model_transition_failed", (t) => t.includes("local ai transition lock failed")],
  [
    "local_model_selection_invalid",
    (t) => has(t, ["selected local ai model is invalid", "selected local ai model key is invalid"]),
  ],
  ["local_inference_stalled", (t) => t.includes("local ai stopped making progress")],
  [
    "local_model_transition_failed",
    (t) => has(t, ["could not release the local ai model", "could not stop the local ai model"]),
  ],
  ["local_model_load_failed", (t) => t.includes("local ai could not load")],
  [
    "provider_invalid_json",
    (t) => has(t, ["incomplete json", "invalid json", "could not parse ai response", "malformed output"]),
  ],
  ["provider_empty_response", (t) => has(t, ["returned empty content", "returned empty response"])],
  ["provider_context_limit", (t) => has(t, ["transcript is too large", "context window", "token limit"])],
  ["provider_auth_failed", (t) => t.includes("rejected this api key")],
  ["provider_region_unsupported", (t) => t.includes("isn't offered in your country")],
  ["provider_request_rejected", (t) => t.includes("rejected this request") || /\bhttp 400\b/.test(t)],
  [
    "provider_model_unavailable",
    (t) => /\bhttp 404\b/.test(t) || has(t, ["model not found", "model unavailable", "model deprecated"]),
  ],
  ["provider_server_error", (t) => /\bhttp 5\d\d\b/.test(t)],
  ["no_clips_parsed", (t) => t.includes("no clips parsed from any chunk")],
  ["analysis_timeout", (t) => has(t, TIMEOUT_PHRASES) || /did not finish within \d+ minutes/.test(t)],
  ["all_sections_failed_unknown", (t) => t.includes("all transcript sections failed")],
];

export function classifyAnalysisError(failure: unknown, lastErrorCode?: string | null): AnalysisCode {
  if (
    lastErrorCode &&
    lastErrorCode !== "analysis_unknown" &&
    lastErrorCode !== "all_sections_failed_unknown" &&
    isAnalysisCode(lastErrorCode)
  ) {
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

function elapsedBucket(seconds: number): string {
  const s = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
  if (s < 60) return "under_1m";
  if (s < 300) return "1_5m";
  if (s < 600) return "5_10m";
  if (s < 1200) return "10_20m";
  return "20m_plus";
}

interface AnalysisReportInput {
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
