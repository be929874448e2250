// The project store: the open project as the native side described it, and whether it has unsaved changes.
// Its operations call the native project commands; every state change happens only after the command
// succeeded. The last open saved project is remembered and reopened when the interface starts; the shell then
// enters it as it enters a project opened from the recent list. A saved project whose changes an earlier run's end
// kept in its session comes back with them, changed, until it is saved.
// The native side knows which project is open (its commands open and close projects), and it outlives the page: when
// the application loads the page again (its process crashed or stopped answering), the page asks it which project is
// open and takes that up as it stands, with its unsaved state, without opening it again, and the shell enters it.
// Every operation first lets the writes into the open session land (projectWrites.ts): a save takes them with it,
// and a close or an open (which put the clip edits back as last saved) comes after them.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invokeCommand, isInsideHost } from "../../bridge";
import type { OpenProject, ProjectInfo } from "../../bridge/records";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";
import { settleProjectWrites } from "./projectWrites";

const NO_CURRENT_PROJECT = "no current project";

interface ReplaceOptions {
  /**
   * Closes the project open now (discarding it when untitled) only after the new one has opened, so a failed
   * open never costs the open project.
   */
  replaceCurrent?: boolean;
}

export interface ProjectStore {
  current: ProjectInfo | null;
  isDirty: boolean;
  /** True while the open project is an untitled session taken back from crash recovery: it holds work. */
  recovered: boolean;
  /**
   * The project reopened at start, or taken up from the native side by a page loaded again, while it is still the
   * open one: the shell enters it where it stands.
   */
  restored: ProjectInfo | null;
  /**
   * False until the page has learnt at its start which project is open: the native side's, or the last one, reopened
   * (always true outside the host).
   */
  known: boolean;
  createUntitled(options?: ReplaceOptions): Promise<ProjectInfo>;
  openProject(path: string, options?: ReplaceOptions): Promise<ProjectInfo>;
  save(): Promise<void>;
  saveAs(targetPath: string): Promise<ProjectInfo>;
  close(discardIfUntitled: boolean): Promise<void>;
  markDirty(): void;
  markClean(): void;
}

const ProjectContext = createContext<ProjectStore | null>(null);

/** Which project the native side has open: one the page took up, or none (the page's first start). */
async function openOnNativeSide(): Promise<OpenProject | null> {
  try {
    return await invokeCommand("get_open_project");
  } catch (error) {
    console.error("[Reelvane] get_open_project failed:", error);
    return null;
  }
}

/**
 * What the native side says of `opened`, which it has just opened: whether it holds it as changed, and where it set
 * aside a record of the project's session that it could not read.
 */
async function openedOnNativeSide(opened: ProjectInfo): Promise<{ changed: boolean; setAside: string | null }> {
  const open = await openOnNativeSide();
  if (open === null || open.project.path !== opened.path) return { changed: false, setAside: null };
  return { changed: open.dirty, setAside: open.set_aside_record ?? null };
}

/** Tells the person that the open set an unreadable record of the project aside, and where it lies. */
function setAsideRecordText(name: string, setAside: string): string {
  return (
    `Reelvane couldn't read the working record of "${name}", so it opened the project from its saved file. ` +
    `The unreadable record was set aside, not deleted:\n${setAside}`
  );
}

/** Tells the native side which cache folder is active ("" clears it); a failure is only logged. */
async function activate(cacheFolder: string): Promise<void> {
  try {
    await invokeCommand("set_active_project_cache", { cacheFolder });
  } catch (error) {
    console.error("[Reelvane] set_active_project_cache failed:", error);
  }
}

