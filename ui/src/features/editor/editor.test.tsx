import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ClipTrim } from "../../bridge/records";
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from "../../testing/fakeBridge";
import { renderView } from "../../testing/render";
import { sendEveryWaitingClipEdit, useClipEdits, type ClipEdits } from "./clipEdits";
import {
  clipTime,
  defaultHeadline,
  deleteWord,
  editWord,
  insertEmoji,
  isEmojiWord,
  setInAt,
  setOutAt,
  trimReadout,
} from "./editorRules";

describe("trim rules", () => {
  it.each([
    // A 10 s clip with the playhead at 9.8 s: the in-point stays half a second before the out-point.
    ["in", { start_offset: 0, end_offset: 0 }, 9.8, { start_offset: 9.5, end_offset: 0 }],
    ["in", { start_offset: 0, end_offset: 2 }, -1, { start_offset: 0, end_offset: 2 }],
    // O at 0.2 s: the out-point stays half a second after the in-point.
    ["out", { start_offset: 0, end_offset: 0 }, 0.2, { start_offset: 0, end_offset: 9.5 }],
    ["out", { start_offset: 1, end_offset: 0 }, 12, { start_offset: 1, end_offset: 0 }],
  ] as const)("set %s on %o at %s", (point, trim, time, expected) => {
    expect((point === "in" ? setInAt : setOutAt)(trim as ClipTrim, 10, time)).toEqual(expected);
  });

  it("reads out source times, the length and the trimmed mark", () => {
    expect(trimReadout({ start: 61, end: 91 }, { start_offset: 3, end_offset: 2 })).toEqual({
      text: "In 1:04 · Out 1:29 · 25.0s",
      trimmed: true,
    });
    expect(trimReadout({ start: 0, end: 10 }, { start_offset: 0, end_offset: 0 }).trimmed).toBe(false);
    expect(clipTime(3725)).toBe("62:05");
  });

  // A clip of two moments, 0-12 s and 15-27 s of the source: its preview plays 24 s.
  const STITCHED = {
    start: 0,
    end: 27,
    segments: [
      { start: 0, end: 12 },
      { start: 15, end: 27 },
    ],
  };
  it.each([
    [{ start_offset: 0, end_offset: 0 }, "In 0:00 · Out 0:27 · 24.0s"],
    // Points inside the second and the first moment.
    [{ start_offset: 13, end_offset: 2 }, "In 0:16 · Out 0:25 · 9.0s (trimmed)"],
    [{ start_offset: 1, end_offset: 14 }, "In 0:01 · Out 0:10 · 9.0s (trimmed)"],
    // Points on the cut: the in-point opens the second moment, the out-point closes the first.
    [{ start_offset: 12, end_offset: 0 }, "In 0:15 · Out 0:27 · 12.0s (trimmed)"],
    [{ start_offset: 0, end_offset: 12 }, "In 0:00 · Out 0:12 · 12.0s (trimmed)"],
  ])("reads out a stitched clip trimmed by %o as %s", (trim, text) => {
    const readout = trimReadout(STITCHED, trim);
    expect(readout.text + (readout.trimmed ? " (trimmed)" : "")).toBe(text);
  });
  it("reads out a clip of one moment from its own start and end", () => {
    expect(
      trimReadout({ start: 61, end: 91, segments: [{ start: 61, end: 91 }] }, { start_offset: 3, end_offset: 2 }).text,
    ).toBe("In 1:04 · Out 1:29 · 25.0s");
  });
});

