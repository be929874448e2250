// The two dialogs that interrupt a run: the spoken language differs from the chosen one, and too little free
// memory for the local AI stage.

import { ArrowLeft } from "@phosphor-icons/react/dist/csr/ArrowLeft";
import { ArrowsClockwise } from "@phosphor-icons/react/dist/csr/ArrowsClockwise";
import { Memory } from "@phosphor-icons/react/dist/csr/Memory";
import { Translate } from "@phosphor-icons/react/dist/csr/Translate";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { Modal } from "../../components/Modal";
import type { Mismatch } from "./mismatch";
import { formatMemory } from "../ai/sizes";
import type { MemoryCheck } from "./run";

interface LanguageMismatchDialogProps {
  mismatch: Mismatch | null;
  onUseHeard: () => void;
  onKeepChosen: () => void;
  onBack: () => void;
}

export function LanguageMismatchDialog({ mismatch, onUseHeard, onKeepChosen, onBack }: LanguageMismatchDialogProps) {
  if (!mismatch) return null;
  const { chosenLabel, heardLabel, canUseHeard } = mismatch;
  return (
    <Modal
      open
      onClose={onBack}
      labelledBy="language-mismatch-title"
      className="processing-dialog processing-dialog-wide"
    >
      <div className="processing-dialog-head">
        <span className="processing-dialog-icon is-amber" aria-hidden="true">
          <Translate size={22} weight="fill" />
        </span>
        <div className="processing-dialog-titles">
          <h2 id="language-mismatch-title">
            This video sounds like {heardLabel}, not {chosenLabel}
          </h2>
          <p>
            Spoken language is set to {chosenLabel}. If the speech is {heardLabel}, the captions and clips will come out
            wrong.
          </p>
        </div>
        <button type="button" className="processing-icon-button" aria-label="Go back" title="Go back" onClick={onBack}>
          <ArrowLeft size={18} />
        </button>
      </div>
      <div className="processing-dialog-figures">
        <div>
          <span>You chose</span>
          <strong>{chosenLabel}</strong>
        </div>
        <div>
          <span>The speech sounds like</span>
          <strong>{heardLabel}</strong>
        </div>
      </div>
      <p className="processing-dialog-note">
        Expected {chosenLabel}? If this video came from a link, go back and import it again.
      </p>
      <div className="processing-dialog-foot">
        <button
          type="button"
          className="btn-secondary"
          data-autofocus={canUseHeard ? undefined : true}
          onClick={onKeepChosen}
        >
          Keep {chosenLabel}
        </button>
        {canUseHeard && (
          <button type="button" className="btn-primary" data-autofocus onClick={onUseHeard}>
            Use {heardLabel}
          </button>
        )}
      </div>
    </Modal>
  );
}

interface MemoryPreflightDialogProps {
  prompt: MemoryCheck | null;
  checking: boolean;
  onBack: () => void;
  onRecheck: () => void;
  onUseSmaller: () => void;
  onContinue: () => void;
}

export function MemoryPreflightDialog({
  prompt,
  checking,
  onBack,
  onRecheck,
  onUseSmaller,
  onContinue,
}: MemoryPreflightDialogProps) {
  if (!prompt) return null;
  const { status, activeModel, smallerModel } = prompt;
  return (
    <Modal open onClose={onBack} busy={checking} labelledBy="memory-preflight-title" className="processing-dialog">
      <div className="processing-dialog-head">
        <span className="processing-dialog-icon is-amber" aria-hidden="true">
          <Warning size={22} weight="fill" />
        </span>
        <div className="processing-dialog-titles">
          <h2 id="memory-preflight-title">Free up memory before processing</h2>
          <p>
            {status.pressure === "critical"
              ? "macOS is reporting heavy memory pressure. Starting another AI stage now may slow down or stop the run."
              : `${activeModel.display_name} and Reelvane need about ${formatMemory(status.required_headroom_bytes)} of headroom for this run.`}
          </p>
        </div>
        <button
          type="button"
          className="processing-icon-button"
          aria-label="Go back"
          title="Go back"
          disabled={checking}
          onClick={onBack}
        >
          <ArrowLeft size={18} />
        </button>
      </div>
      <div className="processing-dialog-scroll">
        <div className="processing-dialog-figures">
          <div>
            <span>Available now</span>
            <strong className="tabular">{formatMemory(status.available_bytes)}</strong>
          </div>
          <div>
            <span>Recommended headroom</span>
            <strong className="tabular">{formatMemory(status.required_headroom_bytes)}</strong>
          </div>
        </div>
        {status.shortfall_bytes > 0 && (
          <p className="processing-dialog-note">
            About {formatMemory(status.shortfall_bytes)} more headroom is recommended before the next AI stage.
          </p>
        )}
        {status.top_apps.length > 0 && (
          <div className="processing-memory-apps">
            <h3>Largest memory users</h3>
            {status.top_apps.map((app) => (
              <div key={app.name} className="processing-memory-app">
                <Memory size={16} aria-hidden="true" />
                <span className="processing-memory-name">{app.name}</span>
                <span className="tabular">{formatMemory(app.memory_bytes)}</span>
              </div>
            ))}
          </div>
        )}
      </div>
      <div className="processing-dialog-foot">
        <button type="button" className="processing-text-button" disabled={checking} onClick={onContinue}>
          Continue anyway
        </button>
        <span className="processing-spacer" />
        {smallerModel && (
          <button type="button" className="btn-secondary" disabled={checking} onClick={onUseSmaller}>
            Use {smallerModel.display_name}
          </button>
        )}
        <button type="button" className="btn-primary" data-autofocus disabled={checking} onClick={onRecheck}>
          <ArrowsClockwise size={16} className={checking ? "processing-spin" : undefined} /> Recheck memory
        </button>
      </div>
    </Modal>
  );
}