export function ProjectProvider({ children }: { children: ReactNode }) {
  const [current, setCurrent] = useState<ProjectInfo | null>(null);
  const [isDirty, setDirty] = useState(false);
  const [recovered, setRecovered] = useState(false);
  const [restored, setRestored] = useState<ProjectInfo | null>(null);
  const [known, setKnown] = useState(() => !isInsideHost());
  // The latest project for operations that run after a re-render (the store's own calls read it here).
  const currentRef = useRef<ProjectInfo | null>(null);
  currentRef.current = current;

  /**
   * `from` tells an open (which may take back a recovered session) and the restore at start from the rest. A saved
   * project whose session an earlier run's end kept with changes opens from that session, changed: the native side,
   * which opened it so, says it holds unsaved work.
   */
  const adopt = useCallback(async (reply: ProjectInfo, from?: "open" | "restore"): Promise<ProjectInfo> => {
    const opened =
      from !== undefined && !reply.untitled ? await openedOnNativeSide(reply) : { changed: false, setAside: null };
    const keptChanges = opened.changed;
    if (opened.setAside !== null) window.alert(setAsideRecordText(reply.name, opened.setAside));
    await activate(reply.cache_folder);
    currentRef.current = reply;
    setCurrent(reply);
    setDirty(keptChanges);
    setRecovered(from === "open" && reply.untitled);
    setRestored(from === "restore" ? reply : null);
    if (reply.untitled) localStore.remove(LocalKey.lastOpenProjectPath);
    else localStore.set(LocalKey.lastOpenProjectPath, reply.path);
    return reply;
  }, []);

  /** Closes the project that was open before `reply` opened; a failure is logged and the new one kept. */
  const closePrevious = useCallback(async (previous: ProjectInfo | null, reply: ProjectInfo) => {
    if (!previous || previous.cache_folder === reply.cache_folder) return;
    try {
      await invokeCommand("close_project", { path: previous.path, discardIfUntitled: true });
    } catch (error) {
      console.error("[Reelvane] closing the previous project failed:", error);
    }
  }, []);

  const createUntitled = useCallback(
    async ({ replaceCurrent = false }: ReplaceOptions = {}) => {
      await settleProjectWrites();
      const previous = currentRef.current;
      const reply = await invokeCommand("create_untitled_project");
      if (replaceCurrent) await closePrevious(previous, reply);
      return adopt(reply);
    },
    [adopt, closePrevious],
  );

  const openProject = useCallback(
    async (path: string, { replaceCurrent = false }: ReplaceOptions = {}) => {
      await settleProjectWrites();
      const previous = currentRef.current;
      const reply = await invokeCommand("open_project", { path });
      if (replaceCurrent) await closePrevious(previous, reply);
      return adopt(reply, "open");
    },
    [adopt, closePrevious],
  );

  const saveAs = useCallback(
    async (targetPath: string) => {
      const project = currentRef.current;
      if (!project) throw new Error(NO_CURRENT_PROJECT);
      await settleProjectWrites();
      return adopt(await invokeCommand("save_project_as", { currentFolder: project.cache_folder, targetPath }));
    },
    [adopt],
  );

  const save = useCallback(async () => {
    const project = currentRef.current;
    if (!project) throw new Error(NO_CURRENT_PROJECT);
    await settleProjectWrites();
    await invokeCommand("save_project", { path: project.path });
    setDirty(false);
  }, []);

  const close = useCallback(async (discardIfUntitled: boolean) => {
    const project = currentRef.current;
    if (!project) return;
    await settleProjectWrites();
    await invokeCommand("close_project", { path: project.path, discardIfUntitled });
    await activate("");
    currentRef.current = null;
    setCurrent(null);
    setDirty(false);
    setRecovered(false);
    setRestored(null);
    localStore.remove(LocalKey.lastOpenProjectPath);
  }, []);

  const markDirty = useCallback(() => setDirty(true), []);
  const markClean = useCallback(() => setDirty(false), []);

  // At the page's start: a project the native side has open (this page was loaded again) is taken up as it stands
  // (opening it again would read its saved file over its unsaved changes); otherwise the last saved project is
  // reopened once.
  useEffect(() => {
    if (!isInsideHost()) return;
    let active = true;
    void openOnNativeSide().then((open) => {
      if (!active) return;
      if (open && currentRef.current === null) {
        void activate(open.project.cache_folder);
        currentRef.current = open.project;
        setCurrent(open.project);
        setDirty(open.dirty);
        setRecovered(open.recovered);
        setRestored(open.project);
        setKnown(true);
        return;
      }
      const path = localStore.get(LocalKey.lastOpenProjectPath);
      if (!path || currentRef.current !== null) {
        setKnown(true);
        return;
      }
      // Known once the last project is open (or could not be): the start shows that project, not Home on the way.
      void (async () => {
        try {
          const reply = await invokeCommand("open_project", { path });
          // A project the user opened meanwhile wins over the restored one.
          if (active && currentRef.current === null) await adopt(reply, "restore");
        } catch (error) {
          console.error("[Reelvane] restore last project failed:", error);
        } finally {
          if (active) setKnown(true);
        }
      })();
    });
    return () => {
      active = false;
    };
  }, [adopt]);

  const value = useMemo<ProjectStore>(
    () => ({
      current,
      isDirty,
      recovered,
      restored,
      known,
      createUntitled,
      openProject,
      save,
      saveAs,
      close,
      markDirty,
      markClean,
    }),
    [
      current,
      isDirty,
      recovered,
      restored,
      known,
      createUntitled,
      openProject,
      save,
      saveAs,
      close,
      markDirty,
      markClean,
    ],
  );
  return <ProjectContext.Provider value={value}>{children}</ProjectContext.Provider>;
}

export function useProject(): ProjectStore {
  const value = useContext(ProjectContext);
  if (!value) throw new Error("useProject outside ProjectProvider");
  return value;
}

/**
 * Keeps the open project's session up to date while a view edits it: every change of `changeKey` after the first
 * known one marks the project dirty and saves its session (its cache folder's record) `delayMs` later (only the last
 * change within the delay is saved). A saved project's file is never written here: it stays as it was until the
 * person saves, and a kill meanwhile brings the change back from the session, marked changed. A view passes null
 * until it knows its state, so a view that is still loading never counts as changed. The dirty flag stays set: the
 * user still saves explicitly.
 */
export function useProjectAutoSave(changeKey: string | null, delayMs = 500): void {
  const { current, markDirty } = useProject();
  const first = useRef(true);
  useEffect(() => {
    if (changeKey === null) return;
    if (first.current) {
      first.current = false;
      return;
    }
    if (!current) return;
    markDirty();
    const session = current.cache_folder;
    const timer = setTimeout(() => {
      invokeCommand("save_project", { path: session }).catch((error: unknown) =>
        console.error("auto-save failed:", error),
      );
    }, delayMs);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- re-evaluated when the key changes; the session of the project open at the time of the change is the one saved
  }, [changeKey]);
}
