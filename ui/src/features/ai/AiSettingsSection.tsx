// The "AI provider" section of Settings: local AI or a cloud provider, the GPU support card, the hardware
// warning, and the local AI models with their download, removal and activation.

import { ArrowsClockwise, CaretRight, Check, DownloadSimple, Spinner, Trash } from "@phosphor-icons/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ask, invokeCommand } from "../../bridge";
import type { LocalModelEntry, MemoryStatus, SystemInfo } from "../../bridge/records";
import { errorText } from "../../components/errorText";
import { WindowEvent, dispatchWindowEvent, onWindowEvent } from "../../state/windowEvents";
import { SettingsSectionHeader } from "../../components/settingsBlocks";
import { CudaInstallCard } from "./CudaInstallCard";
import { cachedHardware, getHardware } from "./pageCaches";
import {
  clearActiveProvider,
  readActiveLocalModel,
  readStoredModel,
  readStoredProvider,
  setActiveLocalModel,
} from "./prefs";
import { formatBytes, formatMemory, mbToBytes } from "./sizes";
import {
  getMemoryStatus,
  hardwareTier,
  isNvidiaName,
  largestDownloaded,
  memoryCheckModel,
  memoryHeadroomGb,
  oneDecimal,
  recommendLocalModel,
  vramGb,
} from "./hardware";
import { PROVIDERS, isKnownProvider } from "./providers";
import "./ai.css";

const NO_GPU: SystemInfo = {
  cpu_name: "",
  physical_cores: 0,
  logical_cores: 0,
  ram_gb: 0,
  gpu: null,
  drives: [],
  os: "",
};

/** The size of a model as text: the actual size, else the catalogue size; null when both are unknown. */
function modelSizeText(model: LocalModelEntry): string | null {
  const mb = model.actual_size_mb ?? model.size_mb;
  return mb === null || mb === undefined ? null : formatBytes(mbToBytes(mb));
}

/** The below-minimum notice's closing facts: " This {machine} has … and …." or the empty text. */
function machineFacts(hardware: SystemInfo, unified: boolean, machine: string): string {
  const facts: string[] = [];
  if (typeof hardware.ram_gb === "number" && hardware.ram_gb > 0)
    facts.push(`${oneDecimal(hardware.ram_gb)} GB of memory`);
  if (!unified && typeof hardware.physical_cores === "number" && hardware.physical_cores > 0) {
    facts.push(`a ${hardware.physical_cores}-core processor`);
  }
  return facts.length ? ` This ${machine} has ${facts.join(" and ")}.` : "";
}

