// The clip editor's single-clip export ("Export this clip"): asks where to save the shown clip, then, as one
// cancellable export run (cancellableExport.ts), bakes its stored captions, headline and trim with export_clip, or
// copies an earlier full-resolution export of the same clip while nothing it bakes has changed.

import { useCallback, useRef, useState } from "react";
import { invokeCommand, saveDialog } from "../../bridge";
import type { ClipCaptions, ClipHeadline, ClipTrim } from "../../bridge/records";
import { sendClipExported } from "../analytics/productEvents";
import { exportErrorMessage } from "../failures/categories";
import { EXPORT_CANCELLED, useCancellableExport, type CancellableExport, type ExportSteps } from "./cancellableExport";
import {
  cachedExports,
  exportClipArgs,
  exportFileName,
  exportFingerprint,
  recordExport,
  type ExportCache,
  type ExportOutcome,
} from "./exportRules";

const EXPORT_TEXTS = {
  noPreview: "Active clip has no preview MP4. Re-render first.",
} as const;

interface ExportedClip {
  title: string;
  path?: string | null;
}

/** What the editor hands the export of the shown clip. */
export interface ClipExportInputs {
  clips: ExportedClip[];
  position: number;
  titles: string[];
  /** Each clip's kept caption style, as the editor shows it. */
  settingsStyles: (string | undefined)[];
  resolution: 720 | 1080;
  cacheFolder: string;
  projectId: string;
  isMultiPerson: boolean;
  captions: ClipCaptions | null;
  trim: ClipTrim;
  headline: ClipHeadline;
  /** Whether captions, trim, headline and copy are the shown clip's own (read from its files), not defaults. */
  loaded: boolean;
  flushPendingWrites: () => Promise<void>;
}

/**
 * What an export of the clip at `at` with this headline bakes, as the export cache compares it; none while the shown
 * clip's edits are still being read: an export then neither reuses nor records a file.
 */
export function clipFingerprint(inputs: ClipExportInputs, at: number, headline: ClipHeadline | null): string | null {
  if (!inputs.loaded) return null;
  return exportFingerprint({
    previewPath: inputs.clips[at]?.path ?? "",
    settingsStyle: inputs.settingsStyles[at],
    captions: inputs.captions,
    headline,
    trim: inputs.trim,
  });
}

/** The size of a file, 0 when it is absent or cannot be read. */
export async function fileSize(path: string): Promise<number> {
  try {
    const size = await invokeCommand("path_file_size", { path });
    return typeof size === "number" ? size : 0;
  } catch {
    return 0;
  }
}

interface ClipExport {
  /** The export runs and its cancel has not been answered yet: the dialog is open. */
  exporting: boolean;
  /** The save dialog was asked for and has not answered yet: the click was taken, another one starts nothing. */
  choosing: boolean;
  /** Exports the shown clip to a file the person chooses. */
  exportClip: () => Promise<void>;
  /** The run: its stages and its Cancel, for the dialog. */
  progress: CancellableExport;
}

/** `cache` is the editor's export cache, which posting reuses and fills too. */
export function useClipExport(inputs: ClipExportInputs, cache: ExportCache): ClipExport {
  const latest = useRef(inputs);
  latest.current = inputs;
  const progress = useCancellableExport("clip_editor");
  const { run, busy } = progress;
  // From the click until the save dialog answered: the dialog can take a while to come on a loaded machine.
  const [choosing, setChoosing] = useState(false);
  const choosingNow = useRef(false);

  const exportClip = useCallback(async () => {
    const now = latest.current;
    const at = now.position;
    const clip = now.clips[at];
    if (choosingNow.current || busy() || !now.cacheFolder || !clip) return;
    if (!clip.path) {
      window.alert(EXPORT_TEXTS.noPreview);
      return;
    }
    const number = at + 1;
    const preview = clip.path;
    choosingNow.current = true;
    setChoosing(true);
    const chosen = await saveDialog({
      defaultPath: exportFileName(number, now.titles[at]),
      filters: [{ name: "MP4 Video", extensions: ["mp4"] }],
    })
      .catch((failure: unknown) => {
        console.error("[Export] save dialog failed:", failure);
        return null;
      })
      .finally(() => {
        choosingNow.current = false;
        setChoosing(false);
      });
    if (!chosen) return;
    // A cancel can come at any step: each step that waits is followed by a look at it.
    const bake = async ({ exportClip: bakeClip, stopped }: ExportSteps): Promise<ExportOutcome> => {
      await latest.current.flushPendingWrites();
      if (stopped()) return EXPORT_CANCELLED;
      const fullSize = now.resolution === 1080;
      const fingerprint = clipFingerprint(latest.current, at, latest.current.headline);
      let copied = false;
      if (fullSize) {
        for (const path of fingerprint === null ? [] : cachedExports(cache, at, fingerprint)) {
          const size = await fileSize(path);
          if (stopped()) return EXPORT_CANCELLED;
          if (size <= 0) continue;
          try {
            await invokeCommand("copy_file", { from: path, to: chosen });
            copied = true;
            break;
          } catch (failure) {
            // A cancel stops the copy too (the host's cancel_export), which then fails.
            if (stopped()) return EXPORT_CANCELLED;
            console.error("[Export] copy_file from cache failed, will bake fresh:", failure);
          }
        }
        if (stopped()) return EXPORT_CANCELLED;
      }
      if (!copied) {
        const source = {
          cacheFolder: now.cacheFolder,
          position: at,
          previewMp4Path: preview,
          multiPerson: now.isMultiPerson,
        };
        const outcome = await bakeClip(exportClipArgs(source, chosen, fullSize ? null : 720));
        if (outcome.end !== "exported") return outcome;
        if (fullSize && fingerprint !== null) recordExport(cache, at, fingerprint, chosen);
      }
      if (stopped()) return EXPORT_CANCELLED;
      void sendClipExported(now.projectId, number);
      return { end: "exported" };
    };
    await run(bake, (outcome) => {
      if (outcome.end === "failed") window.alert(`Export failed: ${exportErrorMessage(outcome.failure)}`);
    });
  }, [busy, cache, run]);

  return { exporting: progress.running && !progress.cancelAnswered, choosing, exportClip, progress };
}
