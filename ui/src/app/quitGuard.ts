// The quit guard: closing the window, or relaunching it for an update, with a changed project open asks first.
// The user's choice saves, discards or keeps the project; a failed save keeps the window open so nothing is lost.

import { useEffect, useRef, useState } from "react";
import { currentWindow, invokeCommand, saveDialog } from "../bridge";
import { errorText } from "../components/errorText";
import type { CloseChoice } from "../features/projects/CloseProjectDialog";
import { PROJECT_FILTER, withProjectExtension } from "../features/projects/projectFile";
import type { ProjectStore } from "../features/projects/project-store";
import { useOptionalUpdate } from "../features/update/update-context";
import { holdListener } from "../state/listeners";

/**
 * Saves on the user's word before the window goes; false keeps everything as it is. "Don't save" closes the
 * project as closing it would (an untitled one is discarded with its recovery session), so the next start does
 * not offer it back as a crash; a saved project is still the one reopened at the next start.
 */
async function saveBeforeLeaving(store: ProjectStore, choice: CloseChoice): Promise<boolean> {
  if (choice === "cancel") return false;
  if (choice === "discard" && store.current) {
    try {
      await invokeCommand("close_project", { path: store.current.path, discardIfUntitled: true });
    } catch (error) {
      console.error("[close] discard before close failed:", error);
    }
    return true;
  }
  if (choice === "save" && store.current) {
    try {
      if (store.current.untitled) {
        const chosen = await saveDialog({ defaultPath: `${store.current.name}.reelvane`, filters: [PROJECT_FILTER] });
        if (!chosen) return false;
        await store.saveAs(withProjectExtension(chosen));
      } else {
        await store.save();
      }
    } catch (error) {
      console.error("[close] save before close failed:", error);
      window.alert(`Couldn't save project:\n${errorText(error)}\n\nThe app will stay open so you don't lose changes.`);
      return false;
    }
  }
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

  // The close request: a dirty project keeps the window open and asks.
  useEffect(() => {
    if (!insideHost) return;
    return holdListener(
      currentWindow().onCloseRequested((event) => {
        const { current, isDirty } = latest.current;
        if (current && isDirty) {
          event.preventDefault();
          setOpen(true);
        }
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
    setRelaunchGuard(() => {
      const { current, isDirty } = latest.current;
      if (!current || !isDirty) return Promise.resolve(true);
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
