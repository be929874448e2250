// The Style page's data and rules: the settings record handed to the shell, the option tables, the spoken
// languages (the transcription worker's own list), the stored language, and the long-video check with its texts.

import type { SystemInfo } from "../../bridge/records";
import transcriptionLanguages from "../../../../scripts/transcription_languages.json";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";
import { DEFAULT_CAPTION_STYLE } from "../captions/styleFamilies";
import { hardwareTier, isMacHardware, nvidiaVramMb, type HardwareTierName } from "../ai/hardware";
import { type AiMode } from "../ai/prefs";

export type Genre = "podcast" | "vlog" | "tutorial" | "interview" | "rant" | "keynote" | "gaming";
export type ClipLength = "auto" | "short" | "medium" | "long";
type ReframeMode = "auto" | "full";

export interface StyleSettings {
  captionStyle: string;
  clipLength: ClipLength;
  targetClipCount: number;
  genre: Genre;
  autoHook: boolean;
  promptText: string;
  timeframeStart: number;
  timeframeEnd: number;
  isMultiPerson: boolean;
  headlineEnabled: boolean;
  transcriptionLanguage: string;
  reframeMode: ReframeMode;
}

/** The choices kept when the user comes back to the page in the same project (no range, no language). */
export type StyleChoices = Pick<
  StyleSettings,
  | "captionStyle"
  | "genre"
  | "clipLength"
  | "targetClipCount"
  | "autoHook"
  | "isMultiPerson"
  | "headlineEnabled"
  | "reframeMode"
>;

export const DEFAULT_CHOICES: StyleChoices = {
  captionStyle: DEFAULT_CAPTION_STYLE,
  genre: "podcast",
  clipLength: "medium",
  targetClipCount: 0,
  autoHook: false,
  isMultiPerson: false,
  headlineEnabled: false,
  reframeMode: "auto",
};

export const GENRES: readonly { id: Genre; label: string }[] = [
  { id: "podcast", label: "Podcast" },
  { id: "vlog", label: "Vlog" },
  { id: "tutorial", label: "Tutorial" },
  { id: "interview", label: "Interview" },
  { id: "rant", label: "Rant / Hot Take" },
  { id: "keynote", label: "Keynote / Talk" },
  { id: "gaming", label: "Gaming stream" },
];

export const CLIP_LENGTHS: readonly { id: ClipLength; label: string }[] = [
  { id: "auto", label: "Auto" },
  { id: "short", label: "Short (20-40s)" },
  { id: "medium", label: "Medium (45-75s)" },
  { id: "long", label: "Long (60-90s)" },
];

export const TARGET_COUNTS: readonly { id: string; label: string }[] = [
  { id: "0", label: "Auto" },
  { id: "5", label: "Up to 5" },
  { id: "10", label: "Up to 10" },
  { id: "15", label: "Up to 15" },
  { id: "20", label: "Up to 20" },
];

export const FRAMINGS: readonly { id: ReframeMode; label: string; description: string }[] = [
  {
    id: "auto",
    label: "Smart mix",
    description: "Uses close-ups when a face is clear and preserves wider shots when needed.",
  },
  {
    id: "full",
    label: "Keep full frame",
    description: "Keeps the complete source visible inside a vertical, blur-filled canvas.",
  },
];

/** Genres for which two people can be stacked. */
export function offersTwoPeople(genre: Genre): boolean {
  return genre === "podcast" || genre === "interview";
}

export const spokenLanguageOptions: readonly { id: string; label: string }[] = [
  { id: "auto", label: "Auto detect" },
  ...(transcriptionLanguages as { id: string; label: string }[]),
];

const isLanguageOption = (id: unknown): id is string =>
  typeof id === "string" && spokenLanguageOptions.some((o) => o.id === id);

export function readTranscriptionLanguage(): string {
  const stored = localStore.get(LocalKey.transcriptionLanguage);
  return isLanguageOption(stored) ? stored : "auto";
}

export function storeTranscriptionLanguage(id: string): void {
  localStore.set(LocalKey.transcriptionLanguage, isLanguageOption(id) ? id : "auto");
}

const longVideoLimits = {
  smallNvidiaCard: 120,
  noCardRecommendedMemory: 60,
  noCardMinimum: 30,
  belowMinimum: 10,
  localAiWithoutCardFactor: 0.5,
  macBelowMinimum: 20,
  macCeiling: 180,
  warnFactor: 1.5,
  severeFactor: 3,
  tightMemoryGb: 10,
  tightMemoryMinutes: 90,
} as const;

export interface LongVideoWarning {
  videoMinutes: number;
  partSeconds: number;
  isSection: boolean;
  comfortableMinutes: number;
  tier: HardwareTierName;
  canUseApiKey: boolean;
  reason: "may_run_out_of_memory" | "slow";
}

const known = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;

