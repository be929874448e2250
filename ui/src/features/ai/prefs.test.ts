import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LocalModelEntry, SystemInfo } from "../../bridge/records";
import { installFakeBridge, removeFakeBridge } from "../../testing/fakeBridge";
import {
  cachedHardware,
  chosenModel,
  classifyKeyCheck,
  formatBytes,
  formatMemory,
  getHardware,
  guessKeyProvider,
  hardwareTier,
  isModelUnavailableError,
  isNvidiaName,
  keyCheckNotice,
  listProviderModels,
  memoryCheckModel,
  memoryHeadroomGb,
  migrateDisclaimerAck,
  oneDecimal,
  probeApiKey,
  readActiveLocalModel,
  readLocalAiDevice,
  recommendLocalModel,
  resetAiCaches,
  resolveModel,
  saveApiKeyVerified,
  setActiveLocalModel,
  setLocalAiDevice,
  setProviderModel,
  smallerDownloadedModel,
  vramGb,
} from "./prefs";
import { defaultModelFor, PROVIDER_IDS } from "./providers";

beforeEach(() => {
  localStorage.clear();
  resetAiCaches();
});
afterEach(() => removeFakeBridge());

// The local model catalogue of the native side, in its order.
const CATALOGUE: LocalModelEntry[] = [
  ["qwen-1.5b", 0, 1100],
  ["gemma-2b", 4, 1700],
  ["qwen-3b", 4, 2000],
  ["qwen-7b", 8, 4700],
  ["gemma-9b", 10, 5800],
  ["qwen-14b", 12, 9000],
].map(([key, vram, size]) => ({
  key: key as string,
  display_name: String(key),
  size_mb: size as number,
  min_vram_gb: vram as number,
  notes: "",
  downloaded: false,
  path: null,
  actual_size_mb: null,
}));

const machine = (ram: number | null, cores: number | null, gpu: SystemInfo["gpu"] = null, os = "Linux"): SystemInfo => ({
  cpu_name: "CPU",
  physical_cores: cores as number,
  logical_cores: 0,
  ram_gb: ram as number,
  gpu,
  drives: [],
  os,
});
const nvidia = (vram: number, name = "NVIDIA GeForce RTX 3070") => ({ name, vram_mb: vram, unified_memory: false });

