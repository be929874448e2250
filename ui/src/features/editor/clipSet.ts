// The Review page's per-clip state in one reducer: the clips as rendered (path and thumbnail change on a re-render),
// their titles, caption settings and reframe modes, which of them wait for a re-render, the re-render counters that
// bust the player's cache, the selection that goes on to the Ship page, and the clip on show. Titles, caption
// settings, reframe modes and the selection are the clips' kept settings (read_clip_settings): the set counts as
// loaded only once they were read, and `settingsChanges` says what an edit changed of them, to be written back.

import type { ClipSegment, ClipSettings } from "../../bridge/records";

export interface EditorClip {
  title: string;
  start: number;
  end: number;
  duration: number;
  hook: string;
  post_caption: string;
  segments: ClipSegment[];
  content_type?: string;
  path?: string | null;
  thumbnail?: string | null;
}

/** A clip's caption style and words per phrase, as the editor's caption section sets them. */
export interface CaptionSettings {
  style: string;
  maxWords: number;
}

export type ReframeMode = "auto" | "full";

export const reframeModeOptions: { id: ReframeMode; label: string; description: string }[] = [
  { id: "auto", label: "Smart Reframe", description: "Auto: follows face, blur-fills graphics" },
  { id: "full", label: "Full frame", description: "Entire frame with blurred letterbox" },
];

export interface ClipSet {
  /** Whether the clips' kept settings were read in: until then the per-clip settings are defaults, not theirs. */
  loaded: boolean;
  /** The clip on show. */
  position: number;
  list: EditorClip[];
  titles: string[];
  captionSettings: CaptionSettings[];
  reframeModes: ReframeMode[];
  needsRender: boolean[];
  renderCounters: number[];
  selected: Set<number>;
}

/**
 * What an edit changed of one clip's kept settings, as write_clip_settings takes it: only the fields that changed.
 * `clipIndex` is the clip's number (from 1).
 */
interface ClipSettingsChange {
  clipIndex: number;
  change: {
    title?: string;
    reframe_mode?: ReframeMode;
    caption_style?: string;
    max_words?: number;
    selected?: boolean;
  };
}

export type ClipSetAction =
  /** A new number of clips: the per-clip state is rebuilt, not loaded; the counters stay. */
  | { type: "reset"; clips: EditorClip[]; style: string }
  /**
   * The clips' kept settings, read in (clip 1 first); what a clip has not stored takes its default: its own title,
   * `style` with three words per phrase, `reframeMode`, and selected.
   */
  | { type: "loaded"; settings: ClipSettings[]; style: string; reframeMode: ReframeMode }
  | { type: "show"; at: number }
  | { type: "title"; at: number; title: string }
  | { type: "captionSettings"; at: number; settings: CaptionSettings }
  /** A new reframe mode waits for a re-render. */
  | { type: "reframe"; at: number; mode: ReframeMode }
  | { type: "rendered"; at: number; path?: string | null; thumbnail?: string | null }
  | { type: "toggleSelected"; at: number }
  /** Selects every clip, or none when all are selected. */
  | { type: "toggleAll" };

export function defaultCaptionSettings(style: string): CaptionSettings {
  return { style, maxWords: 3 };
}

export function initialClipSet(clips: EditorClip[], style: string, reframeMode: ReframeMode): ClipSet {
  return {
    loaded: false,
    position: 0,
    list: clips.map((clip) => ({ ...clip })),
    titles: clips.map((clip) => clip.title ?? ""),
    captionSettings: clips.map(() => defaultCaptionSettings(style)),
    reframeModes: clips.map(() => reframeMode),
    needsRender: clips.map(() => false),
    renderCounters: clips.map(() => 0),
    selected: new Set(clips.map((_, at) => at)),
  };
}

function replaceAt<T>(values: T[], at: number, value: T): T[] {
  return values.map((entry, index) => (index === at ? value : entry));
}

export function clipSetReducer(state: ClipSet, action: ClipSetAction): ClipSet {
  switch (action.type) {
    case "reset": {
      const count = action.clips.length;
      const fresh = initialClipSet(action.clips, action.style, "auto");
      return { ...fresh, renderCounters: state.renderCounters, position: state.position >= count ? 0 : state.position };
    }
    case "loaded": {
      const kept = (at: number): Partial<ClipSettings> => action.settings[at] ?? {};
      const positions = state.list.map((_, at) => at);
      return {
        ...state,
        loaded: true,
        titles: state.list.map((clip, at) => kept(at).title ?? clip.title ?? ""),
        captionSettings: positions.map((at) => ({
          style: kept(at).caption_style || action.style,
          maxWords: kept(at).max_words ?? defaultCaptionSettings(action.style).maxWords,
        })),
        reframeModes: positions.map((at) => reframeModeOf(kept(at).reframe_mode) ?? action.reframeMode),
        selected: new Set(positions.filter((at) => kept(at).selected ?? true)),
      };
    }
    case "show":
      if (action.at === state.position || action.at < 0 || action.at >= state.list.length) return state;
      return { ...state, position: action.at };
    case "title":
      return { ...state, titles: replaceAt(state.titles, action.at, action.title) };
    case "captionSettings":
      return { ...state, captionSettings: replaceAt(state.captionSettings, action.at, action.settings) };
    case "reframe":
      return {
        ...state,
        reframeModes: replaceAt(state.reframeModes, action.at, action.mode),
        needsRender: replaceAt(state.needsRender, action.at, true),
      };
    case "rendered": {
      const { at, path, thumbnail } = action;
      return {
        ...state,
        list: state.list.map((entry, index) =>
          index === at ? { ...entry, path: path ?? entry.path, thumbnail: thumbnail ?? entry.thumbnail } : entry,
        ),
        needsRender: replaceAt(state.needsRender, at, false),
        renderCounters: state.renderCounters.map((value, index) => (index === at ? value + 1 : value)),
      };
    }
    case "toggleSelected": {
      const selected = new Set(state.selected);
      if (selected.has(action.at)) selected.delete(action.at);
      else selected.add(action.at);
      return { ...state, selected };
    }
    case "toggleAll":
      return {
        ...state,
        selected: state.selected.size === state.list.length ? new Set() : new Set(state.list.map((_, at) => at)),
      };
  }
}

/** A kept reframe mode the editor knows, else null. */
function reframeModeOf(stored: string | null | undefined): ReframeMode | null {
  return reframeModeOptions.find((option) => option.id === stored)?.id ?? null;
}

/** What `after` changed of each clip's kept settings against `before` (the same clips), in clip order. */
export function settingsChanges(before: ClipSet, after: ClipSet): ClipSettingsChange[] {
  const changes: ClipSettingsChange[] = [];
  after.list.forEach((_, at) => {
    const change: ClipSettingsChange["change"] = {};
    if (after.titles[at] !== before.titles[at]) change.title = after.titles[at];
    if (after.reframeModes[at] !== before.reframeModes[at]) change.reframe_mode = after.reframeModes[at];
    const was = before.captionSettings[at];
    const now = after.captionSettings[at];
    if (now && (now.style !== was?.style || now.maxWords !== was?.maxWords)) {
      change.caption_style = now.style;
      change.max_words = now.maxWords;
    }
    if (after.selected.has(at) !== before.selected.has(at)) change.selected = after.selected.has(at);
    if (Object.keys(change).length > 0) changes.push({ clipIndex: at + 1, change });
  });
  return changes;
}

/** The selected clips' positions in order. */
export function orderedSelection(selected: Set<number>): number[] {
  return [...selected].sort((a, b) => a - b);
}