export function comfortableMinutesFor(hardware: SystemInfo | null, aiMode: AiMode): number | null {
  if (!hardware) return null;
  const { tier } = hardwareTier(hardware);
  if (isMacHardware(hardware)) {
    if (tier === "unknown") return null;
    return tier === "below_minimum" ? longVideoLimits.macBelowMinimum : longVideoLimits.macCeiling;
  }
  const vram = nvidiaVramMb(hardware);
  if (vram >= 6000) return known(hardware.ram_gb) && hardware.ram_gb < 7.5 ? longVideoLimits.noCardMinimum : null;
  if (vram >= 4000) return longVideoLimits.smallNvidiaCard;
  if (tier === "unknown") return null;
  let base: number;
  if (tier === "below_minimum") base = longVideoLimits.belowMinimum;
  else if (
    known(hardware.ram_gb) &&
    hardware.ram_gb >= 15 &&
    known(hardware.physical_cores) &&
    hardware.physical_cores >= 6
  )
    base = longVideoLimits.noCardRecommendedMemory;
  else base = longVideoLimits.noCardMinimum;
  return aiMode === "local" ? base * longVideoLimits.localAiWithoutCardFactor : base;
}

export function assessLongVideo(
  hardware: SystemInfo | null,
  aiMode: AiMode,
  durationSeconds: number,
  sectionSeconds: number | null,
): LongVideoWarning | null {
  if (!hardware || !known(durationSeconds)) return null;
  const comfortable = comfortableMinutesFor(hardware, aiMode);
  if (comfortable === null) return null;
  const isSection = known(sectionSeconds) && sectionSeconds < durationSeconds;
  const partSeconds = isSection ? (sectionSeconds as number) : durationSeconds;
  const videoMinutes = partSeconds / 60;
  const { tier } = hardwareTier(hardware);
  const mac = isMacHardware(hardware);
  const threshold = mac && tier !== "below_minimum" ? comfortable : comfortable * longVideoLimits.warnFactor;
  if (videoMinutes <= threshold) return null;
  const ram = hardware.ram_gb;
  const tight =
    known(ram) &&
    (ram < 7.5 || (ram < longVideoLimits.tightMemoryGb && videoMinutes > longVideoLimits.tightMemoryMinutes));
  return {
    videoMinutes,
    partSeconds,
    isSection,
    comfortableMinutes: comfortable,
    tier,
    canUseApiKey: aiMode === "local",
    reason: tight ? "may_run_out_of_memory" : "slow",
  };
}

export function formatApproxDuration(seconds: number): string {
  const minutes = Math.max(1, Math.round(seconds / 60));
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return `${rest} min`;
  if (rest === 0) return `${hours} h`;
  return `${hours} h ${rest} min`;
}

export function describeMachine(hardware: SystemInfo): string {
  const memory = known(hardware.ram_gb) ? `${Math.round(hardware.ram_gb)} GB of memory` : null;
  if (isMacHardware(hardware)) return memory ? `a Mac with ${memory}` : "this Mac";
  const processor = known(hardware.physical_cores) ? `a ${hardware.physical_cores}-core processor` : null;
  const vram = nvidiaVramMb(hardware);
  const card = vram >= 4000 ? `a ${Math.round(vram / 1024)} GB graphics card` : "no graphics card";
  if (processor && memory) return `${processor} with ${memory} and ${card}`;
  if (processor) return `${processor} and ${card}`;
  if (memory) return `a PC with ${memory} and ${card}`;
  return "this PC";
}

interface SectionDialogTexts {
  title: string;
  sentence: string;
  leftLabel: string;
  leftValue: string;
  rightLabel: string;
  rightValue: string;
}

export function sectionDialogTexts(warning: LongVideoWarning, hardware: SystemInfo): SectionDialogTexts {
  const machine = isMacHardware(hardware) ? "Mac" : "PC";
  const memoryReason = warning.reason === "may_run_out_of_memory";
  const wait =
    warning.videoMinutes < warning.comfortableMinutes * longVideoLimits.severeFactor
      ? "can take an hour or more"
      : "can take several hours";
  const part = formatApproxDuration(warning.partSeconds);
  let sentence = `A ${part} ${warning.isSection ? "section" : "video"} on ${describeMachine(hardware)} ${wait}.`;
  if (memoryReason) sentence += " With this little memory it may also stop partway through.";
  return {
    title: memoryReason
      ? `This ${machine} may run out of memory on this video`
      : `This video will take a long time on this ${machine}`,
    sentence,
    leftLabel: warning.isSection ? "Section length" : "Video length",
    leftValue: part,
    rightLabel: `Comfortable on this ${machine}`,
    rightValue: `up to about ${formatApproxDuration(warning.comfortableMinutes * 60)}`,
  };
}

/** "m:ss": whole minutes (not padded, not capped), seconds with two digits. */
export function minutesSeconds(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
