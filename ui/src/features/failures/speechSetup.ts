// Failures of the speech model's set-up (onboarding's download and check): their category and message.

import { SUPPORT_EMAIL, WEB_SITE } from "../../config/settings";
import { detail, type FailureReport, failureText } from "./report";

type TranscriptionSetupCategory = "runtime_incomplete" | "permission" | "disk_full" | "network" | "unknown";
const SETUP_CATEGORIES: readonly string[] = ["runtime_incomplete", "permission", "disk_full", "network", "unknown"];

export function classifyTranscriptionSetupError(failure: unknown): {
  category: TranscriptionSetupCategory;
  message: string;
} {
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
