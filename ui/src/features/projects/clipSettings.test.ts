// The clips' kept settings on the scripted bridge: the writes of one clip in the order they were made, fields changed
// meanwhile sent together, and a read that comes after every write under way (jsdom).

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from "../../testing/fakeBridge";
import { readClipSettings, writeClipSettings } from "./clipSettings";

const NOTHING = { title: null, reframe_mode: null, caption_style: null, max_words: null, selected: null };

describe("the clips' kept settings", () => {
  let fake: FakeBridgeControl;
  /** The writes that wait for the test to answer them, in the order they came. */
  let held: (() => void)[];
  beforeEach(() => {
    held = [];
    fake = installFakeBridge();
    fake.script("write_clip_settings", () => new Promise<null>((answer) => held.push(() => answer(null))));
  });
  afterEach(() => removeFakeBridge());

  const sent = () => fake.calls.map((call) => [call.name, call.args]);
  /** Waits until `count` writes came to the bridge's script (each call of a command is recorded before). */
  const waitForWrites = (count: number) => vi.waitFor(() => expect(held.length).toBe(count));

  it("writes one clip's changes in order, together while they wait, and reads only after every write", async () => {
    const first = writeClipSettings("/c", 1, { title: "A" });
    await waitForWrites(1);
    // While the first write is under way: two more changes of clip 1 wait for it, together; clip 2 goes at once.
    void writeClipSettings("/c", 1, { title: "AB" });
    const merged = writeClipSettings("/c", 1, { selected: false });
    void writeClipSettings("/c", 2, { reframe_mode: "full" });
    const read = readClipSettings("/c", 2);
    await waitForWrites(2);
    expect(sent()).toEqual([
      ["write_clip_settings", { cacheFolder: "/c", clipIndex: 1, settings: { ...NOTHING, title: "A" } }],
      ["write_clip_settings", { cacheFolder: "/c", clipIndex: 2, settings: { ...NOTHING, reframe_mode: "full" } }],
    ]);
    held.shift()!();
    await first;
    await waitForWrites(2);
    expect(sent()[2]).toEqual([
      "write_clip_settings",
      { cacheFolder: "/c", clipIndex: 1, settings: { ...NOTHING, title: "AB", selected: false } },
    ]);
    held.shift()!();
    held.shift()!();
    await merged;
    expect(await read).toEqual([NOTHING, NOTHING]);
    expect(sent().map(([name]) => name)).toEqual([
      "write_clip_settings",
      "write_clip_settings",
      "write_clip_settings",
      "read_clip_settings",
    ]);
  });

  it("answers a read with one entry per clip, in order, what a clip did not store null", async () => {
    fake.script("read_clip_settings", { result: [{ ...NOTHING, title: "Kept", selected: false }] });
    expect(await readClipSettings("/c", 2)).toEqual([{ ...NOTHING, title: "Kept", selected: false }, NOTHING]);
    expect(sent()).toEqual([["read_clip_settings", { cacheFolder: "/c", clipCount: 2 }]]);
  });
});
