// The first-run wizard: hardware, GPU support, where models live, the speech model, and clip finding with a
// local model or the user's own provider key, ending at "Reelvane is ready". It keeps nothing of its own: what
// it leaves is the storage setting, the models on disk, the key in the system keyring and the AI preferences.

import { CheckCircle, Cpu, FolderOpen, GraphicsCard, HardDrives, Key, Memory, Spinner, Warning } from "@phosphor-icons/react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { invokeCommand, invokeListed, isInsideHost, listenPayload, openDialog, openUrl, type StopListening } from "../../bridge";
import { NativeEvent, type WorkerLine } from "../../bridge/events";
import type { ApiKeyCheck, LocalModelEntry, ModelCheck, ProviderId, SystemInfo } from "../../bridge/records";
import { errorText } from "../../components/errorText";
import { Wordmark } from "../../components/Wordmark";
import { SUPPORT_PAGE_URL } from "../../config/settings";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import { setActiveLocalModel } from "../ai/prefs";
import { keyCheckNotice, saveApiKeyVerified, type KeyCheckNotice } from "../ai/apiKeys";
import { recommendLocalModel, vramGb } from "../ai/hardware";
import { PROVIDER_LOGOS, PROVIDERS, defaultModelFor, modelOptionText } from "../ai/providers";
import { classifyTranscriptionSetupError, sendReport, transcriptionSetupReport } from "../failures/categories";
import { GpuPromptStep } from "./GpuPromptStep";
import {
  NO_PROGRESS,
  canStartModelDownload,
  ROOMY_GB,
  advanceProgress,
  defaultDrive,
  driveModelsRoot,
  driveName,
  hasNvidiaCard,
  modelsFolderUnder,
  presentSteps,
  progressAmount,
  specsSummary,
  withoutCategoryTag,
  type AiChoice,
  type DownloadProgress,
  type StepId,
} from "./rules";
import "../ai/ai.css";
import "./onboarding.css";

export interface OnboardingResult {
  mode: "local" | "api";
  provider?: ProviderId;
  apiKey?: string;
  apiModel?: string;
}

type TranscriptionStatus = "checking" | "ready" | "missing" | "error" | "downloading" | "verifying";

const SPEC_DELAY_MS = 1500;
const LIST_TIMEOUT_MS = 30_000;
const MIN_KEY_TEXT = 6;

const WAIT_FOR_SIZE =
  "Wait for the size check and confirm the internet-data warning before starting the transcription model download.";
const LIST_TOO_SLOW =
  "Loading models took too long. Defender or another antivirus may be scanning the runtime. Wait a minute and retry, or skip to API mode below.";
const MISSING_AT_END =
  "The transcription model is missing. Recheck the download before continuing; you do not need to re-enter your API key.";
const finishFailed = () =>
  `Reelvane could not finish saving your setup on this computer. Try again, or open ${SUPPORT_PAGE_URL} if it keeps failing.`;

/** The credential store's name on this platform, for the key note. */
function credentialStoreName(): string {
  const agent = `${navigator.platform ?? ""} ${navigator.userAgent ?? ""}`.toLowerCase();
  if (agent.includes("win")) return "Windows Credential Manager";
  if (agent.includes("mac")) return "macOS Keychain";
  return "the system keyring";
}

/** Listens to the model download progress; a failure to listen leaves the download without progress. */
function listenDownloadProgress(handler: (payload: WorkerLine) => void): () => void {
  if (!isInsideHost()) return () => {};
  let ended = false;
  let stop: StopListening | null = null;
  listenPayload<WorkerLine>(NativeEvent.modelDownloadProgress, (payload) => {
    if (!ended) handler(payload);
  }).then(
    (fn) => {
      if (ended) void fn().catch(() => {});
      else stop = fn;
    },
    (error: unknown) => console.error("[Onboarding] model progress listener unavailable:", error),
  );
  return () => {
    ended = true;
    if (stop) void stop().catch(() => {});
  };
}

