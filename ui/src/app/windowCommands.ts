// The window's commands as the shell answers them: the native menu's items and the close key (Ctrl or Cmd with W,
// without Shift or Alt, anywhere in the window).

import { useEffect, useRef } from "react";
import { currentWindow, invokeCommand, openUrl } from "../bridge";
import { NativeEvent } from "../bridge/events";
import { FAQ_URL } from "../config/settings";
import type { ProjectStore } from "../features/projects/project-store";
import { useNativeEvent } from "../state/listeners";
import { WindowEvent, dispatchWindowEvent } from "../state/windowEvents";
import type { PageId } from "./navigation";
import type { useProjectActions } from "./projectActions";

type ProjectActions = ReturnType<typeof useProjectActions>;

/** `project` and `actions` are those of the current render; a command uses the latest ones. */
export function useWindowCommands(project: ProjectStore, actions: ProjectActions, show: (page: PageId) => void): void {
  const latest = useRef({ project, actions });
  latest.current = { project, actions };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() !== "w" || !(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey)
        return;
      event.preventDefault();
      event.stopPropagation();
      void latest.current.actions.closeCurrent();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  useNativeEvent(NativeEvent.menu, (id) => {
    const { current } = latest.current.project;
    const a = latest.current.actions;
    switch (id) {
      case "file_new":
        return a.requestProjectAction("new");
      case "file_open":
        return a.requestProjectAction("open");
      case "view_home":
        return a.requestProjectAction("home");
      case "file_save":
        if (!current) return;
        if (current.untitled) void a.promptSaveAs();
        else void a.saveCurrentProject();
        return;
      case "file_save_as":
        if (current) void a.promptSaveAs();
        return;
      case "file_close":
        return a.closeCurrent();
      case "app_quit":
        void currentWindow()
          .close()
          .catch((error: unknown) => console.error("[close] close failed:", error));
        return;
      case "file_consolidate":
        if (current) {
          invokeCommand("consolidate_project", { path: current.path }).catch((error: unknown) =>
            console.error("[Reelvane] consolidate_project failed:", error),
          );
        }
        return;
      case "view_clip_editor":
        return show("editor");
      case "edit_preferences":
        return dispatchWindowEvent(WindowEvent.openSettings);
      case "help_docs":
        void openUrl(FAQ_URL).catch((error: unknown) => console.error("openUrl failed", error));
        return;
      default:
        return;
    }
  });
}
