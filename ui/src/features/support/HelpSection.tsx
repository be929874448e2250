// The Settings section "help": keyboard shortcuts, the Help & Support dialog and, on a Mac, uninstalling.

import { CaretRight } from "@phosphor-icons/react/dist/csr/CaretRight";
import { Keyboard } from "@phosphor-icons/react/dist/csr/Keyboard";
import { Lifebuoy } from "@phosphor-icons/react/dist/csr/Lifebuoy";
import { Trash } from "@phosphor-icons/react/dist/csr/Trash";
import { emit } from "../../bridge";
import { NativeEvent } from "../../bridge/events";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import { isMacPlatform } from "../about/aboutData";
import { SettingsSectionHeader } from "../../components/settingsBlocks";
import { openHelpSupport } from "./diagnostics";
import "./help.css";

export function HelpSection({ onCloseSettings, platform }: { onCloseSettings: () => void; platform?: string }) {
  return (
    <section data-testid="help-section">
      <SettingsSectionHeader title="Help" />
      <div className="help-rows">
        <button
          type="button"
          className="help-row"
          onClick={() => void emit(NativeEvent.menu, "help_shortcuts").catch(() => {})}
        >
          <Keyboard size={18} />
          <span>Keyboard shortcuts</span>
          <CaretRight size={14} />
        </button>
        <button
          type="button"
          className="help-row"
          onClick={() => {
            onCloseSettings();
            setTimeout(() => openHelpSupport(), 0);
          }}
        >
          <Lifebuoy size={18} />
          <span>Help &amp; Support</span>
          <CaretRight size={14} />
        </button>
        {isMacPlatform(platform) && (
          <button
            type="button"
            className="help-row is-danger"
            onClick={() => {
              onCloseSettings();
              dispatchWindowEvent(WindowEvent.openUninstall);
            }}
          >
            <Trash size={18} />
            <span>Uninstall Reelvane</span>
            <CaretRight size={14} />
          </button>
        )}
      </div>
    </section>
  );
}
