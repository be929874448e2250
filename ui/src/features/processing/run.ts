// The processing run: transcription, clip finding (or the rule-based full edit), crop calibration, rendering and
// captions, in that order, with the retries, the stop, the watchdog and the missing-model download. One
// `ProcessingRun` lives as long as the Processing page; the page draws its snapshot.
//
// Cancellation: Stop and leaving the page set the cancelled flag, and a retry starts a new generation. After
// every awaited call the run checks both and ends at once, so nothing further is called after a stop.

import type {
  CaptionsResult,
  Clip,
  ContentAnalysis,
  FindClipsResult,
  LocalModelEntry,
  MemoryStatus,
  RenderResult,
  RenderSummary,
  TranscriptionFileOutput,
} from "../../bridge/records";
import { countBucket, durationBucket, newRunId, type ProductEventName } from "../analytics/productEvents";
import { addBreadcrumb } from "../../startup/reporting";
import { isModelUnavailableError } from "../ai/prefs";
import { memoryCheckModel, memoryHeadroomGb, smallerDownloadedModel } from "../ai/hardware";
import { defaultHeadline } from "../editor/editorRules";
import {
  analysisFailureReport,
  classifyAnalysisError,
  classifyPipelineError,
  failureText,
  isKeyRejectedFailure,
  isModelMissingFailure,
  isNoAudioTrackFailure,
  isRateLimitedFailure,
  isTranscriptUnreliable,
  mayRetryOnCpu,
  nextTranscriptionStage,
  notEnoughSpeechMessage,
  pipelineErrorMessage,
  providerDisplayName,
  reportPipelineFailure,
  sendReport,
  unreliableTranscriptMessage,
} from "../failures/categories";
import { costOf, costText, durationText, languageLabel, plural } from "./display";
import { languageMismatch, type Mismatch } from "./mismatch";
import type { ProcessingPrefs } from "./prefs";
import { startAnalysisWatchdog, watchdogMessage, type Watchdog, type WatchdogFiring } from "./watchdog";

export const STEP_LABELS = [
  "Transcribing audio",
  "Analyzing content",
  "Calibrating crop",
  "Generating edit",
  "Rendering video",
  "Generating captions",
] as const;

export type StepStatus = "pending" | "active" | "done" | "error";
export interface ProcessingStep {
  label: string;
  status: StepStatus;
  detail?: string;
}

export type Badge = "apple-metal" | "cuda" | "cpu" | null;

export interface ProcessingInputs {
  filePath: string;
  videoSpecs: { width: number; height: number; fps: number; duration: number };
  selectedStyle: string;
  projectMode?: "smart-clips" | "full-edit";
  alreadyComplete?: boolean;
  aiMode?: "local" | "api";
  apiKey?: string | null;
  apiProvider?: string;
  apiModel?: string | null;
  clipLength?: string;
  targetClipCount?: number;
  genre?: string;
  autoHook?: boolean;
  promptText?: string;
  timeframeStart?: number;
  timeframeEnd?: number;
  isMultiPerson?: boolean;
  headlineEnabled?: boolean;
  transcriptionLanguage?: string;
  reframeMode?: "auto" | "full";
  cacheFolder?: string;
}

/** A clip as the page hands it on. */
export interface ProcessedClip {
  title: string;
  path: string | null;
  thumbnail: string | null;
  duration: number;
  start: number;
  end: number;
  hook: string;
  post_caption: string;
  segments: Clip["segments"];
  content_type?: string;
}

export interface MemoryCheck {
  status: MemoryStatus;
  activeModel: LocalModelEntry;
  smallerModel: LocalModelEntry | null;
}

export interface RunView {
  steps: ProcessingStep[];
  percent: number | null;
  error: string | null;
  notEnoughSpeech: boolean;
  providerError: { reason: string | null; status: number | null } | null;
  missingModel: { kind: "transcription" | "ai"; key: string } | null;
  modelDownload: { percent: number; error: string | null } | null;
  mismatch: Mismatch | null;
  memoryPrompt: MemoryCheck | null;
  memoryChecking: boolean;
  transcriptionBadge: Badge;
  aiBadge: Badge;
  tokenUsage: { input: number; output: number; total: number; model: string; modelDisplay: string | null } | null;
  costEstimate: { inputTokens: number; outputTokens: number; dollars: number } | null;
  clips: ProcessedClip[];
  renderedPath: string | null;
  renderTimeMs: number | null;
  /** The run was stopped or the page left: no failure dialog. */
  cancelled: boolean;
}

export interface RunDependencies {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Attaches a native listener; resolves with its stop function once it is attached. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
  /** GET /health of the local AI server. */
  health(): Promise<unknown>;
  prefs: ProcessingPrefs;
  productEvent(name: ProductEventName, fields: Record<string, unknown>, runId: string): void;
  /** The web view's platform text (platform and user agent). */
  platform(): string;
  now(): number;
  onCancel(): void;
}

class Cancelled extends Error {}

type Json = Record<string, unknown>;
const num = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const WAITING_MESSAGES = [
  "Finding engaging moments...",
  "Evaluating clip-worthy sections...",
  "Identifying strong hooks...",
  "Analyzing content structure...",
  "Writing titles...",
  "Finalizing clip selection...",
  "Still working...",
];
const STOP_COMMANDS = ["cancel_transcription", "cancel_clip_finding", "cancel_pipeline", "cancel_pipeline", "cancel_pipeline", "cancel_pipeline"];
export const STOP_LABELS = ["transcription", "AI analysis", "calibration", "edit generation", "rendering", "captions"];
const GPU_RETRY_CLASSES = ["local_server_unreachable", "local_inference_server_error", "local_server_stopped", "local_server_exited"];
const EXIT_INFO_CLASSES = [
  ...GPU_RETRY_CLASSES,
  "local_model_start_timeout",
  "local_model_load_failed",
  "local_model_spawn_failed",
  "local_inference_stalled",
];

function initialView(): RunView {
  return {
    steps: STEP_LABELS.map((label) => ({ label, status: "pending" })),
    percent: null,
    error: null,
    notEnoughSpeech: false,
    providerError: null,
    missingModel: null,
    modelDownload: null,
    mismatch: null,
    memoryPrompt: null,
    memoryChecking: false,
    transcriptionBadge: null,
    aiBadge: null,
    tokenUsage: null,
    costEstimate: null,
    clips: [],
    renderedPath: null,
    renderTimeMs: null,
    cancelled: false,
  };
}

