// Whether the discovery survey should show, per user: answered ("submitted") or skipped twice never again,
// skipped once only after an export. Stored per user, backed by an in-memory map for the page's life so a
// storage failure never brings the survey back.

import { LocalKey, discoverySurveyKey } from "../../state/keys";
import { localStore, type GuardedStorage } from "../../state/storage";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";

type SurveyState = "none" | "dismissed_once" | "done";
type SurveyReason = "signup" | "export";

const memory = new Map<string, Exclude<SurveyState, "none">>();
let rememberedUser: string | null = null;
let storage: GuardedStorage = localStore;

/** For tests: another storage, and a clean memory. */
export function resetSurveyState(store: GuardedStorage = localStore): void {
  memory.clear();
  rememberedUser = null;
  storage = store;
}

function meaning(value: string | null): SurveyState {
  if (value === "submitted" || value === "dismissed_twice") return "done";
  if (value === "dismissed") return "dismissed_once";
  return "none";
}

export function readSurveyState(userId: string): SurveyState {
  const own = meaning(storage.get(discoverySurveyKey(userId)));
  if (own !== "none") return own;
  const legacyValue = storage.get(LocalKey.discoverySurveyLegacy);
  const legacy = meaning(legacyValue);
  if (legacy !== "none" && legacyValue !== null) {
    storage.set(discoverySurveyKey(userId), legacyValue);
    storage.remove(LocalKey.discoverySurveyLegacy);
    return legacy;
  }
  return memory.get(userId) ?? "none";
}

export function shouldShowSurvey(userId: string | null | undefined, reason: SurveyReason): boolean {
  if (!userId) return false;
  const state = readSurveyState(userId);
  if (state === "done") return false;
  return reason === "signup" ? state === "none" : true;
}

export function recordSurveyOutcome(outcome: "submitted" | "dismissed", userId: string | null = rememberedUser): void {
  if (!userId) return;
  let value: string;
  if (outcome === "submitted") value = "submitted";
  else value = readSurveyState(userId) === "none" ? "dismissed" : "dismissed_twice";
  memory.set(userId, meaning(value) as Exclude<SurveyState, "none">);
  storage.set(discoverySurveyKey(userId), value);
}

interface SurveyContext {
  userId: string | null;
  statusKnown: boolean;
  emailVerified: boolean | undefined;
  onboarded: boolean;
  processing: boolean;
}

/** The shell's report: after sign-up, once the user is settled and not processing, the survey may open. */
export function reportSurveyContext(context: SurveyContext): void {
  rememberedUser = context.userId || null;
  if (
    context.userId &&
    context.statusKnown &&
    context.onboarded &&
    context.emailVerified !== false &&
    !context.processing &&
    shouldShowSurvey(context.userId, "signup")
  ) {
    dispatchWindowEvent(WindowEvent.discoverySurvey);
  }
}

/** Called right after an export completed: the survey may open for the remembered user. */
export function surveyAfterExport(): void {
  try {
    if (shouldShowSurvey(rememberedUser, "export")) dispatchWindowEvent(WindowEvent.discoverySurvey);
  } catch {
    // Any failure means the survey does not show.
  }
}
