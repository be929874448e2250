// Product events: one anonymous event per milestone, posted to the maker's API service with the signed-in
// user's ID token, grouped by a run id and described only by coarse buckets. Fire-and-forget: a failure is
// logged at debug level and never reaches the caller.

import { getVersion } from "../../bridge";
import { API_BASE } from "../../config/settings";
import { SessionKey } from "../../state/keys";
import { sessionUser, type SessionUser } from "../../state/session";
import { sessionStore } from "../../state/storage";
import { randomUuid } from "../../startup/reportFilter";

const PRODUCT_EVENT_PATH = "/analytics/product-event";

// Names the id scheme and its version; never changes, so one project always gets the same export run id.
export const EXPORT_RUN_ID_PREFIX = "reelvane-export-run-v01|";

export type ProductEventName =
  | "onboarding_completed"
  | "video_imported"
  | "processing_started"
  | "transcription_completed"
  | "analysis_completed"
  | "clips_generated"
  | "processing_failed"
  | "export_completed"
  | "export_failed"
  | "clip_exported"
  | "youtube_publish_completed"
  | "youtube_publish_failed";

/** Starts a new run: a fresh UUID, stored for the session (a storage failure is ignored). */
export function newRunId(): string {
  const id = randomUuid();
  sessionStore.set(SessionKey.productRunId, id);
  return id;
}

/** The stored run id, or a new one. */
export function currentRunId(): string {
  return sessionStore.get(SessionKey.productRunId) ?? newRunId();
}

/** The platform from the web view's platform name and user agent. */
export function platformName(platform: string, userAgent: string): "macos" | "windows" | "linux" | "unknown" {
  const text = `${platform} ${userAgent}`.toLowerCase();
  if (text.includes("mac")) return "macos";
  if (text.includes("win")) return "windows";
  if (text.includes("linux")) return "linux";
  return "unknown";
}

export function durationBucket(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "unknown";
  if (seconds < 600) return "under_10m";
  if (seconds < 1800) return "10_30m";
  if (seconds < 3600) return "30_60m";
  return "60m_plus";
}

export function countBucket(count: number): string {
  if (!Number.isFinite(count) || count < 0) return "unknown";
  if (count === 0) return "0";
  if (count === 1) return "1";
  if (count <= 5) return "2_5";
  if (count <= 10) return "6_10";
  return "11_plus";
}

/** "p_" and the first 16 bytes (hex) of SHA-256(prefix + project id); null for an empty id. */
export async function exportRunId(projectId: string): Promise<string | null> {
  if (projectId === "") return null;
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(EXPORT_RUN_ID_PREFIX + projectId));
  const hex = [...new Uint8Array(digest).slice(0, 16)].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `p_${hex}`;
}

let versionOnce: Promise<string> | null = null;

/** The application version, asked once per page load; "unknown" when asking fails. */
function appVersionOnce(): Promise<string> {
  versionOnce ??= getVersion().then(
    (version) => (typeof version === "string" && version !== "" ? version : "unknown"),
    () => "unknown",
  );
  return versionOnce;
}

interface ProductEventDependencies {
  user?: () => SessionUser | null;
  version?: () => Promise<string>;
  post?: typeof fetch;
  base?: string;
}

export async function sendProductEvent(
  eventName: ProductEventName,
  fields: Record<string, unknown> = {},
  runId: string = currentRunId(),
  {
    user = sessionUser,
    version = appVersionOnce,
    post = (...args) => fetch(...args),
    base = API_BASE,
  }: ProductEventDependencies = {},
): Promise<void> {
  const signedIn = user();
  if (!signedIn) return;
  try {
    const [firebaseIdToken, appVersion] = await Promise.all([signedIn.getIdToken(), version()]);
    const body = {
      firebaseIdToken,
      eventName,
      runId,
      platform: platformName(navigator.platform ?? "", navigator.userAgent ?? ""),
      appVersion,
      ...fields,
    };
    await post(`${base}${PRODUCT_EVENT_PATH}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
      redirect: "error",
    });
  } catch (error) {
    console.debug("[Product analytics] event not recorded", eventName, error);
  }
}

/** Sends "clip_exported" for a clip number of at least 1, under the project's export run id. */
export async function sendClipExported(
  projectId: string,
  clipNumber: number,
  dependencies: ProductEventDependencies = {},
): Promise<void> {
  if (!Number.isInteger(clipNumber) || clipNumber < 1) return;
  let runId: string | null = null;
  try {
    runId = await exportRunId(projectId);
  } catch {
    runId = null;
  }
  await sendProductEvent("clip_exported", { clipNumber }, runId ?? currentRunId(), dependencies);
}