describe("stored preferences", () => {
  it("reads the device and the active local model with their defaults", () => {
    const cases: [string | null, string][] = [[null, "auto"], ["gpu", "auto"], ["", "auto"], ["cpu", "cpu"], ["cuda", "cuda"]];
    for (const [stored, expected] of cases) {
      if (stored === null) localStorage.removeItem("reelvane_local_ai_device");
      else localStorage.setItem("reelvane_local_ai_device", stored);
      expect(readLocalAiDevice()).toBe(expected);
    }
    localStorage.setItem("reelvane_active_local_model", "   ");
    expect(readActiveLocalModel()).toBeNull();
    localStorage.setItem("reelvane_active_local_model", " qwen-7b ");
    expect(readActiveLocalModel()).toBe("qwen-7b");
  });

  it("announces every write with its detail, even when storage refuses it", () => {
    const heard: unknown[] = [];
    const onDevice = (e: Event) => heard.push(["device", (e as CustomEvent).detail]);
    const onModel = (e: Event) => heard.push(["model", (e as CustomEvent).detail]);
    const onPrefs = () => heard.push(["prefs"]);
    window.addEventListener("reelvane:local-ai-device-changed", onDevice);
    window.addEventListener("reelvane:active-local-model-changed", onModel);
    window.addEventListener("reelvane:api-prefs-changed", onPrefs);
    setLocalAiDevice("cpu");
    setActiveLocalModel("qwen-3b");
    setActiveLocalModel(null);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    setProviderModel("groq", "x");
    setLocalAiDevice("cuda");
    window.removeEventListener("reelvane:local-ai-device-changed", onDevice);
    window.removeEventListener("reelvane:active-local-model-changed", onModel);
    window.removeEventListener("reelvane:api-prefs-changed", onPrefs);
    expect(heard).toEqual([["device", "cpu"], ["model", "qwen-3b"], ["model", null], ["prefs"], ["device", "cuda"]]);
    expect(localStorage.getItem("reelvane_active_local_model")).toBeNull();
    expect(readLocalAiDevice()).toBe("cpu");
  });

  it("resolves saved models: replaced ids fall back, browsed ids stay, Claude defaults to Haiku", () => {
    expect(resolveModel("groq", "groq/compound")).toBe("openai/gpt-oss-20b");
    expect(resolveModel("openrouter", "mistralai/mistral-large")).toBe("mistralai/mistral-large");
    expect(resolveModel("openrouter", "google/gemini-2.0-flash-001")).toBe("google/gemini-3.1-flash-lite");
    expect(resolveModel("claude", null)).toBe("claude-haiku-4-5");
    expect(resolveModel("gemini", "")).toBe("gemini-3.1-flash-lite");
    expect(PROVIDER_IDS.map(defaultModelFor)).toEqual([
      "gpt-4o-mini",
      "claude-haiku-4-5",
      "gemini-3.1-flash-lite",
      "openai/gpt-oss-20b",
      "google/gemini-3.1-flash-lite",
    ]);
  });

  it("keeps other providers' models and drops the write into an unreadable map", () => {
    setProviderModel("openai", "gpt-4o");
    setProviderModel("groq", "openai/gpt-oss-120b");
    expect(JSON.parse(localStorage.getItem("reelvane_api_models")!)).toEqual({ openai: "gpt-4o", groq: "openai/gpt-oss-120b" });
    localStorage.setItem("reelvane_api_models", "{not json");
    setProviderModel("openai", "gpt-4-turbo");
    expect(localStorage.getItem("reelvane_api_models")).toBe("{not json");
    expect(chosenModel("openai")).toBe("gpt-4o-mini");
  });

  it("recognises model-unavailable errors", () => {
    expect(isModelUnavailableError("The model `x` does not exist")).toBe(true);
    expect(isModelUnavailableError("Model Not Found")).toBe(true);
    expect(isModelUnavailableError("HTTP 500")).toBe(false);
  });

  it("forgets an old acknowledgement once", () => {
    localStorage.setItem("reelvane_api_disclaimer_acked", "true");
    migrateDisclaimerAck();
    expect(localStorage.getItem("reelvane_api_disclaimer_acked")).toBeNull();
    localStorage.setItem("reelvane_api_disclaimer_acked", "true");
    migrateDisclaimerAck();
    expect(localStorage.getItem("reelvane_api_disclaimer_acked")).toBe("true");
  });
});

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
    const r = (http_status: number | null, reason: string | null = null, outcome: "response" | "unreachable" = "response") => ({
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
    for (const [provider, check, outcome] of cases) expect(classifyKeyCheck(provider, check), JSON.stringify(check)).toBe(outcome);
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
    expect(keyCheckNotice("groq", "sk-or-x", rejected).text).toBe("Groq didn't accept this key. This looks like an OpenRouter key.");
    expect(keyCheckNotice("groq", "gsk_x", rejected).text).toBe("Groq didn't accept this key. It may be mistyped, or it was turned off or deleted.");
    expect(keyCheckNotice("gemini", "zzz", rejected).text).toBe("Gemini didn't accept this key. It may be mistyped, or it was turned off or deleted.");
    expect(keyCheckNotice("claude", "k", { outcome: "response", http_status: 402, reason: null })).toEqual({
      outcome: "no_credit",
      save: true,
      tone: "warning",
      text: "Claude accepted this key, but the account has no credit left. Add credit before you process a video.",
      link: { target: "pricing", label: "See Claude pricing" },
    });
    expect(keyCheckNotice("claude", "k", null)).toMatchObject({ save: true, tone: "neutral", text: "Couldn't check this key right now, so it was saved without checking." });
    expect(keyCheckNotice("claude", "k", { outcome: "response", http_status: 200, reason: null })).toMatchObject({ save: true, tone: "none", text: "" });
  });

  it("saves and reads back a key, and probes for one", async () => {
    const store = new Map<string, string>();
    const save = async (p: string, k: string) => void store.set(p, k);
    await saveApiKeyVerified("groq", "gsk_abc", save, async (p) => store.get(p));
    await expect(saveApiKeyVerified("groq", "gsk_abc", save, async () => "gsk_ab")).rejects.toThrow("saved API key could not be read back");
    expect(await probeApiKey("", async () => "x")).toBeNull();
    expect(await probeApiKey("groq", async () => "x")).toBe(true);
    expect(await probeApiKey("groq", async () => "")).toBe(false);
    expect(await probeApiKey("groq", async () => null)).toBe(false);
    expect(await probeApiKey("groq", async () => Promise.reject(new Error("locked")))).toBeNull();
  });
});

