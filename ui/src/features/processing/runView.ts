// What the Processing page draws of a run: its six steps, the progress figure, the failure and the dialogs' state,
// badges, tokens and cost, and the clips. The run (./run) and its stages change it; the page reads snapshots.

import type { Clip, LocalModelEntry, MemoryStatus } from "../../bridge/records";
import type { Mismatch } from "./mismatch";

export const STEP_LABELS = [
  "Transcribing audio",
  "Analyzing content",
  "Calibrating crop",
  "Generating edit",
  "Rendering video",
  "Generating captions",
] as const;

export type StepStatus = "pending" | "active" | "done" | "error";
interface ProcessingStep {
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
  /** The category of the failure in `error`, where the step that failed reports one (the analysis does). */
  failureCode: string | null;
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

/** Reading and changing the view: every change reaches the page's subscribers. */
export interface ViewStore {
  view(): RunView;
  update(change: Partial<RunView>): void;
}

const STOP_LABELS = ["transcription", "AI analysis", "calibration", "edit generation", "rendering", "captions"];

export function initialView(): RunView {
  return {
    steps: STEP_LABELS.map((label) => ({ label, status: "pending" })),
    percent: null,
    error: null,
    failureCode: null,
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

/** The Stop button's text for the active step, or null when no Stop shows. */
export function stopLabel(view: RunView): string | null {
  if (view.error) return null;
  const active = view.steps.findIndex((step) => step.status === "active");
  return active < 0 ? null : `Stop ${STOP_LABELS[active]}`;
}
