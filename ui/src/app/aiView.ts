// The shell's re-check that an onboarded user's prerequisites are still on this computer. The AI settings in
// effect live in features/ai/ai-settings-context.

import { useEffect, useRef } from "react";
import { invokeCommand } from "../bridge";
import { loadApiKey, probeApiKey } from "../features/ai/apiKeys";
import { readStoredProvider } from "../features/ai/prefs";
import { LocalKey, onboardedKey } from "../state/keys";
import { localStore } from "../state/storage";

type PrerequisiteCheck = "missing" | "ready" | "unknown";

/** One check of an onboarded user's prerequisites: the speech model, then the local model or the stored key. */
async function checkPrerequisites(): Promise<PrerequisiteCheck> {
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

const RECHECK_ATTEMPTS = 3;
const RECHECK_STEP_MS = 1500;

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
