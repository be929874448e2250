// The wizard's local AI path: the local model list (loaded when the picker shows it empty, given up after
// 30 seconds), the model chosen (the one that fits the graphics memory by default), and finishing the path: the
// speech model, then the chosen model's download, then "ready".

import { useCallback, useRef, useState } from "react";
import { invokeCommand, type LocalModelEntry, type SystemInfo } from "../../bridge";
import { errorText } from "../../components/errorText";
import { recommendLocalModel, vramGb } from "../ai/hardware";
import { setActiveLocalModel } from "../ai/prefs";
import { listenDownloadProgress, type SpeechModel, type SpeechModelWizard } from "./speechModel";
import { advanceProgress } from "./rules";

const LIST_TIMEOUT_MS = 30_000;
const LIST_TOO_SLOW =
  "Loading models took too long. Defender or another antivirus may be scanning the runtime. Wait a minute and retry, or skip to API mode below.";

export interface LocalModels {
  models: LocalModelEntry[];
  selected: string | null;
  select: (key: string) => void;
  /** Counts the list's loads asked for (entering the picker, Retry). */
  listAttempt: number;
  /** Loads the list unless it is loaded; the returned function abandons the answer. */
  load: () => (() => void) | undefined;
  retry: () => void;
  /** The speech model, then the chosen model, then "ready". */
  complete: () => Promise<void>;
}

export function useLocalModels(
  hardware: SystemInfo | null,
  speech: SpeechModel,
  { setProgress, setError, goTo }: SpeechModelWizard,
): LocalModels {
  const [models, setModels] = useState<LocalModelEntry[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [listAttempt, setListAttempt] = useState(0);
  const live = useRef({ models, selected, hardware });
  live.current = { models, selected, hardware };

  const keep = (entries: LocalModelEntry[]) => {
    setModels(entries);
    live.current.models = entries;
  };

  const load = useCallback(() => {
    if (live.current.models.length > 0) return undefined;
    let abandoned = false;
    let timer: number | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = window.setTimeout(() => reject(new Error(LIST_TOO_SLOW)), LIST_TIMEOUT_MS);
    });
    Promise.race([invokeCommand("list_local_models"), timeout])
      .then(
        (list) => {
          if (abandoned) return;
          const entries = Array.isArray(list) ? list : [];
          setModels(entries);
          live.current.models = entries;
          const recommended = recommendLocalModel(entries, vramGb(live.current.hardware));
          if (recommended) setSelected(recommended);
        },
        (failure: unknown) => {
          if (!abandoned) setError(`Failed to load model list: ${errorText(failure)}`);
        },
      )
      .finally(() => window.clearTimeout(timer));
    return () => {
      abandoned = true;
      window.clearTimeout(timer);
    };
  }, [setError]);

  const retry = () => {
    setError(null);
    keep([]);
    setListAttempt((n) => n + 1);
  };

  const ensureModel = async (key: string): Promise<boolean> => {
    if (live.current.models.find((m) => m.key === key)?.downloaded) {
      setActiveLocalModel(key);
      return true;
    }
    setProgress({ label: "AI engine", percent: 0, downloadedMb: 0, totalMb: null });
    try {
      const stop = listenDownloadProgress((payload) => {
        if (payload.status === "complete") setProgress((p) => ({ ...p, percent: 100 }));
        else setProgress((p) => advanceProgress(p, payload));
      });
      try {
        await invokeCommand("download_ai_engine", { modelSize: key });
      } finally {
        stop();
      }
      const list = await invokeCommand("list_local_models");
      const entries = Array.isArray(list) ? list : [];
      if (!entries.find((m) => m.key === key)?.downloaded)
        throw new Error("selected model is missing after download finished");
      keep(entries);
      setActiveLocalModel(key);
      return true;
    } catch (failure) {
      setError(`AI engine: ${errorText(failure)}`);
      return false;
    }
  };

  const complete = async () => {
    const key = live.current.selected;
    if (!key) {
      setError("Please pick a model first.");
      return;
    }
    if (speech.isReady() && live.current.models.find((m) => m.key === key)?.downloaded) {
      setActiveLocalModel(key);
      setError(null);
      goTo("ready");
      return;
    }
    goTo("downloading");
    setError(null);
    if (!(await speech.ensure())) return;
    if (!(await ensureModel(key))) return;
    goTo("ready");
  };

  return { models, selected, select: setSelected, listAttempt, load, retry, complete };
}
