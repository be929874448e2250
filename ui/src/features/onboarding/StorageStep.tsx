// The wizard's storage step: the drive (or a folder of the user's choice) that will hold the AI models and the
// project caches. Continue stores the choice as the models root (the system drive keeps the default folder); with
// no drives detected the setting stays as it is. A refused setting is shown without its category tag.

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { FolderOpen } from "@phosphor-icons/react/dist/csr/FolderOpen";
import { HardDrives } from "@phosphor-icons/react/dist/csr/HardDrives";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { useEffect } from "react";
import { invokeCommand, openDialog, type SystemInfo } from "../../bridge";
import { errorText } from "../../components/errorText";
import { ROOMY_GB, defaultDrive, driveModelsRoot, driveName, modelsFolderUnder, withoutCategoryTag } from "./rules";

/** The step's choice, kept by the wizard while the user moves back and forth. */
export interface StorageChoice {
  /** The drive clicked; none means the default drive. */
  drive: string | null;
  customFolder: string | null;
  error: string | null;
  /** The default models folder, shown for the system drive; "" when it could not be asked. */
  defaultModelsDir: string | null;
}

export const NO_STORAGE_CHOICE: StorageChoice = {
  drive: null,
  customFolder: null,
  error: null,
  defaultModelsDir: null,
};

export function StorageStep({
  hardware,
  choice,
  setChoice,
  onBack,
  onStored,
}: {
  hardware: SystemInfo | null;
  choice: StorageChoice;
  setChoice: (update: (choice: StorageChoice) => StorageChoice) => void;
  onBack: () => void;
  onStored: () => Promise<void>;
}) {
  const { customFolder, error: storageError, defaultModelsDir } = choice;
  const drives = hardware?.drives ?? [];
  const drive = choice.drive ?? (hardware ? (defaultDrive(hardware.drives ?? [])?.letter ?? null) : null);

  // The real default models folder, for the system drive's preview.
  useEffect(() => {
    if (defaultModelsDir !== null) return;
    invokeCommand("get_effective_models_dir").then(
      (dir) => setChoice((c) => ({ ...c, defaultModelsDir: typeof dir === "string" ? dir : "" })),
      () => setChoice((c) => ({ ...c, defaultModelsDir: "" })),
    );
  }, [defaultModelsDir, setChoice]);

  const store = async () => {
    setChoice((c) => ({ ...c, error: null }));
    const selectedDrive = hardware?.drives.find((d) => d.letter === drive) ?? null;
    try {
      if (customFolder) await invokeCommand("set_storage_config", { modelsRoot: customFolder });
      else if (!selectedDrive) {
        // No drives were detected: the storage setting stays as it is.
      } else if (selectedDrive.is_system) await invokeCommand("set_storage_config", { modelsRoot: null });
      else await invokeCommand("set_storage_config", { modelsRoot: driveModelsRoot(selectedDrive.letter) });
    } catch (failure) {
      console.error(
        customFolder ? "storage config save failed (custom folder):" : "storage config save failed:",
        failure,
      );
      setChoice((c) => ({ ...c, error: withoutCategoryTag(errorText(failure)) }));
      return;
    }
    await onStored();
  };

  const pickFolder = async () => {
    try {
      const chosen = await openDialog({
        directory: true,
        multiple: false,
        title: "Choose folder for AI models and project files",
      });
      if (typeof chosen === "string" && chosen.trim() !== "") {
        setChoice((c) => ({ ...c, customFolder: chosen, error: null, drive: null }));
      }
    } catch (failure) {
      console.error("custom folder pick failed:", failure);
    }
  };

  return (
    <div className="onb-step" data-testid="step-storage">
      <h2 className="onb-title">Where should Reelvane store its files?</h2>
      <p className="onb-line">
        AI models are 5-10 GB. Your project cache can grow to multiple GB. Pick a drive with room to breathe.
      </p>
      {drives.length === 0 ? (
        <div className="onb-error">
          <strong>Could not detect drives</strong>
          <br />
          Reelvane will use the default app-data location. You can change this later in Settings.
        </div>
      ) : null}
      <div className="onb-choices">
        {drives.map((d) => {
          const chosen = d.letter === drive && !customFolder;
          const tight = d.free_gb < ROOMY_GB;
          return (
            <button
              key={d.letter}
              type="button"
              className={`onb-choice${chosen ? " chosen" : ""}`}
              aria-pressed={chosen}
              onClick={() => setChoice((c) => ({ ...c, drive: d.letter, customFolder: null }))}
            >
              <HardDrives size={20} />
              <span className="onb-choice-text">
                <span className="onb-choice-title">
                  {driveName(d.letter)}
                  {d.is_system ? " (system drive)" : ""}
                </span>
                <span className={tight ? "onb-amber" : "onb-dim"}>
                  {`${Math.round(d.free_gb)} GB free of ${Math.round(d.total_gb)} GB${tight ? " - might be tight for AI models" : ""}`}
                </span>
                <code className="onb-path">
                  {`→ ${d.is_system ? defaultModelsDir || "the default app-data folder" : modelsFolderUnder(driveModelsRoot(d.letter))}`}
                </code>
              </span>
              {chosen ? <CheckCircle size={18} weight="fill" className="onb-violet" /> : null}
            </button>
          );
        })}
        <button
          type="button"
          className={`onb-choice${customFolder ? " chosen" : ""}`}
          onClick={() => void pickFolder()}
        >
          <FolderOpen size={20} />
          <span className="onb-choice-text">
            <span className="onb-choice-title">
              {customFolder ? "Custom folder selected" : "Choose a custom folder..."}
            </span>
            {customFolder ? (
              <code className="onb-path">{`→ ${modelsFolderUnder(customFolder)}`}</code>
            ) : (
              <span className="onb-dim">Pick any folder - useful for external drives or specific paths</span>
            )}
          </span>
        </button>
      </div>
      {storageError ? (
        <div className="onb-error" role="alert">
          <Warning size={14} weight="fill" /> {storageError}
        </div>
      ) : null}
      <p className="onb-note violet">
        Your account and small settings always stay on the system drive. This choice only affects the large files: AI
        models and project caches.
      </p>
      <div className="onb-actions">
        <button type="button" className="btn-neutral" onClick={onBack}>
          Back
        </button>
        <button
          type="button"
          className="btn-primary"
          disabled={drives.length > 0 && !drive && !customFolder}
          onClick={() => void store()}
        >
          Continue
        </button>
      </div>
    </div>
  );
}