export class ProcessingRun {
  private view: RunView = initialView();
  private readonly subscribers = new Set<() => void>();
  readonly owner = `processing-${crypto.randomUUID()}`;
  private generation = 0;
  private cancelled = false;
  private left = false;
  private languageOverride: string | null = null;
  private acceptMismatch = false;
  private transcriptCache: { key: string; result: TranscriptionFileOutput } | null = null;
  private cpuRetryForLocalAi = false;
  private switchToLocalPending = false;
  private memoryAnswer: ((answer: "continue" | "leave") => void) | null = null;
  // Per run: what the progress events told.
  private runLanguage = "auto";
  private runDevice = "auto";
  private lastTranscriptionStage = "starting";
  private partialAudio: { partial: boolean; recoveredSeconds: number } | null = null;
  private serverDevice = "auto";
  private gpuEngineError = false;
  private lastAnalysisStatus = "not_started";
  private lastErrorCode: string | null = null;
  private maxElapsedSeconds = 0;
  private currentPart = 1;
  private totalParts = 1;
  private transcriptFallbackUsed = false;
  private rotation: ReturnType<typeof setInterval> | null = null;
  private watchdog: Watchdog | null = null;
  private renderFallbackCount = 0;

  constructor(
    private readonly deps: RunDependencies,
    private inputs: ProcessingInputs,
  ) {}

  // ---- Store ---------------------------------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  snapshot = (): RunView => this.view;

  private update(change: Partial<RunView>): void {
    this.view = { ...this.view, ...change };
    for (const listener of this.subscribers) listener();
  }

  private setStep(index: number, status: StepStatus, detail?: string): void {
    const steps = this.view.steps.map((step, at) => (at === index ? { ...step, status, detail } : step));
    this.update({ steps });
  }

  private stepDetail(index: number, detail: string): void {
    this.setStep(index, "active", detail);
  }

  setInputs(inputs: ProcessingInputs): void {
    this.inputs = inputs;
    if (this.switchToLocalPending && (inputs.aiMode ?? "local") === "local") {
      this.switchToLocalPending = false;
      this.retry();
    }
  }

  private get aiMode(): "local" | "api" {
    return this.inputs.aiMode ?? "local";
  }

  // ---- Lifecycle -----------------------------------------------------------------------------------------

  /** Called when the page opens. */
  open(): void {
    if (this.inputs.alreadyComplete) {
      this.update({ steps: STEP_LABELS.map((label) => ({ label, status: "done" })) });
      return;
    }
    void this.run();
  }

  /** The Stop button: the command of the active step, then back to the Style page. */
  async stop(): Promise<void> {
    const active = this.view.steps.findIndex((step) => step.status === "active");
    if (active < 0) return;
    this.cancelled = true;
    this.update({ cancelled: true });
    const command = STOP_COMMANDS[active];
    try {
      await this.deps.invoke(command);
    } catch (error) {
      console.error(`[Processing] ${command} failed:`, error);
    }
    this.deps.onCancel();
  }

  /** The page closes: everything running is told to stop; nothing is awaited. */
  leave(): void {
    if (this.left) return;
    this.left = true;
    this.cancelled = true;
    this.stopAnalysisHelpers();
    for (const [name, args] of [
      ["cancel_transcription", {}],
      ["cancel_clip_finding", {}],
      ["cancel_clip_rendering", {}],
      ["stop_llm_server", { reason: "left_processing", owner: this.owner }],
    ] as const) {
      this.deps.invoke(name, args).catch(() => {});
    }
    this.answerMemory("leave");
  }

  /** Runs again from the first step; completed steps keep their status until the run sets them again. */
  retry(): void {
    if (this.left) return;
    this.update({
      error: null,
      notEnoughSpeech: false,
      providerError: null,
      steps: this.view.steps.map((step) => (step.status === "error" ? { label: step.label, status: "pending" } : step)),
    });
    void this.run();
  }

  /** "Use <heard>", "Keep <chosen>" or leave, from the language dialog. */
  answerLanguage(choice: "heard" | "chosen" | "back"): void {
    const mismatch = this.view.mismatch;
    this.update({ mismatch: null });
    if (choice === "back" || !mismatch) {
      this.deps.onCancel();
      return;
    }
    if (choice === "heard") this.languageOverride = mismatch.heard;
    else this.acceptMismatch = true;
    this.retry();
  }

  /** "Use Local AI instead": the shell switches to local mode, then the run starts again. */
  switchToLocal(removeProvider: () => void): void {
    removeProvider();
    this.switchToLocalPending = true;
  }

  // ---- The run -------------------------------------------------------------------------------------------

  private alive(generation: number): boolean {
    return !this.cancelled && !this.left && generation === this.generation;
  }

  /** After an awaited call: ends the run when it was stopped or replaced meanwhile. */
  private check(generation: number): void {
    if (!this.alive(generation)) throw new Cancelled();
  }

  private async run(): Promise<void> {
    const generation = ++this.generation;
    this.cancelled = false;
    this.update({ cancelled: false, notEnoughSpeech: false });
    const startedAt = this.deps.now();
    const runId = newRunId();
    const aiMode = this.aiMode;
    const event = (name: ProductEventName, fields: Record<string, unknown>) => this.deps.productEvent(name, { aiMode, ...fields }, runId);
    event("processing_started", { durationBucket: durationBucket(this.inputs.videoSpecs.duration) });
    this.runDevice = this.cpuRetryForLocalAi ? "cpu" : this.deps.prefs.readLocalAiDevice();
    let modelKey = this.deps.prefs.readActiveLocalModel();
    try {
      if (aiMode === "local") {
        if ((await this.preflight(modelKey, false)) === "leave") return this.leaveFromDialog(generation);
        this.check(generation);
        modelKey = this.deps.prefs.readActiveLocalModel();
      }
      try {
        await this.deps.invoke("get_temp_dir");
      } catch {
        this.check(generation);
        this.update({ error: "Reelvane backend not responding. Make sure the app started correctly." });
        return;
      }
      this.check(generation);
      const transcript = await this.transcribe(generation, event);
      if (!transcript) return;
      if (aiMode === "local") {
        if ((await this.preflight(modelKey, true)) === "leave") return this.leaveFromDialog(generation);
        this.check(generation);
        modelKey = this.deps.prefs.readActiveLocalModel();
      }
      const analysis = await this.analyze(generation, transcript, modelKey, event);
      if (!analysis) return;
      const cropConfig = await this.calibrate(generation, event);
      if (cropConfig === null) return;
      if (!(await this.render(generation, analysis, cropConfig, event))) return;
      if (!(await this.captions(generation, transcript, event))) return;
      this.update({ renderTimeMs: this.deps.now() - startedAt, percent: 100 });
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error;
    }
  }

