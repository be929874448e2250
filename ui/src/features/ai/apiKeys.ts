// A provider key: the provider a pasted key looks like, the reading of the provider's answer to a key check and
// the notice it gives, saving a key with a read-back, and whether a provider's key is present.

import { invokeCommand } from "../../bridge";
import type { ApiKeyCheck, ProviderId } from "../../bridge/records";
import { PROVIDERS } from "./providers";

// The providers' published key prefixes; the shared generic "sk-" prefix alone names none of them.
const KEY_PREFIXES: readonly [ProviderId, readonly string[]][] = [
  ["claude", ["sk-ant-"]],
  ["openrouter", ["sk-or-"]],
  ["groq", ["gsk_"]],
  ["gemini", ["AIza"]],
  ["openai", ["sk-proj-", "sk-svcacct-"]],
];

export function guessKeyProvider(key: string): ProviderId | null {
  const trimmed = String(key ?? "").trim();
  for (const [provider, prefixes] of KEY_PREFIXES) {
    if (prefixes.some((prefix) => trimmed.startsWith(prefix))) return provider;
  }
  return null;
}

type KeyCheckOutcome = "valid" | "rejected" | "no_credit" | "unchecked";

const REASON_PATTERN = /^[A-Za-z0-9_.-]{1,60}$/;

function containsAny(text: string, words: readonly string[]): boolean {
  const lower = text.toLowerCase();
  return words.some((word) => lower.includes(word));
}

export function classifyKeyCheck(provider: string, check: ApiKeyCheck | null | undefined): KeyCheckOutcome {
  if (
    !check ||
    check.outcome !== "response" ||
    typeof check.http_status !== "number" ||
    !Number.isFinite(check.http_status)
  )
    return "unchecked";
  const reason = typeof check.reason === "string" && REASON_PATTERN.test(check.reason) ? check.reason : "";
  const status = check.http_status;
  if (status >= 200 && status <= 299) return "valid";
  if (status === 401) return "rejected";
  if (status === 402) return "no_credit";
  if (status === 429)
    return containsAny(reason, ["quota", "credit", "billing", "balance", "payment"]) ? "no_credit" : "unchecked";
  if (status === 403) return containsAny(reason, ["key", "auth", "permission", "forbidden"]) ? "rejected" : "unchecked";
  if (status === 400 && provider === "gemini" && reason === "API_KEY_INVALID") return "rejected";
  return "unchecked";
}

export interface KeyCheckNotice {
  outcome: KeyCheckOutcome;
  save: boolean;
  tone: "none" | "error" | "warning" | "neutral";
  text: string;
  link: { target: "apiKeys" | "pricing"; label: string } | null;
}

function article(name: string): string {
  return /^[AEIO]/.test(name) ? "an" : "a";
}

export function keyCheckNotice(
  provider: ProviderId,
  key: string,
  check: ApiKeyCheck | null | undefined,
): KeyCheckNotice {
  const name = PROVIDERS[provider].shortName;
  const outcome = classifyKeyCheck(provider, check);
  switch (outcome) {
    case "valid":
      return { outcome, save: true, tone: "none", text: "", link: null };
    case "rejected": {
      const guessed = guessKeyProvider(key);
      const hint =
        guessed !== null && guessed !== provider
          ? `This looks like ${article(PROVIDERS[guessed].shortName)} ${PROVIDERS[guessed].shortName} key.`
          : "It may be mistyped, or it was turned off or deleted.";
      return {
        outcome,
        save: false,
        tone: "error",
        text: `${name} didn't accept this key. ${hint}`,
        link: { target: "apiKeys", label: `Get a key from ${name}` },
      };
    }
    case "no_credit":
      return {
        outcome,
        save: true,
        tone: "warning",
        text: `${name} accepted this key, but the account has no credit left. Add credit before you process a video.`,
        link: { target: "pricing", label: `See ${name} pricing` },
      };
    default:
      return {
        outcome,
        save: true,
        tone: "neutral",
        text: "Couldn't check this key right now, so it was saved without checking.",
        link: null,
      };
  }
}

const READ_BACK_FAILED = "saved API key could not be read back";

/** Stores a key and reads it back; fails when the text read back differs. */
export async function saveApiKeyVerified(
  provider: ProviderId,
  key: string,
  save: (provider: ProviderId, key: string) => Promise<unknown>,
  load: (provider: ProviderId) => Promise<string | null | undefined>,
): Promise<void> {
  await save(provider, key);
  const back = await load(provider);
  if (back !== key) throw new Error(READ_BACK_FAILED);
}

/** Whether a provider's key is present: none for no provider or a failing load. */
export async function probeApiKey(
  provider: string | null | undefined,
  load: (provider: string) => Promise<string | null | undefined>,
): Promise<boolean | null> {
  if (!provider) return null;
  try {
    const key = await load(provider);
    return typeof key === "string" && key !== "";
  } catch {
    return null;
  }
}

/** The stored key of a provider through the native key store ("" or null when there is none). */
export function loadApiKey(provider: string): Promise<string | null> {
  return invokeCommand("load_api_key", { provider });
}
