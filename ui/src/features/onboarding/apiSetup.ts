// The wizard's API key path: the provider, its model and the pasted key, and finishing the path: the key is
// checked with the provider, the speech model is made ready, the key is saved and read back from the system
// keyring, the speech model is checked once more, the provider and model are stored, and the shell is told.

import { useRef, useState } from "react";
import { invokeCommand, type ApiKeyCheck, type ModelCheck, type ProviderId } from "../../bridge";
import { SUPPORT_PAGE_URL } from "../../config/settings";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";
import { keyCheckNotice, saveApiKeyVerified, type KeyCheckNotice } from "../ai/apiKeys";
import { defaultModelFor } from "../ai/providers";
import { sendReport } from "../failures/categories";
import type { SpeechModel, SpeechModelWizard } from "./speechModel";

/** The shortest key text that offers "Continue with ...". */
export const MIN_KEY_TEXT = 6;

const MISSING_AT_END =
  "The transcription model is missing. Recheck the download before continuing; you do not need to re-enter your API key.";

export interface OnboardingResult {
  mode: "local" | "api";
  provider?: ProviderId;
  apiKey?: string;
  apiModel?: string;
}

/** The text shown when the shell could not record the finished setup. */
export const finishFailed = () =>
  `Reelvane could not finish saving your setup on this computer. Try again, or open ${SUPPORT_PAGE_URL} if it keeps failing.`;

/** Stores the provider and its model for the API path; false when storage refuses either. */
export function storeApiPreferences(provider: ProviderId, model: string): boolean {
  try {
    if (!localStore.set(LocalKey.apiProvider, provider)) return false;
    const text = localStore.get(LocalKey.apiModels);
    const map: unknown = text === null ? {} : JSON.parse(text);
    if (typeof map !== "object" || map === null || Array.isArray(map)) return false;
    return localStore.set(
      LocalKey.apiModels,
      JSON.stringify({ ...(map as Record<string, unknown>), [provider]: model }),
    );
  } catch {
    return false;
  }
}

export interface ApiSetup {
  provider: ProviderId | null;
  apiModel: string | null;
  keyText: string;
  keyNotice: KeyCheckNotice | null;
  checkingKey: boolean;
  chooseProvider: (provider: ProviderId) => void;
  /** Local AI was chosen: no provider, no model. */
  forgetProvider: () => void;
  setApiModel: (model: string) => void;
  typeKey: (text: string) => void;
  complete: () => Promise<void>;
}

interface ApiSetupWizard extends SpeechModelWizard {
  onComplete: (result: OnboardingResult) => boolean | Promise<boolean>;
  /** Whether the wizard is still shown. */
  shown: () => boolean;
}

export function useApiSetup(speech: SpeechModel, { setError, goTo, onComplete, shown }: ApiSetupWizard): ApiSetup {
  const [provider, setProvider] = useState<ProviderId | null>(null);
  const [keyText, setKeyText] = useState("");
  const [keyNotice, setKeyNotice] = useState<KeyCheckNotice | null>(null);
  const [checkingKey, setCheckingKey] = useState(false);
  const [apiModel, setApiModel] = useState<string | null>(null);
  // The latest values, for the chain of awaited calls below.
  const live = useRef({ provider, keyText, checkingKey, apiModel });
  live.current = { provider, keyText, checkingKey, apiModel };

  const complete = async () => {
    const { provider: chosen, keyText: typed, checkingKey: busy, apiModel: model } = live.current;
    const key = typed.trim();
    if (!chosen || typed.length < MIN_KEY_TEXT || busy) return;
    live.current.checkingKey = true;
    setCheckingKey(true);
    let check: ApiKeyCheck | null = null;
    try {
      check = await invokeCommand("verify_api_key", { provider: chosen, key });
    } catch {
      check = null;
    }
    live.current.checkingKey = false;
    setCheckingKey(false);
    const notice = keyCheckNotice(chosen, key, check);
    if (!notice.save) {
      setKeyNotice(notice);
      return;
    }
    setKeyNotice(null);
    goTo("downloading");
    setError(null);
    if (!(await speech.ensure())) return;
    const chosenModel = model ?? defaultModelFor(chosen);
    try {
      await saveApiKeyVerified(
        chosen,
        key,
        (p, k) => invokeCommand("save_api_key", { provider: p, key: k }),
        (p) => invokeCommand("load_api_key", { provider: p }),
      );
    } catch (failure) {
      console.error("[onboarding] API setup verification failed:", failure);
      setError(
        `Reelvane could not verify your saved API key in this computer's credential store. Try again. If it keeps failing, open ${SUPPORT_PAGE_URL}.`,
      );
      sendReport({
        message: "API setup verification failed during onboarding",
        fingerprint: ["onboarding", "api_setup_verification"],
        tags: { onboarding_step: "api_key_readback" },
        extra: {},
      });
      return;
    }
    let recheck: ModelCheck;
    try {
      recheck = await invokeCommand("check_model", { modelSize: "medium" });
    } catch (failure) {
      console.error("[onboarding] transcription recheck failed:", failure);
      setError(
        `Reelvane could not check the transcription model. Try again. If it keeps failing, open ${SUPPORT_PAGE_URL}.`,
      );
      return;
    }
    if (!recheck?.downloaded) {
      speech.markMissing();
      setError(MISSING_AT_END);
      goTo("whisper-intro");
      sendReport({
        message: "Transcription model missing at API setup completion",
        fingerprint: ["onboarding", "transcription_missing_at_completion"],
        tags: { onboarding_step: "transcription_recheck" },
        extra: {},
      });
      return;
    }
    if (!storeApiPreferences(chosen, chosenModel)) {
      setError(
        `Reelvane could not save your setup preferences on this computer. Try again, or open ${SUPPORT_PAGE_URL} if it keeps failing.`,
      );
      return;
    }
    const accepted = await onComplete({ mode: "api", provider: chosen, apiKey: key, apiModel: chosenModel });
    if (!accepted && shown()) setError(finishFailed());
  };

  return {
    provider,
    apiModel,
    keyText,
    keyNotice,
    checkingKey,
    chooseProvider: (id) => {
      setProvider(id);
      setApiModel(defaultModelFor(id));
      setKeyNotice(null);
    },
    forgetProvider: () => {
      setProvider(null);
      setApiModel(null);
    },
    setApiModel,
    typeKey: (text) => {
      setKeyText(text);
      setKeyNotice(null);
    },
    complete,
  };
}
