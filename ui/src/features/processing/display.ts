// Texts and figures the Processing page draws: language labels, durations, the price list with its daily
// cache, costs, and the overall progress of the six steps.

import { API_BASE } from "../../config/settings";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";

const LANGUAGE_LABELS: Record<string, string> = {
  auto: "Auto detect",
  en: "English",
  es: "Spanish",
  fr: "French",
  de: "German",
  pt: "Portuguese",
  it: "Italian",
  nl: "Dutch",
  hi: "Hindi",
  ja: "Japanese",
  ko: "Korean",
  zh: "Chinese",
};

/** The label of a spoken-language id of the Style page's list, or null for an id outside it. */
export function listedLanguageLabel(id: string): string | null {
  return LANGUAGE_LABELS[id] ?? null;
}

export function languageLabel(id: string): string {
  return LANGUAGE_LABELS[id] ?? id.toUpperCase();
}

/** "<h> h <m> min", "<h> h", "<m> min" or "<s> s". */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return m > 0 ? `${h} h ${m} min` : `${h} h`;
  if (m > 0) return `${m} min`;
  return `${s} s`;
}

/** "<s>s" under a minute, else "<m>m <s>s". */
export function shortTime(totalSeconds: number): string {
  const s = Math.max(0, Math.round(totalSeconds));
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${s % 60}s`;
}

export function plural(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

export function grouped(value: number): string {
  return Math.round(value).toLocaleString("en-US");
}

// ---- Price list -------------------------------------------------------------------------------------------

type PriceList = Record<string, Record<string, { inputPer1M: number; outputPer1M: number }>>;

const DAY_MS = 86_400_000;
const BUILT_IN: PriceList = {};
let prices: PriceList = mergePrices(BUILT_IN, validCache(Date.now())?.prices ?? {});

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function mergePrices(first: PriceList, second: PriceList): PriceList {
  const out: PriceList = {};
  for (const provider of new Set([...Object.keys(first), ...Object.keys(second)])) {
    out[provider] = { ...(first[provider] ?? {}), ...(isObject(second[provider]) ? second[provider] : {}) };
  }
  return out;
}

function validCache(now: number): { fetchedAt: number; prices: PriceList } | null {
  const cache = localStore.readJson<unknown>(LocalKey.pricesCache, null);
  if (!isObject(cache) || typeof cache.fetchedAt !== "number" || !isObject(cache.prices)) return null;
  if (now - cache.fetchedAt > DAY_MS) return null;
  return { fetchedAt: cache.fetchedAt, prices: cache.prices as PriceList };
}

/** Fetches the price list unless the cached one is less than a day old; failures change nothing. */
export async function loadPrices(fetcher: typeof fetch = (...args) => fetch(...args), now = Date.now()): Promise<void> {
  if (validCache(now)) return;
  try {
    const reply = await fetcher(`${API_BASE}/prices.json`, { cache: "no-cache" });
    if (!reply.ok) return;
    const body: unknown = await reply.json();
    if (!isObject(body)) return;
    prices = mergePrices(BUILT_IN, body as PriceList);
    localStore.setJson(LocalKey.pricesCache, { fetchedAt: now, prices: body });
  } catch {
    // The built-in or cached prices stay.
  }
}

export function costOf(provider: string | null, model: string | null, input: number, output: number): number | null {
  const entry = provider && model ? prices[provider]?.[model] : undefined;
  if (!entry || typeof entry.inputPer1M !== "number" || typeof entry.outputPer1M !== "number") return null;
  return (input * entry.inputPer1M + output * entry.outputPer1M) / 1_000_000;
}

export function costText(dollars: number): string {
  if (dollars === 0) return "$0.00";
  if (dollars < 0.01) return `~$${dollars.toFixed(4)}`;
  if (dollars < 1) return `$${dollars.toFixed(3)}`;
  return `$${dollars.toFixed(2)}`;
}

export function costColor(dollars: number): string {
  if (dollars < 0.5) return "#10b981";
  if (dollars < 2) return "#eab308";
  return "#ef4444";
}

export const COST_NOTE = "Approximate. Check your provider's dashboard for actual billed amount.";
