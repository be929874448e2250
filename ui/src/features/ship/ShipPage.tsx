// The Ship page: exports the clips selected in Review into one folder, one after another, as one cancellable export
// run (cancellableExport.ts), shows the run in its progress dialog and then offers to open the folder; a run
// cancelled after some clips were written says how many stay in the folder. The selection and the clips' titles are
// the clips' kept settings (clipSettings.ts), read when the page opens, however it was reached; each clip is baked
// with its own stored captions and style. Posting happens per clip in the editor.

import { FolderOpen } from "@phosphor-icons/react/dist/csr/FolderOpen";
import { SpinnerGap } from "@phosphor-icons/react/dist/csr/SpinnerGap";
import { UploadSimple } from "@phosphor-icons/react/dist/csr/UploadSimple";
import { useState } from "react";
import { invokeCommand, openDialog } from "../../bridge";
import type { ClipSettings } from "../../bridge/records";
import { sendClipExported } from "../analytics/productEvents";
import { useKeptClipSettings } from "../projects/clipSettings";
import { exportErrorMessage, exportFailureSummary, failureText } from "../failures/categories";
import { EXPORT_CANCELLED, useCancellableExport, type ExportSteps } from "./cancellableExport";
import { ShipExportDialog } from "./ExportDialogs";
import { exportClipArgs, exportFileName, joinPath, type ExportOutcome } from "./exportRules";
import "./ship.css";

interface ShipClip {
  title: string;
  path?: string | null;
}

export interface ShipPageProps {
  clips: ShipClip[];
  isMultiPerson?: boolean;
  /** The open project's cache folder; the empty text when none. */
  cacheFolder: string;
  projectId: string;
}

const SHIP_TEXTS = {
  reading: "Reading your clips…",
  nothingSelected: "No clips selected. Select the clips to export in Review.",
  nothingToExport: "No rendered clips to export. Re-render in the Editor first.",
  noProject: "No active project, open a project before exporting.",
  folderTitle: "Choose folder to export clips into",
} as const;

/** What a run cancelled after some clips were written says of them: they stay where they were written. */
function cancelledAfterText(written: number, folder: string): string {
  const clips = written === 1 ? "1 clip was" : `${written} clips were`;
  return `Export cancelled. ${clips} already written to ${folder} and ${written === 1 ? "stays" : "stay"} there.`;
}

interface Progress {
  done: number;
  total: number;
  current: string;
  /** The list position of the clip being exported. */
  at: number;
}

interface Item {
  position: number;
  clip: ShipClip;
}

/** The clips as kept: each under its kept title, and whether it is selected (a clip that kept no word on it is). */
function keptClips(clips: ShipClip[], kept: ClipSettings[]): (Item & { selected: boolean })[] {
  return clips.map((clip, position) => ({
    position,
    clip: { ...clip, title: kept[position]?.title ?? clip.title },
    selected: kept[position]?.selected ?? true,
  }));
}

