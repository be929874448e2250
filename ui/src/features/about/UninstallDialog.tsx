// The uninstall dialog and its controller: how to treat local data before the application removes itself, or,
// with unsaved changes, the request to save first.

import { Archive } from "@phosphor-icons/react/dist/csr/Archive";
import { Check } from "@phosphor-icons/react/dist/csr/Check";
import { Trash } from "@phosphor-icons/react/dist/csr/Trash";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { useEffect, useState } from "react";
import { currentWindow, invokeCommand } from "../../bridge";
import { NativeEvent } from "../../bridge/events";
import { Modal } from "../../components/Modal";
import { useNativeEvent } from "../../state/listeners";
import { WindowEvent, dispatchWindowEvent, onWindowEvent } from "../../state/windowEvents";
import { useProject } from "../projects/project-store";
import { uninstallLine } from "./aboutData";
import "./about.css";

interface UninstallDialogProps {
  open: boolean;
  hasUnsavedChanges: boolean;
  onClose(): void;
  onReturnToProject(): void;
  onUninstall(removeLocalData: boolean): Promise<void>;
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function UninstallDialog({ open, hasUnsavedChanges, onClose, onReturnToProject, onUninstall }: UninstallDialogProps) {
  const [choice, setChoice] = useState<"keep" | "remove">("keep");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    setChoice("keep");
    setBusy(false);
    setError(null);
  }, [open]);

  const confirm = async () => {
    if (busy || hasUnsavedChanges) return;
    setBusy(true);
    setError(null);
    try {
      await onUninstall(choice === "remove");
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  };

  const option = (id: "keep" | "remove", title: string, description: string) => {
    const selected = choice === id;
    const Icon = id === "keep" ? Archive : Trash;
    return (
      <label className={`uninstall-option${selected ? ` is-selected is-${id}` : ""}`}>
        <input type="radio" name="uninstall-choice" checked={selected} disabled={busy} onChange={() => setChoice(id)} />
        <Icon size={20} />
        <span className="uninstall-option-text">
          <strong>{title}</strong>
          <span>{description}</span>
        </span>
        <span className="uninstall-mark">{selected && <Check size={12} weight="bold" />}</span>
      </label>
    );
  };

  return (
    <Modal
      open={open}
      onClose={onClose}
      closeOnBackdrop
      busy={busy}
      labelledBy="uninstall-title"
      className="uninstall-dialog"
      portal
    >
      <button
        type="button"
        className="about-close"
        data-autofocus={hasUnsavedChanges ? true : undefined}
        aria-label="Close"
        disabled={busy}
        onClick={onClose}
      >
        <X size={16} />
      </button>
      {hasUnsavedChanges ? (
        <>
          <Warning size={28} className="uninstall-icon is-amber" />
          <h2 id="uninstall-title">Save your project first</h2>
          <p>
            Your current project has unsaved changes. Return to the project and save or close it before uninstalling.
          </p>
          <div className="uninstall-footer">
            <button type="button" className="btn-primary" onClick={onReturnToProject}>
              Return to project
            </button>
          </div>
        </>
      ) : (
        <>
          <Trash size={28} className="uninstall-icon is-red" />
          <h2 id="uninstall-title">Uninstall Reelvane?</h2>
          <p>{uninstallLine()}</p>
          <div role="radiogroup" aria-label="Local data" className="uninstall-options">
            {option(
              "keep",
              "Keep downloaded models",
              "Preserve AI models and recoverable project cache so a reinstall does not download them again.",
            )}
            {option(
              "remove",
              "Remove all Reelvane data",
              "Delete models, cache, recovery files, logs, and settings. Exported videos and saved project folders stay untouched.",
            )}
          </div>
          <p className="uninstall-note">
            Account sign-in and connected service credentials are removed with either option.
          </p>
          {error && (
            <div className="uninstall-error" role="alert">
              {error}
            </div>
          )}
          <div className="uninstall-footer">
            <button type="button" data-autofocus className="btn-secondary" disabled={busy} onClick={onClose}>
              Cancel
            </button>
            <button
              type="button"
              className={`${choice === "remove" ? "btn-danger-solid" : "btn-primary"}${busy ? " is-waiting" : ""}`}
              onClick={() => void confirm()}
            >
              {busy ? "Preparing..." : "Uninstall Reelvane"}
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}

/** Mounted once: opens the dialog on the menu's "app_uninstall" and on the in-page event. */
export function UninstallController() {
  const { isDirty } = useProject();
  const [open, setOpen] = useState(false);
  useEffect(() => onWindowEvent(WindowEvent.openUninstall, () => setOpen(true)), []);
  useNativeEvent(NativeEvent.menu, (id) => {
    if (id === "app_uninstall") setOpen(true);
  });
  return (
    <UninstallDialog
      open={open}
      hasUnsavedChanges={isDirty}
      onClose={() => setOpen(false)}
      onReturnToProject={() => {
        setOpen(false);
        dispatchWindowEvent(WindowEvent.closeSettings);
      }}
      onUninstall={async (removeLocalData) => {
        await invokeCommand("schedule_macos_uninstall", { removeLocalData });
        await currentWindow().destroy();
      }}
    />
  );
}
