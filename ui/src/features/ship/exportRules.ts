// The rules shared by the single-clip export, posting and the Ship page: export file names, folder joins, the
// fingerprint that says whether an earlier export of a clip can be reused, the reuse cache itself, the export
// stage texts, how an export call ended and the platforms' names.

import type { CommandArgs, CommandReply } from "../../bridge/commands";
import type { ClipCaptions, ClipHeadline, ClipTrim, CopyTone } from "../../bridge/records";

/** The export's stages in the order the export worker reports them. */
export type ExportStage = "starting" | "trimming" | "rendering_captions" | "compositing" | "done";

export const exportStageTexts: Record<ExportStage, { label: string; hint: string | null }> = {
  starting: { label: "Starting export…", hint: "Loading caption data and trim points." },
  trimming: { label: "Preparing your clip", hint: "Cutting the source video to your trim range." },
  rendering_captions: {
    label: "Rendering animated captions",
    hint: "This is the slow step — give it a minute or two and don't close the window.",
  },
  compositing: {
    label: "Assembling the final video",
    hint: "Layering captions onto the clip and encoding the export.",
  },
  done: { label: "Export complete", hint: null },
};

/** A clip to bake: the project's cache folder, the clip's place in the list (from 0) and its preview file. */
interface ExportSource {
  cacheFolder: string;
  position: number;
  previewMp4Path: string;
  multiPerson: boolean;
}

/**
 * The `export_clip` arguments that bake `source` into `outputPath`. `maxResolution` caps the height (null: the full
 * size); left out, the host's own choice holds.
 */
export function exportClipArgs(
  source: ExportSource,
  outputPath: string,
  maxResolution?: number | null,
): CommandArgs<"export_clip"> {
  return {
    cacheFolder: source.cacheFolder,
    clipIndex: source.position + 1,
    previewMp4Path: source.previewMp4Path,
    outputPath,
    ...(maxResolution === undefined ? {} : { maxResolution }),
    multiPerson: source.multiPerson,
  };
}

/** How one `export_clip` call ended for the page. */
export type ExportOutcome = { end: "exported" } | { end: "cancelled" } | { end: "failed"; failure: unknown };

/**
 * Waits for an `export_clip` call and says how it ended. A cancel is a state, never read from a text: the host's
 * reply names it, or the person had pressed Cancel when a failure came back (the failure then is not theirs to
 * read). Any other failure is a failure, whatever its text says.
 */
export async function settleExport(
  call: Promise<CommandReply<"export_clip">>,
  cancelPressed: () => boolean,
): Promise<ExportOutcome> {
  try {
    return { end: (await call) === "cancelled" ? "cancelled" : "exported" };
  } catch (failure) {
    return cancelPressed() ? { end: "cancelled" } : { end: "failed", failure };
  }
}

/** The three step bars, in order. */
export const EXPORT_STEP_BARS: readonly { stage: ExportStage; label: string }[] = [
  { stage: "trimming", label: "Trim" },
  { stage: "rendering_captions", label: "Captions" },
  { stage: "compositing", label: "Composite" },
];

/** A stage name from an event; anything unknown reads as "starting". */
export function exportStage(value: unknown): ExportStage {
  return typeof value === "string" && value in exportStageTexts ? (value as ExportStage) : "starting";
}

type BarState = "done" | "active" | "waiting";

/** Each bar's state at a stage: bars before the current stage are done, the current one active; all done at "done". */
export function stepBarStates(stage: ExportStage): BarState[] {
  if (stage === "done") return EXPORT_STEP_BARS.map(() => "done");
  const at = EXPORT_STEP_BARS.findIndex((bar) => bar.stage === stage);
  return EXPORT_STEP_BARS.map((_, index) =>
    at < 0 ? "waiting" : index < at ? "done" : index === at ? "active" : "waiting",
  );
}

export const copyToneLabels: Record<CopyTone, string> = { direct: "Direct", curiosity: "Curiosity", bold: "Bold" };

export type PlatformId = "youtube" | "instagram";

export const PLATFORMS: Record<PlatformId, { name: string; tint: string }> = {
  youtube: { name: "YouTube", tint: "#ef4444" },
  instagram: { name: "Instagram", tint: "#e879a4" },
};

/** A platform's display name; an unknown id is shown as it is. */
export function platformName(id: string): string {
  return (PLATFORMS as Record<string, { name: string }>)[id]?.name ?? id;
}

/**
 * The export's file name: the clip number on at least two digits, "_", the title reduced to ASCII letters,
 * digits, "_", "-" and spaces (runs of spaces become one "_", at most 50 characters), ".mp4".
 */
export function exportFileName(clipNumber: number, title: string | null | undefined): string {
  const source = title && title !== "" ? title : `clip_${clipNumber}`;
  const name = source
    .replace(/[^A-Za-z0-9_\- ]/g, "")
    .replace(/ +/g, "_")
    .slice(0, 50);
  return `${String(clipNumber).padStart(2, "0")}_${name}.mp4`;
}

/** Joins a folder and names with the folder's own separator; separators at the joints and empty parts go. */
export function joinPath(folder: string, ...names: string[]): string {
  const separator = folder.includes("\\") ? "\\" : "/";
  const head = folder.replace(/[\\/]+$/, "");
  const parts = [head, ...names.map((name) => name.replace(/^[\\/]+|[\\/]+$/g, ""))].filter((part) => part !== "");
  // The file system's root ("/") keeps its leading separator.
  const rooted = head === "" && folder !== "";
  return (rooted ? separator : "") + parts.join(separator);
}

export interface FingerprintInput {
  previewPath: string;
  /** The clip's kept caption style (what the editor shows), for a clip without captions. */
  settingsStyle: string | null | undefined;
  captions: ClipCaptions | null;
  headline: ClipHeadline | null;
  trim: ClipTrim;
}

/**
 * What an export bakes, as one text: two exports of a clip are interchangeable when their fingerprints are equal.
 * The whole caption word list is part of it, so a changed word anywhere in the clip exports afresh.
 */
export function exportFingerprint({ previewPath, settingsStyle, captions, headline, trim }: FingerprintInput): string {
  // The style the export draws: the captions' own, which every change of the clip's style is written into.
  const style = captions?.style_preset || settingsStyle || "";
  const words = captions ? JSON.stringify(captions.words) : "";
  return [
    previewPath,
    style,
    String(words.length),
    words,
    JSON.stringify(headline ?? null),
    String(captions?.max_words),
    String(trim.start_offset),
    String(trim.end_offset),
  ].join("|");
}

/** Per clip position, the last full-resolution export's fingerprint and the files written with it. */
export type ExportCache = Map<number, { fingerprint: string; outputPaths: string[] }>;

/** The files exported earlier with this fingerprint (none when the clip changed since). */
export function cachedExports(cache: ExportCache, position: number, fingerprint: string): string[] {
  const entry = cache.get(position);
  return entry && entry.fingerprint === fingerprint ? [...entry.outputPaths] : [];
}

/** Records a full-resolution export: added to an entry of the same fingerprint (once), else the entry is replaced. */
export function recordExport(cache: ExportCache, position: number, fingerprint: string, path: string): void {
  const entry = cache.get(position);
  if (entry && entry.fingerprint === fingerprint) {
    if (!entry.outputPaths.includes(path)) entry.outputPaths.push(path);
  } else {
    cache.set(position, { fingerprint, outputPaths: [path] });
  }
}
