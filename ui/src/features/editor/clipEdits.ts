// The edit data of the clip the editor shows: captions, trim, headline and post copy. Read from the clip's files
// whenever the shown clip changes, handed out at once on every change, and written back 300 ms after the last
// change of each kind. A waiting write always goes to the clip it was made for (its own folder and number),
// also when it is sent after the user moved on.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge";
import type { ClipCaptions, ClipCopy, ClipHeadline, ClipTrim } from "../../bridge/records";
import { defaultHeadline } from "./editorRules";

export const WRITE_DEBOUNCE_MS = 300;

type Kind = "captions" | "trim" | "headline" | "copy";
const KINDS: Kind[] = ["captions", "trim", "headline", "copy"];

const COMMANDS: Record<Kind, { read: string; write: string; key: string }> = {
  captions: { read: "read_clip_captions", write: "write_clip_captions", key: "captions" },
  trim: { read: "read_clip_trim", write: "update_clip_trim", key: "trim" },
  headline: { read: "read_clip_headline", write: "write_clip_headline", key: "headline" },
  copy: { read: "read_clip_copy", write: "write_clip_copy", key: "copy" },
};

export const ZERO_TRIM: ClipTrim = { start_offset: 0, end_offset: 0 };

export interface ClipEditValues {
  captions: ClipCaptions | null;
  trim: ClipTrim;
  headline: ClipHeadline;
  copy: ClipCopy;
}

export interface ClipEdits extends ClipEditValues {
  writeCaptions(captions: ClipCaptions): void;
  writeTrim(trim: ClipTrim): void;
  writeHeadline(headline: ClipHeadline): void;
  writeCopy(copy: ClipCopy): void;
  /** Sends every scheduled write now; settles when they all settled. Never fails. */
  flushPendingWrites(): Promise<void>;
}

interface Slot {
  folder: string;
  index: number;
  data: unknown;
}

function defaults(title: string, hook: string, postCaption: string): ClipEditValues {
  return {
    captions: null,
    trim: ZERO_TRIM,
    headline: defaultHeadline(title, false),
    copy: { spoken_hook: hook, post_caption: postCaption, alternatives: [] },
  };
}

export function useClipEdits(cacheFolder: string, clipIndex: number, title: string, hook: string, postCaption: string): ClipEdits {
  const [values, setValues] = useState<ClipEditValues>(() => defaults(title, hook, postCaption));
  const identity = useRef({ cacheFolder, clipIndex });
  identity.current = { cacheFolder, clipIndex };
  const slots = useRef<Partial<Record<Kind, Slot>>>({});
  const timers = useRef<Partial<Record<Kind, ReturnType<typeof setTimeout>>>>({});
  const load = useRef(0);
  // The load during which each kind was last edited: a read that arrives after an edit of its kind is stale.
  const editedIn = useRef<Partial<Record<Kind, number>>>({});

  const send = (kind: Kind, slot: Slot, failureText: string): Promise<void> =>
    invoke(COMMANDS[kind].write, { cacheFolder: slot.folder, clipIndex: slot.index, [COMMANDS[kind].key]: slot.data }).then(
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
        if (slot) void send(kind, slot, "flush-on-unmount failed:");
      }
    },
    [cacheFolder, clipIndex],
  );

  useEffect(() => {
    const current = ++load.current;
    setValues(defaults(title, hook, postCaption));
    for (const kind of KINDS) {
      invoke(COMMANDS[kind].read, { cacheFolder, clipIndex }).then(
        (value) => {
          if (current !== load.current || editedIn.current[kind] === current) return;
          setValues((previous) => ({ ...previous, [kind]: value }));
        },
        () => {
          // A clip without the file keeps the default.
        },
      );
    }
  }, [cacheFolder, clipIndex, title, hook, postCaption]);

  const schedule = useCallback((kind: Kind, data: unknown) => {
    editedIn.current[kind] = load.current;
    setValues((previous) => ({ ...previous, [kind]: data }));
    slots.current[kind] = { folder: identity.current.cacheFolder, index: identity.current.clipIndex, data };
    clearTimeout(timers.current[kind]);
    timers.current[kind] = setTimeout(() => {
      delete timers.current[kind];
      const slot = slots.current[kind];
      delete slots.current[kind];
      if (slot) void send(kind, slot, "failed:");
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
      sent.push(send(kind, slot, "flush failed:"));
    }
    await Promise.all(sent);
  }, []);

  return {
    ...values,
    writeCaptions: useCallback((captions: ClipCaptions) => schedule("captions", captions), [schedule]),
    writeTrim: useCallback((trim: ClipTrim) => schedule("trim", trim), [schedule]),
    writeHeadline: useCallback((headline: ClipHeadline) => schedule("headline", headline), [schedule]),
    writeCopy: useCallback((copy: ClipCopy) => schedule("copy", copy), [schedule]),
    flushPendingWrites,
  };
}
