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

  it("stops listening when the last layer closes", async () => {
    const close = open("one", 0, [], {});
    expect(openLayerCount()).toBe(1);
    close();
    close();
    expect(openLayerCount()).toBe(0);
  });
});
