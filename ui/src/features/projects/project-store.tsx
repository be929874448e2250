// The project store: the open project as the native side described it, and whether it has unsaved changes.
// Its operations call the native project commands; every state change happens only after the command
// succeeded. Whether the project is changed is the native side's word, never the page's: a write that lands in the
// open project's session turns its mark on and a save turns it off, each time with a `project-changed` event, which
// the store follows; after an open and a save it reads the mark as it stands (a write may have landed meanwhile).
// The last open saved project is remembered and reopened when the interface starts; the shell then enters it as it
// enters a project opened from the recent list. A saved project whose changes an earlier run's end
// kept in its session comes back with them, changed, until it is saved.
// An open may be given what to do as the project becomes the current one (`beforeAdopt`): the shell reads there
// where the project stands and shows its page in the same step, so that no page of the workflow shows before it.
// The native side knows which project is open (its commands open and close projects), and it outlives the page: when
// the application loads the page again (its process crashed or stopped answering), the page asks it which project is
// open and takes that up as it stands, with its unsaved state, without opening it again, and the shell enters it.
// Every operation first lets the writes into the open session land (projectWrites.ts): a save takes them with it,
// and a close or an open (which put the clip edits back as last saved) comes after them.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invokeCommand, isInsideHost } from "../../bridge";
import { NativeEvent } from "../../bridge/events";
import type { OpenProject, ProjectInfo } from "../../bridge/records";
import { LocalKey } from "../../state/keys";
import { useNativeEvent } from "../../state/listeners";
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

/**
 * Asked once the project has opened, before it is the current one: answers the step to take as it becomes the
 * current one (the shell's entry into it), taken in the same synchronous step that makes it current. It must not
 * fail: a step that could not be read answers a fallback.
 */
export type BeforeAdopt = (reply: ProjectInfo) => Promise<() => void>;

interface OpenOptions extends ReplaceOptions {
  beforeAdopt?: BeforeAdopt;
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
  /**
   * The saved project file the page's start reopens (the last one open, as the page's storage names it) until the
   * page has learnt which project is open; null otherwise, and for a start that reopens nothing.
   */
  reopening: string | null;
  createUntitled(options?: ReplaceOptions): Promise<ProjectInfo>;
  openProject(path: string, options?: OpenOptions): Promise<ProjectInfo>;
  save(): Promise<void>;
  saveAs(targetPath: string): Promise<ProjectInfo>;
  close(discardIfUntitled: boolean): Promise<void>;
  /**
   * Lets the writes into the open project's session land, then answers whether the native side holds the project
   * changed now (the store shows it so from then on): what a question before the project goes is asked on, so that
   * an edit made just before counts.
   */
  settleChanges(): Promise<boolean>;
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
 * What the native side says of `project`, which it has open: whether it holds it as changed (null when it did not
 * say), and where its open set aside a record of the project's session that it could not read.
 */
async function standingOnNativeSide(
  project: ProjectInfo,
): Promise<{ changed: boolean | null; setAside: string | null }> {
  const open = await openOnNativeSide();
  if (open === null || open.project.path !== project.path) return { changed: null, setAside: null };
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
  const [isDirty, setDirtyState] = useState(false);
  // The changed mark as last shown, for the calls that keep it when the native side says nothing of it.
  const dirtyRef = useRef(false);
  const setDirty = useCallback((dirty: boolean) => {
    dirtyRef.current = dirty;
    setDirtyState(dirty);
  }, []);
  const [recovered, setRecovered] = useState(false);
  const [restored, setRestored] = useState<ProjectInfo | null>(null);
  const [known, setKnown] = useState(() => !isInsideHost());
  // Read once, as the start effect below reads it.
  const [startFile] = useState(() => (isInsideHost() ? localStore.get(LocalKey.lastOpenProjectPath) : null));
  // The project open now for the store's own calls and its events, set by the operations that change it: an adopted
  // project is the current one from before its changed mark is read, so that no event about it is missed.
  const currentRef = useRef<ProjectInfo | null>(null);

  /**
   * `from` tells an open (which may take back a recovered session) and the restore at start from the rest. Whether
   * the project is changed is read from the native side once it is the current one, so that its events count from
   * then on: a saved project whose session an earlier run's end kept with changes opens from that session, changed,
   * and a write that landed during a save as keeps it changed. `beforeAdopt` is asked meanwhile, and its step taken
   * with the state changes that make the project current (one rendering shows them together).
   */
  const adopt = useCallback(
    async (reply: ProjectInfo, from?: "open" | "restore", beforeAdopt?: BeforeAdopt): Promise<ProjectInfo> => {
      currentRef.current = reply;
      const [standing, enter] = await Promise.all([standingOnNativeSide(reply), beforeAdopt?.(reply)]);
      if (from !== undefined && standing.setAside !== null) {
        window.alert(setAsideRecordText(reply.name, standing.setAside));
      }
      // Sent before the views of the project draw; they take its changed mark as read (later events follow it).
      const activated = activate(reply.cache_folder);
      enter?.();
      setCurrent(reply);
      setDirty(standing.changed ?? false);
      setRecovered(from === "open" && reply.untitled);
      setRestored(from === "restore" ? reply : null);
      if (reply.untitled) localStore.remove(LocalKey.lastOpenProjectPath);
      else localStore.set(LocalKey.lastOpenProjectPath, reply.path);
      await activated;
      return reply;
    },
    [setDirty],
  );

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
    async (path: string, { replaceCurrent = false, beforeAdopt }: OpenOptions = {}) => {
      await settleProjectWrites();
      const previous = currentRef.current;
      const reply = await invokeCommand("open_project", { path });
      if (replaceCurrent) await closePrevious(previous, reply);
      return adopt(reply, "open", beforeAdopt);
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
    // A write that landed after the save took the project keeps it changed.
    const standing = await standingOnNativeSide(project);
    if (currentRef.current === project) setDirty(standing.changed ?? false);
  }, [setDirty]);

  const settleChanges = useCallback(async () => {
    await settleProjectWrites();
    const project = currentRef.current;
    if (!project) return false;
    const standing = await standingOnNativeSide(project);
    if (currentRef.current !== project) return false;
    if (standing.changed === null) return dirtyRef.current;
    setDirty(standing.changed);
    return standing.changed;
  }, [setDirty]);

  const close = useCallback(
    async (discardIfUntitled: boolean) => {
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
    },
    [setDirty],
  );

  // The native side's word on the open project's changed mark; a word on a project no longer open is old.
  useNativeEvent(NativeEvent.projectChanged, ({ path, dirty }) => {
    if (currentRef.current !== null && path === currentRef.current.path) setDirty(dirty);
  });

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
      const path = startFile;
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
  }, [adopt, setDirty, startFile]);

  const value = useMemo<ProjectStore>(
    () => ({
      current,
      isDirty,
      recovered,
      restored,
      known,
      reopening: known ? null : startFile,
      createUntitled,
      openProject,
      save,
      saveAs,
      close,
      settleChanges,
    }),
    [
      current,
      isDirty,
      recovered,
      restored,
      known,
      startFile,
      createUntitled,
      openProject,
      save,
      saveAs,
      close,
      settleChanges,
    ],
  );
  return <ProjectContext.Provider value={value}>{children}</ProjectContext.Provider>;
}

export function useProject(): ProjectStore {
  const value = useContext(ProjectContext);
  if (!value) throw new Error("useProject outside ProjectProvider");
  return value;
}