  private leaveFromDialog(generation: number): void {
    if (this.alive(generation)) this.deps.onCancel();
  }

  // ---- Transcription -------------------------------------------------------------------------------------

  private async transcribe(
    generation: number,
    event: (name: ProductEventName, fields: Record<string, unknown>) => void,
  ): Promise<TranscriptionFileOutput | null> {
    const inputs = this.inputs;
    const language = this.languageOverride ?? inputs.transcriptionLanguage ?? "auto";
    this.runLanguage = language;
    this.stepDetail(0, `Loading transcription engine (${languageLabel(language)})...`);
    this.lastTranscriptionStage = "starting";
    this.partialAudio = null;
    const stop = await this.deps.listen("transcription-progress", (payload) => this.onTranscription(payload as Json, generation));
    const start = inputs.timeframeStart ?? 0;
    const end = inputs.timeframeEnd ?? 0;
    const key = [inputs.filePath, start, end, language].join("|");
    let cached = false;
    let result: TranscriptionFileOutput;
    try {
      this.check(generation);
      if (this.transcriptCache?.key === key) {
        result = this.transcriptCache.result;
        cached = true;
      } else {
        const args = {
          filePath: inputs.filePath,
          timeframeStart: start > 0 ? start : null,
          timeframeEnd: end > 0 && end < inputs.videoSpecs.duration ? end : null,
          devicePreference: this.runDevice,
          language,
          acceptLanguageMismatch: this.acceptMismatch,
        };
        try {
          result = (await this.deps.invoke("transcribe", args)) as TranscriptionFileOutput;
        } catch (error) {
          if (!this.alive(generation) || !mayRetryOnCpu(error, this.runDevice)) throw error;
          addBreadcrumb({ category: "transcription", level: "warning", message: "GPU transcription crashed; retrying on CPU" });
          this.stepDetail(0, "GPU transcription failed. Retrying on the CPU (this is slower)...");
          result = (await this.deps.invoke("transcribe", { ...args, devicePreference: "cpu" })) as TranscriptionFileOutput;
        }
        this.check(generation);
      }
    } catch (error) {
      void stop().catch(() => {});
      this.transcriptionFailed(generation, error, language, event);
      return null;
    }
    void stop().catch(() => {});
    this.transcriptCache = { key, result };
    let detail = cached
      ? `${result.word_count} words in ${languageLabel(result.language)}, kept from the last attempt`
      : `${result.word_count} words transcribed in ${languageLabel(result.language)}`;
    const partialAudio = this.partialAudio as { partial: boolean } | null;
    if (partialAudio) {
      detail += partialAudio.partial
        ? `. The video file is damaged, so only the first ${durationText(result.duration)} could be read`
        : ". Some damaged parts of the video file were skipped";
    }
    this.update({ percent: 100 });
    this.setStep(0, "done", detail);
    if (!cached) event("transcription_completed", {});
    return result;
  }

  private transcriptionFailed(
    generation: number,
    error: unknown,
    language: string,
    event: (name: ProductEventName, fields: Record<string, unknown>) => void,
  ): void {
    const raw = failureText(error);
    if (!this.alive(generation)) {
      if (generation === this.generation) console.log("[Processing] transcription cancelled by user");
      throw new Cancelled();
    }
    const fail = (message: string) => {
      this.setStep(0, "error", message);
      this.update({ error: message });
    };
    if (isModelMissingFailure(error)) {
      const message =
        "The transcription model for this job is not on this computer anymore. Download it and Reelvane will run this video again.";
      this.setStep(0, "error", message);
      this.update({ error: message, missingModel: { kind: "transcription", key: "medium" }, modelDownload: null });
      return;
    }
    const mismatch = languageMismatch(raw);
    if (mismatch) {
      this.stepDetail(0, "Waiting for your language choice...");
      this.update({ percent: null, mismatch });
      return;
    }
    if (isNoAudioTrackFailure(error)) {
      fail("This video has no audio track, so there is nothing to transcribe. Import a video that includes sound.");
      return;
    }
    if (isTranscriptUnreliable(error)) {
      fail(unreliableTranscriptMessage(error));
      event("processing_failed", { failureStage: "transcribe" });
      return;
    }
    reportPipelineFailure(
      "transcribe",
      error,
      { ai_mode: this.aiMode, requested_language: language, transcription_requested_device: this.runDevice },
      this.lastTranscriptionStage,
    );
    event("processing_failed", { failureStage: "transcribe" });
    const message = pipelineErrorMessage(error);
    this.setStep(0, "error", message);
    let pageError: string;
    if (message !== raw) pageError = message;
    else if (this.runDevice === "cuda" && raw.toLowerCase().includes("device=cuda")) {
      pageError =
        "Transcription failed on your GPU. Open Settings, set Local processing device to Automatic so Reelvane can fall back to the CPU, then try again.";
    } else pageError = `Transcription failed: ${raw}`;
    this.update({ error: pageError });
  }

