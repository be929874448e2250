// The guarded project actions of the shell: new, open, close, home and quit ask before unsaved work is lost,
// and entering a project picks up where it was left, also for the project reopened at start. An open reads where
// the project stands before the project becomes the current one, and shows its page in the same step: the frame
// never shows another page of it first (Import, say, for a project that lands in Review).

import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand, openDialog, saveDialog } from "../bridge";
import type { ProjectInfo } from "../bridge/records";
import type { CloseChoice, ProjectAction } from "../features/projects/CloseProjectDialog";
import {
  OPEN_PROJECT_TITLE,
  PROJECT_FILTER,
  proposedProjectFileName,
  withProjectExtension,
} from "../features/projects/projectFile";
import { useProject, type ProjectStore } from "../features/projects/project-store";
import type { PageId } from "./navigation";
import { EMPTY_WORKFLOW, resumeNotice, type WorkflowState } from "./workflow";
import { errorText } from "../components/errorText";

interface ProjectActionHooks {
  resetWorkflow(): void;
  setWorkflow(update: (state: WorkflowState) => WorkflowState): void;
  show(page: PageId): void;
}

/** Unsaved changes, or a recovered session (which would be discarded): closing it asks first. */
export function holdsWork(store: { isDirty: boolean; recovered: boolean }): boolean {
  return store.isDirty || store.recovered;
}

/**
 * Whether the open project holds work once the writes into its session have landed: what the question before it
 * goes is asked on, so that an edit made a moment before, whose write has not landed yet, counts.
 */
export async function holdsWorkNow(store: ProjectStore): Promise<boolean> {
  if (!store.current) return false;
  return (await store.settleChanges()) || store.recovered;
}

