// The common ground of the failure classifiers: the text of a failure, the report handed to the crash-report
// capture, and the small text tests every classifier uses.

import { captureError, scrubErrorText } from "../../startup/reporting";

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

/** The failure's text, scrubbed for a report. */
export function detail(failure: unknown): string {
  return scrubErrorText(failureText(failure));
}

export const TIMEOUT_PHRASES = ["timed out", "time out", "timeout"];

export const has = (text: string, phrases: readonly string[]) => phrases.some((p) => text.includes(p));