export function ShipPage({ clips, isMultiPerson = false, cacheFolder, projectId }: ShipPageProps) {
  const exportRun = useCancellableExport("ship");
  const exporting = exportRun.running;
  const [progress, setProgress] = useState<Progress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [folder, setFolder] = useState<string | null>(null);
  const [cancelNote, setCancelNote] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);

  const kept = useKeptClipSettings(cacheFolder, clips.length);
  const shown = kept === null ? null : keptClips(clips, kept);
  const count = clips.length;
  const selected = shown?.filter((entry) => entry.selected) ?? [];

  const run = async () => {
    if (exporting || shown === null) return;
    setError(null);
    setFolder(null);
    setCancelNote(null);
    if (selected.length === 0) {
      setError(SHIP_TEXTS.nothingSelected);
      return;
    }
    // Only rendered clips, in the clips' order.
    const items = selected.filter((item) => Boolean(item.clip.path));
    if (items.length === 0) {
      setError(SHIP_TEXTS.nothingToExport);
      return;
    }
    if (!cacheFolder) {
      setError(SHIP_TEXTS.noProject);
      return;
    }
    let chosen: string | null;
    try {
      chosen = await openDialog({ directory: true, multiple: false, title: SHIP_TEXTS.folderTitle });
    } catch (failure) {
      console.error("[Ship] folder dialog failed:", failure);
      return;
    }
    if (typeof chosen !== "string" || chosen === "") return;
    const total = items.length;
    // The clips this run has written into the folder: a cancel leaves them there.
    let written = 0;
    // One clip after another; the run ends at the first clip that did not export, and a failure names its clip.
    const exportAll = async (steps: ExportSteps): Promise<ExportOutcome> => {
      setDialogOpen(true);
      for (let index = 0; index < total; index++) {
        const { position, clip } = items[index];
        if (steps.stopped()) return EXPORT_CANCELLED;
        setProgress({ done: index, total, current: clip.title, at: position });
        const number = position + 1;
        const outcome = await steps.exportClip(
          exportClipArgs(
            { cacheFolder, position, previewMp4Path: clip.path as string, multiPerson: isMultiPerson },
            joinPath(chosen, exportFileName(number, clip.title)),
          ),
        );
        if (outcome.end === "cancelled") return outcome;
        if (outcome.end === "failed") {
          console.error(`[Ship] export failed for clip ${number}:`, exportFailureSummary(outcome.failure));
          return { end: "failed", failure: new Error(`Clip ${number}: ${failureText(outcome.failure)}`) };
        }
        written += 1;
        void sendClipExported(projectId, number);
      }
      return { end: "exported" };
    };
    await exportRun.run(exportAll, (outcome) => {
      if (outcome.end === "exported") {
        setProgress({ done: total, total, current: "", at: items[total - 1].position });
        setFolder(chosen);
      } else if (outcome.end === "cancelled") {
        setDialogOpen(false);
        setProgress(null);
        if (written > 0) setCancelNote(cancelledAfterText(written, chosen));
      } else {
        setError(exportErrorMessage(outcome.failure));
      }
    });
  };

  const openFolder = () => {
    if (!folder) return;
    invokeCommand("open_path_in_file_manager", { path: folder }).catch((failure: unknown) =>
      console.error("[Ship] open folder failed:", failure),
    );
  };

  const done = !exporting && error === null && progress !== null && progress.done === progress.total;
  return (
    <div className="ship-page" data-testid="ship-page">
      <div className="ship-card">
        <h1>Export your clips</h1>
        <p className="ship-sub" aria-busy={shown === null || undefined}>
          {shown === null
            ? SHIP_TEXTS.reading
            : `${selected.length} of ${count} ${count === 1 ? "clip" : "clips"} selected · render to a folder on disk`}
        </p>
        <p className="ship-notice">
          YouTube posting happens on each clip individually. Open a clip in the editor to find the post button.
        </p>
        <div className="ship-actions">
          <button
            type="button"
            className="btn-primary"
            disabled={exporting || shown === null}
            onClick={() => void run()}
          >
            {exporting && progress ? (
              <>
                <SpinnerGap size={16} className="ship-spin" /> Exporting {Math.min(progress.done + 1, progress.total)}/
                {progress.total}…
              </>
            ) : (
              <>
                <UploadSimple size={16} /> Export to folder
              </>
            )}
          </button>
          {folder && !exporting && (
            <button type="button" className="btn-secondary" onClick={openFolder}>
              <FolderOpen size={16} /> Open folder
            </button>
          )}
        </div>
        {error !== null ? (
          <p className="ship-error" role="alert">
            Export failed: {error}
          </p>
        ) : cancelNote !== null ? (
          <p className="ship-cancelled" role="status">
            {cancelNote}
          </p>
        ) : (
          folder &&
          !dialogOpen &&
          progress && (
            <p className="ship-success">
              Exported {progress.total} {progress.total === 1 ? "clip" : "clips"} to your chosen folder.
            </p>
          )
        )}
      </div>
      <ShipExportDialog
        open={dialogOpen}
        position={progress ? Math.min(progress.done + 1, progress.total) : 1}
        total={progress?.total ?? 0}
        currentTitle={progress?.current ?? ""}
        done={done}
        error={error}
        progress={exportRun}
        onClose={() => setDialogOpen(false)}
      />
    </div>
  );
}
