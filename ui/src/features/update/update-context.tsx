// The update store, loaded by the entry module beside the application: whether an update is offered, its
// download, the user's update behaviour (automatic, notify, manual) and the skipped version. Every view reads it
// through `useUpdate`; the banner, the header indicator and the Settings section draw it.
//
// Nothing that loses work happens here on its own: on this platform installing stages the new build, which the
// application swaps in when it starts again, and a relaunch first asks the guard that the shell registers (the
// same unsaved-work question as quitting).

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { checkForUpdate, isInsideHost, relaunch, type DownloadEvent } from "../../bridge";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";
import type { UpdatePhase } from "./UpdateIndicator";

export type UpdateMode = "auto" | "notify" | "manual";

const UPDATE_MODES: readonly UpdateMode[] = ["auto", "notify", "manual"];

/** An offered update, as the store uses it. */
export interface OfferedUpdate {
  readonly version: string;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

/** The updater facility; the host's by default, replaced in tests. */
export interface Updater {
  insideHost(): boolean;
  check(): Promise<OfferedUpdate | null>;
  relaunch(): Promise<void>;
}

const hostUpdater: Updater = {
  insideHost: isInsideHost,
  check: checkForUpdate,
  relaunch,
};

/** Answers true when the application may restart now (nothing unsaved, or the user decided). */
type RelaunchGuard = () => Promise<boolean>;

export interface UpdateState {
  update: OfferedUpdate | null;
  phase: UpdatePhase;
  progress: number;
  error: string | null;
  /** The failure text of the last check (uncut) when it failed, else null; cleared when a check starts. */
  checkFailure: string | null;
  mode: UpdateMode;
  bannerOpen: boolean;
  setMode(mode: UpdateMode): void;
  /** Resolves with the failure text of this check (uncut), or null (no failure, or another check ran). */
  checkNow(): Promise<string | null>;
  installNow(): Promise<void>;
  relaunchNow(): Promise<void>;
  skipVersion(): void;
  openBanner(): void;
  dismissBanner(): void;
  /** The shell's unsaved-work guard for relaunching; null removes it. */
  setRelaunchGuard(guard: RelaunchGuard | null): void;
}

/** The stored update behaviour; anything else (or unreadable storage) is "notify". */
export function readUpdateMode(): UpdateMode {
  const stored = localStore.get(LocalKey.updateMode);
  return UPDATE_MODES.includes(stored as UpdateMode) ? (stored as UpdateMode) : "notify";
}

function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.slice(0, 200);
}

/** Download progress: the events' running total against the announced length. */
export function downloadProgress(): { onEvent(event: DownloadEvent): number | null } {
  let total = 0;
  let received = 0;
  return {
    onEvent(event) {
      if (event.event === "Started") {
        total =
          typeof event.data?.contentLength === "number" && event.data.contentLength > 0 ? event.data.contentLength : 0;
        return null;
      }
      if (event.event === "Progress") {
        received += typeof event.data?.chunkLength === "number" ? event.data.chunkLength : 0;
        return total > 0 ? Math.min(99, Math.round((received / total) * 100)) : null;
      }
      return 100;
    },
  };
}

const UpdateContext = createContext<UpdateState | null>(null);

export function UpdateProvider({ children, updater = hostUpdater }: { children: ReactNode; updater?: Updater }) {
  const [update, setUpdate] = useState<OfferedUpdate | null>(null);
  const [phase, setPhase] = useState<UpdatePhase>("idle");
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [checkFailure, setCheckFailure] = useState<string | null>(null);
  const [mode, setModeState] = useState<UpdateMode>(readUpdateMode);
  const [bannerOpen, setBannerOpen] = useState(false);
  const checking = useRef(false);
  const guard = useRef<RelaunchGuard | null>(null);
  const latest = useRef({ update });
  latest.current = { update };

  const checkNow = useCallback(async (): Promise<string | null> => {
    if (checking.current) return null;
    if (!updater.insideHost()) {
      setUpdate(null);
      setPhase("idle");
      setError(null);
      return null;
    }
    checking.current = true;
    setPhase("checking");
    setError(null);
    setCheckFailure(null);
    try {
      const offered = await updater.check();
      if (!offered || localStore.get(LocalKey.skippedUpdateVersion) === offered.version) {
        setUpdate(null);
        setPhase("idle");
      } else {
        setUpdate(offered);
        setPhase("available");
      }
      return null;
    } catch (failure) {
      console.error("[updater] check failed:", failure);
      const text = failure instanceof Error ? failure.message : String(failure);
      setError(failureText(failure));
      setCheckFailure(text);
      setPhase("idle");
      return text;
    } finally {
      checking.current = false;
    }
  }, [updater]);

  const installNow = useCallback(async () => {
    const offered = latest.current.update;
    if (!offered) return;
    setPhase("downloading");
    setProgress(0);
    setError(null);
    const counter = downloadProgress();
    try {
      await offered.downloadAndInstall((event) => {
        const next = counter.onEvent(event);
        if (next !== null) setProgress(next);
      });
      setPhase("ready");
    } catch (failure) {
      console.error("[updater] install failed:", failure);
      setError(failureText(failure));
      setPhase("error");
    }
  }, []);

  const relaunchNow = useCallback(async () => {
    if (!updater.insideHost()) return;
    try {
      // The same question as quitting: unsaved work is saved, dropped on the user's word, or the restart waits.
      if (guard.current && !(await guard.current())) return;
      await updater.relaunch();
    } catch (failure) {
      console.error("[updater] relaunch failed:", failure);
      setError(failureText(failure));
    }
  }, [updater]);

  const skipVersion = useCallback(() => {
    const offered = latest.current.update;
    if (offered) localStore.set(LocalKey.skippedUpdateVersion, offered.version);
    setBannerOpen(false);
    setUpdate(null);
    setPhase("idle");
  }, []);

  const setMode = useCallback((next: UpdateMode) => {
    localStore.set(LocalKey.updateMode, next);
    setModeState(next);
  }, []);

  // One check when the provider mounts, whatever the mode.
  useEffect(() => {
    void checkNow();
  }, [checkNow]);

  // On entering "available", and again when the mode or the offered update changes while it is.
  useEffect(() => {
    if (phase !== "available") return;
    if (mode === "auto") {
      installNow().catch((failure: unknown) => console.error("[updater] auto install:", failure));
    } else if (mode === "notify") {
      setBannerOpen(true);
    }
  }, [phase, mode, update, installNow]);

  const value = useMemo<UpdateState>(
    () => ({
      update,
      phase,
      progress,
      error,
      checkFailure,
      mode,
      bannerOpen,
      setMode,
      checkNow,
      installNow,
      relaunchNow,
      skipVersion,
      openBanner: () => setBannerOpen(true),
      dismissBanner: () => setBannerOpen(false),
      setRelaunchGuard: (next) => {
        guard.current = next;
      },
    }),
    [
      update,
      phase,
      progress,
      error,
      checkFailure,
      mode,
      bannerOpen,
      setMode,
      checkNow,
      installNow,
      relaunchNow,
      skipVersion,
    ],
  );
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export function useUpdate(): UpdateState {
  const value = useContext(UpdateContext);
  if (!value) throw new Error("useUpdate must be called inside <UpdateProvider>");
  return value;
}

/** The update store when one is mounted, else null (views drawn without it, such as unit tests of the shell). */
export function useOptionalUpdate(): UpdateState | null {
  return useContext(UpdateContext);
}
