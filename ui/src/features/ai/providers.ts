// The cloud providers a user can bring a key for: ids in their fixed order, names, curated models with the
// default first, replaced model ids, the providers' own pages and logos.

import type { ProviderId } from "../../bridge/records";

export const PROVIDER_IDS: readonly ProviderId[] = ["openai", "claude", "gemini", "groq", "openrouter"];

interface CuratedModel {
  id: string;
  label: string;
  hint: string;
}

interface ProviderInfo {
  id: ProviderId;
  /** In the keys dialog, notices, onboarding and failure messages. */
  shortName: string;
  /** The "Currently using" line of the AI settings. */
  settingsName: string;
  /** Where billing is meant. */
  billingName: string;
  color: string;
  models: readonly CuratedModel[];
  /** Saved model ids that count as no saved model. */
  replaced: readonly string[];
  pages: { pricing: string; apiKeys: string };
}

export const PROVIDERS: Readonly<Record<ProviderId, ProviderInfo>> = {
  openai: {
    id: "openai",
    shortName: "OpenAI",
    settingsName: "OpenAI",
    billingName: "OpenAI",
    color: "#10a37f",
    models: [
      { id: "gpt-4o-mini", label: "GPT-4o mini", hint: "default, fast, cheap" },
      { id: "gpt-4o", label: "GPT-4o", hint: "better quality, ~10x cost" },
      { id: "gpt-4-turbo", label: "GPT-4 Turbo", hint: "older, still strong" },
    ],
    replaced: [],
    pages: { pricing: "https://openai.com/api/pricing/", apiKeys: "https://platform.openai.com/api-keys" },
  },
  claude: {
    id: "claude",
    shortName: "Claude",
    settingsName: "Anthropic Claude",
    billingName: "Anthropic",
    color: "#d97706",
    models: [
      { id: "claude-haiku-4-5", label: "Claude Haiku 4.5", hint: "fast, cheap" },
      { id: "claude-sonnet-4-6", label: "Claude Sonnet 4.6", hint: "default, balanced" },
      { id: "claude-opus-4-7", label: "Claude Opus 4.7", hint: "best quality, ~15x cost" },
    ],
    replaced: [],
    pages: { pricing: "https://www.anthropic.com/pricing#api", apiKeys: "https://console.anthropic.com/settings/keys" },
  },
  gemini: {
    id: "gemini",
    shortName: "Gemini",
    settingsName: "Google Gemini",
    billingName: "Google",
    color: "#4285f4",
    models: [
      { id: "gemini-3.1-flash-lite", label: "Gemini 3.1 Flash-Lite", hint: "default, fast, cost-efficient" },
      { id: "gemini-3.5-flash", label: "Gemini 3.5 Flash", hint: "stronger reasoning" },
    ],
    replaced: ["gemini-2.0-flash", "gemini-1.5-pro"],
    pages: {
      pricing: "https://ai.google.dev/gemini-api/docs/pricing",
      apiKeys: "https://aistudio.google.com/app/apikey",
    },
  },
  groq: {
    id: "groq",
    shortName: "Groq",
    settingsName: "Groq",
    billingName: "Groq",
    color: "#f55036",
    models: [
      { id: "openai/gpt-oss-20b", label: "GPT-OSS 20B", hint: "default, fast" },
      { id: "openai/gpt-oss-120b", label: "GPT-OSS 120B", hint: "smarter, slower" },
    ],
    replaced: [
      "llama-3.1-8b-instant",
      "llama-3.3-70b-versatile",
      "qwen/qwen3-32b",
      "qwen/qwen3.6-27b",
      "meta-llama/llama-4-scout-17b-16e-instruct",
      "meta-llama/llama-4-maverick-17b-128e-instruct",
      "moonshotai/kimi-k2-instruct-0905",
      "groq/compound",
      "groq/compound-mini",
    ],
    pages: { pricing: "https://groq.com/pricing", apiKeys: "https://console.groq.com/keys" },
  },
  openrouter: {
    id: "openrouter",
    shortName: "OpenRouter",
    settingsName: "OpenRouter",
    billingName: "OpenRouter",
    color: "#8b5cf6",
    models: [
      { id: "google/gemini-3.1-flash-lite", label: "Gemini 3.1 Flash-Lite", hint: "default, cost-efficient" },
      { id: "openai/gpt-4o-mini", label: "GPT-4o mini", hint: "via OpenRouter" },
      { id: "anthropic/claude-haiku-4-5", label: "Claude Haiku 4.5", hint: "via OpenRouter" },
    ],
    replaced: ["google/gemini-2.0-flash-001"],
    pages: { pricing: "https://openrouter.ai/models", apiKeys: "https://openrouter.ai/settings/keys" },
  },
};

