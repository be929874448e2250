// The Settings section "updates": the running version, the update behaviour and a manual check. The outcome line
// tells what the last check answered: a failed check (the launch check included) says so, and the button beside
// it checks again; "You're on the latest version." only follows a check that answered.

import { ArrowsClockwise } from "@phosphor-icons/react/dist/csr/ArrowsClockwise";
import { CircleNotch } from "@phosphor-icons/react/dist/csr/CircleNotch";
import { useState } from "react";
import { useAppVersion } from "../about/useAppVersion";
import { SettingsSectionHeader } from "../../components/settingsBlocks";
import { useUpdate, type UpdateMode } from "./update-context";
import "./update.css";

const UPDATE_MODE_CHOICES: readonly { mode: UpdateMode; label: string; description: string }[] = [
  { mode: "auto", label: "Automatic", description: "Download + install in the background. Best for security patches." },
  { mode: "notify", label: "Notify me", description: "Check at launch. Show a banner; install only when I click." },
  { mode: "manual", label: "Manual only", description: "Never auto-check. I'll come here when I want a new version." },
];

export function UpdatesSection() {
  const store = useUpdate();
  const known = useAppVersion();
  const version = known.version ?? (known.failed ? "?" : "…");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);

  const check = async () => {
    if (busy) return;
    setBusy(true);
    setStatus("Checking…");
    try {
      const failure = await store.checkNow();
      setStatus(failure === null ? null : `Check failed: ${failure}`);
    } finally {
      setBusy(false);
    }
  };

  const failure = store.phase === "idle" && store.checkFailure !== null ? `Check failed: ${store.checkFailure}` : null;
  const shown = status ?? (busy ? null : failure);

  return (
    <section className="updates-section" data-testid="updates-section">
      <SettingsSectionHeader
        title="Updates"
        sub="Reelvane auto-updates by default. Switch to manual if you'd rather never have surprise prompts."
      />
      <div className="updates-row">
        <span>Current version</span>
        <span className="updates-version">v{version}</span>
      </div>
      <div className="updates-label">Update behavior</div>
      <div className="updates-modes" role="radiogroup" aria-label="Update behavior">
        {UPDATE_MODE_CHOICES.map((choice) => (
          <button
            type="button"
            role="radio"
            aria-checked={store.mode === choice.mode}
            key={choice.mode}
            className={`updates-mode${store.mode === choice.mode ? " is-selected" : ""}`}
            onClick={() => store.setMode(choice.mode)}
          >
            <strong>{choice.label}</strong>
            <span>{choice.description}</span>
          </button>
        ))}
      </div>
      <button type="button" className="btn-secondary updates-check" disabled={busy} onClick={() => void check()}>
        {busy ? <CircleNotch size={16} className="update-spin" /> : <ArrowsClockwise size={16} />}
        Check for updates now
      </button>
      {store.phase === "available" && store.update && (
        <div className="updates-available">
          <span>v{store.update.version} is ready to install.</span>
          <button type="button" className="update-button" onClick={store.openBanner}>
            View details
          </button>
        </div>
      )}
      {store.phase === "idle" && !shown && !busy && !store.update && (
        <p className="updates-latest">You're on the latest version.</p>
      )}
      {shown && <p className="updates-status">{shown}</p>}
    </section>
  );
}
