// The update banner: bottom right, above everything. While it shows, the screens end above it, so that it covers none
// of their controls (update.css).

import { ArrowCircleUp } from "@phosphor-icons/react/dist/csr/ArrowCircleUp";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { useEffect, useRef } from "react";
import { openUrl } from "../../bridge";
import { CHANGELOG_URL } from "../../config/settings";
import { useOptionalUpdate } from "./update-context";
import "./update.css";

/** The change log's entry of one version, on the maker's web site. */
function changelogUrl(version: string): string {
  return `${CHANGELOG_URL}#v${version}`;
}

/** The mark on the document element while the banner's place at the window's foot is kept free, and its height. */
const RESERVED_MARK = "data-update-banner";
const RESERVED_SPACE = "--update-banner-space";
/** The banner's distance from the window's foot, and from the screens above it. */
const BANNER_GAP_PX = 16;

/** Keeps the banner's height, with its gaps, free at the window's foot while it is shown: the ref goes on the banner. */
function useReservedFoot(shown: boolean) {
  const banner = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = banner.current;
    if (!shown || !element) return;
    const root = document.documentElement;
    const reserve = () => root.style.setProperty(RESERVED_SPACE, `${element.offsetHeight + 2 * BANNER_GAP_PX}px`);
    reserve();
    root.setAttribute(RESERVED_MARK, "");
    // Every engine the page runs in has the observer; a test's document may lack it, and keeps the first height.
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(reserve);
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      root.removeAttribute(RESERVED_MARK);
      root.style.removeProperty(RESERVED_SPACE);
    };
  }, [shown]);
  return banner;
}

export function UpdateBanner() {
  const store = useOptionalUpdate();
  const shown = Boolean(store?.bannerOpen && store.update && store.phase !== "idle" && store.phase !== "checking");
  const banner = useReservedFoot(shown);
  if (!store || !shown) return null;
  const { update, phase, progress, error } = store;
  if (!update) return null;
  const downloading = phase === "downloading";
  const openChangelog = () => {
    openUrl(changelogUrl(update.version)).catch((failure: unknown) =>
      console.error("[update] open changelog failed:", failure),
    );
  };
  return (
    <div ref={banner} className="update-banner" role="status" data-testid="update-banner">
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
