// The whole model list of a provider that publishes one (OpenRouter, Groq), for "Browse all".

import type { ProviderId } from "../../bridge/records";
import { errorText } from "../../components/errorText";
import { loadApiKey } from "./apiKeys";
import { GROQ_API, OPENROUTER_API } from "./providers";

export interface ProviderModelEntry {
  id: string;
  name: string;
  description?: string;
}

async function fetchProviderModels(provider: "openrouter" | "groq"): Promise<ProviderModelEntry[]> {
  if (provider === "openrouter") {
    const response = await fetch(`${OPENROUTER_API}/api/v1/models`);
    if (!response.ok) throw `HTTP ${response.status}`;
    const body = (await response.json()) as { data?: unknown };
    const data = Array.isArray(body?.data) ? body.data : [];
    return data
      .filter((entry): entry is { id: string; name: string } => {
        const e = entry as { id?: unknown; name?: unknown };
        return typeof e?.id === "string" && e.id !== "" && typeof e.name === "string" && e.name !== "";
      })
      .map((entry) => ({ id: entry.id, name: entry.name }));
  }
  const key = await loadApiKey("groq");
  if (!key) throw "Save your Groq API key first, then click Browse all.";
  const response = await fetch(`${GROQ_API}/openai/v1/models`, { headers: { Authorization: `Bearer ${key}` } });
  if (response.status === 401) throw "Groq rejected the key. Save it again and try once more.";
  if (!response.ok) throw `HTTP ${response.status}`;
  const body = (await response.json()) as { data?: unknown };
  const data = Array.isArray(body?.data) ? body.data : [];
  return data
    .filter((entry): entry is { id: string; owned_by?: unknown } => typeof (entry as { id?: unknown })?.id === "string")
    .map((entry) => {
      const model: ProviderModelEntry = { id: entry.id, name: entry.id };
      if (typeof entry.owned_by === "string" && entry.owned_by !== "") model.description = `by ${entry.owned_by}`;
      return model;
    });
}

/** The whole model list of OpenRouter or Groq sorted by name; fails with one text. */
export async function listProviderModels(provider: ProviderId): Promise<ProviderModelEntry[]> {
  try {
    if (provider !== "openrouter" && provider !== "groq") throw `No model list for ${provider}`;
    const models = await fetchProviderModels(provider);
    return models.sort((a, b) => a.name.localeCompare(b.name));
  } catch (error) {
    throw errorText(error);
  }
}
