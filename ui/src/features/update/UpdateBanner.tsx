// The update banner: bottom right, above everything.

import { ArrowCircleUp } from "@phosphor-icons/react/dist/csr/ArrowCircleUp";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { openUrl } from "../../bridge";
import { CHANGELOG_URL } from "../../config/settings";
import { useOptionalUpdate } from "./update-context";
import "./update.css";

/** The change log's entry of one version, on the maker's web site. */
function changelogUrl(version: string): string {
  return `${CHANGELOG_URL}#v${version}`;
}

export function UpdateBanner() {
  const store = useOptionalUpdate();
  if (!store) return null;
  const { update, phase, progress, error, bannerOpen } = store;
  if (!bannerOpen || !update || phase === "idle" || phase === "checking") return null;
  const downloading = phase === "downloading";
  const openChangelog = () => {
    openUrl(changelogUrl(update.version)).catch((failure: unknown) =>
      console.error("[update] open changelog failed:", failure),
    );
  };
  return (
    <div className="update-banner" role="status" data-testid="update-banner">
      <div className="update-banner-title">
        <ArrowCircleUp size={20} weight="fill" className="update-banner-icon" />
        <strong>{phase === "ready" ? "Update ready" : "Update available"}</strong>
        <span className="update-banner-version">v{update.version}</span>
        <span className="update-spacer" />
        {!downloading && (
          <button
            type="button"
            className="update-banner-close"
            aria-label="Remind me later"
            title="Remind me later"
            onClick={store.dismissBanner}
          >
            <X size={14} />
          </button>
        )}
      </div>
      <button type="button" className="update-banner-link" onClick={openChangelog}>
        What's new in v{update.version} →
      </button>
      {error && <div className="update-banner-error">{error}</div>}
      {downloading && (
        <div className="update-banner-progress">
          <div>Downloading… {progress}%</div>
          <div className="update-bar">
            <div className="update-bar-fill" style={{ width: `${progress}%` }} />
          </div>
        </div>
      )}
      {phase === "available" && (
        <div className="update-banner-actions">
          <button type="button" className="update-button" onClick={store.skipVersion}>
            Skip this version
          </button>
          <button type="button" className="update-button is-green" onClick={() => void store.installNow()}>
            Install update
          </button>
        </div>
      )}
      {phase === "ready" && (
        <div className="update-banner-actions">
          <button type="button" className="update-button" onClick={store.dismissBanner}>
            Install on next launch
          </button>
          <button type="button" className="update-button is-green" onClick={() => void store.relaunchNow()}>
            Restart now
          </button>
        </div>
      )}
      {phase === "error" && (
        <div className="update-banner-actions">
          <button type="button" className="update-button" onClick={store.dismissBanner}>
            Close
          </button>
          <button type="button" className="update-button is-green" onClick={() => void store.installNow()}>
            Retry
          </button>
        </div>
      )}
    </div>
  );
}
