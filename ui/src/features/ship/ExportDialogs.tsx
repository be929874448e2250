// The two export progress dialogs: the clip editor's single-clip export (`ClipExportDialog`) and the Ship page's
// run over several clips (`ShipExportDialog`). Both show the stages of the clip being exported and offer the
// Cancel of the export run they are given (cancellableExport.ts).

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { SpinnerGap } from "@phosphor-icons/react/dist/csr/SpinnerGap";
import { XCircle } from "@phosphor-icons/react/dist/csr/XCircle";
import { useEffect, useState } from "react";
import { Modal } from "../../components/Modal";
import type { CancellableExport } from "./cancellableExport";
import { EXPORT_STEP_BARS, exportStageTexts, stepBarStates, type ExportStage } from "./exportRules";
import "./ship.css";

/** The page under an export dialog is darkened and blurred. */
const BACKDROP = 0.7;
const DONE_CLOSE_MS = 800;

function StepBars({ stage }: { stage: ExportStage }) {
  const states = stepBarStates(stage);
  return (
    <div className="ship-steps">
      {EXPORT_STEP_BARS.map((bar, index) => (
        <div key={bar.stage} className="ship-step" data-state={states[index]}>
          <span className="ship-step-bar" />
          <span className="ship-step-label">{bar.label}</span>
        </div>
      ))}
    </div>
  );
}

/**
 * Texts that take turns in one place of a dialog: the place is as tall as the tallest of them from the first frame
 * on, and only the one at `shown` is seen (none for null). The parts below it, the Cancel button above all, never
 * move while the texts change.
 */
function KeptRoom({ className, texts, shown }: { className: string; texts: readonly string[]; shown: number | null }) {
  return (
    <div className="ship-kept-room">
      {texts.map((text, index) => (
        <p
          key={index}
          className={`${className}${index === shown ? "" : " is-unshown"}`}
          aria-hidden={index === shown ? undefined : true}
        >
          {text}
        </p>
      ))}
    </div>
  );
}

/** Every stage's hint, in stage order: the room of the single-clip dialog's hint. */
const STAGE_HINTS: readonly string[] = Object.values(exportStageTexts).flatMap((texts) =>
  texts.hint === null ? [] : [texts.hint],
);

/** The single-clip dialog's note while the captions render, for a clip of `duration` seconds. */
function captionFramesNote(duration: number): string {
  return `Rendering ~${Math.ceil(duration * 30)} frames at 30 fps. A ${Math.round(duration)}s clip usually takes 1–2 minutes.`;
}

/** A clip length whose note is at least as wide as any real clip's: its room is the note's from the first frame. */
const NOTE_ROOM_DURATION = 3333;

interface ClipExportDialogProps {
  /** The export runs and its cancel has not been answered yet (the dialog closes at that answer). */
  open: boolean;
  /** The single-clip export run. */
  progress: CancellableExport;
}