  private onTranscription(payload: Json, generation: number): void {
    if (generation !== this.generation) return;
    const status = text(payload.status) ?? "";
    this.lastTranscriptionStage = nextTranscriptionStage(this.lastTranscriptionStage, status);
    const label = languageLabel(this.runLanguage);
    const auto = this.runLanguage === "auto";
    const device = text(payload.device);
    switch (status) {
      case "extracting_audio":
        this.update({ percent: null });
        return this.stepDetail(0, `Preparing audio (${label})...`);
      case "loading_model": {
        if (!device) return this.stepDetail(0, "Loading engine...");
        const badge: Badge = device === "metal" ? "apple-metal" : device === "cuda" ? "cuda" : "cpu";
        this.update({ transcriptionBadge: badge });
        const name = badge === "apple-metal" ? "Apple Metal" : badge === "cuda" ? "NVIDIA CUDA" : "CPU";
        return this.stepDetail(0, `Loading engine (${name})...`);
      }
      case "preparing_low_memory_model": {
        const p = num(payload.percent) ?? 0;
        this.update({ percent: p > 0 ? p : null });
        return this.stepDetail(0, `Setting up the speech engine for this computer (first time only)... ${p}%`);
      }
      case "gpu_low_vram":
        this.update({ transcriptionBadge: "cpu" });
        return this.stepDetail(0, "GPU memory is low, using CPU transcription...");
      case "cuda_unavailable":
        this.update({ transcriptionBadge: "cpu" });
        return this.stepDetail(0, "Using CPU transcription...");
      case "audio_partial":
        this.partialAudio = { partial: payload.partial === true, recoveredSeconds: num(payload.recovered_seconds) ?? 0 };
        addBreadcrumb({ category: "transcription", level: "warning", message: `audio_partial:${payload.partial === true}` });
        return this.stepDetail(0, "Part of this video is damaged. Using every part that can be read...");
      case "gpu_fallback":
        this.update({ transcriptionBadge: "cpu" });
        return this.stepDetail(0, "GPU transcription failed, retrying on CPU...");
      case "model_ready":
        return this.stepDetail(0, auto ? "Detecting language and transcribing..." : `Transcribing in ${label}...`);
      case "transcribing": {
        const p = num(payload.progress) ?? Number(payload.progress);
        if (Number.isFinite(p) && p > 0) {
          this.update({ percent: p });
          return this.stepDetail(0, auto ? `Transcribing... ${p}%` : `Transcribing in ${label}... ${p}%`);
        }
        this.update({ percent: null });
        return this.stepDetail(0, auto ? "Transcribing locally..." : `Transcribing locally in ${label}...`);
      }
      case "transcription_recovered": {
        const field = (value: unknown) => (value === undefined || value === null ? "unknown" : String(value));
        addBreadcrumb({
          category: "transcription.recovery",
          level: "warning",
          message: "Recovered completed transcription after native shutdown failure",
          data: {
            pipeline_step: "transcribe_recovery",
            transcription_device: field(payload.device),
            transcription_backend: field(payload.backend),
            transcription_runtime: field(payload.runtime),
            transcription_last_stage: field(payload.last_stage),
          },
        });
        return this.stepDetail(0, "Transcript recovered. Continuing safely...");
      }
      default:
        return;
    }
  }

  // ---- Memory preflight ----------------------------------------------------------------------------------

  private async memoryCheck(key: string | null): Promise<MemoryCheck | null> {
    const hardware = await this.deps.prefs.getHardware();
    if (hardware?.gpu?.unified_memory !== true) return null;
    const models = (await this.deps.invoke("list_local_models")) as LocalModelEntry[];
    const activeModel = memoryCheckModel(models, key);
    if (!activeModel) return null;
    const status = (await this.deps.invoke("get_memory_status", {
      requiredHeadroomGb: memoryHeadroomGb(activeModel),
    })) as MemoryStatus;
    return { status, activeModel, smallerModel: smallerDownloadedModel(models, activeModel) };
  }

  private async preflight(key: string | null, criticalOnly: boolean): Promise<"continue" | "leave"> {
    let check: MemoryCheck | null;
    try {
      check = await this.memoryCheck(key);
    } catch (error) {
      console.error("[Processing] macOS memory preflight failed:", error);
      return "continue";
    }
    if (!check || !check.status.should_warn || (criticalOnly && check.status.pressure !== "critical")) return "continue";
    if (this.left) return "leave";
    return new Promise((resolve) => {
      this.memoryAnswer = resolve;
      this.update({ memoryPrompt: check });
    });
  }

  answerMemory(answer: "continue" | "leave"): void {
    const resolve = this.memoryAnswer;
    this.memoryAnswer = null;
    this.update({ memoryPrompt: null, memoryChecking: false });
    resolve?.(answer);
  }

  async recheckMemory(): Promise<void> {
    const prompt = this.view.memoryPrompt;
    if (!prompt || this.view.memoryChecking) return;
    this.update({ memoryChecking: true });
    try {
      const check = await this.memoryCheck(prompt.activeModel.key);
      if (!check || !check.status.should_warn) return this.answerMemory("continue");
      this.update({ memoryPrompt: check });
    } catch (error) {
      console.error("[Processing] memory recheck failed:", error);
    } finally {
      if (this.view.memoryChecking) this.update({ memoryChecking: false });
    }
  }

  async useSmallerModel(): Promise<void> {
    const smaller = this.view.memoryPrompt?.smallerModel;
    if (!smaller || this.view.memoryChecking) return;
    this.update({ memoryChecking: true });
    try {
      await this.deps.invoke("stop_llm_server", { reason: "model_switched", owner: this.owner });
      this.deps.prefs.setActiveLocalModel(smaller.key);
      const check = await this.memoryCheck(smaller.key);
      if (!check || !check.status.should_warn) return this.answerMemory("continue");
      this.update({ memoryPrompt: check });
    } catch (error) {
      console.error("[Processing] smaller-model switch failed:", error);
    } finally {
      if (this.view.memoryChecking) this.update({ memoryChecking: false });
    }
  }

  // ---- Analysis ------------------------------------------------------------------------------------------

  private stopAnalysisHelpers(): void {
    if (this.rotation) clearInterval(this.rotation);
    this.rotation = null;
    this.watchdog?.stop();
    this.watchdog = null;
  }

  private stopRotation(): void {
    if (this.rotation) clearInterval(this.rotation);
    this.rotation = null;
  }

