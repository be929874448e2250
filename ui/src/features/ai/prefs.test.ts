import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  chosenModel,
  isModelUnavailableError,
  migrateDisclaimerAck,
  readActiveLocalModel,
  readLocalAiDevice,
  resolveModel,
  setActiveLocalModel,
  setLocalAiDevice,
  setProviderModel,
} from "./prefs";
import { defaultModelFor, PROVIDER_IDS } from "./providers";

beforeEach(() => localStorage.clear());

describe("stored preferences", () => {
  it("reads the device and the active local model with their defaults", () => {
    const cases: [string | null, string][] = [
      [null, "auto"],
      ["gpu", "auto"],
      ["", "auto"],
      ["cpu", "cpu"],
      ["cuda", "cuda"],
    ];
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
    expect(JSON.parse(localStorage.getItem("reelvane_api_models")!)).toEqual({
      openai: "gpt-4o",
      groq: "openai/gpt-oss-120b",
    });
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
