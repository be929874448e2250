// The application module. `AppRoot` is the project store around the window-title keeper and the shell. `AppTree`,
// which the module exports, puts it inside the sign-in and update stores: it is what the entry module draws, and what
// the build draws the start page's sign-in screen from (startPictureMarkup.tsx), so that the two agree node for node.

import { useEffect } from "react";
import type { AuthBackend } from "../features/auth/backend";
import { AuthProvider } from "../features/auth/auth-context";
import { UpdateProvider } from "../features/update/update-context";
import { currentWindow, isInsideHost } from "../bridge";
import { watchWindowVisibility } from "../components/motion";
import { ApiDisclaimerDialog } from "../features/ai/ApiDisclaimerDialog";
import { ApiKeysDialog } from "../features/ai/ApiKeysDialog";
import { ProjectProvider, useProject } from "../features/projects/project-store";
import { projectName } from "../features/projects/projectFile";
import { SettingsHost } from "../features/settings/SettingsHost";
import { NavigationProvider } from "./navigation";
import { holdsWork } from "./projectActions";
import { Shell } from "./Shell";
import { windowTitle } from "./workflow";
import "../components/buttons.css";
import "./App.css";

export { loadSignInService, signInServiceNeededFirst } from "../features/auth/auth-context";
export { loadAfterHome, loadNewProjectStart, loadStartHome } from "./Shell";
export { startsOnHome } from "./startNote";

/**
 * Keeps the window title in step with the open project and its unsaved changes (inside the host only), as the
 * native side marks them (the project store follows its mark). A session taken back from crash recovery holds work
 * from its opening: the title marks it changed, as closing it asks first.
 */
export function WindowTitleSync() {
  const project = useProject();
  const { current } = project;
  const title = windowTitle(current ? projectName(current) : null, holdsWork(project));
  useEffect(() => {
    if (!isInsideHost()) return;
    currentWindow()
      .setTitle(title)
      .catch((error: unknown) => console.error("[App] set title failed:", error));
  }, [title]);
  return null;
}

function AppRoot() {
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

/** The whole interface: the sign-in store (answered by `authBackend`, the product's by default) around the update
 * store around the application. */
export function AppTree({ authBackend }: { authBackend?: AuthBackend }) {
  return (
    <AuthProvider backend={authBackend}>
      <UpdateProvider>
        <AppRoot />
      </UpdateProvider>
    </AuthProvider>
  );
}
