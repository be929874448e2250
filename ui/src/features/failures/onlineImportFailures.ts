// Failures of the online import (a link's download): category, message and report. A cancel is the person's own
// press of Cancel, which the Import page knows and hands in; it is never read from a failure's text, which may carry
// the video's title or the downloader's output.

import { addBreadcrumb } from "../../startup/reporting";
import { detail, type FailureReport, failureText, has, sendReport } from "./report";

type OnlineImportCategory =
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
  ["stalled", (t) => has(t, ["stalled", "no progress", "inactive"])],
  ["timeout", (t) => has(t, ["time limit", "timed out", "time out", "timeout", "maximum import time"])],
  ["downloaded_file_invalid", (t) => has(t, ["download finished", "probe failed"]) || /couldn.t read the file/.test(t)],
  ["private_or_sign_in", (t) => has(t, ["private", "requires sign-in", "age verification"])],
  [
    "geo_restricted",
    (t) => has(t, ["unavailable in your country", "unavailable in your region"]) || /geo.?restricted/.test(t),
  ],
  ["rate_limited", (t) => /rate.?limited/.test(t) || has(t, ["too many requests", "http error 429"])],
  ["unavailable", (t) => has(t, ["unavailable or has been removed", "video unavailable", "no longer available"])],
  ["network", (t) => has(t, ["could not reach", "connection", "network"])],
];

/** The category of a failed import: "cancelled" when the person had pressed Cancel, else from the failure's text. */
export function classifyOnlineImportError(failure: unknown, cancelPressed = false): OnlineImportCategory {
  if (cancelPressed) return "cancelled";
  const lower = failureText(failure).toLowerCase();
  return ONLINE_RULES.find(([, test]) => test(lower))?.[0] ?? "source_or_network";
}

export function onlineImportStage(stage: unknown): string {
  return typeof stage === "string" && ["initializing", "metadata", "downloading", "merging"].includes(stage)
    ? stage
    : "unknown";
}

function onlineProgressBucket(percent: number | null | undefined): string {
  if (typeof percent !== "number" || !Number.isFinite(percent)) return "not_seen";
  if (percent >= 100) return "complete";
  if (percent < 25) return "0_25";
  if (percent < 50) return "25_50";
  if (percent < 75) return "50_75";
  return "75_99";
}

type OnlineImportOutcome =
  | { kind: "none" }
  | { kind: "breadcrumb"; category: OnlineImportCategory; platform: string }
  | { kind: "report"; report: FailureReport };

export function onlineImportFailureOutcome(
  failure: unknown,
  platform: string,
  lastPercent: number | null = null,
  lastStage = "initializing",
  cancelPressed = false,
): OnlineImportOutcome {
  const category = classifyOnlineImportError(failure, cancelPressed);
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
  cancelPressed = false,
): void {
  const outcome = onlineImportFailureOutcome(failure, platform, lastPercent, lastStage, cancelPressed);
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