  private async analyze(
    generation: number,
    transcript: TranscriptionFileOutput,
    modelKey: string | null,
    event: (name: ProductEventName, fields: Record<string, unknown>) => void,
  ): Promise<{ mode: "clips" | "full-edit" | "fallback"; clips: Clip[]; analysis: ContentAnalysis | null } | null> {
    const inputs = this.inputs;
    const aiMode = this.aiMode;
    const local = aiMode === "local";
    this.update({ percent: null });
    this.setStep(1, "active");
    let phase = "preparation";
    this.serverDevice = this.runDevice;
    this.gpuEngineError = false;
    this.lastAnalysisStatus = "not_started";
    this.lastErrorCode = null;
    this.maxElapsedSeconds = 0;
    this.currentPart = 1;
    this.totalParts = 1;
    this.transcriptFallbackUsed = false;
    const stops: (() => Promise<void>)[] = [];
    const detach = () => {
      for (const stop of stops.splice(0)) void stop().catch(() => {});
    };
    let watchdogFiring: WatchdogFiring | null = null;
    try {
      if (inputs.projectMode === "full-edit") {
        phase = "basic_edit_analysis";
        const analysis = (await this.deps.invoke("analyze_content", {
          transcriptWords: transcript.words,
          style: inputs.selectedStyle,
          duration: transcript.duration,
        })) as ContentAnalysis;
        this.check(generation);
        this.setStep(1, "done", `${analysis.segment_count} edit points`);
        return { mode: "full-edit", clips: [], analysis };
      }
      // Smart clips: rotating waiting messages until the first real progress.
      let estimate = "";
      if (!local && inputs.apiModel && transcript.word_count) {
        const cost = costOf(inputs.apiProvider ?? "gemini", inputs.apiModel, Math.round(transcript.word_count * 0.75), 500);
        if (cost !== null) estimate = ` (est. ${costText(cost)})`;
      }
      if (!local && inputs.apiModel && this.view.costEstimate === null) {
        const words = Math.round((inputs.videoSpecs.duration / 60) * 130);
        const inputTokens = Math.round(words * 0.75);
        const dollars = costOf(inputs.apiProvider ?? "gemini", inputs.apiModel, inputTokens, 500);
        if (dollars !== null) this.update({ costEstimate: { inputTokens, outputTokens: 500, dollars } });
      }
      this.stepDetail(1, `AI is reading your transcript...${estimate}`);
      let next = 0;
      this.rotation = setInterval(() => {
        if (!this.alive(generation)) return this.stopRotation();
        this.stepDetail(1, WAITING_MESSAGES[Math.min(next, WAITING_MESSAGES.length - 1)]);
        next += 1;
      }, 4000);
      this.update({ aiBadge: this.runDevice === "cpu" || this.runDevice === "cuda" ? (this.runDevice as Badge) : null });
      if (local) {
        phase = "local_model_start";
        await this.deps.invoke("start_llm_server", { devicePreference: this.runDevice, modelKey, owner: this.owner });
        this.check(generation);
      }
      phase = "progress_setup";
      stops.push(await this.deps.listen("llm-server-status", (payload) => this.onServerStatus(payload as Json, generation)));
      this.check(generation);
      try {
        this.onServerStatus((await this.deps.health()) as Json, generation);
      } catch {
        // The server may not be up yet; its status events follow.
      }
      this.check(generation);
      stops.push(await this.deps.listen("clip-analysis-progress", (payload) => this.onAnalysis(payload as Json, generation)));
      this.check(generation);
      const transcriptPath = `${(await this.deps.invoke("get_temp_dir")) as string}/transcription.json`;
      this.check(generation);
      let fire: (firing: WatchdogFiring) => void = () => {};
      const fired = new Promise<never>((_, reject) => {
        fire = (firing) => {
          watchdogFiring = firing;
          reject(new Error(watchdogMessage(aiMode, firing.reason)));
        };
      });
      this.watchdog = startAnalysisWatchdog(aiMode, (firing) => fire(firing), this.deps.now);
      phase = "clip_selection";
      const reply = (await Promise.race([
        this.deps.invoke("find_clips", {
          transcriptPath,
          duration: transcript.duration,
          apiKey: local ? null : inputs.apiKey ?? null,
          provider: local ? "local" : inputs.apiProvider ?? "gemini",
          model: local ? null : inputs.apiModel ?? null,
          numClips: inputs.targetClipCount ?? 0,
          clipLength: inputs.clipLength ?? "medium",
          genre: inputs.genre ?? "podcast",
          autoHook: inputs.autoHook ?? true,
          promptText: inputs.promptText ? inputs.promptText : null,
        }),
        fired,
      ])) as FindClipsResult;
      this.check(generation);
      if (local) {
        try {
          await this.deps.invoke("stop_llm_server", { reason: "analysis_finished", owner: this.owner });
        } catch (error) {
          console.error("[Processing] couldn't unload the local AI model after analysis:", error);
        }
        this.check(generation);
      }
      phase = "result_persist";
      event("analysis_completed", { clipCountBucket: countBucket(reply.clips_found) });
      detach();
      this.stopAnalysisHelpers();
      const rawClips = Array.isArray(reply.clips) ? reply.clips : [];
      const clips: ProcessedClip[] = rawClips.map((clip) => {
        const title = typeof clip.title === "string" && clip.title ? clip.title : "Untitled clip";
        return {
          title,
          duration: num(clip.duration) ?? 0,
          content_type: text(clip.content_type) || "unknown",
          start: num(clip.start) ?? 0,
          end: num(clip.end) ?? 0,
          hook: text(clip.hook) || "",
          post_caption: text(clip.post_caption) || text(clip.title) || "",
          segments: clip.segments,
          path: null,
          thumbnail: null,
        };
      });
      this.update({ clips });
      if (inputs.cacheFolder) {
        await Promise.all(
          rawClips.flatMap((clip, position) => {
            const clipIndex = position + 1;
            const title = typeof clip.title === "string" ? clip.title : `Clip ${clipIndex}`;
            return [
              this.deps.invoke("write_clip_headline", {
                cacheFolder: inputs.cacheFolder,
                clipIndex,
                headline: defaultHeadline(title, inputs.headlineEnabled ?? false),
              }),
              this.deps.invoke("write_clip_copy", {
                cacheFolder: inputs.cacheFolder,
                clipIndex,
                copy: { spoken_hook: text(clip.hook) || "", post_caption: text(clip.post_caption) || title, alternatives: [] },
              }),
            ];
          }),
        );
        this.check(generation);
      }
      const n = reply.clips_found;
      const found = this.transcriptFallbackUsed
        ? `${plural(n, "clip", "clips")} chosen from your transcript (the AI's picks weren't usable; a larger AI model usually picks better moments)`
        : `${plural(n, "clip", "clips")} found`;
      this.update({ percent: 100 });
      this.setStep(1, "done", found);
      return { mode: rawClips.length > 0 ? "clips" : "fallback", clips: rawClips, analysis: null };
    } catch (error) {
      this.stopAnalysisHelpers();
      detach();
      if (error instanceof Cancelled && generation !== this.generation) throw error;
      await this.analysisFailed(generation, error, phase, modelKey, watchdogFiring, event);
      return null;
    }
  }

