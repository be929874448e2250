// Settings: a full-window panel with the section list on the left and the chosen section on the right, opened and
// closed by its host (SettingsHost.tsx). Every opening mounts all sections afresh at "ai".

import type { Icon } from "@phosphor-icons/react";
import { ArrowLeft } from "@phosphor-icons/react/dist/csr/ArrowLeft";
import { ArrowsClockwise } from "@phosphor-icons/react/dist/csr/ArrowsClockwise";
import { Brain } from "@phosphor-icons/react/dist/csr/Brain";
import { HardDrives } from "@phosphor-icons/react/dist/csr/HardDrives";
import { Info } from "@phosphor-icons/react/dist/csr/Info";
import { Keyboard } from "@phosphor-icons/react/dist/csr/Keyboard";
import { ShareNetwork } from "@phosphor-icons/react/dist/csr/ShareNetwork";
import { User } from "@phosphor-icons/react/dist/csr/User";
import { useState, type ReactNode } from "react";
import { SETTINGS_LAYER, useEscapeLayer } from "../../components/layers";
import { AiSettingsSection } from "../ai/AiSettingsSection";
import { AboutSection } from "../about/AboutSection";
import { AccountSection } from "../account/AccountSection";
import { SocialAccountsSection } from "../account/SocialAccountsSection";
import { StorageSection } from "../account/StorageSection";
import { HelpSection } from "../support/HelpSection";
import { UpdatesSection } from "../update/UpdatesSection";
import "./settings.css";

type SettingsSectionId = "ai" | "social" | "storage" | "account" | "updates" | "help" | "about";

const SETTINGS_SECTIONS: readonly { id: SettingsSectionId; label: string; icon: Icon }[] = [
  { id: "ai", label: "AI provider", icon: Brain },
  { id: "social", label: "Social accounts", icon: ShareNetwork },
  { id: "storage", label: "Storage", icon: HardDrives },
  { id: "account", label: "Account", icon: User },
  { id: "updates", label: "Updates", icon: ArrowsClockwise },
  { id: "help", label: "Help", icon: Keyboard },
  { id: "about", label: "About", icon: Info },
];

/** The panel's stacking level: under the dialogs that open over it. */
const SETTINGS_LEVEL = 900;

export function Settings({ onClose }: { onClose: () => void }) {
  const [section, setSection] = useState<SettingsSectionId>("ai");
  // A layer of the window: Escape closes the panel only while no dialog lies above it (or the API keys dialog,
  // which closes with it).
  const { z, covered } = useEscapeLayer(true, onClose, SETTINGS_LEVEL, SETTINGS_LAYER, true);

  const bodies: Record<SettingsSectionId, ReactNode> = {
    ai: <AiSettingsSection />,
    social: <SocialAccountsSection />,
    storage: <StorageSection />,
    account: <AccountSection />,
    updates: <UpdatesSection />,
    help: <HelpSection onCloseSettings={onClose} />,
    about: <AboutSection />,
  };

  return (
    <div
      className={`settings-panel covering-layer${covered ? " is-covered" : ""}`}
      role="dialog"
      aria-label="Settings"
      data-testid="settings-panel"
      style={{ zIndex: z }}
    >
      <div className="settings-bar">
        <button type="button" className="settings-back" aria-label="Back" onClick={onClose}>
          <ArrowLeft size={18} />
        </button>
        <h1>Settings</h1>
      </div>
      <div className="settings-body">
        <nav className="settings-nav">
          {SETTINGS_SECTIONS.map(({ id, label, icon: SectionIcon }) => (
            <button
              key={id}
              type="button"
              className={id === section ? "current" : ""}
              aria-current={id === section ? "page" : undefined}
              onClick={() => setSection(id)}
            >
              <SectionIcon size={18} weight={id === section ? "fill" : "regular"} />
              {label}
            </button>
          ))}
        </nav>
        <div className="settings-content">
          {SETTINGS_SECTIONS.map(({ id }) => (
            <div key={id} className="settings-column" hidden={id !== section}>
              {bodies[id]}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
