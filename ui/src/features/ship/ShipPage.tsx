// The Ship page: exports the clips chosen in Review (or every clip) into one folder, one after another, shows
// the run in its progress dialog and then offers to open the folder. Posting happens per clip in the editor.

import { FolderOpen, SpinnerGap, UploadSimple } from "@phosphor-icons/react";
import { useRef, useState } from "react";
import { invokeCommand, openDialog } from "../../bridge";
import { sendClipExported, sendProductEvent } from "../analytics/productEvents";
import { exportErrorMessage, exportFailureSummary, failureText, reportExportFailure } from "../failures/categories";
import { surveyAfterExport } from "../survey/surveyState";
import { ShipExportDialog } from "./ExportDialogs";
import { exportFileName, joinPath, settleExport } from "./exportRules";
import "./ship.css";

interface ShipClip {
  title: string;
  path?: string | null;
}

export interface ShipPageProps {
  clips: ShipClip[];
  /** The positions chosen in Review (0-based); empty when the page was reached otherwise. */
  selectedIndices: number[];
  isMultiPerson?: boolean;
  /** The open project's cache folder; the empty text when none. */
  cacheFolder: string;
  projectId: string;
}

const SHIP_TEXTS = {
  nothingToExport: "No rendered clips to export. Re-render in the Editor first.",
  noProject: "No active project, open a project before exporting.",
  folderTitle: "Choose folder to export clips into",
} as const;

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

/** The run's items: the chosen positions inside the list (in the given order), else every clip; only rendered clips. */
function shipItems(clips: ShipClip[], selected: number[]): Item[] {
  const positions = selected.length > 0 ? selected.filter((at) => at >= 0 && at < clips.length) : clips.map((_, at) => at);
  return positions.map((position) => ({ position, clip: clips[position] })).filter((item) => Boolean(item.clip?.path));
}

export function ShipPage({ clips, selectedIndices, isMultiPerson = false, cacheFolder, projectId }: ShipPageProps) {
  const [exporting, setExporting] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [folder, setFolder] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const running = useRef(false);
  const cancelled = useRef(false);

  const count = clips.length;
  const selectedCount = selectedIndices.length > 0 ? selectedIndices.length : count;

  const run = async () => {
    if (running.current) return;
    setError(null);
    setFolder(null);
    const items = shipItems(clips, selectedIndices);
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
    running.current = true;
    cancelled.current = false;
    setExporting(true);
    setDialogOpen(true);
    const total = items.length;
    setProgress({ done: 0, total, current: items[0].clip.title, at: items[0].position });
    // How the run ended: every clip written, stopped by a cancel (the person's, or the host's reply), or failed at
    // one clip. A cancel is a state of the run, never read from a failure's text, which may carry the clip's title.
    let end: "done" | "cancelled" | { failure: unknown } = "done";
    try {
      for (let index = 0; index < total; index++) {
        const { position, clip } = items[index];
        if (cancelled.current) {
          end = "cancelled";
          break;
        }
        setProgress({ done: index, total, current: clip.title, at: position });
        const number = position + 1;
        const outcome = await settleExport(
          invokeCommand("export_clip", {
            cacheFolder,
            clipIndex: number,
            previewMp4Path: clip.path as string,
            outputPath: joinPath(chosen, exportFileName(number, clip.title)),
            multiPerson: isMultiPerson,
          }),
          () => cancelled.current,
        );
        if (outcome.end === "cancelled") {
          end = "cancelled";
          break;
        }
        if (outcome.end === "failed") {
          console.error(`[Ship] export failed for clip ${number}:`, exportFailureSummary(outcome.failure));
          end = { failure: new Error(`Clip ${number}: ${failureText(outcome.failure)}`) };
          break;
        }
        void sendClipExported(projectId, number);
      }
    } catch (failure) {
      end = { failure };
    }
    if (end === "done") {
      setProgress({ done: total, total, current: "", at: items[total - 1].position });
      setFolder(chosen);
      void sendProductEvent("export_completed");
      surveyAfterExport();
    } else if (end === "cancelled") {
      setDialogOpen(false);
      setProgress(null);
    } else {
      setError(exportErrorMessage(end.failure));
      reportExportFailure(end.failure, "ship");
      void sendProductEvent("export_failed", { failureStage: "export" });
    }
    running.current = false;
    setExporting(false);
  };

  const openFolder = () => {
    if (!folder) return;
    invokeCommand("open_path_in_file_manager", { path: folder }).catch((failure: unknown) => console.error("[Ship] open folder failed:", failure));
  };

  const done = !exporting && error === null && progress !== null && progress.done === progress.total;
  return (
    <div className="ship-page" data-testid="ship-page">
      <div className="ship-card">
        <h1>Export your clips</h1>
        <p className="ship-sub">
          {selectedCount} of {count} {count === 1 ? "clip" : "clips"} selected · render to a folder on disk
        </p>
        <p className="ship-notice">YouTube posting happens on each clip individually. Open a clip in the editor to find the post button.</p>
        <div className="ship-actions">
          <button type="button" className="btn-primary" disabled={exporting} onClick={() => void run()}>
            {exporting && progress ? (
              <>
                <SpinnerGap size={16} className="ship-spin" /> Exporting {Math.min(progress.done + 1, progress.total)}/{progress.total}…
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
        clipNumber={progress ? progress.at + 1 : 0}
        total={progress?.total ?? 0}
        currentTitle={progress?.current ?? ""}
        done={done}
        error={error}
        onCancelling={() => {
          cancelled.current = true;
        }}
        onClose={() => setDialogOpen(false)}
      />
    </div>
  );
}