  private async analysisFailed(
    generation: number,
    error: unknown,
    phase: string,
    modelKey: string | null,
    watchdog: WatchdogFiring | null,
    event: (name: ProductEventName, fields: Record<string, unknown>) => void,
  ): Promise<void> {
    const inputs = this.inputs;
    const local = this.aiMode === "local";
    this.deps.invoke("cancel_clip_finding").catch(() => {});
    const raw = failureText(error);
    const code = classifyAnalysisError(error, this.lastErrorCode);
    let exitInfo: unknown;
    if (local && EXIT_INFO_CLASSES.includes(code)) {
      try {
        exitInfo = await this.deps.invoke("get_llm_server_exit_info");
      } catch {
        exitInfo = undefined;
      }
    }
    if (local) {
      try {
        await this.deps.invoke("stop_llm_server", { reason: "analysis_failed", owner: this.owner });
      } catch {
        // Ignored after a failed analysis.
      }
    }
    if (!this.alive(generation)) {
      if (generation === this.generation) console.log("[Processing] AI analysis cancelled by user");
      throw new Cancelled();
    }
    if (local && !this.cpuRetryForLocalAi && this.runDevice === "auto" && this.serverDevice === "cuda" && GPU_RETRY_CLASSES.includes(code)) {
      this.cpuRetryForLocalAi = true;
      addBreadcrumb({ category: "analysis", level: "warning", message: "Local AI failed on the GPU; retrying on the CPU" });
      this.setStep(1, "pending", "The graphics card couldn't run the AI. Trying again on the processor (slower)...");
      setTimeout(() => this.retry(), 0);
      return;
    }
    const keyRejected = !local && isKeyRejectedFailure(error);
    const rateLimited = !local && isRateLimitedFailure(error);
    const speech = notEnoughSpeechMessage(error);
    const modelMissing = local && modelKey !== null && code === "local_model_missing";
    if (!keyRejected && !rateLimited && speech === null && !modelMissing) {
      sendReport(
        analysisFailureReport({
          failure: error,
          phase,
          code,
          mode: this.aiMode,
          provider: inputs.apiProvider ?? null,
          model: local ? modelKey : inputs.apiModel ?? null,
          device: local ? this.serverDevice : null,
          status: this.lastAnalysisStatus,
          elapsedSeconds: this.maxElapsedSeconds,
          chunk: this.currentPart,
          chunks: this.totalParts,
          serverExit: exitInfo === undefined || exitInfo === null ? null : typeof exitInfo === "string" ? exitInfo : JSON.stringify(exitInfo),
          watchdog: watchdog ? { secondsSinceProgress: watchdog.secondsSinceProgress, secondsSuspended: watchdog.secondsSuspended } : null,
        }),
      );
    }
    if (speech === null && !modelMissing) event("processing_failed", { failureStage: "analyze" });
    this.setStep(1, "error", raw);
    if (keyRejected) {
      this.update({ error: `${providerDisplayName(inputs.apiProvider)} rejected this API key. Open Settings, replace the key, and try again.` });
    } else if (modelMissing) {
      this.update({
        missingModel: { kind: "ai", key: modelKey as string },
        modelDownload: null,
        error: "The AI model for this job is not on this computer anymore. Download it and Reelvane will run this video again.",
      });
    } else if (speech !== null) {
      this.update({ notEnoughSpeech: true, error: speech });
    } else if (!local && inputs.apiModel && isModelUnavailableError(raw)) {
      const provider = inputs.apiProvider ?? "gemini";
      const curated = this.deps.prefs.curatedModels(provider);
      const fallback = curated[0]?.id ?? null;
      if (fallback === null || fallback === inputs.apiModel) {
        this.update({
          error: `The model "${inputs.apiModel}" is no longer available from this provider. Open Settings, choose another model or provider, and try again.`,
        });
      } else {
        const label = curated.find((model) => model.id === fallback)?.label ?? fallback;
        this.update({
          error: `The model "${inputs.apiModel}" appears to be deprecated or no longer available. Click Retry to switch to "${label}" and try again.`,
        });
        this.deps.prefs.setProviderModel(provider, fallback);
      }
    } else {
      this.update({ error: `Analysis failed: ${raw}` });
    }
  }

  private onServerStatus(payload: Json, generation: number): void {
    if (generation !== this.generation || !payload || typeof payload !== "object") return;
    if (payload.gpu_engine_error === true) this.gpuEngineError = true;
    if (payload.status === "ready" && typeof payload.using_gpu === "boolean") {
      this.serverDevice = !payload.using_gpu ? "cpu" : this.deps.platform().toLowerCase().includes("mac") ? "apple-metal" : "cuda";
      this.update({ aiBadge: this.serverDevice as Badge });
    }
  }

