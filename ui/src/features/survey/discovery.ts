// The discovery survey's sources and its answer request.

import { API_BASE } from "../../config/settings";

type DetailKind = "creator" | "none" | "other";

export const DISCOVERY_SOURCES: readonly { id: string; label: string; detail: DetailKind }[] = [
  { id: "youtube", label: "YouTube", detail: "creator" },
  { id: "instagram", label: "Instagram", detail: "creator" },
  { id: "tiktok", label: "TikTok", detail: "creator" },
  { id: "messaging_group", label: "Telegram or WhatsApp group", detail: "creator" },
  { id: "clipping_community", label: "A clipping or earn-money community", detail: "creator" },
  { id: "google", label: "Google search", detail: "none" },
  { id: "chatgpt", label: "ChatGPT or another AI assistant", detail: "none" },
  { id: "friend", label: "A friend told me", detail: "none" },
  { id: "reddit_or_x", label: "Reddit or X", detail: "none" },
  { id: "other", label: "Other", detail: "other" },
];

export const DETAIL_LIMIT = 120;
const DISCOVERY_PATH = "/analytics/discovery";
export const SAVE_FAILED = "Could not save the response";

export function detailKind(sourceId: string): DetailKind | null {
  return DISCOVERY_SOURCES.find((source) => source.id === sourceId)?.detail ?? null;
}

/** The detail as sent: empty for kind none, else one line of at most 120 characters. */
export function cleanDetail(kind: DetailKind | null, text: string): string {
  if (kind === null || kind === "none") return "";
  return text.replace(/\s+/g, " ").trim().slice(0, DETAIL_LIMIT).trim();
}

/** Posts an answer; fails with the reply's error text, or "Could not save the response". */
export async function submitDiscovery(
  body: { firebaseIdToken: string; source: string; detail: string; appVersion: string },
  post: typeof fetch = (...args) => fetch(...args),
  base: string = API_BASE,
): Promise<void> {
  const response = await post(`${base}${DISCOVERY_PATH}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
    redirect: "error",
  });
  let reply: { ok?: unknown; error?: unknown } | null = null;
  try {
    reply = (await response.json()) as { ok?: unknown; error?: unknown };
  } catch {
    reply = null;
  }
  if (response.ok && reply?.ok === true) return;
  throw new Error(typeof reply?.error === "string" && reply.error !== "" ? reply.error : SAVE_FAILED);
}
