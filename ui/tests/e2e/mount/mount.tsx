// Page-test mount of one workflow page without the shell: `window.__MOUNT__` names the page and its
// properties (and the AI settings in effect), what the page hands on is recorded in `window.__MOUNT_EVENTS__`, and leaving the page (its back
// action or `window.__leave()`) unmounts it as the shell does. With `window.__MOUNT_HELP__` set, Help & Support is
// mounted beside the page, as the shell mounts it, so that a page's report opens it over the page.

import { createRoot } from "react-dom/client";
import "../../../src/app/App.css";
import "../../../src/components/buttons.css";
import { AiSettingsProvider, LOCAL_AI, type AiSettings } from "../../../src/features/ai/ai-settings-context";
import { ClipEditor, type ClipEditorProps } from "../../../src/features/editor/ClipEditor";
import { ProcessingPage, type ProcessingPageProps } from "../../../src/features/processing/ProcessingPage";
import { ShipPage, type ShipPageProps } from "../../../src/features/ship/ShipPage";
import { HelpSupportDialog } from "../../../src/features/support/HelpSupportDialog";

type Mount = { ai: Partial<AiSettings> } & (
  | { page: "processing"; props: Omit<ProcessingPageProps, "onNext" | "onCancel"> }
  | { page: "editor"; props: Omit<ClipEditorProps, "onNext"> }
  | { page: "ship"; props: ShipPageProps }
);

type MountWindow = Window & {
  __MOUNT__: Mount;
  __MOUNT_EVENTS__: { name: string; args: unknown[] }[];
  __MOUNT_HELP__?: boolean;
  __leave: () => void;
};

const win = window as unknown as MountWindow;
win.__MOUNT_EVENTS__ = [];
const root = createRoot(document.getElementById("root") as HTMLElement);
win.__leave = () => root.unmount();
const record =
  (name: string) =>
  (...args: unknown[]) =>
    win.__MOUNT_EVENTS__.push({ name, args });
const mount = win.__MOUNT__;
const page =
  mount.page === "processing" ? (
    <ProcessingPage
      {...mount.props}
      onComplete={record("complete")}
      onNext={record("next")}
      onCancel={() => {
        record("cancel")();
        root.unmount();
      }}
    />
  ) : mount.page === "ship" ? (
    <ShipPage {...mount.props} />
  ) : (
    <div style={{ height: "100vh" }}>
      <ClipEditor {...mount.props} onNext={record("next")} />
    </div>
  );
root.render(
  <AiSettingsProvider store={{ ...LOCAL_AI, ...mount.ai, takeOver: () => {} }}>
    {page}
    {win.__MOUNT_HELP__ && <HelpSupportDialog />}
  </AiSettingsProvider>,
);