  private onAnalysis(payload: Json, generation: number): void {
    if (generation !== this.generation) return;
    const status = text(payload.status) ?? "";
    if (status === "provider_error") {
      this.update({ providerError: { reason: text(payload.reason), status: num(payload.http_status) } });
    }
    this.watchdog?.markProgress();
    this.lastAnalysisStatus = status || "unknown";
    if (status === "error" && typeof payload.error_code === "string") this.lastErrorCode = payload.error_code;
    const elapsed = num(payload.elapsed_seconds);
    if (elapsed !== null) this.maxElapsedSeconds = Math.max(this.maxElapsedSeconds, elapsed);
    const parts = () => this.totalParts > 1;
    const analyzing = () => (parts() ? `Analyzing part ${this.currentPart} of ${this.totalParts}...` : "Analyzing your transcript...");
    const finished = () => (parts() ? `Finished part ${this.currentPart} of ${this.totalParts}` : "AI analysis complete. Checking results...");
    switch (status) {
      case "token_usage": {
        const previous = this.view.tokenUsage;
        this.update({
          tokenUsage: {
            input: (previous?.input ?? 0) + (num(payload.input_tokens) ?? 0),
            output: (previous?.output ?? 0) + (num(payload.output_tokens) ?? 0),
            total: (previous?.total ?? 0) + (num(payload.total_tokens) ?? 0),
            model: text(payload.model) ?? previous?.model ?? "unknown",
            modelDisplay: text(payload.model_display) ?? previous?.modelDisplay ?? null,
          },
        });
        return;
      }
      case "waiting_for_local_tokenizer": {
        this.stopRotation();
        this.update({ percent: null });
        const stage = text(payload.load_stage);
        const detail =
          stage === "checking_gpu_engine"
            ? "Checking your graphics card's AI engine..."
            : stage === "starting_engine"
              ? "Starting the local AI engine..."
              : stage === "reading_model"
                ? "Loading the selected local AI model into memory..."
                : "Loading the selected local AI model...";
        return this.stepDetail(1, detail);
      }
      case "calling_ai":
        this.stopRotation();
        this.totalParts = Math.max(1, num(payload.num_chunks) ?? 1);
        this.currentPart = 1;
        this.update({ percent: parts() ? 0 : null });
        return this.stepDetail(1, analyzing());
      case "chunk_started": {
        const chunks = num(payload.num_chunks);
        if (chunks !== null) this.totalParts = Math.max(1, chunks);
        this.currentPart = (num(payload.chunk_index) ?? 0) + 1;
        this.update({ percent: parts() ? ((this.currentPart - 1) / this.totalParts) * 100 : null });
        return this.stepDetail(1, analyzing());
      }
      case "chunk_complete": {
        const done = Math.min(this.totalParts, (num(payload.chunk_index) ?? 0) + 1);
        this.update({ percent: (done / this.totalParts) * 90 });
        return this.stepDetail(1, parts() ? `Finished part ${done} of ${this.totalParts}` : "AI analysis complete. Checking results...");
      }
      case "analysis_heartbeat": {
        this.stopRotation();
        let detail = parts() ? `Analyzing part ${this.currentPart} of ${this.totalParts}...` : "AI is still analyzing your transcript...";
        if (this.aiMode === "local" && this.serverDevice === "cpu" && (elapsed ?? 0) >= 300) {
          if (this.gpuEngineError) {
            detail +=
              " Your graphics card's AI engine couldn't start on this PC, so the processor is doing the work. Updating your NVIDIA driver usually fixes this.";
          } else if (this.deps.platform().toLowerCase().includes("mac")) {
            detail += " This is running on the processor, which is slow for long videos. A smaller AI model in Settings is much faster.";
          } else {
            detail +=
              " This is running on the processor, which is slow for long videos. GPU support in Settings (with Local processing device on Automatic), or a smaller AI model, is much faster.";
          }
        }
        return this.stepDetail(1, detail);
      }
      case "analysis_finished":
        return this.stepDetail(1, finished());
      case "parsing_response":
        this.update({ percent: 94 });
        return this.stepDetail(1, "Checking clip boundaries...");
      case "validation_summary":
        this.update({ percent: 98 });
        return this.stepDetail(1, "Finalizing clip selection...");
      case "segments_repaired":
        return this.stepDetail(1, "Fixing the AI's clip timings...");
      case "transcript_fallback_used":
        this.transcriptFallbackUsed = true;
        addBreadcrumb({ category: "analysis", level: "warning", message: `transcript_fallback:${text(payload.reason) ?? "unknown"}` });
        return this.stepDetail(1, "Choosing moments from your transcript...");
      case "server_not_running":
        return this.stepDetail(1, "LLM server not running, loading model from disk (slow)...");
      case "loading_local_model":
        return this.stepDetail(1, "Loading AI model from disk...");
      default:
        return;
    }
  }

  // ---- Calibration, rendering, captions ------------------------------------------------------------------

  private async calibrate(generation: number, event: (name: ProductEventName, fields: Record<string, unknown>) => void): Promise<string | null> {
    const specs = this.inputs.videoSpecs;
    this.update({ percent: null });
    this.setStep(2, "active");
    try {
      const reply = await this.deps.invoke("calibrate_crops", {
        filePath: this.inputs.filePath,
        width: specs.width,
        height: specs.height,
        duration: specs.duration,
      });
      this.check(generation);
      this.setStep(2, "done", "Face positions calibrated");
      return JSON.stringify(reply ?? {});
    } catch (error) {
      if (!this.alive(generation)) {
        if (generation === this.generation) console.log("[Processing] crop calibration cancelled by user");
        throw new Cancelled();
      }
      reportPipelineFailure("calibrate", error);
      event("processing_failed", { failureStage: "calibrate" });
      this.setStep(2, "error", failureText(error));
      this.update({ error: `Calibration failed: ${failureText(error)}` });
      return null;
    }
  }

