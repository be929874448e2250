// The Settings section "storage": where models and large project caches live, resetting that place, and a
// sweep of abandoned recovery folders and old temporary files.

import { Folder } from "@phosphor-icons/react/dist/csr/Folder";
import { useEffect, useRef, useState } from "react";
import { ask, invokeCommand, openDialog } from "../../bridge";
import type { CacheCleanupReport, StorageConfig } from "../../bridge/records";
import { formatBytes } from "../ai/sizes";
import { SettingsRow, SettingsSectionHeader } from "../../components/settingsBlocks";
import "./account.css";
import { errorText } from "../../components/errorText";

export function sweepHint(sweep: CacheCleanupReport | null): string {
  if (!sweep) return "Sweeps abandoned project recovery folders and old temp scratch files.";
  if (sweep.bytes_freed === 0 && sweep.recovery_folders_deleted === 0 && sweep.legacy_temp_files_deleted === 0) {
    return "Already clean, nothing to remove. Recovery folders only build up after crashes.";
  }
  return `Last sweep freed ${formatBytes(sweep.bytes_freed)} (${sweep.recovery_folders_deleted} recovery folders, ${sweep.legacy_temp_files_deleted} temp files).`;
}

export function StorageSection() {
  const [config, setConfig] = useState<StorageConfig | null>(null);
  const [busy, setBusy] = useState(false);
  const [flash, setFlash] = useState<string | null>(null);
  const [sweeping, setSweeping] = useState(false);
  const [sweep, setSweep] = useState<CacheCleanupReport | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    invokeCommand("get_storage_config").then(
      (value) => mounted.current && setConfig(value),
      (error: unknown) => console.error("[settings] get_storage_config failed:", error),
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const show = (text: string, ms: number) => {
    setFlash(text);
    setTimeout(() => mounted.current && setFlash(null), ms);
  };

  const change = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const folder = await openDialog({
        directory: true,
        title: "Choose storage folder for AI models and project files",
      });
      if (typeof folder === "string" && folder) {
        setConfig(await invokeCommand("set_storage_config", { modelsRoot: folder }));
        show("Storage path updated", 2200);
      }
    } catch (error) {
      show(`Couldn't update storage: ${errorText(error)}`, 3000);
    } finally {
      setBusy(false);
    }
  };

  const reset = async () => {
    if (busy) return;
    const yes = await ask("Revert storage path to the default location? Existing files won't be moved automatically.", {
      title: "Reset storage path",
      kind: "warning",
    }).catch(() => false);
    if (!yes) return;
    setBusy(true);
    try {
      setConfig(await invokeCommand("set_storage_config", { modelsRoot: null }));
      show("Reverted to default location", 2200);
    } catch (error) {
      show(`Couldn't reset storage: ${errorText(error)}`, 3000);
    } finally {
      setBusy(false);
    }
  };

  const cleanup = async () => {
    if (sweeping) return;
    setSweeping(true);
    setSweep(null);
    try {
      setSweep(await invokeCommand("cleanup_orphan_caches"));
    } catch (error) {
      show(`Cleanup failed: ${errorText(error)}`, 3000);
    } finally {
      setSweeping(false);
    }
  };

  const root = config?.models_root ?? null;
  return (
    <section data-testid="storage-section">
      <SettingsSectionHeader
        title="Storage"
        sub="Where AI models and large project caches live. Models are 5-10 GB each, so pick a drive with plenty of space."
      />
      <SettingsRow
        label="Models & project cache folder"
        hint={root ?? "Default location (your local app data folder)"}
        action={
          <span className="account-actions">
            <button type="button" className="btn-secondary" disabled={busy} onClick={() => void change()}>
              <Folder size={14} /> Change
            </button>
            {root && (
              <button type="button" className="btn-secondary" disabled={busy} onClick={() => void reset()}>
                Reset
              </button>
            )}
          </span>
        }
      />
      {flash && <p className="account-flash">{flash}</p>}
      <h3 className="account-subheading">Disk cleanup</h3>
      <SettingsRow
        label="Free up disk space"
        hint={sweepHint(sweep)}
        action={
          <button type="button" className="btn-secondary" disabled={sweeping} onClick={() => void cleanup()}>
            {sweeping ? "Sweeping…" : "Run cleanup"}
          </button>
        }
      />
    </section>
  );
}
