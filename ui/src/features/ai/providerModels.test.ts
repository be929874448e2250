import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../testing/fakeBridge";
import { listProviderModels } from "./providerModels";

afterEach(() => removeFakeBridge());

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
    fetchMock.mockResolvedValueOnce(
      new Response(JSON.stringify({ data: [{ id: "z", owned_by: "Meta" }, { id: "a" }] })),
    );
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
