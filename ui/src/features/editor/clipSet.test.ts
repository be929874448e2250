// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ClipSettings } from "../../bridge/records";
import {
  clipSetReducer,
  initialClipSet,
  orderedSelection,
  settingsChanges,
  type ClipSet,
  type ClipSetAction,
  type EditorClip,
} from "./clipSet";

function clip(title: string): EditorClip {
  return {
    title,
    start: 0,
    end: 10,
    duration: 10,
    hook: "",
    post_caption: "",
    segments: [],
    path: `/c/${title}.mp4`,
    thumbnail: null,
  };
}

function run(state: ClipSet, ...actions: ClipSetAction[]): ClipSet {
  return actions.reduce(clipSetReducer, state);
}

const NOTHING: ClipSettings = { title: null, reframe_mode: null, caption_style: null, max_words: null, selected: null };

/** The set of `clips` with nothing kept for them, loaded over the defaults "karaoke" and Smart Reframe. */
function loaded(clips: EditorClip[], kept: Partial<ClipSettings>[] = []): ClipSet {
  const settings = clips.map((_, at) => ({ ...NOTHING, ...kept[at] }));
  return run(initialClipSet(clips, "karaoke", "auto"), {
    type: "loaded",
    settings,
    style: "karaoke",
    reframeMode: "auto",
  });
}

