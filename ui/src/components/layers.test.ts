// The layer stack: the top layer alone hears the keys; a layer opened later is drawn above the open ones, and
// layers opened together keep the order of their levels.

import { afterEach, describe, expect, it } from "vitest";
import { openLayer, openLayerCount } from "./layers";

const closers: (() => void)[] = [];
afterEach(() => {
  while (closers.length > 0) closers.pop()!();
});

/** Opens a layer that records the keys it hears under `name` and its z-index in `zs`. */
function open(name: string, level: number, heard: string[], zs: Record<string, number>) {
  const close = openLayer((event) => heard.push(`${name}:${event.key}`), { level, onZ: (z) => (zs[name] = z) });
  closers.push(close);
  return close;
}

const press = (key: string) => document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
const nextBatch = () => new Promise<void>((resolve) => queueMicrotask(resolve));

describe("the layer stack", () => {
  it("hands a key to the top layer only, then to the one below once the top closes", async () => {
    const heard: string[] = [];
    const zs: Record<string, number> = {};
    open("settings", 900, heard, zs);
    await nextBatch();
    const closeDialog = open("shortcuts", 1000, heard, zs);
    press("Escape");
    expect(heard).toEqual(["shortcuts:Escape"]);
    closeDialog();
    press("Escape");
    expect(heard).toEqual(["shortcuts:Escape", "settings:Escape"]);
  });

  it("draws a later layer above the open ones, whatever its level", async () => {
    const heard: string[] = [];
    const zs: Record<string, number> = {};
    open("failure panel", 1100, heard, zs);
    await nextBatch();
    open("help", 1000, heard, zs);
    expect(zs).toEqual({ "failure panel": 1100, help: 1101 });
    press("Escape");
    expect(heard).toEqual(["help:Escape"]);
  });

  it("orders layers opened together by their levels", () => {
    const heard: string[] = [];
    const zs: Record<string, number> = {};
    open("disclaimer", 1100, heard, zs);
    open("keys", 1000, heard, zs);
    expect(zs).toEqual({ disclaimer: 1100, keys: 1000 });
    press("Escape");
    expect(heard).toEqual(["disclaimer:Escape"]);
  });

  it("passes Escape on to the layer below only when the top layer names it", async () => {
    const cases: { below: string | undefined; key: string; heard: string[] }[] = [
      { below: "api-keys", key: "Escape", heard: ["disclaimer:Escape", "keys:Escape"] },
      { below: "other", key: "Escape", heard: ["disclaimer:Escape"] },
      { below: undefined, key: "Escape", heard: ["disclaimer:Escape"] },
      { below: "api-keys", key: "Tab", heard: ["disclaimer:Tab"] },
    ];
    for (const { below, key, heard: expected } of cases) {
      const heard: string[] = [];
      const closeBelow = openLayer((event) => heard.push(`keys:${event.key}`), { level: 1000, name: below });
      await nextBatch();
      const closeTop = openLayer((event) => heard.push(`disclaimer:${event.key}`), {
        level: 1100,
        escapeAlsoTo: "api-keys",
      });
      press(key);
      expect(heard, `below named ${below}, key ${key}`).toEqual(expected);
      closeTop();
      closeBelow();
    }
  });

  it("passes Escape down a chain of layers that belong together, and no further", async () => {
    const heard: string[] = [];
    const record = (name: string) => (event: KeyboardEvent) => heard.push(`${name}:${event.key}`);
    closers.push(openLayer(record("failure panel"), { level: 1100 }));
    await nextBatch();
    closers.push(openLayer(record("settings"), { level: 900, name: "settings" }));
    await nextBatch();
    closers.push(openLayer(record("keys"), { level: 1000, name: "api-keys", escapeAlsoTo: "settings" }));
    await nextBatch();
    closers.push(openLayer(record("disclaimer"), { level: 1100, escapeAlsoTo: "api-keys" }));
    press("Escape");
    expect(heard).toEqual(["disclaimer:Escape", "keys:Escape", "settings:Escape"]);
  });

  it("stops listening when the last layer closes", async () => {
    const close = open("one", 0, [], {});
    expect(openLayerCount()).toBe(1);
    close();
    close();
    expect(openLayerCount()).toBe(0);
  });

  it("marks the document while a covering layer is open and tells each covering layer whether one lies above it", async () => {
    const covered: Record<string, boolean> = {};
    const cover = (name: string, level: number) =>
      openLayer(() => {}, { level, covers: true, onCovered: (value) => (covered[name] = value) });
    const isMarked = () => document.documentElement.hasAttribute("data-covered");
    const closePopover = openLayer(() => {}, { level: 1200 });
    expect(isMarked()).toBe(false);
    const closeSettings = cover("settings", 900);
    expect(isMarked()).toBe(true);
    await nextBatch();
    const closeDialog = cover("dialog", 1000);
    expect(covered).toEqual({ settings: true });
    closeDialog();
    expect(covered).toEqual({ settings: false });
    closeSettings();
    expect(isMarked()).toBe(false);
    closePopover();
  });
});
