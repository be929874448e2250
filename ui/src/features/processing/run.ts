// The processing run: transcription, clip finding (or the rule-based full edit), crop calibration, rendering and
// captions, in that order, with the retries, the stop, the macOS memory preflight and the missing-model download.
// One `ProcessingRun` lives as long as the Processing page; the page draws its snapshot. Each stage is a module
// of its own (./transcribe, ./analyse, ./render, ./captions, ./modelDownload) working on a `StageContext`.
//
// Cancellation: Stop and leaving the page set the cancelled flag, and a retry starts a new generation. After
// every awaited call the run checks both and ends at once, so nothing further is called after a stop.

import { durationBucket, newRunId, type ProductEventName } from "../analytics/productEvents";
import { memoryCheckModel, memoryHeadroomGb, smallerDownloadedModel } from "../ai/hardware";
import { analyse } from "./analyse";
import { captions } from "./captions";
import { downloadMissingModel } from "./modelDownload";
import { calibrate, render } from "./render";
import {
  STEP_LABELS,
  initialView,
  type MemoryCheck,
  type ProcessingInputs,
  type RunView,
  type StepStatus,
} from "./runView";
import { Cancelled, type RunDependencies, type StageContext } from "./stage";
import { transcribe, type TranscriptCache } from "./transcribe";

export type { RunDependencies } from "./stage";
export { stopLabel, type MemoryCheck, type ProcessedClip, type ProcessingInputs, type RunView } from "./runView";

/** The command that stops each step, by step number. */
const STOP_COMMANDS = [
  "cancel_transcription",
  "cancel_clip_finding",
  "cancel_pipeline",
  "cancel_pipeline",
  "cancel_pipeline",
  "cancel_pipeline",
] as const;

export class ProcessingRun {
  private view: RunView = initialView();
  private readonly subscribers = new Set<() => void>();
  readonly owner = `processing-${crypto.randomUUID()}`;
  private generation = 0;
  private cancelled = false;
  private left = false;
  private languageOverride: string | null = null;
  private acceptMismatch = false;
  private readonly transcriptCache: TranscriptCache = { entry: null };
  private cpuRetryForLocalAi = false;
  private switchToLocalPending = false;
  private memoryAnswer: ((answer: "continue" | "leave") => void) | null = null;
  /** Stops the running analysis's waiting messages and watchdog. */
  private stopAnalysisHelpers: () => void = () => {};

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
    const ignore = () => {};
    this.deps.invoke("cancel_transcription").catch(ignore);
    this.deps.invoke("cancel_clip_finding").catch(ignore);
    this.deps.invoke("cancel_clip_rendering").catch(ignore);
    this.deps.invoke("stop_llm_server", { reason: "left_processing", owner: this.owner }).catch(ignore);
    this.answerMemory("leave");
  }

  /** Runs again from the first step; completed steps keep their status until the run sets them again. */
  retry(): void {
    if (this.left) return;
    this.update({
      error: null,
      failureCode: null,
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

  /** "Download" on the missing-model view: on success the run starts again. */
  async downloadMissingModel(): Promise<void> {
    if (
      await downloadMissingModel(
        this.deps,
        { view: () => this.view, update: (change) => this.update(change) },
        () => this.left,
      )
    ) {
      this.retry();
    }
  }

  // ---- The run -------------------------------------------------------------------------------------------

  private alive(generation: number): boolean {
    return !this.cancelled && !this.left && generation === this.generation;
  }

  /** The context of the stages of one run. The inputs and the AI mode are read when a stage asks: the page hands
   * new inputs on every render. */
  private stageContext(generation: number, runDevice: string, event: StageContext["event"]): StageContext {
    // eslint-disable-next-line @typescript-eslint/no-this-alias -- the getters below read the run, not the context
    const run = this;
    return {
      deps: this.deps,
      get inputs() {
        return run.inputs;
      },
      get aiMode() {
        return run.aiMode;
      },
      runDevice,
      owner: this.owner,
      event,
      view: () => this.view,
      update: (change) => this.update(change),
      setStep: (index, status, detail) => this.setStep(index, status, detail),
      stepDetail: (index, detail) => this.setStep(index, "active", detail),
      current: () => generation === this.generation,
      alive: () => this.alive(generation),
    };
  }

  private async run(): Promise<void> {
    const generation = ++this.generation;
    this.cancelled = false;
    this.update({ cancelled: false, notEnoughSpeech: false });
    const startedAt = this.deps.now();
    const runId = newRunId();
    const aiMode = this.aiMode;
    const event = (name: ProductEventName, fields: Record<string, unknown>) =>
      this.deps.productEvent(name, { aiMode, ...fields }, runId);
    event("processing_started", { durationBucket: durationBucket(this.inputs.videoSpecs.duration) });
    const runDevice = this.cpuRetryForLocalAi ? "cpu" : this.deps.prefs.readLocalAiDevice();
    const context = this.stageContext(generation, runDevice, event);
    const check = () => {
      if (!this.alive(generation)) throw new Cancelled();
    };
    let modelKey = this.deps.prefs.readActiveLocalModel();
    try {
      if (aiMode === "local") {
        if ((await this.preflight(modelKey, false)) === "leave") return this.leaveFromDialog(generation);
        check();
        modelKey = this.deps.prefs.readActiveLocalModel();
      }
      try {
        await this.deps.invoke("get_temp_dir");
      } catch {
        check();
        this.update({ error: "Reelvane backend not responding. Make sure the app started correctly." });
        return;
      }
      check();
      const transcript = await transcribe(context, {
        language: this.languageOverride ?? this.inputs.transcriptionLanguage ?? "auto",
        acceptMismatch: this.acceptMismatch,
        cache: this.transcriptCache,
      });
      if (!transcript) return;
      if (aiMode === "local") {
        if ((await this.preflight(modelKey, true)) === "leave") return this.leaveFromDialog(generation);
        check();
        modelKey = this.deps.prefs.readActiveLocalModel();
      }
      const analysis = await analyse(context, {
        transcript,
        modelKey,
        mayRetryOnCpu: !this.cpuRetryForLocalAi,
        retryOnCpu: () => {
          this.cpuRetryForLocalAi = true;
          setTimeout(() => this.retry(), 0);
        },
        holdHelpers: (stop) => {
          this.stopAnalysisHelpers = stop;
        },
      });
      if (!analysis) return;
      const cropConfig = await calibrate(context);
      if (cropConfig === null) return;
      if (!(await render(context, analysis, cropConfig))) return;
      if (!(await captions(context, transcript))) return;
      this.update({ renderTimeMs: this.deps.now() - startedAt, percent: 100 });
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error;
    }
  }

  private leaveFromDialog(generation: number): void {
    if (this.alive(generation)) this.deps.onCancel();
  }

  // ---- Memory preflight ----------------------------------------------------------------------------------

  private async memoryCheck(key: string | null): Promise<MemoryCheck | null> {
    const hardware = await this.deps.prefs.getHardware();
    if (hardware?.gpu?.unified_memory !== true) return null;
    const models = await this.deps.invoke("list_local_models");
    const activeModel = memoryCheckModel(models, key);
    if (!activeModel) return null;
    const status = await this.deps.invoke("get_memory_status", { requiredHeadroomGb: memoryHeadroomGb(activeModel) });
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
    if (!check || !check.status.should_warn || (criticalOnly && check.status.pressure !== "critical"))
      return "continue";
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
}
