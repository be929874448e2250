// The edit data of the clip the editor shows: captions, trim, headline and post copy. Read from the clip's files
// whenever the shown clip changes, handed out at once on every change, and written back 300 ms after the last
// change of each kind. Until a kind's read has answered for the shown clip, `loaded` says so: what the store holds
// for it meanwhile is a default, never the clip's own value, and the views show that kind as loading. A read that
// fails (a clip without the file) leaves the default, which is then the clip's value. A waiting write always goes to
// the clip it was made for (its own folder and number), also when it is sent after the user moved on. The project store settles every editor's writes, waiting and under way, before it
// saves, closes or opens a project (projectWrites.ts), and the window's going sends them first
// (`sendEveryWaitingClipEdit`): a page that is destroyed runs neither the timers nor the editor's unmount.

import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand, type CommandName } from "../../bridge";
import type { ClipCaptions, ClipCopy, ClipHeadline, ClipTrim } from "../../bridge/records";
import { holdWaitingWrites, settleProjectWrites, trackProjectWrite } from "../projects/projectWrites";
import { defaultHeadline } from "./editorRules";

const WRITE_DEBOUNCE_MS = 300;

type Kind = "captions" | "trim" | "headline" | "copy";
const KINDS: Kind[] = ["captions", "trim", "headline", "copy"];

/** What each kind stores in its file. */
interface KindData {
  captions: ClipCaptions;
  trim: ClipTrim;
  headline: ClipHeadline;
  copy: ClipCopy;
}

/** The read and write command of each kind; `write` names the latter in the log. */
interface KindCommands<K extends Kind> {
  write: CommandName;
  read(cacheFolder: string, clipIndex: number): Promise<KindData[K]>;
  send(cacheFolder: string, clipIndex: number, data: KindData[K]): Promise<null>;
}

const COMMANDS: { [K in Kind]: KindCommands<K> } = {
  captions: {
    write: "write_clip_captions",
    read: (cacheFolder, clipIndex) => invokeCommand("read_clip_captions", { cacheFolder, clipIndex }),
    send: (cacheFolder, clipIndex, captions) =>
      invokeCommand("write_clip_captions", { cacheFolder, clipIndex, captions }),
  },
  trim: {
    write: "update_clip_trim",
    read: (cacheFolder, clipIndex) => invokeCommand("read_clip_trim", { cacheFolder, clipIndex }),
    send: (cacheFolder, clipIndex, trim) => invokeCommand("update_clip_trim", { cacheFolder, clipIndex, trim }),
  },
  headline: {
    write: "write_clip_headline",
    read: (cacheFolder, clipIndex) => invokeCommand("read_clip_headline", { cacheFolder, clipIndex }),
    send: (cacheFolder, clipIndex, headline) =>
      invokeCommand("write_clip_headline", { cacheFolder, clipIndex, headline }),
  },
  copy: {
    write: "write_clip_copy",
    read: (cacheFolder, clipIndex) => invokeCommand("read_clip_copy", { cacheFolder, clipIndex }),
    send: (cacheFolder, clipIndex, copy) => invokeCommand("write_clip_copy", { cacheFolder, clipIndex, copy }),
  },
};

const ZERO_TRIM: ClipTrim = { start_offset: 0, end_offset: 0 };

interface ClipEditValues {
  captions: ClipCaptions | null;
  trim: ClipTrim;
  headline: ClipHeadline;
  copy: ClipCopy;
}

/** Whether each kind holds the shown clip's own value (read from its file, or edited here since). */
type LoadedKinds = Readonly<Record<Kind, boolean>>;
const NOTHING_LOADED: LoadedKinds = { captions: false, trim: false, headline: false, copy: false };

/** The values of one clip, named by its folder and number, and which of them were read. */
interface HeldValues extends ClipEditValues {
  clip: string;
  loaded: LoadedKinds;
}

const clipKey = (cacheFolder: string, clipIndex: number) => `${clipIndex}:${cacheFolder}`;

export interface ClipEdits extends ClipEditValues {
  loaded: LoadedKinds;
  writeCaptions(captions: ClipCaptions): void;
  writeTrim(trim: ClipTrim): void;
  writeHeadline(headline: ClipHeadline): void;
  writeCopy(copy: ClipCopy): void;
  /** Sends every scheduled write now; settles when they all settled. Never fails. */
  flushPendingWrites(): Promise<void>;
}

/** Sends every mounted editor's waiting writes now; settles when they, and every write under way, settled. */
export async function sendEveryWaitingClipEdit(): Promise<void> {
  await settleProjectWrites();
}