describe("caches", () => {
  it("shares one hardware call between callers and asks again after a failure", async () => {
    const fake = installFakeBridge({ commands: { detect_hardware: { error: "no dmi" } } });
    const [a, b] = await Promise.allSettled([getHardware(), getHardware()]);
    expect(a.status).toBe("rejected");
    expect(b.status).toBe("rejected");
    expect(fake.callNames().filter((n) => n === "detect_hardware")).toHaveLength(1);
    const info = machine(16, 8);
    fake.script("detect_hardware", { result: info });
    const heard: unknown[] = [];
    const on = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener("reelvane:hardware-detected", on);
    const [c, d] = await Promise.all([getHardware(), getHardware()]);
    window.removeEventListener("reelvane:hardware-detected", on);
    expect(c).toEqual(info);
    expect(d).toEqual(info);
    expect(cachedHardware()).toEqual(info);
    expect(heard).toEqual([info]);
    await getHardware();
    expect(fake.callNames().filter((n) => n === "detect_hardware")).toHaveLength(2);
  });
});

describe("provider model lists", () => {
  it("sorts OpenRouter's list and keeps only named entries; fails with HTTP status text", async () => {
    const fetchMock = vi.spyOn(globalThis, "fetch");
    fetchMock.mockResolvedValueOnce(
      new Response(JSON.stringify({ data: [{ id: "b/m", name: "Beta" }, { id: "a/m", name: "Alpha" }, { id: "x" }] })),
    );
    expect(await listProviderModels("openrouter")).toEqual([
      { id: "a/m", name: "Alpha" },
      { id: "b/m", name: "Beta" },
    ]);
    expect(String(fetchMock.mock.calls[0][0])).toBe("https://openrouter.ai/api/v1/models");
    fetchMock.mockResolvedValueOnce(new Response("", { status: 503 }));
    await expect(listProviderModels("openrouter")).rejects.toBe("HTTP 503");
  });

  it("lists Groq's models with the stored key", async () => {
    const fake = installFakeBridge({ commands: { load_api_key: { result: null } } });
    await expect(listProviderModels("groq")).rejects.toBe("Save your Groq API key first, then click Browse all.");
    fake.script("load_api_key", { result: "gsk_secret" });
    const fetchMock = vi.spyOn(globalThis, "fetch");
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify({ data: [{ id: "z", owned_by: "Meta" }, { id: "a" }] })));
    expect(await listProviderModels("groq")).toEqual([
      { id: "a", name: "a" },
      { id: "z", name: "z", description: "by Meta" },
    ]);
    const init = fetchMock.mock.calls[0][1] as RequestInit;
    expect((init.headers as Record<string, string>).Authorization).toBe("Bearer gsk_secret");
    fetchMock.mockResolvedValueOnce(new Response("", { status: 401 }));
    await expect(listProviderModels("groq")).rejects.toBe("Groq rejected the key. Save it again and try once more.");
  });
});