export function AiSettingsSection() {
  const [hardware, setHardware] = useState<SystemInfo | null>(cachedHardware());
  const [activeKey, setActiveKey] = useState<string | null>(readActiveLocalModel());
  const [provider, setProvider] = useState<string | null>(readStoredProvider());
  const [storedModel, setStoredModel] = useState<string | null>(() => {
    const p = readStoredProvider();
    return p ? readStoredModel(p) : null;
  });
  const [models, setModels] = useState<LocalModelEntry[] | null>(null);
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const [showMore, setShowMore] = useState(false);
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
    const readPrefs = () => {
      const p = readStoredProvider();
      setProvider(p);
      setStoredModel(p ? readStoredModel(p) : null);
    };
    const stops = [
      onWindowEvent(WindowEvent.apiPrefsChanged, readPrefs),
      onWindowEvent<SystemInfo | null>(WindowEvent.hardwareDetected, (detail) => {
        if (detail) setHardware(detail);
      }),
      onWindowEvent(WindowEvent.activeLocalModelChanged, () => setActiveKey(readActiveLocalModel())),
    ];
    void loadList();
    getHardware().then(
      (info) => mounted.current && setHardware(info),
      () => mounted.current && setHardware((held) => held ?? NO_GPU),
    );
    return () => {
      mounted.current = false;
      stops.forEach((stop) => stop());
    };
  }, [loadList]);

  const unified = hardware?.gpu?.unified_memory === true;
  const machine = unified ? "Mac" : "PC";
  const vram = hardware ? vramGb(hardware) : null;
  const recommended = models && vram !== null ? recommendLocalModel(models, vram) : null;
  const installed = useMemo(() => (models ?? []).filter((m) => m.downloaded), [models]);
  const available = useMemo(() => (models ?? []).filter((m) => !m.downloaded), [models]);
  const tier = hardwareTier(hardware);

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

  const chooseLocal = () => {
    clearActiveProvider();
    setProvider(null);
  };

  const providerName = provider ? (isKnownProvider(provider) ? PROVIDERS[provider].settingsName : provider) : null;
  const soleInstalled = installed.length === 1 && activeKey === null ? installed[0].key : null;

  let memoryWord = "Checking";
  let dot = "grey";
  if (!checkingMemory && memoryUnavailable) memoryWord = "Unavailable";
  else if (!checkingMemory && memory) {
    memoryWord = memory.should_warn ? "Limited" : "Good";
    dot = memory.should_warn ? "amber" : "green";
  }

  return (
    <section className="ai-settings" data-testid="ai-settings">
      <SettingsSectionHeader
        title="AI provider"
        sub="Choose between local AI (free, private) and a cloud provider you bring keys for."
      />
      {tier.tier === "below_minimum" && hardware ? (
        <div className="note-amber" role="note">
          <strong>{`This ${machine} is below Reelvane's minimum`}</strong>
          <p>
            {unified ? "Reelvane needs 8 GB of memory." : "Reelvane needs 8 GB of memory and a 4-core processor."}{" "}
            {"It will still run here, but slowly, and long videos may fail."}
            {machineFacts(hardware, unified, machine)}
          </p>
        </div>
      ) : null}
      <div className="mode-tabs" role="tablist" aria-label="AI mode">
        <button
          type="button"
          role="tab"
          aria-selected={provider === null}
          className={provider === null ? "on" : ""}
          onClick={chooseLocal}
        >
          <span>Local AI</span>
          <small>{`Free · private · runs on this ${machine}`}</small>
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={provider !== null}
          className={provider !== null ? "on" : ""}
          onClick={() => dispatchWindowEvent(WindowEvent.openApiKeys)}
        >
          <span>API key</span>
          <small>Bring your own key (OpenAI, Claude, …)</small>
        </button>
      </div>
      {provider !== null ? (
        <div className="using-box">
          <div className="using-kicker">
            <span className="dot violet" /> Currently using
          </div>
          <div data-testid="currently-using">
            {providerName}
            {storedModel ? (
              <>
                {" · "}
                <code>{storedModel}</code>
              </>
            ) : null}
          </div>
          <button
            type="button"
            className="btn-neutral full"
            onClick={() => dispatchWindowEvent(WindowEvent.openApiKeys)}
          >
            Change provider, model, or key
          </button>
        </div>
      ) : null}
      <CudaInstallCard hasNvidiaGpu={isNvidiaName(hardware?.gpu?.name)} />

      <div className="local-models">
        <SettingsSectionHeader
          title="Local AI models"
          sub={`Installed on this ${machine}. Free to use. Choose which model handles clip analysis.`}
        />
        {unified ? (
          <div className="memory-row">
            <span className={`dot ${dot}`} />
            <span>
              {`Memory status: ${memoryWord}`}
              {memory && !checkingMemory ? ` · ${formatMemory(memory.available_bytes)} available now` : ""}
            </span>
            <button
              type="button"
              className="round-button"
              aria-label="Recheck memory"
              title="Recheck memory"
              disabled={checkingMemory || models === null}
              onClick={() => void checkMemory()}
            >
              {checkingMemory ? <Spinner size={14} className="spin" /> : <ArrowsClockwise size={14} />}
            </button>
          </div>
        ) : null}
        {message ? (
          <div className="message-green" role="status">
            {message}
          </div>
        ) : null}
        {models === null ? (
          <p className="dialog-quiet">Checking installed models…</p>
        ) : (
          <>
            {installed.length === 0 ? (
              <div className="dashed-box">
                No models installed yet. Pick one below to download, the recommended model matches your hardware.
              </div>
            ) : (
              installed.map((m) => (
                <LocalModelCard
                  key={m.key}
                  model={m}
                  recommended={m.key === recommended}
                  active={m.key === activeKey || m.key === soleInstalled}
                  unified={unified}
                  busy={busyKey === m.key}
                  machine={machine}
                  kind="delete"
                  onActivate={() => use(m)}
                  onAction={() => void remove(m)}
                />
              ))
            )}
            {available.length > 0 ? (
              <>
                <button
                  type="button"
                  className="more-toggle"
                  aria-expanded={showMore}
                  onClick={() => setShowMore((v) => !v)}
                >
                  <CaretRight size={12} style={{ transform: showMore ? "rotate(90deg)" : undefined }} />
                  {`${showMore ? "Hide" : "Show"} ${available.length} more model${available.length === 1 ? "" : "s"} you can download`}
                </button>
                {showMore
                  ? available.map((m) => (
                      <LocalModelCard
                        key={m.key}
                        model={m}
                        recommended={m.key === recommended}
                        active={false}
                        unified={unified}
                        busy={busyKey === m.key}
                        machine={machine}
                        kind="download"
                        onActivate={() => {}}
                        onAction={() => download(m)}
                      />
                    ))
                  : null}
              </>
            ) : null}
          </>
        )}
      </div>
    </section>
  );
}

function LocalModelCard({
  model,
  recommended,
  active,
  unified,
  busy,
  machine,
  kind,
  onActivate,
  onAction,
}: {
  model: LocalModelEntry;
  recommended: boolean;
  active: boolean;
  unified: boolean;
  busy: boolean;
  machine: string;
  kind: "delete" | "download";
  onActivate: () => void;
  onAction: () => void;
}) {
  const need =
    model.min_vram_gb === 0
      ? unified
        ? "any Apple Silicon Mac"
        : "no GPU needed"
      : unified
        ? `${model.min_vram_gb} GB unified memory`
        : `${model.min_vram_gb} GB VRAM`;
  return (
    <div className={`model-card${recommended ? " recommended" : ""}`} data-testid={`model-${model.key}`}>
      <div className="model-main">
        <div className="model-name">
          {model.display_name}
          {recommended ? <span className="pill violet">{`Recommended for your ${machine}`}</span> : null}
          {active ? <span className="pill green">Active</span> : null}
        </div>
        <div className="model-meta">{`${modelSizeText(model) ?? "Size unavailable"} · ${need} · ${model.notes}`}</div>
      </div>
      {kind === "delete" && !active ? (
        <button
          type="button"
          className="use-button"
          title={`Use ${model.display_name} for local clip analysis`}
          disabled={busy}
          onClick={onActivate}
        >
          <Check size={14} /> Use
        </button>
      ) : null}
      <button
        type="button"
        className={`model-action ${kind}`}
        aria-label={kind === "delete" ? "Delete" : "Download"}
        title={kind === "delete" ? "Delete this model" : "Download this model"}
        disabled={busy}
        onClick={onAction}
      >
        {busy ? (
          <Spinner size={16} className="spin" />
        ) : kind === "delete" ? (
          <Trash size={16} />
        ) : (
          <DownloadSimple size={16} />
        )}
      </button>
    </div>
  );
}