/** A waiting write, bound to the clip it was made for; `failureText` goes into the log when it fails. */
type Slot = (failureText: string) => Promise<void>;

function defaults(clip: string, title: string, hook: string, postCaption: string): HeldValues {
  return {
    clip,
    loaded: NOTHING_LOADED,
    captions: null,
    trim: ZERO_TRIM,
    headline: defaultHeadline(title, false),
    copy: { spoken_hook: hook, post_caption: postCaption, alternatives: [] },
  };
}

export function useClipEdits(
  cacheFolder: string,
  clipIndex: number,
  title: string,
  hook: string,
  postCaption: string,
): ClipEdits {
  const shownClip = clipKey(cacheFolder, clipIndex);
  const [values, setValues] = useState(() => defaults(shownClip, title, hook, postCaption));
  const identity = useRef({ cacheFolder, clipIndex });
  identity.current = { cacheFolder, clipIndex };
  const slots = useRef<Partial<Record<Kind, Slot>>>({});
  const timers = useRef<Partial<Record<Kind, ReturnType<typeof setTimeout>>>>({});
  const load = useRef(0);
  // The load during which each kind was last edited: a read that arrives after an edit of its kind is stale.
  const editedIn = useRef<Partial<Record<Kind, number>>>({});

  const write = <K extends Kind>(
    kind: K,
    folder: string,
    index: number,
    data: KindData[K],
    failureText: string,
  ): Promise<void> =>
    trackProjectWrite(COMMANDS[kind].send(folder, index, data)).then(
      () => undefined,
      (error: unknown) => console.error(`${COMMANDS[kind].write} ${failureText}`, error),
    );

  // On a change of the shown clip, and when the editor closes: send what is waiting, without waiting for it.
  useEffect(
    () => () => {
      for (const kind of KINDS) {
        clearTimeout(timers.current[kind]);
        delete timers.current[kind];
        const slot = slots.current[kind];
        delete slots.current[kind];
        if (slot) void slot("flush-on-unmount failed:");
      }
    },
    [cacheFolder, clipIndex],
  );

  useEffect(() => {
    const current = ++load.current;
    setValues(defaults(clipKey(cacheFolder, clipIndex), title, hook, postCaption));
    for (const kind of KINDS) {
      const settle = (read: Partial<ClipEditValues>) => {
        if (current !== load.current || editedIn.current[kind] === current) return;
        setValues((previous) => ({ ...previous, ...read, loaded: { ...previous.loaded, [kind]: true } }));
      };
      COMMANDS[kind].read(cacheFolder, clipIndex).then(
        (value) => settle({ [kind]: value }),
        // A clip without the file keeps the default.
        () => settle({}),
      );
    }
  }, [cacheFolder, clipIndex, title, hook, postCaption]);

  const schedule = useCallback(<K extends Kind>(kind: K, data: KindData[K]) => {
    editedIn.current[kind] = load.current;
    setValues((previous) => ({ ...previous, [kind]: data, loaded: { ...previous.loaded, [kind]: true } }));
    const { cacheFolder: folder, clipIndex: index } = identity.current;
    slots.current[kind] = (failureText) => write(kind, folder, index, data, failureText);
    clearTimeout(timers.current[kind]);
    timers.current[kind] = setTimeout(() => {
      delete timers.current[kind];
      const slot = slots.current[kind];
      delete slots.current[kind];
      if (slot) void slot("failed:");
    }, WRITE_DEBOUNCE_MS);
  }, []);

  const flushPendingWrites = useCallback(async () => {
    const sent: Promise<void>[] = [];
    for (const kind of KINDS) {
      const slot = slots.current[kind];
      if (timers.current[kind] === undefined || !slot) continue;
      clearTimeout(timers.current[kind]);
      delete timers.current[kind];
      delete slots.current[kind];
      sent.push(slot("flush failed:"));
    }
    await Promise.all(sent);
  }, []);
  useEffect(() => holdWaitingWrites(flushPendingWrites), [flushPendingWrites]);

  const { clip, loaded, ...shown } = values;
  return {
    ...shown,
    // Before the first render after a change of clip has reset the store, it still holds the previous clip's values.
    loaded: clip === shownClip ? loaded : NOTHING_LOADED,
    writeCaptions: useCallback((captions: ClipCaptions) => schedule("captions", captions), [schedule]),
    writeTrim: useCallback((trim: ClipTrim) => schedule("trim", trim), [schedule]),
    writeHeadline: useCallback((headline: ClipHeadline) => schedule("headline", headline), [schedule]),
    writeCopy: useCallback((copy: ClipCopy) => schedule("copy", copy), [schedule]),
    flushPendingWrites,
  };
}
