// The About dialog (version, description, follow button) with its open-source licences view, and the keyboard
// shortcuts dialog. Both are mounted once and open on their menu events.

import { ArrowLeft } from "@phosphor-icons/react/dist/csr/ArrowLeft";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { XLogo } from "@phosphor-icons/react/dist/csr/XLogo";
import { useEffect, useState } from "react";
import { invokeCommand, isInsideHost } from "../../bridge";
import { NativeEvent } from "../../bridge/events";
import { Modal } from "../../components/Modal";
import { openExternal } from "../../components/openExternal";
import { Wordmark } from "../../components/Wordmark";
import { X_HANDLE, X_PROFILE_URL } from "../../config/settings";
import { useNativeEvent } from "../../state/listeners";
import { LICENCE_ROWS, modelLicence, modifierKey, shortcutGroups, type LicenceRow } from "./aboutData";
import { useAppVersion } from "./useAppVersion";
import "./about.css";

export const ABOUT_LINES = [
  "Reelvane turns your long recordings into ready-to-post clips without a $29/month cloud subscription.",
  "Follow Reelvane on X to see new features as they ship.",
] as const;

/** The follow button of the About dialog and section. */
export function FollowButton() {
  return (
    <button type="button" className="about-follow" onClick={() => void openExternal(X_PROFILE_URL)}>
      <XLogo size={16} weight="bold" /> Follow @{X_HANDLE}
    </button>
  );
}

/** Shows the licence notices shipped with the application, in the file manager (never through a file address). */
async function openLicenceNotices(): Promise<void> {
  try {
    const path = await invokeCommand("get_third_party_licenses_path");
    await invokeCommand("open_path_in_file_manager", { path });
  } catch (error) {
    console.error("Could not open licenses file:", error);
  }
}

function LicenceButton({ row }: { row: LicenceRow }) {
  return (
    <button
      type="button"
      className="about-licence"
      disabled={!row.url}
      onClick={() => row.url && void openExternal(row.url)}
    >
      <span>{row.name}</span>
      <span className="about-licence-kind">{row.licence}</span>
    </button>
  );
}

export function AboutDialog() {
  const [open, setOpen] = useState(false);
  const [view, setView] = useState<"about" | "licenses">("about");
  const { version } = useAppVersion();
  const [modelName, setModelName] = useState<string | null>(null);

  useNativeEvent(NativeEvent.menu, (id) => {
    if (id !== "help_about") return;
    setView("about");
    setOpen(true);
  });

  useEffect(() => {
    if (!open || !isInsideHost()) return;
    let active = true;
    invokeCommand("check_local_ai_model").then(
      (check) => active && setModelName(check.found && check.model_name ? check.model_name : null),
      () => active && setModelName(null),
    );
    return () => {
      active = false;
    };
  }, [open]);

  const close = () => setOpen(false);
  const model = modelLicence(modelName);
  return (
    <Modal
      open={open}
      onClose={() => (view === "licenses" ? setView("about") : close())}
      closeOnBackdrop
      labelledBy="about-title"
      className="about-dialog"
      portal
    >
      <button type="button" className="about-close" aria-label="Close" onClick={close}>
        <X size={16} />
      </button>
      {view === "about" ? (
        <div className="about-main">
          <img src="/reelvane-icon.png" alt="" width={72} height={72} />
          <h2 id="about-title">
            <Wordmark />
          </h2>
          {version && <div className="about-version">v{version}</div>}
          {ABOUT_LINES.map((line) => (
            <p key={line}>{line}</p>
          ))}
          <FollowButton />
          <button type="button" className="about-text-button" onClick={() => setView("licenses")}>
            Open-source licenses
          </button>
        </div>
      ) : (
        <div className="about-licences">
          <div className="about-licences-head">
            <button type="button" className="about-back" aria-label="Back" onClick={() => setView("about")}>
              <ArrowLeft size={16} />
            </button>
            <h2 id="about-title">Open-source licenses</h2>
          </div>
          <p>
            Reelvane is built on top of these projects. Each retains its own license. Click any name to view the
            upstream license.
          </p>
          <div className="about-licence-list">
            {LICENCE_ROWS.map((row) => (
              <LicenceButton key={row.name} row={row} />
            ))}
            {model && (
              <>
                <div className="about-subheading">Installed local AI</div>
                <LicenceButton row={model} />
              </>
            )}
          </div>
          <button type="button" className="about-text-button" onClick={() => void openLicenceNotices()}>
            View full license text
          </button>
          <p className="about-legal">
            Each component is used under the terms of its own license; trademarks belong to their owners.
          </p>
        </div>
      )}
    </Modal>
  );
}

export function ShortcutsDialog() {
  const [open, setOpen] = useState(false);
  useNativeEvent(NativeEvent.menu, (id) => {
    if (id === "help_shortcuts") setOpen(true);
  });
  const groups = shortcutGroups(modifierKey());
  return (
    <Modal
      open={open}
      onClose={() => setOpen(false)}
      closeOnBackdrop
      labelledBy="shortcuts-title"
      className="shortcuts-dialog"
      portal
    >
      <button type="button" className="about-close" aria-label="Close" onClick={() => setOpen(false)}>
        <X size={16} />
      </button>
      <h2 id="shortcuts-title">Keyboard shortcuts</h2>
      {groups.map((group) => (
        <section key={group.name} className="shortcuts-group">
          <div className="about-subheading">{group.name}</div>
          {group.rows.map((row) => (
            <div className="shortcuts-row" key={row.label}>
              <span>{row.label}</span>
              <span className="shortcuts-keys">
                {row.keys.map((key) => (
                  <kbd key={key}>{key}</kbd>
                ))}
              </span>
            </div>
          ))}
        </section>
      ))}
    </Modal>
  );
}
