// A scripted stand-in for the native shell's bridge object, for unit tests (jsdom) and page tests (a real
// browser). It answers commands from a script, keeps listeners and delivers events the way the shell does, and
// records every call.
//
// `installFakeBridge` is self-contained (no imports, no outside references) so that a page test can hand it to
// the browser as an init script: `page.addInitScript(installFakeBridge, options)`. The script must then be plain
// data: answers as {result} or {error}; functions work only in-process (unit tests).

/** A scripted answer: a result, or an error text; `delayMs` holds the answer back. */
export interface ScriptedAnswer {
  result?: unknown;
  error?: string;
  delayMs?: number;
}

export type ScriptedCommand = ScriptedAnswer | ((args: Record<string, unknown>) => unknown);

/** A clip's kept settings, as read_clip_settings answers them (null: nothing stored). */
interface FakeClipSettings {
  title: string | null;
  reframe_mode: string | null;
  caption_style: string | null;
  max_words: number | null;
  selected: boolean | null;
}

/** The project the native side has open, as get_open_project answers it. */
interface FakeOpenProject {
  project: { path: string; cache_folder: string; untitled: boolean } & Record<string, unknown>;
  dirty: boolean;
  recovered: boolean;
  set_aside_record?: string;
}

export interface FakeBridgeOptions {
  label?: string;
  mediaOrigin?: string;
  commands?: Record<string, ScriptedCommand>;
  /** The project the native side has open when the page starts (a page the application loaded again). */
  openProject?: FakeOpenProject | null;
  /**
   * Saved files whose sessions an earlier run's end kept with changes: like the shell, the fake holds such a project
   * changed from its opening, until it is saved.
   */
  keptChanges?: string[];
  /**
   * Saved files whose session record the native side could not read on opening: where it set the record aside (the
   * open project's set_aside_record).
   */
  setAsideRecords?: Record<string, string>;
  /**
   * The clips' kept settings from before, per cache folder and clip number (from 1): what read_clip_settings answers
   * until write_clip_settings changes them. Fields left out are null (nothing stored).
   */
  clipSettings?: Record<string, Record<number, Partial<FakeClipSettings>>>;
  /** The first screen the shell's start note named ("home" or "sign-in", the default). */
  startScreen?: string;
  /** What the application read for the start page's Home (the bridge object's `startHome`). */
  startHome?: unknown;
}

interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

interface FakeListener {
  id: number;
  event: string;
  target: string | null;
  handler: number;
}

/** What a test drives the fake with; also reachable in the page as `window.__REELVANE_FAKE__`. */
export interface FakeBridgeControl {
  /** Every command call, in order, with its arguments as they crossed the bridge (plain JSON). */
  readonly calls: RecordedCall[];
  readonly listeners: FakeListener[];
  /**
   * The project open on the native side: like the shell, the fake records the project that create_untitled_project,
   * open_project and save_project_as answer with and forgets it when close_project closes it. Its changed mark is
   * the shell's too: a write into its session (a clip's edits or settings, its source video) turns it on, a save
   * turns it off, each time with a `project-changed` event. get_open_project answers it unless a test scripts that
   * command.
   */
  openProject: FakeOpenProject | null;
  /** Title last set through the window facility. */
  title: string | null;
  /** True once the page destroyed its window. */
  destroyed: boolean;
  /** The page's word for the next start (note_sign_in_state): signed in or not; null until it gave one. */
  signedInNote: boolean | null;
  /** The address the page gave with its word, when it gave one. */
  noteAddress: string | null;
  /**
   * Turns the open project's changed mark on or off as the shell does when a write lands in its session or a save
   * takes it, and sends `project-changed` when the mark changed; resolves once the event has been delivered.
   * Nothing without an open project.
   */
  markOpenProject(dirty: boolean): Promise<void>;
  /** Sets or replaces the answer of one command. */
  script(name: string, answer: ScriptedCommand): void;
  /** Emits an event from the native side, optionally for one window; resolves once it has been delivered. */
  emit(event: string, payload?: unknown, target?: string): Promise<void>;
  /** Delivers a raw callback, as the native side does for channels. */
  deliver(callbackId: number, payload: unknown): void;
  /** Names of the commands called so far. */
  callNames(): string[];
}

