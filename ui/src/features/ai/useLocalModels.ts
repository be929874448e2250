// The local AI models as the AI settings show them: the list asked of the native side, the active model (the
// largest installed one when none was chosen), the memory check of a unified-memory machine, and the use,
// download and removal of a model, one at a time, each ending with a message.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ask, invokeCommand } from "../../bridge";
import type { LocalModelEntry, MemoryStatus, SystemInfo } from "../../bridge/records";
import { errorText } from "../../components/errorText";
import { WindowEvent, onWindowEvent } from "../../state/windowEvents";
import {
  getMemoryStatus,
  largestDownloaded,
  memoryCheckModel,
  memoryHeadroomGb,
  recommendLocalModel,
  vramGb,
} from "./hardware";
import { readActiveLocalModel, setActiveLocalModel } from "./prefs";
import { formatBytes, mbToBytes } from "./sizes";

/** The size of a model as text: the actual size, else the catalogue size; null when both are unknown. */
export function modelSizeText(model: LocalModelEntry): string | null {
  const mb = model.actual_size_mb ?? model.size_mb;
  return mb === null || mb === undefined ? null : formatBytes(mbToBytes(mb));
}

interface LocalModelsState {
  /** Null until the list is known; empty when asking for it failed. */
  models: LocalModelEntry[] | null;
  installed: LocalModelEntry[];
  available: LocalModelEntry[];
  /** The key of the model that fits this machine best, once both the list and the hardware are known. */
  recommended: string | null;
  activeKey: string | null;
  /** The only installed model while none is chosen: shown as active. */
  soleInstalled: string | null;
  /** The model being used, downloaded or removed, if any. */
  busyKey: string | null;
  /** The outcome of the last use, download or removal. */
  message: string | null;
  memory: MemoryStatus | null;
  checkingMemory: boolean;
  memoryUnavailable: boolean;
  checkMemory: () => Promise<void>;
  use: (model: LocalModelEntry) => void;
  download: (model: LocalModelEntry) => void;
  remove: (model: LocalModelEntry) => Promise<void>;
}

/** `unified`: the machine's graphics share its memory, whose free room is then checked for the active model. */
export function useLocalModels(hardware: SystemInfo | null, unified: boolean): LocalModelsState {
  const [activeKey, setActiveKey] = useState<string | null>(readActiveLocalModel());
  const [models, setModels] = useState<LocalModelEntry[] | null>(null);
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [memory, setMemory] = useState<MemoryStatus | null>(null);
  const [checkingMemory, setCheckingMemory] = useState(false);
  const [memoryUnavailable, setMemoryUnavailable] = useState(false);
  const mounted = useRef(true);
  const busy = useRef<string | null>(null);

  const loadList = useCallback(async () => {
    try {
      const list = await invokeCommand("list_local_models");
      if (mounted.current) setModels(Array.isArray(list) ? list : []);
    } catch (error) {
      console.error("[Settings] list_local_models failed:", error);
      if (mounted.current) setModels([]);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    const stop = onWindowEvent(WindowEvent.activeLocalModelChanged, () => setActiveKey(readActiveLocalModel()));
    void loadList();
    return () => {
      mounted.current = false;
      stop();
    };
  }, [loadList]);

  const vram = hardware ? vramGb(hardware) : null;
  const recommended = models && vram !== null ? recommendLocalModel(models, vram) : null;
  const installed = useMemo(() => (models ?? []).filter((m) => m.downloaded), [models]);
  const available = useMemo(() => (models ?? []).filter((m) => !m.downloaded), [models]);

  // No active model: the largest installed one becomes active as soon as the list is there.
  useEffect(() => {
    if (models === null || activeKey !== null) return;
    const largest = largestDownloaded(models);
    if (largest) setActiveLocalModel(largest.key);
  }, [models, activeKey]);

  const checkMemory = useCallback(async () => {
    if (!models) return;
    const target = memoryCheckModel(models, activeKey);
    if (!target) {
      setMemory(null);
      return;
    }
    setCheckingMemory(true);
    setMemoryUnavailable(false);
    try {
      const status = await getMemoryStatus(memoryHeadroomGb(target));
      if (mounted.current) setMemory(status);
    } catch (error) {
      console.error("[Settings] get_memory_status failed:", error);
      if (mounted.current) setMemoryUnavailable(true);
    } finally {
      if (mounted.current) setCheckingMemory(false);
    }
  }, [models, activeKey]);

  useEffect(() => {
    if (unified && models) void checkMemory();
  }, [unified, models, activeKey, checkMemory]);

  const run = async (key: string, body: () => Promise<void>) => {
    if (busy.current !== null) return;
    busy.current = key;
    setBusyKey(key);
    try {
      await body();
    } finally {
      busy.current = null;
      if (mounted.current) setBusyKey(null);
    }
  };

  const say = (text: string) => mounted.current && setMessage(text);

  const use = (model: LocalModelEntry) => {
    if (busy.current !== null || !model.downloaded || model.key === activeKey) return;
    void run(model.key, async () => {
      try {
        setActiveLocalModel(model.key);
        await invokeCommand("stop_llm_server", { reason: "model_switched", ifIdle: true });
        say(`${model.display_name} will be used for local clip analysis.`);
      } catch (error) {
        say(`Couldn't switch models: ${errorText(error)}`);
      }
    });
  };

  const download = (model: LocalModelEntry) => {
    if (busy.current !== null) return;
    setMessage(null);
    void run(model.key, async () => {
      try {
        await invokeCommand("download_ai_engine", { modelSize: model.key });
        setActiveLocalModel(model.key);
        say(`Downloaded ${model.display_name}. It is now the active local model.`);
        if (mounted.current) await loadList();
      } catch (error) {
        console.error("[Settings] download_ai_engine failed:", error);
        say(`Download failed: ${errorText(error)}`);
      }
    });
  };

  const remove = async (model: LocalModelEntry) => {
    if (busy.current !== null) return;
    const size = modelSizeText(model) ?? "size unavailable";
    const yes = await ask(
      `Delete "${model.display_name}" (${size})? You can re-download it any time from onboarding.`,
      {
        title: "Delete local model",
        kind: "warning",
      },
    ).catch(() => false);
    if (!yes) return;
    const before = models ?? [];
    const wasActive = model.key === readActiveLocalModel();
    await run(model.key, async () => {
      try {
        const freed = await invokeCommand("delete_local_model", { modelKey: model.key });
        if (wasActive) setActiveLocalModel(largestDownloaded(before, model.key)?.key ?? null);
        say(`Freed ${formatBytes(mbToBytes(Number(freed) || 0))} by deleting ${model.display_name}.`);
        if (mounted.current) await loadList();
      } catch (error) {
        console.error("[Settings] delete_local_model failed:", error);
        say(`Delete failed: ${errorText(error)}`);
      }
    });
  };

  const soleInstalled = installed.length === 1 && activeKey === null ? installed[0].key : null;

  return {
    models,
    installed,
    available,
    recommended,
    activeKey,
    soleInstalled,
    busyKey,
    message,
    memory,
    checkingMemory,
    memoryUnavailable,
    checkMemory,
    use,
    download,
    remove,
  };
}