export function Onboarding({ onComplete }: { onComplete: (result: OnboardingResult) => boolean | Promise<boolean> }) {
  const [step, setStep] = useState<StepId>("detecting");
  const [hardware, setHardware] = useState<SystemInfo | null>(null);
  const [hardwareError, setHardwareError] = useState<string | null>(null);
  const [aiChoice, setAiChoice] = useState<AiChoice>(null);
  const [provider, setProvider] = useState<ProviderId | null>(null);
  const [keyText, setKeyText] = useState("");
  const [keyNotice, setKeyNotice] = useState<KeyCheckNotice | null>(null);
  const [checkingKey, setCheckingKey] = useState(false);
  const [apiModel, setApiModel] = useState<string | null>(null);
  const [tReady, setTReady] = useState(false);
  const [tStatus, setTStatus] = useState<TranscriptionStatus>("checking");
  const [progress, setProgress] = useState<DownloadProgress>(NO_PROGRESS);
  const [error, setError] = useState<string | null>(null);
  const [resume, setResume] = useState<string | null>(null);
  const [agreed, setAgreed] = useState(false);
  const [speechSizeMb, setSpeechSizeMb] = useState<number | null>(null);
  const [sizeRunning, setSizeRunning] = useState(false);
  const [models, setModels] = useState<LocalModelEntry[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [drive, setDrive] = useState<string | null>(null);
  const [customFolder, setCustomFolder] = useState<string | null>(null);
  const [storageError, setStorageError] = useState<string | null>(null);
  const [listAttempt, setListAttempt] = useState(0);
  const [defaultModelsDir, setDefaultModelsDir] = useState<string | null>(null);
  const [readyError, setReadyError] = useState<string | null>(null);

  // The latest values, for the chains of awaited calls below.
  const live = useRef({ tReady, sizeRunning, agreed, models, checkingKey, provider, keyText, apiModel, selected, aiChoice });
  live.current = { tReady, sizeRunning, agreed, models, checkingKey, provider, keyText, apiModel, selected, aiChoice };
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const speechCheck = useCallback(async () => {
    setTStatus("checking");
    try {
      const reply = await invokeCommand("check_model", { modelSize: "medium" });
      const downloaded = reply?.downloaded === true;
      live.current.tReady = downloaded;
      setTReady(downloaded);
      setTStatus(downloaded ? "ready" : "missing");
      setError(null);
    } catch (failure) {
      console.error("[Onboarding] transcription model check failed:", failure);
      live.current.tReady = false;
      setTReady(false);
      setTStatus("error");
      setError(classifyTranscriptionSetupError(failure).message);
      sendReport(transcriptionSetupReport(failure, "transcription_model_check"));
    }
  }, []);

  // Start: hardware and the speech-model check at the same time.
  useEffect(() => {
    let timer: number | undefined;
    invokeListed<SystemInfo>("detect_hardware").then(
      (info) => {
        if (!mounted.current) return;
        setHardware(info);
        timer = window.setTimeout(() => mounted.current && setStep("specs"), SPEC_DELAY_MS);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setHardwareError(errorText(failure));
        setStep("specs");
      },
    );
    void speechCheck();
    return () => window.clearTimeout(timer);
  }, [speechCheck]);

  // The default drive, whenever the hardware is known and none is selected.
  useEffect(() => {
    if (!hardware || drive !== null) return;
    const chosen = defaultDrive(hardware.drives ?? []);
    if (chosen) setDrive(chosen.letter);
  }, [hardware, drive]);

  // The real default models folder, for the system drive's preview.
  useEffect(() => {
    if (step !== "storage" || defaultModelsDir !== null) return;
    invokeCommand("get_effective_models_dir").then(
      (dir) => mounted.current && setDefaultModelsDir(typeof dir === "string" ? dir : ""),
      () => mounted.current && setDefaultModelsDir(""),
    );
  }, [step, defaultModelsDir]);

  // The speech model's download size, asked whenever its step is entered while the model is missing.
  useEffect(() => {
    if (step !== "whisper-intro" || tReady) return;
    let abandoned = false;
    setSizeRunning(true);
    live.current.sizeRunning = true;
    invokeCommand("model_download_size").then(
      (size) => {
        if (abandoned) return;
        setSpeechSizeMb(typeof size === "number" && Number.isFinite(size) ? size : null);
      },
      () => {
        if (!abandoned) setSpeechSizeMb(null);
      },
    ).finally(() => {
      if (abandoned) return;
      setSizeRunning(false);
      live.current.sizeRunning = false;
    });
    return () => {
      abandoned = true;
      setSizeRunning(false);
      live.current.sizeRunning = false;
    };
  }, [step, tReady]);

  // The local model list, whenever the picker is shown with an empty list (and on Retry).
  useEffect(() => {
    if (step !== "model-picker" || live.current.models.length > 0) return;
    let abandoned = false;
    let timer: number | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = window.setTimeout(() => reject(new Error(LIST_TOO_SLOW)), LIST_TIMEOUT_MS);
    });
    Promise.race([invokeListed<LocalModelEntry[]>("list_local_models"), timeout]).then(
      (list) => {
        if (abandoned) return;
        const entries = Array.isArray(list) ? list : [];
        setModels(entries);
        live.current.models = entries;
        const recommended = recommendLocalModel(entries, vramGb(hardware));
        if (recommended) setSelected(recommended);
      },
      (failure: unknown) => {
        if (!abandoned) setError(`Failed to load model list: ${errorText(failure)}`);
      },
    ).finally(() => window.clearTimeout(timer));
    return () => {
      abandoned = true;
      window.clearTimeout(timer);
    };
    // The list is loaded on entering the step and on Retry, not on every hardware change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [step, listAttempt]);

  const goTo = (next: StepId) => mounted.current && setStep(next);

  const ensureSpeechModel = async (): Promise<boolean> => {
    const state = live.current;
    if (state.tReady) {
      setTStatus("ready");
      return true;
    }
    if (state.sizeRunning || !canStartModelDownload(false, state.agreed)) {
      setError(WAIT_FOR_SIZE);
      goTo("whisper-intro");
      return false;
    }
    setProgress({ label: "Transcription engine", percent: 0, downloadedMb: 0, totalMb: null });
    setError(null);
    setResume(null);
    setTStatus("downloading");
    const stop = listenDownloadProgress((payload) => {
      if (payload.status === "complete") {
        setProgress((p) => ({ ...p, percent: 100 }));
        setTStatus("verifying");
        return;
      }
      if (payload.status === "checking") setTStatus("checking");
      else if (payload.status === "not_found" || payload.status === "downloading") setTStatus("downloading");
      else if (payload.status === "retrying") {
        setTStatus("downloading");
        setResume(`Connection interrupted. Resuming download (${String(payload.attempt)}/${String(payload.max_attempts)})...`);
      }
      setProgress((p) => advanceProgress(p, payload));
    });
    try {
      await invokeCommand("download_model", { modelSize: "medium" });
      setTStatus("verifying");
      const check = await invokeCommand("check_model", { modelSize: "medium" });
      if (!check?.downloaded) throw new Error("file missing after download finished");
      live.current.tReady = true;
      setTReady(true);
      setTStatus("ready");
      setResume(null);
      return true;
    } catch (failure) {
      console.error("[Onboarding] transcription model download failed:", failure);
      setError(classifyTranscriptionSetupError(failure).message);
      setTStatus("error");
      setResume(null);
      sendReport(transcriptionSetupReport(failure, "transcription_model_download"));
      return false;
    } finally {
      stop();
    }
  };

  const ensureLocalModel = async (key: string): Promise<boolean> => {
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
        await invokeListed("download_ai_engine", { modelSize: key });
      } finally {
        stop();
      }
      const list = await invokeListed<LocalModelEntry[]>("list_local_models");
      const entries = Array.isArray(list) ? list : [];
      if (!entries.find((m) => m.key === key)?.downloaded) throw new Error("selected model is missing after download finished");
      setModels(entries);
      live.current.models = entries;
      setActiveLocalModel(key);
      return true;
    } catch (failure) {
      setError(`AI engine: ${errorText(failure)}`);
      return false;
    }
  };

  const completeLocal = async () => {
    const key = live.current.selected;
    if (!key) {
      setError("Please pick a model first.");
      return;
    }
    if (live.current.tReady && live.current.models.find((m) => m.key === key)?.downloaded) {
      setActiveLocalModel(key);
      setError(null);
      goTo("ready");
      return;
    }
    goTo("downloading");
    setError(null);
    if (!(await ensureSpeechModel())) return;
    if (!(await ensureLocalModel(key))) return;
    goTo("ready");
  };

  const completeApi = async () => {
    const { provider: chosen, keyText: typed, checkingKey: busy, apiModel: model } = live.current;
    const key = typed.trim();
    if (!chosen || typed.length < MIN_KEY_TEXT || busy) return;
    live.current.checkingKey = true;
    setCheckingKey(true);
    let check: ApiKeyCheck | null = null;
    try {
      check = await invokeListed<ApiKeyCheck>("verify_api_key", { provider: chosen, key });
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
    if (!(await ensureSpeechModel())) return;
    const chosenModel = model ?? defaultModelFor(chosen);
    try {
      await saveApiKeyVerified(
        chosen,
        key,
        (p, k) => invokeListed("save_api_key", { provider: p, key: k }),
        (p) => invokeListed<string | null>("load_api_key", { provider: p }),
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
      setError(`Reelvane could not check the transcription model. Try again. If it keeps failing, open ${SUPPORT_PAGE_URL}.`);
      return;
    }
    if (!recheck?.downloaded) {
      live.current.tReady = false;
      setTReady(false);
      setTStatus("missing");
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
      setError(`Reelvane could not save your setup preferences on this computer. Try again, or open ${SUPPORT_PAGE_URL} if it keeps failing.`);
      return;
    }
    const accepted = await onComplete({ mode: "api", provider: chosen, apiKey: key, apiModel: chosenModel });
    if (!accepted && mounted.current) setError(finishFailed());
  };

  const runStorageChoice = async () => {
    setStorageError(null);
    const selectedDrive = hardware?.drives.find((d) => d.letter === drive) ?? null;
    try {
      if (customFolder) await invokeCommand("set_storage_config", { modelsRoot: customFolder });
      else if (!selectedDrive) {
        // No drives were detected: the storage setting stays as it is.
      } else if (selectedDrive.is_system) await invokeCommand("set_storage_config", { modelsRoot: null });
      else await invokeCommand("set_storage_config", { modelsRoot: driveModelsRoot(selectedDrive.letter) });
    } catch (failure) {
      console.error(customFolder ? "storage config save failed (custom folder):" : "storage config save failed:", failure);
      setStorageError(withoutCategoryTag(errorText(failure)));
      return;
    }
    await speechCheck();
    goTo("whisper-intro");
  };

  const pickFolder = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false, title: "Choose folder for AI models and project files" });
      if (typeof chosen === "string" && chosen.trim() !== "") {
        setCustomFolder(chosen);
        setStorageError(null);
        setDrive(null);
      }
    } catch (failure) {
      console.error("custom folder pick failed:", failure);
    }
  };

  const finishLocal = async () => {
    setReadyError(null);
    const accepted = await onComplete({ mode: "local" });
    if (!accepted && mounted.current) setReadyError(finishFailed());
  };

  const steps = presentSteps(hardwareError ? null : hardware, aiChoice);
  const at = steps.indexOf(step);
  const vram = vramGb(hardware);
  const recommended = recommendLocalModel(models, vram);
  const selectedEntry = models.find((m) => m.key === selected) ?? null;

  let body: ReactNode = null;
  switch (step) {
    case "detecting":
      body = (
        <div className="onb-step center" data-testid="step-detecting">
          <Spinner size={32} className="spin onb-violet" />
          <h2 className="onb-title">Scanning your system</h2>
          <p className="onb-line">Checking your processor, memory and graphics card.</p>
        </div>
      );
      break;
    case "specs":
      body = hardwareError || !hardware ? (
        <div className="onb-step" data-testid="step-specs">
          <div className="onb-icon amber">
            <Warning size={28} weight="fill" />
          </div>
          <h2 className="onb-title">Could not detect hardware</h2>
          <p className="onb-line">{hardwareError}</p>
          <div className="onb-actions">
            <button type="button" className="btn-primary" onClick={() => goTo("whisper-intro")}>
              Continue anyway
            </button>
          </div>
        </div>
      ) : (
        <SpecsView hardware={hardware} onContinue={() => goTo(hasNvidiaCard(hardware) ? "gpu-prompt" : "storage")} />
      );
      break;
    case "gpu-prompt":
      body = <GpuPromptStep gpuName={hardware?.gpu?.name || "NVIDIA GPU"} onContinue={() => goTo("storage")} />;
      break;
    case "storage": {
      const drives = hardware?.drives ?? [];
      body = (
        <div className="onb-step" data-testid="step-storage">
          <h2 className="onb-title">Where should Reelvane store its files?</h2>
          <p className="onb-line">AI models are 5-10 GB. Your project cache can grow to multiple GB. Pick a drive with room to breathe.</p>
          {drives.length === 0 ? (
            <div className="onb-error">
              <strong>Could not detect drives</strong>
              <br />
              Reelvane will use the default app-data location. You can change this later in Settings.
            </div>
          ) : null}
          <div className="onb-choices">
            {drives.map((d) => {
              const chosen = d.letter === drive && !customFolder;
              const tight = d.free_gb < ROOMY_GB;
              return (
                <button key={d.letter} type="button" className={`onb-choice${chosen ? " chosen" : ""}`} aria-pressed={chosen} onClick={() => (setDrive(d.letter), setCustomFolder(null))}>
                  <HardDrives size={20} />
                  <span className="onb-choice-text">
                    <span className="onb-choice-title">
                      {driveName(d.letter)}
                      {d.is_system ? " (system drive)" : ""}
                    </span>
                    <span className={tight ? "onb-amber" : "onb-dim"}>
                      {`${Math.round(d.free_gb)} GB free of ${Math.round(d.total_gb)} GB${tight ? " - might be tight for AI models" : ""}`}
                    </span>
                    <code className="onb-path">
                      {`→ ${d.is_system ? defaultModelsDir || "the default app-data folder" : modelsFolderUnder(driveModelsRoot(d.letter))}`}
                    </code>
                  </span>
                  {chosen ? <CheckCircle size={18} weight="fill" className="onb-violet" /> : null}
                </button>
              );
            })}
            <button type="button" className={`onb-choice${customFolder ? " chosen" : ""}`} onClick={() => void pickFolder()}>
              <FolderOpen size={20} />
              <span className="onb-choice-text">
                <span className="onb-choice-title">{customFolder ? "Custom folder selected" : "Choose a custom folder..."}</span>
                {customFolder ? (
                  <code className="onb-path">{`→ ${modelsFolderUnder(customFolder)}`}</code>
                ) : (
                  <span className="onb-dim">Pick any folder - useful for external drives or specific paths</span>
                )}
              </span>
            </button>
          </div>
          {storageError ? (
            <div className="onb-error" role="alert">
              <Warning size={14} weight="fill" /> {storageError}
            </div>
          ) : null}
          <p className="onb-note violet">
            Your account and small settings always stay on the system drive. This choice only affects the large files: AI models
            and project caches.
          </p>
          <div className="onb-actions">
            <button type="button" className="btn-neutral" onClick={() => goTo("specs")}>
              Back
            </button>
            <button type="button" className="btn-primary" disabled={drives.length > 0 && !drive && !customFolder} onClick={() => void runStorageChoice()}>
              Continue
            </button>
          </div>
        </div>
      );
      break;
    }
    case "whisper-intro":
      body =
        tStatus === "downloading" || tStatus === "verifying" ? (
          <div className="onb-step" data-testid="step-whisper-intro">
            <Spinner size={28} className="spin onb-violet" />
            <h2 className="onb-title">{tStatus === "verifying" ? "Verifying transcription engine" : "Downloading transcription engine"}</h2>
            <p className="onb-line">
              {tStatus === "verifying" ? "Making sure every required model file is ready." : "One-time download. Stays on your computer until you remove app data."}
            </p>
            <ProgressBar percent={tStatus === "verifying" ? 100 : progress.percent} />
            <div className="onb-under-bar">
              <span>{tStatus === "verifying" ? "Verifying files..." : (resume ?? progressAmount(progress))}</span>
              {tStatus === "verifying" ? <span>100%</span> : progress.percent > 0 ? <span>{`${Math.round(progress.percent)}%`}</span> : null}
            </div>
            <p className="onb-dim">Please keep the app open while downloading.</p>
          </div>
        ) : (
          <div className="onb-step" data-testid="step-whisper-intro">
            <h2 className="onb-title">
              {tStatus === "checking"
                ? "Checking the transcription engine"
                : tStatus === "error"
                  ? "Transcription download needs attention"
                  : tReady
                    ? "Transcription engine is ready"
                    : "Download the transcription engine"}
            </h2>
            <p className="onb-line">
              {tStatus === "checking"
                ? "Reelvane is checking this computer before it asks you to download anything."
                : tReady
                  ? "The local transcription model is already installed on this computer. Your audio stays on this device."
                  : "Reelvane transcribes your video locally. Your API key only covers clip finding; it does not skip this separate model download. Your audio stays on this computer."}
            </p>
            {!tReady && tStatus !== "checking" ? (
              <div className="onb-box" role="group" aria-label="Transcription download and data use">
                <strong>This download uses your internet data</strong>
                <p>
                  {sizeRunning
                    ? "Checking the current model size before you choose..."
                    : speechSizeMb !== null
                      ? `Current model size: about ${(speechSizeMb / 1024).toFixed(2)} GB. Use Wi-Fi if mobile data is limited.`
                      : "The current size could not be checked. This may be a large download; use Wi-Fi if mobile data is limited."}
                </p>
                <label className="check-row">
                  <input type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.target.checked)} />
                  I understand that this separate model download will use internet data, even if I choose API key mode.
                </label>
              </div>
            ) : null}
            {error ? (
              <div className="onb-error" role="alert">
                <Warning size={14} weight="fill" /> {error}
              </div>
            ) : null}
            <p className="onb-note green">Once installed, the transcription model stays on this computer.</p>
            <div className="onb-actions">
              <button
                type="button"
                className="btn-primary"
                disabled={tStatus === "checking" || (!tReady && sizeRunning) || !canStartModelDownload(tReady, agreed)}
                onClick={() => void ensureSpeechModel().then((ok) => ok && goTo("ai-setup"))}
              >
                {tStatus === "checking"
                  ? "Checking installation..."
                  : tReady
                    ? "Continue"
                    : tStatus === "error"
                      ? "Try download again"
                      : "Download transcription engine"}
              </button>
            </div>
          </div>
        );
      break;
    case "ai-setup": {
      const info = provider ? PROVIDERS[provider] : null;
      body = (
        <div className="onb-step" data-testid="step-ai-setup">
          <h2 className="onb-title">How should Reelvane power the AI?</h2>
          <p className="onb-line">AI decides where to cut, zoom, and find your best clips.</p>
          <div className="onb-choices">
            <button
              type="button"
              className={`onb-choice${aiChoice === "local" ? " chosen" : ""}`}
              aria-pressed={aiChoice === "local"}
              onClick={() => {
                setAiChoice("local");
                setProvider(null);
                setApiModel(null);
              }}
            >
              <Cpu size={20} />
              <span className="onb-choice-text">
                <span className="onb-choice-title">Run AI on this computer (free, private)</span>
                <span className="onb-dim">Download a free AI model. Everything stays on your machine. No internet needed after setup.</span>
              </span>
              {aiChoice === "local" ? <CheckCircle size={18} weight="fill" className="onb-violet" /> : null}
            </button>
            <button
              type="button"
              className={`onb-choice${aiChoice === "apikey" ? " chosen" : ""}`}
              aria-pressed={aiChoice === "apikey"}
              onClick={() => {
                setAiChoice("apikey");
                dispatchWindowEvent(WindowEvent.showApiDisclaimer);
              }}
            >
              <Key size={20} />
              <span className="onb-choice-text">
                <span className="onb-choice-title">Use your own API key</span>
                <span className="onb-dim">
                  Your key covers clip finding, not transcription. Reelvane still needs a separate local transcription model download.
                  Provider usage is billed to you.
                </span>
              </span>
              {aiChoice === "apikey" ? <CheckCircle size={18} weight="fill" className="onb-violet" /> : null}
            </button>
          </div>
          {aiChoice === "apikey" ? (
            <div className="onb-api-panel">
              <div className="onb-label">Choose provider:</div>
              <div className="onb-providers">
                {PROVIDER_LOGOS.map((logo) => {
                  const chosen = provider === logo.id;
                  return (
                    <button
                      key={logo.id}
                      type="button"
                      className={`onb-provider${chosen ? " chosen" : ""}`}
                      aria-pressed={chosen}
                      style={chosen ? { borderColor: logo.color, background: `${logo.color}1a` } : undefined}
                      onClick={() => {
                        setProvider(logo.id);
                        setApiModel(defaultModelFor(logo.id));
                        setKeyNotice(null);
                      }}
                    >
                      <svg viewBox={logo.viewBox} width={16} height={16} aria-hidden="true">
                        <path d={logo.path} fill={chosen ? logo.color : "currentColor"} />
                      </svg>
                      {logo.name}
                    </button>
                  );
                })}
              </div>
              {provider && info ? (
                <>
                  <div className="onb-label">Model:</div>
                  <select className="select-input" aria-label="Model" value={apiModel ?? defaultModelFor(provider)} onChange={(e) => setApiModel(e.target.value)}>
                    {info.models.map((m) => (
                      <option key={m.id} value={m.id}>
                        {modelOptionText(m)}
                      </option>
                    ))}
                  </select>
                  <input
                    className="text-input onb-key"
                    type="password"
                    placeholder={`Paste your ${info.shortName} API key`}
                    value={keyText}
                    aria-invalid={keyNotice ? true : undefined}
                    aria-describedby={keyNotice ? "onboarding-api-key-error" : undefined}
                    onChange={(e) => {
                      setKeyText(e.target.value);
                      setKeyNotice(null);
                    }}
                  />
                  {keyNotice ? (
                    <div id="onboarding-api-key-error" className="onb-key-error" role="alert">
                      {keyNotice.text}{" "}
                      {keyNotice.link ? (
                        <button type="button" className="link-button" onClick={() => openUrl(info.pages[keyNotice.link!.target]).catch(() => {})}>
                          {keyNotice.link.label}
                        </button>
                      ) : null}
                    </div>
                  ) : null}
                  <p className="onb-dim small">
                    {"Your key is saved to "}
                    {credentialStoreName()}
                    {" and never leaves this computer. Reelvane calls "}
                    {info.billingName}
                    {" directly using your key, your usage and any costs are billed to your "}
                    {info.billingName}
                    {" account."}
                  </p>
                  <div className="info-links">
                    <button type="button" className="link-button" onClick={() => openUrl(info.pages.pricing).catch(() => {})}>
                      {`${info.billingName} pricing`}
                    </button>
                    <button type="button" className="link-button" onClick={() => openUrl(info.pages.apiKeys).catch(() => {})}>
                      Get / manage API key
                    </button>
                  </div>
                </>
              ) : null}
            </div>
          ) : null}
          <div className="onb-actions">
            {aiChoice === "local" ? (
              <button type="button" className="btn-primary" onClick={() => goTo("model-picker")}>
                Continue
              </button>
            ) : null}
            {aiChoice === "apikey" && provider && keyText.length >= MIN_KEY_TEXT ? (
              <button type="button" className="btn-primary" onClick={() => void completeApi()}>
                {checkingKey ? "Checking key..." : `Continue with ${PROVIDERS[provider].shortName}`}
              </button>
            ) : null}
          </div>
        </div>
      );
      break;
    }
    case "model-picker":
      body = (
        <div className="onb-step" data-testid="step-model-picker">
          <h2 className="onb-title">Choose your local AI model</h2>
          <p className="onb-line">We&apos;ve recommended one based on your hardware. You can pick a different one.</p>
          {vram < 4 && models.length > 0 ? (
            <div className="onb-box amber">
              <strong>Your hardware is limited</strong>
              <p>
                Local clip-finding models will be slow on this machine. API key mode moves clip finding to your provider; transcription
                still runs locally.
              </p>
              <button type="button" className="link-button" onClick={() => (setAiChoice("apikey"), goTo("ai-setup"))}>
                Switch to API key mode →
              </button>
            </div>
          ) : null}
          {models.length === 0 ? (
            error ? (
              <div className="onb-error" role="alert">
                {error}
                <div className="onb-actions">
                  <button
                    type="button"
                    className="btn-neutral"
                    onClick={() => {
                      setError(null);
                      setModels([]);
                      live.current.models = [];
                      setListAttempt((n) => n + 1);
                    }}
                  >
                    Retry
                  </button>
                  <button type="button" className="btn-neutral" onClick={() => (setAiChoice("apikey"), goTo("ai-setup"))}>
                    Skip — use API mode instead
                  </button>
                </div>
              </div>
            ) : (
              <div className="onb-box">
                <Spinner size={16} className="spin" /> Loading models…
                <p className="onb-dim">
                  First-launch antivirus scans of the bundled runtime can take a minute. If it sticks here for 30 seconds you&apos;ll get a
                  Skip option.
                </p>
              </div>
            )
          ) : (
            <div className="onb-models">
              {models.map((m) => {
                const chosen = m.key === selected;
                const isRecommended = m.key === recommended;
                return (
                  <button key={m.key} type="button" className={`onb-choice${chosen ? " chosen" : ""}`} aria-pressed={chosen} data-testid={`pick-${m.key}`} onClick={() => setSelected(m.key)}>
                    <span className="onb-choice-text">
                      <span className="onb-choice-title">
                        {m.display_name}
                        {isRecommended ? <span className="pill violet">RECOMMENDED</span> : null}
                      </span>
                      {m.size_mb !== null ? <span className="onb-dim">{`Download ${(m.size_mb / 1024).toFixed(1)} GB`}</span> : null}
                      <span className="onb-dim">{`Needs ${m.min_vram_gb === 0 ? "any GPU" : `${m.min_vram_gb} GB video memory`}`}</span>
                      {m.min_vram_gb > vram ? <span className="onb-amber">CPU fallback, slower</span> : null}
                      {isRecommended ? (
                        <span className="onb-violet">{vram > 0 ? `Best fit for your ${vram} GB GPU` : "Best balance for most PCs"}</span>
                      ) : null}
                      <span className="onb-dim">{m.notes}</span>
                    </span>
                    {chosen ? <CheckCircle size={18} weight="fill" className="onb-violet" /> : null}
                  </button>
                );
              })}
            </div>
          )}
          <p className="onb-dim small">
            Models larger than your VRAM still work but run on CPU, which is much slower. The recommended option matches your hardware for
            best speed.
          </p>
          <div className="onb-actions">
            <button type="button" className="btn-neutral" onClick={() => goTo("ai-setup")}>
              ← Back
            </button>
            <button type="button" className="btn-primary" disabled={!selected} onClick={() => void completeLocal()}>
              {selectedEntry?.downloaded ? "Use installed model" : "Download and continue"}
            </button>
          </div>
        </div>
      );
      break;
    case "downloading":
      body = (
        <div className="onb-step" data-testid="step-downloading">
          <Spinner size={28} className="spin onb-violet" />
          <h2 className="onb-title">{`Downloading ${progress.label}`}</h2>
          <p className="onb-line">One-time download. Stays on your computer permanently.</p>
          <ProgressBar percent={progress.percent} />
          <div className="onb-under-bar">
            <span>{progressAmount(progress)}</span>
            {progress.percent > 0 ? <span>{`${Math.round(progress.percent)}%`}</span> : null}
          </div>
          {tReady ? (
            <p className="onb-green">
              <CheckCircle size={14} weight="fill" /> Transcription engine ready
            </p>
          ) : null}
          {error ? (
            <div className="onb-error" role="alert">
              {error}{" "}
              <button type="button" className="link-button" onClick={() => void (aiChoice === "apikey" ? completeApi() : completeLocal())}>
                Try again
              </button>
            </div>
          ) : null}
          <p className="onb-dim">Please keep the app open while downloading.</p>
          {!error ? (
            <button
              type="button"
              className="link-button"
              onClick={() => {
                invokeCommand("cancel_ai_download").catch(() => {});
                goTo(aiChoice === "apikey" ? "ai-setup" : "model-picker");
              }}
            >
              Cancel and choose another option
            </button>
          ) : null}
        </div>
      );
      break;
    case "ready":
      body = (
        <div className="onb-step center" data-testid="step-ready">
          <div className="onb-icon green pop">
            <CheckCircle size={36} weight="fill" />
          </div>
          <h2 className="onb-title">Reelvane is ready</h2>
          <p className="onb-line">Everything is set up. Your videos will be processed entirely on this computer.</p>
          <p className="onb-green">
            <CheckCircle size={14} weight="fill" /> Transcription engine
          </p>
          <p className="onb-green">
            <CheckCircle size={14} weight="fill" /> AI engine
          </p>
          <div className="onb-actions">
            <button type="button" className="btn-primary" onClick={() => void finishLocal()}>
              Start creating
            </button>
          </div>
          {readyError ? <p className="onb-red">{readyError}</p> : null}
        </div>
      );
      break;
  }

  return (
    <div className="onboarding" data-testid="onboarding">
      <div className="onb-glow violet" aria-hidden="true" />
      <div className="onb-glow cyan" aria-hidden="true" />
      <div className="onb-column">
        <div className="onb-brand">
          <img src="/reelvane-icon.png" alt="" width={32} height={32} />
          <Wordmark />
        </div>
        <div className="onb-dots" aria-hidden="true">
          {steps.map((id, i) => (
            <span key={id} className={`onb-dot${i === at ? " current" : i < at ? " done" : ""}`} />
          ))}
        </div>
        <div key={step} className="onb-enter">
          {body}
        </div>
      </div>
    </div>
  );
}

