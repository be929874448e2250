// The Import page's link panel: the link field with its check and rights note, or the download's progress with
// the way to cancel it.

import { PLATFORM_NAMES, linkPlatform, progressLabels } from "./importRules";
import type { OnlineImport } from "./onlineImport";

export function LinkImport({ online }: { online: OnlineImport }) {
  const { link, linkError, importing, startImport } = online;
  const platform = linkPlatform(link);
  const labels = progressLabels(online.progress);
  return (
    <div className={`import-link${linkError ? " is-error" : ""}`}>
      {importing ? (
        <div className="import-progress" data-testid="import-progress">
          <h2>Downloading from {platform ? PLATFORM_NAMES[platform] : "video source"}...</h2>
          <p>This may take a moment depending on video length.</p>
          <div className="import-bar">
            {labels.percent === null ? (
              <div className="import-bar-sweep" />
            ) : (
              <div className="import-bar-fill" style={{ width: `${Math.max(2, labels.percent)}%` }} />
            )}
          </div>
          <div className="import-bar-labels">
            <span>{labels.left}</span>
            <span>{labels.right}</span>
          </div>
          <button type="button" className="btn-secondary" onClick={online.cancelImport}>
            Cancel
          </button>
        </div>
      ) : (
        <>
          <div className="import-platforms">
            <span>YouTube</span>
            <span>Twitch</span>
            <span>KICK clips</span>
          </div>
          <h2>Paste a video link</h2>
          <p>YouTube videos, Twitch VODs and clips, or Kick clips.</p>
          <div className="import-link-row">
            <input
              type="text"
              value={link}
              placeholder="Paste a YouTube, Twitch, or Kick link"
              aria-label="YouTube, Twitch, or Kick video URL"
              aria-invalid={linkError ? true : undefined}
              onChange={(event) => online.changeLink(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  void startImport();
                }
              }}
            />
            <button
              type="button"
              className="btn-primary"
              disabled={link.trim() === ""}
              onClick={() => void startImport()}
            >
              Import
            </button>
          </div>
          <p className="import-rights">Only import content you own or have permission to use.</p>
          {linkError && (
            <div className="import-link-error" role="alert">
              {linkError}
            </div>
          )}
        </>
      )}
    </div>
  );
}
