// The first-run wizard's rules that need no view: which steps are present, the drive chosen by default, the
// models root of a drive, the texts of the hardware summary, and the never-decreasing download progress.

import type { ModelDownloadStatus, SystemInfo } from "../../bridge";
import { hardwareTier, isNvidiaName, oneDecimal } from "../ai/hardware";

export type StepId =
  | "detecting"
  | "specs"
  | "gpu-prompt"
  | "storage"
  | "whisper-intro"
  | "ai-setup"
  | "model-picker"
  | "downloading"
  | "ready";

export type AiChoice = "local" | "apikey" | null;

/** The speech model's download may start once it is installed or the data-use warning is confirmed. */
export function canStartModelDownload(alreadyInstalled: boolean, dataWarningConfirmed: boolean): boolean {
  return alreadyInstalled || dataWarningConfirmed;
}

export function hasNvidiaCard(hardware: SystemInfo | null): boolean {
  return !!hardware?.gpu && isNvidiaName(hardware.gpu.name);
}

/** The steps the dots show, in order. The model step counts until the API-key path is chosen: the local path is
 *  the one with it, and the count does not grow under the person when they take that path. */
export function presentSteps(hardware: SystemInfo | null, choice: AiChoice): StepId[] {
  const steps: StepId[] = ["detecting", "specs"];
  if (hasNvidiaCard(hardware)) steps.push("gpu-prompt");
  steps.push("storage", "whisper-intro", "ai-setup");
  if (choice !== "apikey") steps.push("model-picker");
  steps.push("downloading", "ready");
  return steps;
}

type Drive = SystemInfo["drives"][number];

export const ROOMY_GB = 20;

/** The drive selected by default: the first with 20 GB free by free space, else the one with the most. */
export function defaultDrive(drives: readonly Drive[]): Drive | null {
  const sorted = [...drives].sort((a, b) => b.free_gb - a.free_gb);
  return sorted.find((d) => d.free_gb >= ROOMY_GB) ?? sorted[0] ?? null;
}

const LETTER = /^[A-Za-z]:$/;

/** The models root stored for a drive that is not the system drive. */
export function driveModelsRoot(letter: string): string {
  if (LETTER.test(letter)) return `${letter}\\reelvane-data`;
  return `${letter.replace(/[\\/]+$/, "")}/reelvane-data`;
}

/** The drive's name: "D: drive" for a drive letter, the mount path itself otherwise. */
export function driveName(letter: string): string {
  return LETTER.test(letter) ? `${letter} drive` : letter;
}

/** The models folder under a root, with the separator the root uses. */
export function modelsFolderUnder(root: string): string {
  return LETTER.test(root.slice(0, 2)) && root.includes("\\")
    ? `${root}\\models`
    : `${root.replace(/[\\/]+$/, "")}/models`;
}

/** A failure text without its leading category tag ("[permission] "). */
export function withoutCategoryTag(text: string): string {
  return text.replace(/^\[[A-Za-z_]+\]\s*/, "");
}

interface SpecsSummary {
  title: string;
  line: string;
  processor: { value: string; detail: string; color: string };
  memory: { value: string; detail: string; color: string };
  graphics: { value: string; detail: string; color: string };
  belowMinimum: boolean;
}

const GREEN = "#10b981";
const AMBER = "#eab308";
const RED = "#ef4444";
const GREY = "#71717a";

export function specsSummary(hw: SystemInfo): SpecsSummary {
  const { tier, shortfalls } = hardwareTier(hw);
  const below = tier === "below_minimum";
  const vramMb = hw.gpu?.vram_mb ?? 0;
  const ram = Number(hw.ram_gb) || 0;
  let line = "Limited specs detected. API key mode recommended.";
  if (below)
    line =
      "Reelvane needs 8 GB of memory and a 4-core processor. It will still run here, but slowly, and long videos may fail.";
  else if (hw.gpu && vramMb >= 6000) line = "Your GPU will make local clipping faster.";
  else if (ram >= 8) line = "Local AI will work. GPU would make it faster.";

  const cores = hw.physical_cores;
  const processor = shortfalls.processor
    ? { value: hw.cpu_name, detail: `${cores} ${cores === 1 ? "core" : "cores"} · Needs 4 cores`, color: AMBER }
    : { value: hw.cpu_name, detail: `${cores} CPU cores`, color: GREEN };

  let memoryDetail: string;
  let memoryColor: string;
  if (shortfalls.memory) [memoryDetail, memoryColor] = ["Needs 8 GB", AMBER];
  else if (ram >= 16) [memoryDetail, memoryColor] = ["Ready for local clipping", GREEN];
  else if (ram >= 8) [memoryDetail, memoryColor] = ["Suitable for lighter models", AMBER];
  else if (below) [memoryDetail, memoryColor] = ["Meets the minimum", GREEN];
  else [memoryDetail, memoryColor] = ["API mode recommended", RED];
  const memory = { value: `${below ? oneDecimal(ram) : Math.round(ram)} GB`, detail: memoryDetail, color: memoryColor };

  const graphics = hw.gpu
    ? {
        value: hw.gpu.name,
        detail: `${Math.round(vramMb / 1024)} GB video memory`,
        color: vramMb >= 6000 ? GREEN : AMBER,
      }
    : {
        value: below ? "No graphics card" : "No dedicated GPU",
        detail: below ? "Optional" : "CPU mode available",
        color: GREY,
      };

  return {
    title: below ? "This PC is below Reelvane's minimum" : "Your system is ready",
    line,
    processor,
    memory,
    graphics,
    belowMinimum: below,
  };
}

export interface DownloadProgress {
  label: string;
  percent: number;
  downloadedMb: number;
  totalMb: number | null;
}

export const NO_PROGRESS: DownloadProgress = { label: "", percent: 0, downloadedMb: 0, totalMb: null };

/** Applies a progress payload; the numbers never go down within one download. */
export function advanceProgress(current: DownloadProgress, payload: ModelDownloadStatus): DownloadProgress {
  if (payload.status !== "downloading") return current;
  if (typeof payload.progress !== "number" || !Number.isFinite(payload.progress)) return current;
  const downloaded = typeof payload.downloaded_mb === "number" ? payload.downloaded_mb : 0;
  const total = typeof payload.total_mb === "number" ? payload.total_mb : current.totalMb;
  return {
    ...current,
    percent: Math.max(current.percent, payload.progress),
    downloadedMb: Math.max(current.downloadedMb, downloaded),
    totalMb: total,
  };
}

/** "<downloaded> MB / <total> MB", "<downloaded> MB downloaded", or "Starting..." before any progress. */
export function progressAmount(progress: DownloadProgress): string {
  if (!(progress.percent > 0)) return "Starting...";
  const down = Math.round(progress.downloadedMb);
  return progress.totalMb !== null ? `${down} MB / ${Math.round(progress.totalMb)} MB` : `${down} MB downloaded`;
}
