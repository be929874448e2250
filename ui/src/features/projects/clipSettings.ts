// The clips' kept settings in the open project's session: each clip's title, reframe mode, caption style and words
// per phrase, and whether it is selected for export, which the native side keeps per clip (read_clip_settings,
// write_clip_settings). Review starts from them and writes each edit back as it is made; Ship takes the selection
// and the titles from them, however it was reached. A read first lets the writes under way land
// (projectWrites.ts), so it sees every edit made before it. The writes of one clip go out one after another, in the
// order they were made (the native side runs commands side by side), and fields changed while one waits for the
// previous write go out together; every write counts among the project's writes that a save, a close or an open
// comes after.

import { useEffect, useState } from "react";
import { invokeCommand } from "../../bridge";
import type { ClipSettings } from "../../bridge/records";
import { settleProjectWrites, trackProjectWrite } from "./projectWrites";

/** The fields of a clip's kept settings that an edit changed. */
type KeptSettingsChange = { [K in keyof ClipSettings]?: NonNullable<ClipSettings[K]> };

/** A clip that stored nothing: every field takes its default. */
const NOTHING_KEPT: ClipSettings = {
  title: null,
  reframe_mode: null,
  caption_style: null,
  max_words: null,
  selected: null,
};

function nothingKept(clipCount: number): ClipSettings[] {
  return Array.from({ length: clipCount }, () => ({ ...NOTHING_KEPT }));
}

/** The kept settings of clips 1..`clipCount`, once the project's writes under way have landed. */
export async function readClipSettings(cacheFolder: string, clipCount: number): Promise<ClipSettings[]> {
  await settleProjectWrites();
  const read = await invokeCommand("read_clip_settings", { cacheFolder, clipCount });
  return Array.from({ length: clipCount }, (_, at) => ({ ...NOTHING_KEPT, ...read[at] }));
}

/**
 * The kept settings of the project's `clipCount` clips; null until they are read for this folder and count. Without
 * a project, or when they cannot be read (logged), every clip has its defaults.
 */
export function useKeptClipSettings(cacheFolder: string, clipCount: number): ClipSettings[] | null {
  const asked = `${clipCount}:${cacheFolder}`;
  const [kept, setKept] = useState<{ asked: string; settings: ClipSettings[] } | null>(null);
  useEffect(() => {
    let active = true;
    const reading = cacheFolder ? readClipSettings(cacheFolder, clipCount) : Promise.resolve(nothingKept(clipCount));
    reading
      .catch((error: unknown) => {
        console.error("[Reelvane] read_clip_settings failed:", error);
        return nothingKept(clipCount);
      })
      .then((settings) => {
        if (active) setKept({ asked, settings });
      });
    return () => {
      active = false;
    };
  }, [asked, cacheFolder, clipCount]);
  return kept?.asked === asked ? kept.settings : null;
}

/** The writes of one clip: the fields waiting for the previous write, and the last write sent or waiting. */
interface ClipWrites {
  waiting: KeptSettingsChange | null;
  last: Promise<void>;
}

const writesOfClip = new Map<string, ClipWrites>();

/**
 * Writes `change` into the kept settings of the clip numbered `clipIndex` (fields left out stay as stored). Settles
 * once it was written, or failed (logged). Never fails.
 */
export function writeClipSettings(cacheFolder: string, clipIndex: number, change: KeptSettingsChange): Promise<void> {
  const key = `${clipIndex}:${cacheFolder}`;
  const writes = writesOfClip.get(key) ?? { waiting: null, last: Promise.resolve() };
  if (writes.waiting !== null) {
    Object.assign(writes.waiting, change);
    return writes.last;
  }
  writes.waiting = { ...change };
  const send = async () => {
    const settings = { ...NOTHING_KEPT, ...writes.waiting };
    writes.waiting = null;
    try {
      await invokeCommand("write_clip_settings", { cacheFolder, clipIndex, settings });
    } catch (error) {
      console.error("[Reelvane] write_clip_settings failed:", error);
    }
  };
  const write = writes.last.then(send);
  writes.last = write;
  writesOfClip.set(key, writes);
  void write.then(() => {
    if (writes.last === write) writesOfClip.delete(key);
  });
  return trackProjectWrite(write);
}
