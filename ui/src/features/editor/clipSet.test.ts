// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  clipSetReducer,
  initialClipSet,
  orderedSelection,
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

  it("a new number of clips rebuilds the per-clip state in Smart Reframe, keeps the counters and a position that still exists", () => {
    const before = run(
      initialClipSet(three, "s", "full"),
      { type: "show", at: 2 },
      { type: "rendered", at: 0, path: "/c/a2.mp4" },
      { type: "toggleSelected", at: 1 },
      { type: "title", at: 0, title: "Changed" },
    );
    const fewer = run(before, { type: "reset", clips: [clip("x"), clip("y")], style: "t" });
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
});