describe("the editor's clip set", () => {
  const three = [clip("a"), clip("b"), clip("c")];

  it("starts on the first clip with every clip selected, in the given reframe mode and the chosen caption style", () => {
    const state = initialClipSet(three, "bold", "full");
    expect(state.position).toBe(0);
    expect(state.titles).toEqual(["a", "b", "c"]);
    expect(state.captionSettings).toEqual(Array(3).fill({ style: "bold", maxWords: 3 }));
    expect(state.reframeModes).toEqual(["full", "full", "full"]);
    expect(orderedSelection(state.selected)).toEqual([0, 1, 2]);
    expect(state.list[0]).not.toBe(three[0]);
  });

  it("a reframe change waits for a re-render; the render clears it, swaps the preview and bumps only that clip's counter", () => {
    let state = run(initialClipSet(three, "s", "auto"), { type: "reframe", at: 1, mode: "full" });
    expect(state.reframeModes).toEqual(["auto", "full", "auto"]);
    expect(state.needsRender).toEqual([false, true, false]);
    state = run(state, { type: "rendered", at: 1, path: "/c/b2.mp4", thumbnail: null });
    expect(state.needsRender).toEqual([false, false, false]);
    expect(state.renderCounters).toEqual([0, 1, 0]);
    // A reply without a thumbnail keeps the old one.
    expect(state.list[1]).toMatchObject({ path: "/c/b2.mp4", thumbnail: null });
    expect(state.list[0].path).toBe("/c/a.mp4");
  });

  it.each([
    ["another clip", 2, 2],
    ["the same clip", 0, 0],
    ["before the first", -1, 0],
    ["after the last", 3, 0],
  ])("showing %s moves to %s", (_, at, expected) => {
    expect(run(initialClipSet(three, "s", "auto"), { type: "show", at }).position).toBe(expected);
  });

  it("selects one by one, all, and none when all are selected; the order is the clips' order", () => {
    let state = run(
      initialClipSet(three, "s", "auto"),
      { type: "toggleSelected", at: 1 },
      { type: "toggleSelected", at: 0 },
    );
    expect(orderedSelection(state.selected)).toEqual([2]);
    state = run(state, { type: "toggleSelected", at: 0 });
    expect(orderedSelection(state.selected)).toEqual([0, 2]);
    state = run(state, { type: "toggleAll" });
    expect(orderedSelection(state.selected)).toEqual([0, 1, 2]);
    state = run(state, { type: "toggleAll" });
    expect(state.selected.size).toBe(0);
  });

  it("edits titles and caption settings of one clip only", () => {
    const state = run(
      initialClipSet(three, "s", "auto"),
      { type: "title", at: 2, title: "New" },
      { type: "captionSettings", at: 0, settings: { style: "x", maxWords: 1 } },
    );
    expect(state.titles).toEqual(["a", "b", "New"]);
    expect(state.captionSettings.map((entry) => entry.style)).toEqual(["x", "s", "s"]);
  });

  it("is not loaded until the clips' kept settings are read in", () => {
    expect(initialClipSet(three, "s", "auto").loaded).toBe(false);
    expect(loaded(three).loaded).toBe(true);
  });

  // What a clip kept wins over the defaults; a clip that kept nothing (or a field it did not keep) has them.
  it.each<[string, Partial<ClipSettings>, Partial<ClipSet>]>([
    ["nothing", {}, { titles: ["a"], captionSettings: [{ style: "karaoke", maxWords: 3 }], reframeModes: ["auto"] }],
    ["a title", { title: "Renamed" }, { titles: ["Renamed"] }],
    [
      "its captions' style",
      { caption_style: "popline", max_words: 2 },
      { captionSettings: [{ style: "popline", maxWords: 2 }] },
    ],
    ["full frame", { reframe_mode: "full" }, { reframeModes: ["full"] }],
    ["a reframe mode this editor does not know", { reframe_mode: "zoom" }, { reframeModes: ["auto"] }],
  ])("a clip that kept %s shows it", (_, kept, shown) => {
    expect(loaded([clip("a")], [kept])).toMatchObject(shown);
  });

  it("takes the kept selection, every clip that kept no word on it selected", () => {
    const state = loaded(three, [{ selected: false }, {}, { selected: true }]);
    expect(orderedSelection(state.selected)).toEqual([1, 2]);
    expect(orderedSelection(loaded(three).selected)).toEqual([0, 1, 2]);
  });

  it("a new number of clips rebuilds the per-clip state in Smart Reframe, keeps the counters and a position that still exists", () => {
    const before = run(
      initialClipSet(three, "s", "full"),
      { type: "show", at: 2 },
      { type: "rendered", at: 0, path: "/c/a2.mp4" },
      { type: "toggleSelected", at: 1 },
      { type: "title", at: 0, title: "Changed" },
    );
    const fewer = run(before, { type: "reset", clips: [clip("x"), clip("y")], style: "t" });
    expect(fewer.loaded).toBe(false);
    expect(fewer.position).toBe(0);
    expect(fewer.titles).toEqual(["x", "y"]);
    expect(fewer.reframeModes).toEqual(["auto", "auto"]);
    expect(fewer.captionSettings[0].style).toBe("t");
    expect(orderedSelection(fewer.selected)).toEqual([0, 1]);
    expect(fewer.renderCounters).toEqual([1, 0, 0]);
    const more = run(run(initialClipSet(three, "s", "auto"), { type: "show", at: 1 }), {
      type: "reset",
      clips: [...three, clip("d")],
      style: "s",
    });
    expect(more.position).toBe(1);
  });

  // Each edit's change of the clips' kept settings, to be written back: only the fields it changed, for its clips.
  it.each<[string, ClipSetAction, ReturnType<typeof settingsChanges>]>([
    ["a rename", { type: "title", at: 1, title: "New" }, [{ clipIndex: 2, change: { title: "New" } }]],
    ["a reframe", { type: "reframe", at: 0, mode: "full" }, [{ clipIndex: 1, change: { reframe_mode: "full" } }]],
    [
      "a caption style",
      { type: "captionSettings", at: 2, settings: { style: "popline", maxWords: 3 } },
      [{ clipIndex: 3, change: { caption_style: "popline", max_words: 3 } }],
    ],
    [
      "words per phrase",
      { type: "captionSettings", at: 0, settings: { style: "karaoke", maxWords: 1 } },
      [{ clipIndex: 1, change: { caption_style: "karaoke", max_words: 1 } }],
    ],
    ["one clip's selection", { type: "toggleSelected", at: 1 }, [{ clipIndex: 2, change: { selected: false } }]],
    [
      "the selection of all, for the clips it changed",
      { type: "toggleAll" },
      [
        { clipIndex: 1, change: { selected: true } },
        { clipIndex: 3, change: { selected: true } },
      ],
    ],
    ["showing another clip", { type: "show", at: 2 }, []],
    ["a re-render", { type: "rendered", at: 0, path: "/c/a2.mp4" }, []],
  ])("%s changes only what it changed", (_, action, changes) => {
    const before = loaded(three, [{ selected: false }, {}, { selected: false }]);
    expect(settingsChanges(before, clipSetReducer(before, action))).toEqual(changes);
  });

  it("the same caption settings again change nothing", () => {
    const before = loaded(three);
    const again = clipSetReducer(before, {
      type: "captionSettings",
      at: 0,
      settings: { style: "karaoke", maxWords: 3 },
    });
    expect(settingsChanges(before, again)).toEqual([]);
  });
});