  private async render(
    generation: number,
    analysis: { mode: "clips" | "full-edit" | "fallback"; clips: Clip[]; analysis: ContentAnalysis | null },
    cropConfig: string,
    event: (name: ProductEventName, fields: Record<string, unknown>) => void,
  ): Promise<boolean> {
    const inputs = this.inputs;
    const specs = inputs.videoSpecs;
    this.setStep(3, "active");
    this.setStep(4, "pending");
    let stop: (() => Promise<void>) | null = null;
    try {
      if (analysis.mode === "clips") {
        this.setStep(3, "done", "Clips identified");
        this.stepDetail(4, "Preparing clips for rendering...");
        this.update({ percent: 0 });
        this.renderFallbackCount = analysis.clips.length;
        stop = await this.deps.listen("clip-render-progress", (payload) => this.onRender(payload as Json, generation));
        this.check(generation);
        const summary = (await this.deps.invoke("render_clips", {
          filePath: inputs.filePath,
          clipsJson: JSON.stringify(analysis.clips),
          vertical: true,
          captionStyle: inputs.selectedStyle === "none" ? null : inputs.selectedStyle,
          multiPerson: inputs.isMultiPerson ?? false,
          reframeMode: inputs.reframeMode ?? "auto",
        })) as RenderSummary;
        void stop().catch(() => {});
        stop = null;
        this.check(generation);
        const results = Array.isArray(summary.clips) ? summary.clips : [];
        const size = results.reduce((sum, result) => sum + (num(result.size_mb) ?? 0), 0);
        this.update({
          percent: 100,
          renderedPath: results.find((result) => result.success)?.path ?? null,
          clips: this.view.clips.map((clip, at) => ({
            ...clip,
            thumbnail: results[at]?.thumbnail ?? clip.thumbnail,
            path: results[at]?.path ?? clip.path,
          })),
        });
        this.setStep(4, "done", `${summary.successful} clips rendered (${size.toFixed(1)} MB)`);
        event("clips_generated", { clipCountBucket: countBucket(summary.successful) });
        return true;
      }
      if (analysis.mode === "full-edit") {
        this.setStep(3, "done", "Edit script generated");
        this.setStep(4, "active");
        this.update({ percent: null });
        const reply = (await this.deps.invoke("generate_and_render", {
          filePath: inputs.filePath,
          segmentsJson: JSON.stringify(analysis.analysis?.segments ?? []),
          cropConfigJson: cropConfig,
          fps: specs.fps,
          width: specs.width,
          height: specs.height,
        })) as RenderResult;
        this.check(generation);
        this.update({ renderedPath: reply.output_path });
        this.setStep(4, "done", `Rendered (${reply.file_size_mb} MB)`);
        return true;
      }
      throw new Error(
        "No usable clips found for this video. The AI couldn't identify any moments with clean sentence boundaries. Try a different video, ideally one with clearer pauses between thoughts, or switch to API mode in Settings for sharper clip selection.",
      );
    } catch (error) {
      if (stop) void stop().catch(() => {});
      if (!this.alive(generation)) {
        if (generation === this.generation) console.log("[Processing] rendering cancelled by user");
        throw new Cancelled();
      }
      reportPipelineFailure("render", error, { render_mode: analysis.mode });
      event("processing_failed", { failureStage: "render" });
      const message = pipelineErrorMessage(error);
      this.setStep(4, "error", message);
      this.update({ error: message });
      return false;
    }
  }

  private onRender(payload: Json, generation: number): void {
    if (generation !== this.generation) return;
    const status = text(payload.status);
    const fallback = this.renderFallbackCount;
    const total = num(payload.total) ?? fallback;
    const clamp = (value: number, high: number) => Math.min(high, Math.max(0, value));
    if (status === "starting") {
      this.update({ percent: 0 });
      this.stepDetail(4, `Preparing ${num(payload.total_clips) ?? fallback} clips...`);
    } else if (status === "rendering_clip") {
      this.update({ percent: clamp(num(payload.progress) ?? 0, 99) });
      const title = text(payload.title);
      this.stepDetail(4, `Rendering clip ${num(payload.clip_number) ?? 1} of ${total}${title ? `: ${title}` : ""}`);
    } else if (status === "clip_done" || status === "clip_error") {
      this.update({ percent: clamp(num(payload.progress) ?? 0, 100) });
      const number = num(payload.clip_number) ?? 1;
      this.stepDetail(4, `${status === "clip_done" ? "Rendered" : "Skipped"} clip ${number} of ${total}`);
    }
  }

  private async captions(
    generation: number,
    transcript: TranscriptionFileOutput,
    event: (name: ProductEventName, fields: Record<string, unknown>) => void,
  ): Promise<boolean> {
    const inputs = this.inputs;
    this.update({ percent: null });
    this.setStep(5, "active");
    try {
      const reply = (await this.deps.invoke("generate_captions", {
        transcriptWords: transcript.words,
        style: inputs.selectedStyle,
        videoWidth: inputs.videoSpecs.width,
        videoHeight: inputs.videoSpecs.height,
      })) as CaptionsResult;
      this.check(generation);
      this.setStep(5, "done", reply.caption_count > 0 ? `${reply.caption_count} captions generated` : "No captions");
      return true;
    } catch (error) {
      if (!this.alive(generation)) {
        if (generation === this.generation) console.log("[Processing] caption generation cancelled by user");
        throw new Cancelled();
      }
      reportPipelineFailure("captions", error, { style: inputs.selectedStyle || "unknown" });
      event("processing_failed", { failureStage: "captions" });
      const message = pipelineErrorMessage(error);
      this.setStep(5, "error", message);
      const category = classifyPipelineError(error);
      this.update({ error: category === "disk_full" || category === "permission" ? message : `Captions failed: ${failureText(error)}` });
      return false;
    }
  }

  // ---- Missing-model download ----------------------------------------------------------------------------

  async downloadMissingModel(): Promise<void> {
    const missing = this.view.missingModel;
    if (!missing || (this.view.modelDownload && this.view.modelDownload.error === null)) return;
    this.update({ modelDownload: { percent: 0, error: null } });
    const stop = await this.deps.listen("model-download-progress", (payload) => {
      const line = payload as Json;
      const current = this.view.modelDownload;
      if (!current) return;
      if (line.status === "complete") this.update({ modelDownload: { ...current, percent: 100 } });
      else if (num(line.progress) !== null) {
        this.update({ modelDownload: { ...current, percent: Math.max(current.percent, num(line.progress) as number) } });
      }
    });
    try {
      if (missing.kind === "transcription") {
        await this.deps.invoke("download_model", { modelSize: missing.key });
        const check = (await this.deps.invoke("check_model", { modelSize: missing.key })) as { downloaded?: boolean };
        if (check?.downloaded !== true) throw new Error("the model is still missing after the download finished");
      } else {
        await this.deps.invoke("download_ai_engine", { modelSize: missing.key });
        const models = (await this.deps.invoke("list_local_models")) as LocalModelEntry[];
        if (models.find((model) => model.key === missing.key)?.downloaded !== true) {
          throw new Error("the model is still missing after the download finished");
        }
      }
    } catch (error) {
      void stop().catch(() => {});
      if (this.left) return;
      this.update({
        modelDownload: { percent: 0, error: `Download failed: ${failureText(error)}. Check your internet connection and try again.` },
      });
      return;
    }
    void stop().catch(() => {});
    if (this.left) return;
    this.update({ missingModel: null, modelDownload: null });
    this.retry();
  }
}

/** The Stop button's text for the active step, or null when no Stop shows. */
export function stopLabel(view: RunView): string | null {
  if (view.error) return null;
  const active = view.steps.findIndex((step) => step.status === "active");
  return active < 0 ? null : `Stop ${STOP_LABELS[active]}`;
}
