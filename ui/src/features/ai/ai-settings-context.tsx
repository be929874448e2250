// The AI settings in effect: local AI or the user's provider, with the provider's key and model. The shell holds
// the store (`useAiSettingsStore`) and hands it down with `AiSettingsProvider`; the pages that run or show AI work
// read it with `useAiSettings`. While the user is onboarded the settings are derived from the stored preferences
// and the key store, again on every preference change; finishing onboarding hands its choice over at once. Outside
// a provider (a page mounted on its own) the settings are local AI.

import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { invokeCommand, isInsideHost } from "../../bridge";
import type { ProviderId } from "../../bridge/records";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";
import { WindowEvent, onWindowEvent } from "../../state/windowEvents";
import { loadApiKey } from "./apiKeys";
import { readModelMap, readStoredProvider, resolveModel, type AiMode } from "./prefs";
import { isKnownProvider } from "./providers";

export interface AiSettings {
  mode: AiMode;
  /** The provider's key in API mode; null in local mode. */
  apiKey: string | null;
  /** The stored provider, as stored (it may be an id outside the catalogue). */
  provider: ProviderId | string;
  model: string | null;
}

/** What finishing onboarding chose; absent fields keep the settings as they are. */
interface AiSetupChoice {
  mode: AiMode;
  provider?: ProviderId;
  apiKey?: string;
  apiModel?: string;
}

export interface AiSettingsStore extends AiSettings {
  /** Takes onboarding's choice over at once, before the stored preferences are read again. */
  takeOver(choice: AiSetupChoice): void;
}

export const LOCAL_AI: AiSettings = { mode: "local", apiKey: null, provider: "gemini", model: null };

const AiSettingsContext = createContext<AiSettingsStore>({ ...LOCAL_AI, takeOver: () => {} });

/** The AI settings in effect, derived while onboarded and again on every preference change. */
export function useAiSettingsStore(onboarded: boolean): AiSettingsStore {
  const [settings, setSettings] = useState<AiSettings>(LOCAL_AI);

  useEffect(() => {
    if (!onboarded) return;
    let live = true;
    const derive = async () => {
      const provider = readStoredProvider();
      if (provider === null) {
        setSettings((s) => ({ ...s, mode: "local", apiKey: null }));
        return;
      }
      let model: string | null = null;
      const map = readModelMap() ?? {};
      const stored = typeof map[provider] === "string" ? (map[provider] as string) : null;
      if (isKnownProvider(provider)) {
        model = resolveModel(provider, stored);
        if (model !== stored) localStore.setJson(LocalKey.apiModels, { ...map, [provider]: model });
      } else model = stored;
      setSettings((s) => ({ ...s, provider, model }));
      try {
        const key = await loadApiKey(provider);
        if (!live) return;
        const present = typeof key === "string" && key !== "";
        setSettings((s) => ({ ...s, mode: present ? "api" : "local", apiKey: present ? key : null }));
      } catch (error) {
        console.error("[app] load_api_key failed:", error);
      }
    };
    void derive();
    const stop = onWindowEvent(WindowEvent.apiPrefsChanged, () => void derive());
    return () => {
      live = false;
      stop();
    };
  }, [onboarded]);

  // The local model server is told whenever the mode in effect changes (and once at mount).
  useEffect(() => {
    if (!isInsideHost()) return;
    invokeCommand("stop_llm_server", { reason: "ai_mode_changed", ifIdle: true }).catch((error: unknown) =>
      console.error("[Reelvane] stop_llm_server failed:", error),
    );
  }, [settings.mode]);

  const takeOver = (choice: AiSetupChoice) =>
    setSettings((s) => ({
      mode: choice.mode ?? s.mode,
      apiKey: choice.apiKey ?? s.apiKey,
      provider: choice.provider ?? s.provider,
      model: choice.apiModel ?? s.model,
    }));
  return { ...settings, takeOver };
}

export function AiSettingsProvider({ store, children }: { store: AiSettingsStore; children: ReactNode }) {
  return <AiSettingsContext.Provider value={store}>{children}</AiSettingsContext.Provider>;
}

export function useAiSettings(): AiSettingsStore {
  return useContext(AiSettingsContext);
}
