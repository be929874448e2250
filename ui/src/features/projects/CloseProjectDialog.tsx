// The dialog that asks before unsaved work is lost (new, open, close, home, quit). It stays mounted while
// closed, hidden, and is drawn above everything else.

import { FloppyDisk } from "@phosphor-icons/react/dist/csr/FloppyDisk";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { useId } from "react";
import { Modal } from "../../components/Modal";
import "./projects.css";

export type ProjectAction = "new" | "open" | "close" | "home";
export type CloseChoice = "save" | "discard" | "cancel";

const CLOSE_DIALOG_TEXTS: Record<ProjectAction, { title: string; consequence: string }> = {
  new: { title: "Save before starting a new project?", consequence: "starting a new project" },
  open: { title: "Save before opening another project?", consequence: "opening another project" },
  close: { title: "Save changes to your project?", consequence: "closing this project" },
  home: { title: "Save before returning home?", consequence: "returning to the start screen" },
};

interface CloseProjectDialogProps {
  open: boolean;
  projectName: string;
  hasUnsavedChanges: boolean;
  action?: ProjectAction;
  onChoice: (choice: CloseChoice) => void;
}

export function CloseProjectDialog({
  open,
  projectName,
  hasUnsavedChanges,
  action = "close",
  onChoice,
}: CloseProjectDialogProps) {
  const titleId = useId();
  const texts = CLOSE_DIALOG_TEXTS[action];
  return (
    <Modal
      open={open}
      onClose={() => onChoice("cancel")}
      closeOnBackdrop
      keepMounted
      portal
      layer={2000}
      backdrop={0.7}
      labelledBy={titleId}
      className="close-dialog"
    >
      <div className="close-dialog-badge" aria-hidden="true">
        <Warning size={24} weight="fill" />
      </div>
      <h2 id={titleId} className="close-dialog-title">
        {hasUnsavedChanges ? texts.title : "Close Reelvane?"}
      </h2>
      <p className="close-dialog-body">
        {hasUnsavedChanges ? (
          <>
            <strong>{projectName}</strong> has unsaved changes. If you continue with {texts.consequence} without saving,
            you&apos;ll lose them.
          </>
        ) : (
          <>
            You&apos;re in the middle of working on <strong>{projectName}</strong>. Are you sure you want to close?
          </>
        )}
      </p>
      {hasUnsavedChanges ? (
        <div className="close-dialog-buttons">
          <button type="button" className="btn-primary close-dialog-grow" onClick={() => onChoice("save")}>
            <FloppyDisk size={16} weight="bold" /> Save
          </button>
          <button type="button" className="btn-danger" onClick={() => onChoice("discard")}>
            Don&apos;t save
          </button>
          <button type="button" className="btn-neutral" data-autofocus onClick={() => onChoice("cancel")}>
            <X size={14} weight="bold" /> Cancel
          </button>
        </div>
      ) : (
        <div className="close-dialog-buttons close-dialog-even">
          <button type="button" className="btn-danger" onClick={() => onChoice("discard")}>
            Close
          </button>
          <button type="button" className="btn-neutral" data-autofocus onClick={() => onChoice("cancel")}>
            Cancel
          </button>
        </div>
      )}
    </Modal>
  );
}
