// The shell's view of the AI set-up: the re-check that an onboarded user's prerequisites are still on this
// computer, and the AI mode in effect (with the provider, key and model the workflow pages are given).

import { useEffect, useRef, useState } from "react";
import { invokeCommand, invokeListed, isInsideHost } from "../bridge";
import type { ProviderId } from "../bridge/records";
import { loadApiKey, probeApiKey } from "../features/ai/apiKeys";
import { readModelMap, readStoredProvider, resolveModel, type AiMode } from "../features/ai/prefs";
import { isKnownProvider } from "../features/ai/providers";
import type { OnboardingResult } from "../features/onboarding/Onboarding";
import { LocalKey, onboardedKey } from "../state/keys";
import { localStore } from "../state/storage";
import { WindowEvent, onWindowEvent } from "../state/windowEvents";

export type PrerequisiteCheck = "missing" | "ready" | "unknown";

/** One check of an onboarded user's prerequisites: the speech model, then the local model or the stored key. */
export async function checkPrerequisites(): Promise<PrerequisiteCheck> {
  const speech = await invokeCommand("check_model", { modelSize: "medium" });
  if (!speech?.downloaded) return "missing";
  const mode = localStore.get(LocalKey.aiMode) ?? "local";
  if (mode === "local") {
    const local = await invokeCommand("check_local_ai_model");
    return local?.found ? "ready" : "missing";
  }
  if (mode === "api") {
    const present = await probeApiKey(readStoredProvider(), loadApiKey);
    return present === null ? "unknown" : present ? "ready" : "missing";
  }
  return "ready";
}

export const RECHECK_ATTEMPTS = 3;
export const RECHECK_STEP_MS = 1500;

/**
 * While a user is onboarded: up to three checks, 1.5 s then 3 s apart. Only three "missing" answers in a row
 * bring onboarding back (the key is removed); anything else, or a failing check, keeps the workflow.
 */
export function useOnboardedRecheck(uid: string | null, onboarded: boolean, changed: () => void): void {
  const latest = useRef(changed);
  latest.current = changed;
  useEffect(() => {
    if (!onboarded || uid === null) return;
    let abandoned = false;
    let timer: number | undefined;
    const wait = (ms: number) => new Promise<void>((resolve) => (timer = window.setTimeout(resolve, ms)));
    void (async () => {
      for (let attempt = 1; attempt <= RECHECK_ATTEMPTS; attempt += 1) {
        if (abandoned) return;
        let result: PrerequisiteCheck;
        try {
          result = await checkPrerequisites();
        } catch {
          return;
        }
        if (result !== "missing") return;
        if (attempt < RECHECK_ATTEMPTS) await wait(RECHECK_STEP_MS * attempt);
      }
      if (abandoned) return;
      console.warn("[App] onboarded=true but prereqs missing on every check, forcing re-onboarding");
      localStore.remove(onboardedKey(uid));
      latest.current();
    })();
    return () => {
      abandoned = true;
      window.clearTimeout(timer);
    };
  }, [uid, onboarded]);
}

export interface AiView {
  mode: AiMode;
  apiKey: string | null;
  provider: ProviderId | string;
  model: string | null;
}

const INITIAL: AiView = { mode: "local", apiKey: null, provider: "gemini", model: null };

/** The AI mode in effect, derived while onboarded and again on every preference change. */
export function useAiView(onboarded: boolean): AiView & { takeOver: (result: OnboardingResult) => void } {
  const [view, setView] = useState<AiView>(INITIAL);

  useEffect(() => {
    if (!onboarded) return;
    let live = true;
    const derive = async () => {
      const provider = readStoredProvider();
      if (provider === null) {
        setView((v) => ({ ...v, mode: "local", apiKey: null }));
        return;
      }
      let model: string | null = null;
      const map = readModelMap() ?? {};
      const stored = typeof map[provider] === "string" ? (map[provider] as string) : null;
      if (isKnownProvider(provider)) {
        model = resolveModel(provider, stored);
        if (model !== stored) localStore.setJson(LocalKey.apiModels, { ...map, [provider]: model });
      } else model = stored;
      setView((v) => ({ ...v, provider, model }));
      try {
        const key = await loadApiKey(provider);
        if (!live) return;
        const present = typeof key === "string" && key !== "";
        setView((v) => ({ ...v, mode: present ? "api" : "local", apiKey: present ? key : null }));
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
    invokeListed("stop_llm_server", { reason: "ai_mode_changed", ifIdle: true }).catch((error: unknown) =>
      console.error("[Reelvane] stop_llm_server failed:", error),
    );
  }, [view.mode]);

  const takeOver = (result: OnboardingResult) =>
    setView((v) => ({
      mode: result.mode ?? v.mode,
      apiKey: result.apiKey ?? v.apiKey,
      provider: result.provider ?? v.provider,
      model: result.apiModel ?? v.model,
    }));
  return { ...view, takeOver };
}
