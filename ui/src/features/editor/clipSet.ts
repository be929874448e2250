// The Review page's per-clip state in one reducer: the clips as rendered (path and thumbnail change on a re-render),
// their titles, caption settings and reframe modes, which of them wait for a re-render, the re-render counters that
// bust the player's cache, the selection that goes on to the Ship page, and the clip on show.

import type { ClipSegment } from "../../bridge/records";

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

export type ClipSetAction =
  /** A new number of clips: the per-clip state is rebuilt; the counters stay. */
  | { type: "reset"; clips: EditorClip[]; style: string }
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

/** The selected clips' positions in order. */
export function orderedSelection(selected: Set<number>): number[] {
  return [...selected].sort((a, b) => a - b);
}
