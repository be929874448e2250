import { describe, expect, it } from "vitest";
import { classifyKeyCheck, guessKeyProvider, keyCheckNotice, probeApiKey, saveApiKeyVerified } from "./apiKeys";

describe("keys", () => {
  it("guesses the provider of a pasted key, first rule wins", () => {
    const cases: [string, string | null][] = [
      ["sk-ant-api03-abc", "claude"],
      ["sk-or-v1-abc", "openrouter"],
      ["gsk_abc", "groq"],
      ["AIzaSyabc", "gemini"],
      ["sk-proj-abc", "openai"],
      ["  sk-svcacct-abc\n", "openai"],
      ["sk-abc", null],
      ["", null],
    ];
    for (const [key, provider] of cases) expect(guessKeyProvider(key), key).toBe(provider);
  });

  it("classifies the provider's answer to a key", () => {
    const r = (
      http_status: number | null,
      reason: string | null = null,
      outcome: "response" | "unreachable" = "response",
    ) => ({
      outcome,
      http_status,
      reason,
    });
    const cases: [string, Parameters<typeof classifyKeyCheck>[1], string][] = [
      ["openai", null, "unchecked"],
      ["openai", r(200), "valid"],
      ["openai", r(204), "valid"],
      ["openai", r(401), "rejected"],
      ["openai", r(402), "no_credit"],
      ["openai", r(429, "insufficient_quota"), "no_credit"],
      ["openai", r(429, "rate_limit_exceeded"), "unchecked"],
      ["gemini", r(403, "PERMISSION_DENIED"), "rejected"],
      ["gemini", r(403, "has a blank key"), "unchecked"],
      ["openai", r(400), "unchecked"],
      ["gemini", r(400, "API_KEY_INVALID"), "rejected"],
      ["openai", r(400, "API_KEY_INVALID"), "unchecked"],
      ["openai", r(null), "unchecked"],
      ["openai", r(200, null, "unreachable"), "unchecked"],
      ["openai", r(500), "unchecked"],
    ];
    for (const [provider, check, outcome] of cases)
      expect(classifyKeyCheck(provider, check), JSON.stringify(check)).toBe(outcome);
  });

  it("words the notice, with the guessed provider's article in the hint", () => {
    const rejected = { outcome: "response" as const, http_status: 401, reason: null };
    expect(keyCheckNotice("openai", "sk-ant-x", rejected)).toEqual({
      outcome: "rejected",
      save: false,
      tone: "error",
      text: "OpenAI didn't accept this key. This looks like a Claude key.",
      link: { target: "apiKeys", label: "Get a key from OpenAI" },
    });
    expect(keyCheckNotice("groq", "sk-or-x", rejected).text).toBe(
      "Groq didn't accept this key. This looks like an OpenRouter key.",
    );
    expect(keyCheckNotice("groq", "gsk_x", rejected).text).toBe(
      "Groq didn't accept this key. It may be mistyped, or it was turned off or deleted.",
    );
    expect(keyCheckNotice("gemini", "zzz", rejected).text).toBe(
      "Gemini didn't accept this key. It may be mistyped, or it was turned off or deleted.",
    );
    expect(keyCheckNotice("claude", "k", { outcome: "response", http_status: 402, reason: null })).toEqual({
      outcome: "no_credit",
      save: true,
      tone: "warning",
      text: "Claude accepted this key, but the account has no credit left. Add credit before you process a video.",
      link: { target: "pricing", label: "See Claude pricing" },
    });
    expect(keyCheckNotice("claude", "k", null)).toMatchObject({
      save: true,
      tone: "neutral",
      text: "Couldn't check this key right now, so it was saved without checking.",
    });
    expect(keyCheckNotice("claude", "k", { outcome: "response", http_status: 200, reason: null })).toMatchObject({
      save: true,
      tone: "none",
      text: "",
    });
  });

  it("saves and reads back a key, and probes for one", async () => {
    const store = new Map<string, string>();
    const save = async (p: string, k: string) => void store.set(p, k);
    await saveApiKeyVerified("groq", "gsk_abc", save, async (p) => store.get(p));
    await expect(saveApiKeyVerified("groq", "gsk_abc", save, async () => "gsk_ab")).rejects.toThrow(
      "saved API key could not be read back",
    );
    expect(await probeApiKey("", async () => "x")).toBeNull();
    expect(await probeApiKey("groq", async () => "x")).toBe(true);
    expect(await probeApiKey("groq", async () => "")).toBe(false);
    expect(await probeApiKey("groq", async () => null)).toBe(false);
    expect(await probeApiKey("groq", async () => Promise.reject(new Error("locked")))).toBeNull();
  });
});