describe("caption words", () => {
  const words = [
    { word: "a", start: 0, end: 1 },
    { word: "b", start: 1.05, end: 2 },
  ];
  it("edits, deletes and inserts emoji with their timings", () => {
    expect(editWord(words, 0, "   ")).toBe(words);
    expect(editWord(words, 0, " x ")[0]).toEqual({ word: "x", start: 0, end: 1 });
    expect(deleteWord([words[0]], 0)).toEqual([words[0]]);
    expect(insertEmoji(words, 0, "🔥")[1]).toEqual({ word: "🔥", start: 1, end: 1.05 });
    expect(insertEmoji(words, 1, "🔥")[2]).toEqual({ word: "🔥", start: 2, end: 2.3 });
  });
  it.each([
    ["🔥", true],
    ["❤️", true],
    ["☀", true],
    ["hello", false],
    ["", false],
  ])("%s is an emoji word: %s", (word, expected) => expect(isEmojiWord(word)).toBe(expected));
});

describe("the clip edit store", () => {
  let fake: FakeBridgeControl;
  let edits: ClipEdits;
  function Probe({ folder, index }: { folder: string; index: number }) {
    edits = useClipEdits(folder, index, "Title", "Hook", "Post");
    return null;
  }
  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge({
      commands: {
        read_clip_trim: { result: { start_offset: 1, end_offset: 0 } },
        read_clip_captions: { error: "no captions" },
        read_clip_headline: { error: "no headline" },
        read_clip_copy: { error: "no copy" },
        update_clip_trim: { result: null },
        write_clip_headline: { result: null },
        write_clip_copy: { error: "refused" },
      },
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    removeFakeBridge();
  });
  const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(10)));
  const writes = (name: string) => fake.calls.filter((call) => call.name === name).map((call) => call.args);

  it("loads the clip's records over the defaults, and turns a burst of trims into one write", async () => {
    const view = await renderView(<Probe folder="/c" index={2} />);
    await settle();
    expect(edits.trim).toEqual({ start_offset: 1, end_offset: 0 });
    expect(edits.captions).toBeNull();
    expect(edits.headline).toMatchObject({ enabled: false, text: "Title", font_size: 72 });
    expect(edits.copy).toEqual({ spoken_hook: "Hook", post_caption: "Post", alternatives: [] });
    for (let i = 1; i <= 10; i++) {
      act(() => edits.writeTrim({ start_offset: i, end_offset: 0 }));
      await act(async () => void (await vi.advanceTimersByTimeAsync(20)));
    }
    expect(edits.trim).toEqual({ start_offset: 10, end_offset: 0 });
    expect(writes("update_clip_trim")).toEqual([]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(300)));
    expect(writes("update_clip_trim")).toEqual([
      { cacheFolder: "/c", clipIndex: 2, trim: { start_offset: 10, end_offset: 0 } },
    ]);
    await view.unmount();
  });

  it("writes a waiting edit to its own clip at once when the clip changes, then reads the new clip", async () => {
    const view = await renderView(<Probe folder="/c" index={1} />);
    await settle();
    act(() => edits.writeTrim({ start_offset: 4, end_offset: 0 }));
    fake.calls.length = 0;
    await view.rerender(<Probe folder="/c" index={3} />);
    await settle();
    const names = fake.callNames();
    expect(names[0]).toBe("update_clip_trim");
    expect(fake.calls[0].args).toEqual({ cacheFolder: "/c", clipIndex: 1, trim: { start_offset: 4, end_offset: 0 } });
    expect(names.slice(1)).toEqual(["read_clip_captions", "read_clip_trim", "read_clip_headline", "read_clip_copy"]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(400)));
    expect(writes("update_clip_trim")).toHaveLength(1);
    await view.unmount();
  });

  it("counts each kind as the clip's own only once its read answered (a missing file too), and again per clip", async () => {
    fake.script("read_clip_headline", { result: defaultHeadline("Own", true), delayMs: 200 });
    fake.script("read_clip_trim", { result: { start_offset: 1, end_offset: 0 }, delayMs: 100 });
    const view = await renderView(<Probe folder="/c" index={2} />);
    await settle();
    // The captions and the copy have no file: their defaults are the clip's own.
    expect(edits.loaded).toEqual({ captions: true, trim: false, headline: false, copy: true });
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(edits.loaded).toMatchObject({ trim: true, headline: false });
    expect(edits.headline.enabled).toBe(false);
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(edits.loaded.headline).toBe(true);
    expect(edits.headline).toMatchObject({ enabled: true, text: "Own" });
    // Another clip: nothing of it is known at its first render, before its reads are even sent.
    let firstRender: ClipEdits["loaded"] | null = null;
    function First({ index }: { index: number }) {
      const seen = useClipEdits("/c", index, "Title", "Hook", "Post");
      if (firstRender === null && index === 3) firstRender = seen.loaded;
      return null;
    }
    await view.unmount();
    const other = await renderView(<First index={2} />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(300)));
    await other.rerender(<First index={3} />);
    expect(firstRender).toEqual({ captions: false, trim: false, headline: false, copy: false });
    await other.unmount();
  });

  it("sends every waiting write at once when the window goes, each once, and nothing once the editor is gone", async () => {
    const view = await renderView(<Probe folder="/c" index={2} />);
    await settle();
    act(() => edits.writeTrim({ start_offset: 4, end_offset: 1 }));
    act(() => edits.writeHeadline(defaultHeadline("Now", true)));
    await act(async () => sendEveryWaitingClipEdit());
    expect(writes("update_clip_trim")).toEqual([
      { cacheFolder: "/c", clipIndex: 2, trim: { start_offset: 4, end_offset: 1 } },
    ]);
    expect(writes("write_clip_headline")).toEqual([
      { cacheFolder: "/c", clipIndex: 2, headline: defaultHeadline("Now", true) },
    ]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(400)));
    expect(writes("update_clip_trim")).toHaveLength(1);
    act(() => edits.writeTrim({ start_offset: 5, end_offset: 1 }));
    await view.unmount();
    await act(async () => sendEveryWaitingClipEdit());
    // The unmount sent its own waiting write; nothing is left to send twice.
    expect(writes("update_clip_trim")).toHaveLength(2);
  });

  it("drops replies of a clip the user already left", async () => {
    fake.script("read_clip_trim", { result: { start_offset: 7, end_offset: 0 }, delayMs: 50 });
    const view = await renderView(<Probe folder="/c" index={2} />);
    fake.script("read_clip_trim", { result: { start_offset: 0, end_offset: 0 } });
    await view.rerender(<Probe folder="/c" index={3} />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(edits.trim).toEqual({ start_offset: 0, end_offset: 0 });
    await view.unmount();
  });

  it("keeps an edit made before the clip's own record arrived", async () => {
    fake.script("read_clip_trim", { result: { start_offset: 0, end_offset: 0 }, delayMs: 50 });
    const view = await renderView(<Probe folder="/c" index={2} />);
    act(() => edits.writeTrim({ start_offset: 5, end_offset: 0 }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(400)));
    expect(edits.trim).toEqual({ start_offset: 5, end_offset: 0 });
    expect(writes("update_clip_trim")).toEqual([
      { cacheFolder: "/c", clipIndex: 2, trim: { start_offset: 5, end_offset: 0 } },
    ]);
    await view.unmount();
  });

  it("flushes headline then copy, settles when both settled (one failing), and with nothing waiting at once", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const view = await renderView(<Probe folder="/c" index={1} />);
    await settle();
    await act(async () => edits.flushPendingWrites());
    expect(writes("write_clip_headline")).toEqual([]);
    act(() => {
      edits.writeCopy({ spoken_hook: "h", post_caption: "p", alternatives: [] });
      edits.writeHeadline({ ...edits.headline, enabled: true });
    });
    await act(async () => {
      const done = edits.flushPendingWrites();
      await vi.advanceTimersByTimeAsync(10);
      await done;
    });
    expect(fake.callNames().filter((name) => name.startsWith("write_"))).toEqual([
      "write_clip_headline",
      "write_clip_copy",
    ]);
    expect(errors).toHaveBeenCalledWith("write_clip_copy flush failed:", "refused");
    // The failed copy stays on screen.
    expect(edits.copy.spoken_hook).toBe("h");
    await view.unmount();
  });
});