/** Stores the provider and its model for the API path; false when storage refuses either. */
function storeApiPreferences(provider: ProviderId, model: string): boolean {
  try {
    if (!localStore.set(LocalKey.apiProvider, provider)) return false;
    const text = localStore.get(LocalKey.apiModels);
    const map: unknown = text === null ? {} : JSON.parse(text);
    if (typeof map !== "object" || map === null || Array.isArray(map)) return false;
    return localStore.set(LocalKey.apiModels, JSON.stringify({ ...(map as Record<string, unknown>), [provider]: model }));
  } catch {
    return false;
  }
}

function ProgressBar({ percent }: { percent: number }) {
  const indeterminate = !(percent > 0);
  return (
    <div className="onb-progress" role="progressbar" aria-valuenow={indeterminate ? undefined : Math.round(percent)} aria-valuemin={0} aria-valuemax={100}>
      <div className={`onb-progress-fill${indeterminate ? " pulse" : ""}`} style={{ width: indeterminate ? "100%" : `${Math.min(100, percent)}%` }} />
    </div>
  );
}

function SpecsView({ hardware, onContinue }: { hardware: SystemInfo; onContinue: () => void }) {
  const summary = specsSummary(hardware);
  const cards = [
    { label: "Processor", icon: Cpu, ...summary.processor },
    { label: "Memory", icon: Memory, ...summary.memory },
    { label: "Graphics", icon: GraphicsCard, ...summary.graphics },
  ];
  return (
    <div className="onb-step" data-testid="step-specs">
      <h2 className="onb-title">{summary.title}</h2>
      <p className="onb-line">{summary.line}</p>
      <div className="onb-cards">
        {cards.map(({ label, icon: CardIcon, value, detail, color }, i) => (
          <div key={label} className="onb-card" style={{ animationDelay: `${0.1 * (i + 1)}s` }} data-testid={`card-${label}`}>
            <div className="onb-card-label">
              <CardIcon size={14} /> {label}
            </div>
            <div className="onb-card-value">{value}</div>
            <div className="onb-card-detail" style={{ color }}>
              {detail}
            </div>
          </div>
        ))}
      </div>
      {summary.belowMinimum ? <p className="onb-note amber">Best on this PC: short videos or a section of a long one, with an API key for the AI step.</p> : null}
      <div className="onb-actions fade-late">
        <button type="button" className="btn-primary" onClick={onContinue}>
          Continue
        </button>
      </div>
    </div>
  );
}