export function useProjectActions({ resetWorkflow, setWorkflow, show }: ProjectActionHooks) {
  const project = useProject();
  const latest = useRef(project);
  latest.current = project;
  const [pendingAction, setPendingAction] = useState<ProjectAction | null>(null);
  const [actionDialogOpen, setActionDialogOpen] = useState(false);

  /**
   * Reads where the project in `cacheFolder` stands and answers the step that enters it there: the workflow it left
   * and its page (Review for a project whose clips were made, else Import with the word on where it stopped). A state
   * that cannot be read enters it on Import. Never fails; the step is taken as the project becomes the current one.
   */
  const prepareEntry = useCallback(
    async (cacheFolder: string): Promise<() => void> => {
      try {
        const state = await invokeCommand("inspect_project_state", { cacheFolder });
        const source = state.source_video_path ?? null;
        const clips = state.rendered_clips ?? [];
        if (state.last_phase === "editor") {
          const workflow = { ...EMPTY_WORKFLOW, sourcePath: source, clips, pipelineComplete: true };
          return () => {
            setWorkflow(() => workflow);
            show("editor");
          };
        }
        const notice = resumeNotice(state.last_phase, source !== null);
        const workflow = { ...EMPTY_WORKFLOW, sourcePath: source, clips, resumeNotice: notice };
        return () => {
          setWorkflow(() => workflow);
          show("import");
        };
      } catch (error) {
        console.error("inspect_project_state failed, falling back to Import:", error);
        return () => {
          resetWorkflow();
          show("import");
        };
      }
    },
    [resetWorkflow, setWorkflow, show],
  );

  /** What an open is given to enter the project it opens as it becomes the current one. */
  const beforeAdopt = useCallback((reply: ProjectInfo) => prepareEntry(reply.cache_folder), [prepareEntry]);

  /** Enters the open project where it stands, once its state is read (the project reopened at start). */
  const enterProject = useCallback(async (cacheFolder: string) => (await prepareEntry(cacheFolder))(), [prepareEntry]);

  // The project reopened at start is entered once, as an open from the recent list enters it; until it has been
  // (its page is known), the shell shows no screen of it.
  const enteredRestore = useRef<ProjectInfo | null>(null);
  const [restoreEntered, setRestoreEntered] = useState<ProjectInfo | null>(null);
  const restored = project.restored;
  useEffect(() => {
    if (!restored || enteredRestore.current === restored) return;
    enteredRestore.current = restored;
    void enterProject(restored.cache_folder).finally(() => setRestoreEntered(restored));
  }, [restored, enterProject]);
  const enteringRestored = restored !== null && restoreEntered !== restored;

  // A file dialog asked for and not answered yet: on a loaded machine it can take a while to come, and a second
  // Ctrl+S or Open meanwhile would queue a second dialog behind it.
  const choosingFile = useRef(false);
  const chooseFile = useCallback(async <T>(ask: () => Promise<T>): Promise<T | null> => {
    if (choosingFile.current) return null;
    choosingFile.current = true;
    try {
      return await ask();
    } finally {
      choosingFile.current = false;
    }
  }, []);

  // Proposes the project's own name ("Untitled" while it has none).
  const promptSaveAs = useCallback(async (): Promise<boolean> => {
    const store = latest.current;
    if (!store.current) return false;
    const shown = store.current;
    const chosen = await chooseFile(() =>
      saveDialog({ defaultPath: proposedProjectFileName(shown), filters: [PROJECT_FILTER] }),
    );
    if (!chosen) return false;
    try {
      await store.saveAs(withProjectExtension(chosen));
      return true;
    } catch (error) {
      console.error("save_project_as failed:", error);
      window.alert(`Couldn't save project:\n${errorText(error)}`);
      return false;
    }
  }, [chooseFile]);

  const saveCurrentProject = useCallback(async (): Promise<boolean> => {
    const store = latest.current;
    if (!store.current) return false;
    if (store.current.untitled) return promptSaveAs();
    try {
      await store.save();
      return true;
    } catch (error) {
      console.error("save_project failed:", error);
      window.alert(`Couldn't save project:\n${errorText(error)}`);
      return false;
    }
  }, [promptSaveAs]);

  const runProjectAction = useCallback(
    async (action: ProjectAction) => {
      const store = latest.current;
      try {
        if (action === "open") {
          const path = await chooseFile(() =>
            openDialog({ title: OPEN_PROJECT_TITLE, multiple: false, filters: [PROJECT_FILTER] }),
          );
          if (typeof path !== "string") return;
          // The open project is closed only once the new one has opened; the new one shows on its own page.
          await store.openProject(path, { replaceCurrent: true, beforeAdopt });
        } else if (action === "new") {
          await store.createUntitled({ replaceCurrent: true });
          resetWorkflow();
          show("import");
        } else {
          if (store.current) await store.close(true);
          resetWorkflow();
          show("import");
        }
      } catch (error) {
        // These paths show no message; the action stops at the failed step.
        console.error(`[Reelvane] ${action} failed:`, error);
      }
    },
    [chooseFile, beforeAdopt, resetWorkflow, show],
  );

  const requestProjectAction = useCallback(
    async (action: ProjectAction) => {
      if (await holdsWorkNow(latest.current)) {
        setPendingAction(action);
        setActionDialogOpen(true);
      } else {
        await runProjectAction(action);
      }
    },
    [runProjectAction],
  );

  const onActionChoice = useCallback(
    async (choice: CloseChoice) => {
      setActionDialogOpen(false);
      const action = pendingAction;
      setPendingAction(null);
      if (choice === "cancel" || action === null) return;
      if (choice === "save" && !(await saveCurrentProject())) return;
      await runProjectAction(action);
    },
    [pendingAction, runProjectAction, saveCurrentProject],
  );

  /** The close key and the menu's close: a dirty project asks, a clean one closes. */
  const closeCurrent = useCallback(async () => {
    if (!latest.current.current) return;
    if (await holdsWorkNow(latest.current)) {
      setPendingAction("close");
      setActionDialogOpen(true);
    } else {
      await runProjectAction("close");
    }
  }, [runProjectAction]);

  return {
    enteringRestored,
    pendingAction,
    actionDialogOpen,
    beforeAdopt,
    promptSaveAs,
    saveCurrentProject,
    runProjectAction,
    requestProjectAction,
    onActionChoice,
    closeCurrent,
  };
}
