// The hardware rules of the AI set-up: the machine's tier against the minimum, NVIDIA cards and their video
// memory, the local model that fits, the model to check memory for and its headroom, and the memory status ask.

import { invokeCommand } from "../../bridge";
import type { LocalModelEntry, MemoryStatus, SystemInfo } from "../../bridge/records";

function known(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value > 0;
}

export function isMacHardware(hardware: SystemInfo | null | undefined): boolean {
  if (!hardware) return false;
  return (
    hardware.gpu?.unified_memory === true ||
    String(hardware.os ?? "")
      .toLowerCase()
      .includes("mac")
  );
}

const NVIDIA_PREFIXES = ["geforce ", "quadro ", "tesla ", "rtx ", "gtx "];

export function isNvidiaName(name: string | null | undefined): boolean {
  const lower = String(name ?? "").toLowerCase();
  return lower.includes("nvidia") || NVIDIA_PREFIXES.some((prefix) => lower.startsWith(prefix));
}

export function nvidiaVramMb(hardware: SystemInfo | null | undefined): number {
  const gpu = hardware?.gpu;
  if (!gpu || gpu.unified_memory || !isNvidiaName(gpu.name)) return 0;
  return known(gpu.vram_mb) ? gpu.vram_mb : 0;
}

export type HardwareTierName = "unknown" | "below_minimum" | "minimum" | "recommended";
interface HardwareTier {
  tier: HardwareTierName;
  shortfalls: { memory: boolean; processor: boolean };
}

export function hardwareTier(hardware: SystemInfo | null | undefined): HardwareTier {
  const none = { memory: false, processor: false };
  if (!hardware) return { tier: "unknown", shortfalls: none };
  const mac = isMacHardware(hardware);
  const ramKnown = known(hardware.ram_gb);
  const coresKnown = known(hardware.physical_cores);
  if (!ramKnown && (mac || !coresKnown)) return { tier: "unknown", shortfalls: none };
  const memory = ramKnown && hardware.ram_gb < 7.5;
  const processor = !mac && coresKnown && hardware.physical_cores < 4;
  if (memory || processor) return { tier: "below_minimum", shortfalls: { memory, processor } };
  const recommended = ramKnown && hardware.ram_gb >= 15 && (mac || nvidiaVramMb(hardware) >= 6000);
  return { tier: recommended ? "recommended" : "minimum", shortfalls: none };
}

export function oneDecimal(value: number): string {
  const rounded = Math.round(value * 10) / 10;
  return Number.isInteger(rounded) ? String(rounded) : rounded.toFixed(1);
}

export function vramGb(hardware: SystemInfo | null | undefined): number {
  const mb = hardware?.gpu?.vram_mb;
  if (!hardware?.gpu || typeof mb !== "number" || !Number.isFinite(mb) || mb <= 0) return 0;
  return Math.floor(mb / 1024);
}

function modelSizeMb(model: LocalModelEntry): number {
  return model.actual_size_mb ?? model.size_mb ?? 0;
}

export function recommendLocalModel(models: readonly LocalModelEntry[], vram: number): string | null {
  if (models.length === 0) return null;
  let best: LocalModelEntry | null = null;
  for (const model of models) {
    if (model.min_vram_gb <= vram && (best === null || model.min_vram_gb > best.min_vram_gb)) best = model;
  }
  return (best ?? models[0]).key;
}

function largest(models: readonly LocalModelEntry[]): LocalModelEntry | null {
  let best: LocalModelEntry | null = null;
  for (const model of models) if (best === null || modelSizeMb(model) > modelSizeMb(best)) best = model;
  return best;
}

/** The largest downloaded model (the earliest among equals), or none. */
export function largestDownloaded(models: readonly LocalModelEntry[], except?: string): LocalModelEntry | null {
  return largest(models.filter((m) => m.downloaded && m.key !== except));
}

export function memoryCheckModel(models: readonly LocalModelEntry[], activeKey: string | null): LocalModelEntry | null {
  const downloaded = models.filter((m) => m.downloaded);
  return downloaded.find((m) => m.key === activeKey) ?? largest(downloaded);
}

export function memoryHeadroomGb(model: LocalModelEntry): number {
  const need = model.min_vram_gb > 0 ? model.min_vram_gb : 4;
  return Math.max(6, need + 2);
}

export function smallerDownloadedModel(
  models: readonly LocalModelEntry[],
  current: LocalModelEntry | null | undefined,
): LocalModelEntry | null {
  if (!current) return null;
  let best: LocalModelEntry | null = null;
  for (const model of models) {
    if (!model.downloaded || model.key === current.key || model.min_vram_gb >= current.min_vram_gb) continue;
    if (best === null || model.min_vram_gb > best.min_vram_gb) best = model;
  }
  return best;
}

export function getMemoryStatus(headroomGb: number): Promise<MemoryStatus> {
  return invokeCommand("get_memory_status", { requiredHeadroomGb: headroomGb });
}
