// What the Processing page needs of the AI preferences, handed to the page as one object so that tests can
// supply their own: the local processing device, the active local model, the provider catalogue's defaults and
// pages, and the hardware record.

import { getHardware } from "../ai/pageCaches";
import {
  readActiveLocalModel,
  readLocalAiDevice,
  setActiveLocalModel,
  setProviderModel,
  type LocalAiDevice,
} from "../ai/prefs";
import { PROVIDERS, isKnownProvider } from "../ai/providers";
import type { SystemInfo } from "../../bridge/records";

interface ProviderModel {
  id: string;
  label: string;
}

export interface ProcessingPrefs {
  readLocalAiDevice(): LocalAiDevice;
  readActiveLocalModel(): string | null;
  setActiveLocalModel(key: string | null): void;
  /** The provider's curated models, the first being its default; empty for an unknown provider. */
  curatedModels(provider: string): readonly ProviderModel[];
  setProviderModel(provider: string, model: string): void;
  /** The provider's pricing and key pages; none for an unknown provider. */
  providerPages(provider: string | null): { pricing?: string; keys?: string };
  getHardware(): Promise<SystemInfo>;
}

export const storedProcessingPrefs: ProcessingPrefs = {
  readLocalAiDevice,
  readActiveLocalModel,
  setActiveLocalModel,
  curatedModels: (provider) => (isKnownProvider(provider) ? PROVIDERS[provider].models : []),
  setProviderModel: (provider, model) => {
    if (isKnownProvider(provider)) setProviderModel(provider, model);
  },
  providerPages: (provider) =>
    isKnownProvider(provider)
      ? { pricing: PROVIDERS[provider].pages.pricing, keys: PROVIDERS[provider].pages.apiKeys }
      : {},
  getHardware,
};