/** The hosts of the two public model-list services. */
export const OPENROUTER_API = "https://openrouter.ai";
export const GROQ_API = "https://api.groq.com";

interface ProviderLogo {
  id: ProviderId;
  name: string;
  color: string;
  viewBox: string;
  path: string;
}

// One-path monochrome marks. Groq's is the lightning bolt the processing page also draws.
const LOGO_PATHS: Record<ProviderId, { viewBox: string; path: string }> = {
  openai: {
    viewBox: "0 0 16 16",
    path: "M8 1.2a3.4 3.4 0 0 1 3.2 2.2 3.4 3.4 0 0 1 2.9 5 3.4 3.4 0 0 1-2.2 5.3A3.4 3.4 0 0 1 8 14.8a3.4 3.4 0 0 1-3.2-2.2 3.4 3.4 0 0 1-2.9-5 3.4 3.4 0 0 1 2.2-5.3A3.4 3.4 0 0 1 8 1.2Zm0 4.3L5.6 6.9v2.2L8 10.5l2.4-1.4V6.9Z",
  },
  claude: {
    viewBox: "0 0 24 24",
    path: "M13.8 3h3.5L24 21h-3.5ZM6.7 3h3.6l6.6 18h-3.6l-1.4-3.8H5l-1.4 3.8H0Zm-.6 11.1h4.6L8.4 7.8Z",
  },
  gemini: {
    viewBox: "0 0 24 24",
    path: "M12 0c.6 6.3 5.7 11.4 12 12-6.3.6-11.4 5.7-12 12-.6-6.3-5.7-11.4-12-12C6.3 11.4 11.4 6.3 12 0Z",
  },
  groq: { viewBox: "0 0 24 24", path: "M13 2 4 14h7l-1 8 9-12h-7Z" },
  openrouter: {
    viewBox: "0 0 24 24",
    path: "M2 11h5.5c2 0 3-.8 4.2-2.3l1.7-2.2C14.6 5 15.6 4.5 17.5 4.5H19V2l5 3.7-5 3.8V7h-1.5c-1.2 0-1.7.3-2.5 1.4l-1.7 2.2c-.5.6-.9 1-1.3 1.4.4.3.8.7 1.3 1.4l1.7 2.2c.8 1.1 1.3 1.4 2.5 1.4H19v-2.5l5 3.8-5 3.7v-2.5h-1.5c-1.9 0-2.9-.5-4.1-2l-1.7-2.2c-1.2-1.5-2.2-2.3-4.2-2.3H2Z",
  },
};

export const PROVIDER_LOGOS: readonly ProviderLogo[] = PROVIDER_IDS.map((id) => ({
  id,
  name: PROVIDERS[id].shortName,
  color: PROVIDERS[id].color,
  ...LOGO_PATHS[id],
}));

/** True for the five provider ids. */
export function isKnownProvider(id: unknown): id is ProviderId {
  return typeof id === "string" && (PROVIDER_IDS as readonly string[]).includes(id);
}

/** The first curated model of a provider. */
export function defaultModelFor(provider: ProviderId): string {
  return PROVIDERS[provider].models[0].id;
}

/** The option text of a curated model: "{label}, {hint}", or the label alone. */
export function modelOptionText(model: CuratedModel): string {
  return model.hint ? `${model.label}, ${model.hint}` : model.label;
}

/** The provider's name in failure messages; "Your AI provider" for anything else. */
export function providerDisplayName(provider: unknown): string {
  return isKnownProvider(provider) ? PROVIDERS[provider].shortName : "Your AI provider";
}
