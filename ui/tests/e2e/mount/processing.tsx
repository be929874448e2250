// Page-test mount of the Processing page: its properties come from `window.__MOUNT_PROPS__`, what it hands on
// is recorded in `window.__MOUNT_EVENTS__`, and leaving the page (its back action or `window.__leave()`)
// unmounts it as the shell does.

import { createRoot } from "react-dom/client";
import "../../../src/app/App.css";
import { ProcessingPage, type ProcessingPageProps } from "../../../src/features/processing/ProcessingPage";

type MountWindow = Window & {
  __MOUNT_PROPS__: Omit<ProcessingPageProps, "onNext" | "onCancel">;
  __MOUNT_EVENTS__: { name: string; args: unknown[] }[];
  __leave: () => void;
};

const win = window as unknown as MountWindow;
win.__MOUNT_EVENTS__ = [];
const root = createRoot(document.getElementById("root") as HTMLElement);
win.__leave = () => root.unmount();
root.render(
  <ProcessingPage
    {...win.__MOUNT_PROPS__}
    onNext={(...args) => win.__MOUNT_EVENTS__.push({ name: "next", args })}
    onCancel={() => {
      win.__MOUNT_EVENTS__.push({ name: "cancel", args: [] });
      root.unmount();
    }}
  />,
);
