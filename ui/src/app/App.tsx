// The application module. Its default export, `AppRoot`, is what the entry module draws: the project store
// around the window-title keeper and the shell.

import { useEffect } from "react";
import { currentWindow, isInsideHost } from "../bridge";
import { watchWindowVisibility } from "../components/motion";
import { ApiDisclaimerDialog } from "../features/ai/ApiDisclaimerDialog";
import { ApiKeysDialog } from "../features/ai/ApiKeysDialog";
import { ProjectProvider, useProject } from "../features/projects/project-store";
import { SettingsHost } from "../features/settings/Settings";
import { NavigationProvider } from "./navigation";
import { Shell } from "./Shell";
import { windowTitle } from "./workflow";
import "../components/buttons.css";
import "./App.css";

/** Keeps the window title in step with the open project and its unsaved changes (inside the host only). */
export function WindowTitleSync() {
  const { current, isDirty } = useProject();
  const title = windowTitle(current?.name, isDirty);
  useEffect(() => {
    if (!isInsideHost()) return;
    currentWindow()
      .setTitle(title)
      .catch((error: unknown) => console.error("[App] set title failed:", error));
  }, [title]);
  return null;
}

export default function AppRoot() {
  useEffect(() => watchWindowVisibility(), []);
  return (
    <ProjectProvider>
      <WindowTitleSync />
      <ApiKeysDialog />
      <ApiDisclaimerDialog />
      <SettingsHost />
      <NavigationProvider>
        <Shell />
      </NavigationProvider>
    </ProjectProvider>
  );
}
