// The quit guard: closing the window, or relaunching it for an update, with a changed project open asks first.
// The user's choice saves, discards or keeps the project; a failed save keeps the window open so nothing is lost.
// Whatever way the window goes, the editor's waiting clip edits are sent and the open project is closed first: a
// quit is a clean end, so the next start offers back only what a crash or a kill left.

import { useEffect, useRef, useState } from "react";
import { currentWindow, invokeCommand, saveDialog } from "../bridge";
import type { ProjectInfo } from "../bridge/records";
import { errorText } from "../components/errorText";
import { sendEveryWaitingClipEdit } from "../features/editor/clipEdits";
import type { CloseChoice } from "../features/projects/CloseProjectDialog";
import { PROJECT_FILTER, proposedProjectFileName, withProjectExtension } from "../features/projects/projectFile";
import type { ProjectStore } from "../features/projects/project-store";
import { useOptionalUpdate } from "../features/update/update-context";
import { holdListener } from "../state/listeners";
import { holdsWorkNow } from "./projectActions";

/**
 * Sends the editor's waiting clip edits, then closes the project as closing it would before the window goes: an untitled one is discarded with its recovery
 * session (it holds nothing the user kept: any work in it was asked about first), a saved one only leaves its
 * session closed and is still the one reopened at the next start. A failure is only logged: the window still goes.
 */
async function closeOnLeaving(project: ProjectInfo | null): Promise<void> {
  await sendEveryWaitingClipEdit();
  if (!project) return;
  try {
    await invokeCommand("close_project", { path: project.path, discardIfUntitled: true });
  } catch (error) {
    console.error("[close] closing the project before the window goes failed:", error);
  }
}

/** Saves on the user's word before the window goes; false keeps everything as it is. */
async function saveBeforeLeaving(store: ProjectStore, choice: CloseChoice): Promise<boolean> {
  if (choice === "cancel") return false;
  let leaving = store.current;
  if (choice === "save" && leaving) {
    try {
      if (leaving.untitled) {
        const chosen = await saveDialog({ defaultPath: proposedProjectFileName(leaving), filters: [PROJECT_FILTER] });
        if (!chosen) return false;
        leaving = await store.saveAs(withProjectExtension(chosen));
      } else {
        await store.save();
      }
    } catch (error) {
      console.error("[close] save before close failed:", error);
      window.alert(`Couldn't save project:\n${errorText(error)}\n\nThe app will stay open so you don't lose changes.`);
      return false;
    }
  }
  await closeOnLeaving(leaving);
  return true;
}

interface QuitGuard {
  /** The quit question is showing. */
  open: boolean;
  onChoice: (choice: CloseChoice) => Promise<void>;
}

/** `project` is the project store of the current render; the guard reads the latest one when a request comes. */
export function useQuitGuard(project: ProjectStore, insideHost: boolean): QuitGuard {
  const [open, setOpen] = useState(false);
  const latest = useRef(project);
  latest.current = project;

  // The close request: a project holding work keeps the window open and asks; any other is closed before the
  // window goes. When the application is ending by a signal nothing is asked: a project holding work keeps its
  // session, which the next start offers back. The native side, which closes what is left open once the window has
  // gone, marked the project changed itself as each write landed; the editor's waiting writes are sent first.
  useEffect(() => {
    if (!insideHost) return;
    return holdListener(
      currentWindow().onCloseRequested(async (event) => {
        // Asked once the editor's writes have landed: an edit made a moment before counts.
        if (await holdsWorkNow(latest.current)) {
          if (event.ending) return;
          event.preventDefault();
          setOpen(true);
          return;
        }
        await closeOnLeaving(latest.current.current);
      }),
      "App",
    );
  }, [insideHost]);

  // Relaunching for an update asks the quit question too; the guard resolves with the user's decision.
  const relaunchDecision = useRef<((go: boolean) => void) | null>(null);
  const update = useOptionalUpdate();
  const setRelaunchGuard = update?.setRelaunchGuard;
  useEffect(() => {
    if (!setRelaunchGuard) return;
    setRelaunchGuard(async () => {
      if (!(await holdsWorkNow(latest.current))) return closeOnLeaving(latest.current.current).then(() => true);
      relaunchDecision.current?.(false);
      return new Promise<boolean>((resolve) => {
        relaunchDecision.current = resolve;
        setOpen(true);
      });
    });
    return () => setRelaunchGuard(null);
  }, [setRelaunchGuard]);

  const onChoice = async (choice: CloseChoice) => {
    setOpen(false);
    const relaunching = relaunchDecision.current;
    relaunchDecision.current = null;
    const mayLeave = await saveBeforeLeaving(latest.current, choice);
    if (relaunching) {
      relaunching(mayLeave);
      return;
    }
    if (!mayLeave) return;
    await currentWindow()
      .destroy()
      .catch((error: unknown) => console.error("[close] destroy failed:", error));
  };

  return { open, onChoice };
}