describe("hardware rules", () => {
  it("tiers the machine", () => {
    const cases: [SystemInfo | null, string, boolean, boolean][] = [
      [null, "unknown", false, false],
      [machine(8, 8, nvidia(8192)), "minimum", false, false],
      [machine(7.4, 8), "below_minimum", true, false],
      [machine(16, 2), "below_minimum", false, true],
      [machine(16, 8, nvidia(6144)), "recommended", false, false],
      [machine(16, 8, nvidia(6144, "Radeon RX 6800")), "minimum", false, false],
      [machine(null, null), "unknown", false, false],
      [machine(null, 8), "minimum", false, false],
      [machine(16, 2, { name: "Apple M2", vram_mb: 0, unified_memory: true }), "recommended", false, false],
      [machine(null, 8, { name: "Apple M2", vram_mb: 0, unified_memory: true }), "unknown", false, false],
      [machine(16, 8, null, "macOS 14"), "recommended", false, false],
    ];
    for (const [info, tier, memory, processor] of cases) {
      expect(hardwareTier(info), JSON.stringify(info)).toEqual({ tier, shortfalls: { memory, processor } });
    }
  });

  it("recognises NVIDIA cards by name", () => {
    expect(isNvidiaName("GeForce RTX 3060")).toBe(true);
    expect(isNvidiaName("NVIDIA Corporation GA106")).toBe(true);
    expect(isNvidiaName("rtx 4090")).toBe(true);
    expect(isNvidiaName("AMD Radeon RX 6800")).toBe(false);
    expect(isNvidiaName("GeForceRTX")).toBe(false);
    expect(isNvidiaName(null)).toBe(false);
  });

  it("recommends the model that fits the graphics memory", () => {
    const cases: [number, string][] = [[0, "qwen-1.5b"], [4, "gemma-2b"], [7, "gemma-2b"], [8, "qwen-7b"], [9, "qwen-7b"], [10, "gemma-9b"], [11, "gemma-9b"], [12, "qwen-14b"], [24, "qwen-14b"]];
    for (const [vram, key] of cases) expect(recommendLocalModel(CATALOGUE, vram), String(vram)).toBe(key);
    expect(recommendLocalModel([], 8)).toBeNull();
    expect(vramGb(machine(8, 8, nvidia(6143)))).toBe(5);
    expect(vramGb(machine(8, 8))).toBe(0);
  });

  it("picks the model to check memory for, the smaller model and the headroom", () => {
    const list = CATALOGUE.map((m) => ({ ...m, downloaded: m.key === "gemma-2b" || m.key === "qwen-3b" }));
    expect(smallerDownloadedModel(list, list.find((m) => m.key === "qwen-7b"))?.key).toBe("gemma-2b");
    expect(smallerDownloadedModel(list, null)).toBeNull();
    expect(memoryCheckModel(list, null)?.key).toBe("qwen-3b");
    expect(memoryCheckModel(list, "gemma-2b")?.key).toBe("gemma-2b");
    expect(memoryCheckModel(CATALOGUE, null)).toBeNull();
    const headroom = (key: string) => memoryHeadroomGb(CATALOGUE.find((m) => m.key === key)!);
    expect([headroom("qwen-14b"), headroom("qwen-7b"), headroom("qwen-3b"), headroom("qwen-1.5b")]).toEqual([14, 10, 6, 6]);
  });

  it("formats sizes", () => {
    expect(formatBytes(1000)).toBe("1000 B");
    expect(formatBytes(1536)).toBe("1.5 KB");
    expect(formatBytes(4_928_307_200)).toBe("4.59 GB");
    expect(formatBytes(5 * 1024 * 1024)).toBe("5.0 MB");
    expect(formatMemory(536_870_912)).toBe("512 MB");
    expect(formatMemory(3.5 * 2 ** 30)).toBe("3.5 GB");
    expect(formatMemory(16 * 2 ** 30)).toBe("16 GB");
    expect(formatMemory(100)).toBe("1 MB");
    expect(oneDecimal(15.66)).toBe("15.7");
    expect(oneDecimal(16)).toBe("16");
  });
});