export function installFakeBridge(options: FakeBridgeOptions = {}, win: Window = window): FakeBridgeControl {
  // Like the shell, the bridge is given to the top-level page only, never to a frame inside it.
  if (win.top !== win) return undefined as unknown as FakeBridgeControl;
  const label = options.label ?? "main";
  const mediaOrigin = options.mediaOrigin ?? "reelvane-media://localhost";
  const commands: Record<string, ScriptedCommand> = Object.assign({}, options.commands);
  let keptChanges: string[] = (options.keptChanges ?? []).slice();
  const NO_SETTINGS: FakeClipSettings = {
    title: null,
    reframe_mode: null,
    caption_style: null,
    max_words: null,
    selected: null,
  };
  const clipSettings: Record<string, Record<number, FakeClipSettings>> = {};
  for (const [folder, clips] of Object.entries(options.clipSettings ?? {})) {
    clipSettings[folder] = {};
    for (const [clip, given] of Object.entries(clips))
      clipSettings[folder][Number(clip)] = { ...NO_SETTINGS, ...given };
  }
  // The commands that write into a project's session (their `cacheFolder`): each marks the open project changed.
  const SESSION_WRITES = [
    "set_source_video_path",
    "update_clip_trim",
    "write_clip_captions",
    "write_clip_headline",
    "apply_headline_style_to_all",
    "write_clip_copy",
    "write_clip_settings",
  ];
  const callbacks = new Map<number, { fn: (payload: unknown) => void; once: boolean }>();
  let nextCallback = 1;
  let nextListener = 1;

  const later = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
  // Like the shell's answers and deliveries, a task of its own that the page's timers do not order: a page test's
  // fake clock, paused, holds back the page's timers but not the bridge.
  const nextTask = () =>
    new Promise<void>((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });

  const deliver = (callbackId: number, payload: unknown) => {
    const entry = callbacks.get(callbackId);
    if (!entry) return; // a listener stopped while the event was on its way
    if (entry.once) callbacks.delete(callbackId);
    entry.fn(payload);
  };

  const control: FakeBridgeControl = {
    calls: [],
    listeners: [],
    openProject: options.openProject ?? null,
    title: null,
    destroyed: false,
    signedInNote: null,
    noteAddress: null,
    script(name, answer) {
      commands[name] = answer;
    },
    async emit(event, payload, target) {
      // The shell evaluates deliveries later, never inside the emitting call.
      await nextTask();
      const hearing = control.listeners.filter(
        (listener) =>
          listener.event === event && (target === undefined || listener.target === null || listener.target === target),
      );
      for (const listener of hearing) {
        deliver(listener.handler, { event, id: listener.id, payload: payload === undefined ? null : payload });
      }
    },
    async markOpenProject(dirty) {
      const open = control.openProject;
      if (!open) return;
      if (!dirty) keptChanges = keptChanges.filter((path) => path !== open.project.path);
      // Like the shell, only a change of the mark is told.
      if (open.dirty === dirty) return;
      control.openProject = { ...open, dirty };
      await control.emit("project-changed", { path: open.project.path, dirty });
    },
    deliver,
    callNames() {
      return control.calls.map((call) => call.name);
    },
  };

  const builtIn = (name: string, args: Record<string, unknown>): { handled: boolean; value?: unknown } => {
    switch (name) {
      case "shell:event.listen": {
        const listener: FakeListener = {
          id: nextListener++,
          event: String(args.event),
          target: typeof args.target === "string" ? args.target : null,
          handler: Number(args.handler),
        };
        control.listeners.push(listener);
        return { handled: true, value: listener.id };
      }
      case "shell:event.unlisten": {
        const at = control.listeners.findIndex((l) => l.id === args.id && l.event === args.event);
        if (at >= 0) control.listeners.splice(at, 1);
        return { handled: true, value: null };
      }
      case "shell:event.emit":
        void control.emit(String(args.event), args.payload);
        return { handled: true, value: null };
      case "shell:resources.close":
        return { handled: true, value: null };
      case "shell:updater.check":
        // No update on offer unless a test scripts one.
        return { handled: true, value: null };
      case "shell:window.set_title":
        control.title = String(args.title);
        return { handled: true, value: null };
      case "read_clip_settings": {
        const kept = clipSettings[String(args.cacheFolder)] ?? {};
        const count = Number(args.clipCount);
        return {
          handled: true,
          value: Array.from({ length: count }, (_, at) => ({ ...NO_SETTINGS, ...kept[at + 1] })),
        };
      }
      case "write_clip_settings": {
        // Fields given replace the stored ones; null or left out, the stored one stays.
        const folder = String(args.cacheFolder);
        const clip = Number(args.clipIndex);
        const given = (args.settings ?? {}) as Partial<FakeClipSettings>;
        const kept = (clipSettings[folder] = clipSettings[folder] ?? {});
        const merged: FakeClipSettings = { ...NO_SETTINGS, ...kept[clip] };
        for (const key of Object.keys(NO_SETTINGS) as (keyof FakeClipSettings)[]) {
          if (given[key] !== undefined && given[key] !== null)
            (merged as unknown as Record<string, unknown>)[key] = given[key];
        }
        kept[clip] = merged;
        return { handled: true, value: null };
      }
      case "note_sign_in_state":
        control.signedInNote = args.signedIn === true;
        control.noteAddress = typeof args.address === "string" ? args.address : null;
        return { handled: true, value: null };
      case "get_open_project":
        return { handled: true, value: JSON.parse(JSON.stringify(control.openProject)) };
      case "page_reload_reason":
        // Like the shell of a page it loaded for the first time: no reload to tell of, unless a test scripts one.
        return { handled: true, value: null };
      case "collect_page_garbage":
        // Like the shell: the page's process collected.
        return { handled: true, value: null };
      case "shell:window.destroy":
        control.destroyed = true;
        return { handled: true, value: null };
      case "shell:window.close":
        // Like the shell: with a close-request listener the page decides, without one the window closes.
        if (control.listeners.some((l) => l.event === "reelvane://close-requested")) {
          void control.emit("reelvane://close-requested", null, label);
        } else {
          control.destroyed = true;
        }
        return { handled: true, value: null };
      default:
        return { handled: false };
    }
  };

  // What the native side knows of the open project after a command answered `value`.
  const track = (name: string, args: Record<string, unknown>, value: unknown) => {
    const open = control.openProject;
    if (name === "create_untitled_project" || name === "open_project" || name === "save_project_as") {
      if (typeof value !== "object" || value === null) return;
      const project = value as FakeOpenProject["project"];
      const opened = name === "open_project";
      const setAside = opened ? options.setAsideRecords?.[project.path] : undefined;
      control.openProject = {
        project,
        dirty: opened && !project.untitled && keptChanges.includes(project.path),
        recovered: opened && project.untitled === true,
        ...(setAside === undefined ? {} : { set_aside_record: setAside }),
      };
    } else if (name === "close_project") {
      if (open && (args.path === open.project.path || args.path === open.project.cache_folder)) {
        control.openProject = null;
        keptChanges = keptChanges.filter((path) => path !== args.path);
      }
    } else if (name === "save_project") {
      if (open && args.path === open.project.path) void control.markOpenProject(false);
    } else if (SESSION_WRITES.includes(name)) {
      if (open && args.cacheFolder === open.project.cache_folder) void control.markOpenProject(true);
    }
  };

  const answerOf = async (name: string, plain: Record<string, unknown>): Promise<unknown> => {
    const answer = commands[name];
    if (answer === undefined) {
      const own = builtIn(name, plain);
      if (own.handled) return own.value === undefined ? null : own.value;
      throw `Command ${name} not found`;
    }
    if (typeof answer === "function") {
      try {
        const value = await answer(plain);
        return value === undefined ? null : value;
      } catch (error) {
        throw error instanceof Error ? error.message : String(error);
      }
    }
    if (answer.delayMs) await later(answer.delayMs);
    if (answer.error !== undefined) throw answer.error;
    return answer.result === undefined ? null : JSON.parse(JSON.stringify(answer.result));
  };

  const bridge = {
    label,
    startScreen: options.startScreen ?? "sign-in",
    startHome: options.startHome ?? null,
    async invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
      // Arguments cross the real bridge as JSON text; do the same so that channels and dropped keys behave alike.
      const plain = JSON.parse(JSON.stringify(args === undefined ? {} : args)) as Record<string, unknown>;
      control.calls.push({ name, args: plain });
      await nextTask();
      const value = await answerOf(name, plain);
      track(name, plain, value);
      return value;
    },
    registerCallback(fn: (payload: unknown) => void, once?: boolean): number {
      const id = nextCallback++;
      callbacks.set(id, { fn, once: once === true });
      return id;
    },
    unregisterCallback(id: number): void {
      callbacks.delete(id);
    },
    mediaUrl(path: string): string {
      return `${mediaOrigin}/${encodeURIComponent(path)}`;
    },
    __callback: deliver,
  };

  Object.defineProperty(win, "__REELVANE__", { value: Object.freeze(bridge), configurable: true, writable: false });
  Object.defineProperty(win, "__REELVANE_FAKE__", { value: control, configurable: true, writable: false });
  return control;
}

/** Removes the fake from the window again. */
export function removeFakeBridge(win: Window = window): void {
  delete (win as { __REELVANE__?: unknown }).__REELVANE__;
  delete (win as { __REELVANE_FAKE__?: unknown }).__REELVANE_FAKE__;
}