export function ClipExportDialog({ open, progress }: ClipExportDialogProps) {
  const { stage, duration, cancelling } = progress;
  const [closedAfterDone, setClosedAfterDone] = useState(false);

  useEffect(() => {
    if (open) setClosedAfterDone(false);
  }, [open]);
  // "Export complete" stays a moment, then the dialog closes whether or not the export has answered yet.
  useEffect(() => {
    if (!open || stage !== "done") return;
    const timer = setTimeout(() => setClosedAfterDone(true), DONE_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [open, stage]);

  const texts = exportStageTexts[stage];
  const done = stage === "done";
  const hint = texts.hint === null ? null : STAGE_HINTS.indexOf(texts.hint);
  const noted = stage === "rendering_captions" && duration !== null;
  // Every stage draws the same parts in the same room, from the first frame to "done": the dialog never changes
  // its height, so its Cancel button stays where the person aims at it.
  return (
    <Modal
      open={open && !closedAfterDone}
      onClose={() => {}}
      busy
      labelledBy="clip-export-title"
      backdrop={BACKDROP}
      className="ship-dialog ship-dialog-clip"
      portal
    >
      <div className="ship-dialog-icon" aria-hidden="true">
        {done ? (
          <CheckCircle size={40} weight="fill" className="is-done" />
        ) : (
          <SpinnerGap size={40} className="ship-spin" />
        )}
      </div>
      <h2 id="clip-export-title">{texts.label}</h2>
      <KeptRoom className="ship-dialog-hint" texts={STAGE_HINTS} shown={hint} />
      <StepBars stage={stage} />
      <KeptRoom
        className="ship-dialog-note"
        texts={[captionFramesNote(NOTE_ROOM_DURATION), captionFramesNote(duration ?? 0)]}
        shown={noted ? 1 : null}
      />
      <div className={`ship-dialog-foot${done ? " is-unshown" : ""}`} aria-hidden={done || undefined}>
        <button
          type="button"
          className="btn-secondary"
          disabled={cancelling || done}
          onClick={() => void progress.cancel()}
        >
          {cancelling ? "Cancelling…" : "Cancel"}
        </button>
      </div>
    </Modal>
  );
}

interface ShipExportDialogProps {
  open: boolean;
  /** The run position of the clip being exported (done + 1). */
  position: number;
  total: number;
  currentTitle: string;
  done: boolean;
  error: string | null;
  /** The folder export run: the stage of the clip being exported and its Cancel. */
  progress: CancellableExport;
  onClose: () => void;
}

const SHIP_CAPTIONS_NOTE =
  "Caption rendering takes a minute or two per clip. Sit tight and don't close the window — your exports will land in the chosen folder.";

/** The share of a clip's work that a stage stands for. */
function stageFraction(stage: ExportStage): number {
  if (stage === "done") return 1;
  const at = EXPORT_STEP_BARS.findIndex((bar) => bar.stage === stage);
  return at < 0 ? 0 : at / 3;
}

export function ShipExportDialog({
  open,
  position,
  total,
  currentTitle,
  done,
  error,
  progress,
  onClose,
}: ShipExportDialogProps) {
  const { stage, cancelling } = progress;
  const running = !done && error === null;
  const title =
    error !== null
      ? "Export failed"
      : done
        ? `Exported ${total} ${total === 1 ? "clip" : "clips"}`
        : `Exporting clip ${position} of ${total}`;
  const line = error ?? (done ? "All clips written to your chosen folder." : currentTitle || "Preparing…");
  const fraction = done ? 1 : total === 0 ? 0 : Math.min((position - 1 + stageFraction(stage)) / total, 1);

  return (
    <Modal
      open={open}
      onClose={running ? () => {} : onClose}
      busy={running}
      labelledBy="ship-export-title"
      backdrop={BACKDROP}
      className="ship-dialog ship-dialog-run"
      portal
    >
      <div className="ship-dialog-icon" aria-hidden="true">
        {error !== null ? (
          <XCircle size={40} weight="fill" className="is-failed" />
        ) : done ? (
          <CheckCircle size={40} weight="fill" className="is-done" />
        ) : (
          <SpinnerGap size={40} className="ship-spin" />
        )}
      </div>
      <h2 id="ship-export-title">{title}</h2>
      <p className="ship-dialog-line" title={line}>
        {line}
      </p>
      {error === null && (
        <div className="ship-overall">
          <div className="ship-overall-head">
            <span>Overall</span>
            <span data-testid="ship-overall-count">
              {done ? total : position} / {total}
            </span>
          </div>
          <div className="ship-overall-track">
            <div
              className="ship-overall-fill"
              data-testid="ship-overall-fill"
              style={{ width: `${fraction * 100}%` }}
            />
          </div>
        </div>
      )}
      {running && <StepBars stage={stage} />}
      {/* Its room is kept from the first frame while the run goes on: the Cancel button below never moves. */}
      {running && (
        <KeptRoom
          className="ship-dialog-note"
          texts={[SHIP_CAPTIONS_NOTE]}
          shown={stage === "rendering_captions" ? 0 : null}
        />
      )}
      <div className="ship-dialog-foot">
        {running ? (
          <button type="button" className="btn-secondary" disabled={cancelling} onClick={() => void progress.cancel()}>
            {cancelling ? "Cancelling…" : "Cancel"}
          </button>
        ) : (
          <button
            type="button"
            className={done ? "btn-primary ship-done-button" : "btn-secondary"}
            data-autofocus
            onClick={onClose}
          >
            {done ? "Done" : "Close"}
          </button>
        )}
      </div>
    </Modal>
  );
}
