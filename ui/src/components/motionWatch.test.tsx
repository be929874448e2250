// The conditions of motion (the window's visibility, the reduced-motion wish) are listened to once however many
// parts of the page need them, and a change reaches the clock's mark and every watcher alike.

import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useMayMove, watchWindowVisibility } from "./motion";

function Watched({ element, onMoving }: { element: Element; onMoving: (moving: boolean) => void }) {
  onMoving(useMayMove(element, { anywhere: true }));
  return null;
}

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("the conditions of motion", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    setVisibility("visible");
  });

  it("are listened to once, for the clock and the watchers, and let go when both are gone", () => {
    const added = vi.spyOn(document, "addEventListener");
    const removed = vi.spyOn(document, "removeEventListener");
    const count = (spy: typeof added) => spy.mock.calls.filter(([type]) => type === "visibilitychange").length;
    const stopClock = watchWindowVisibility();
    const element = document.createElement("div");
    document.body.append(element);
    const seen: boolean[] = [];
    const host = document.createElement("div");
    const root = createRoot(host);
    act(() => root.render(<Watched element={element} onMoving={(moving) => seen.push(moving)} />));
    expect(count(added)).toBe(1);

    act(() => setVisibility("hidden"));
    expect(document.documentElement.hasAttribute("data-window-hidden")).toBe(true);
    expect(seen.at(-1)).toBe(false);
    act(() => setVisibility("visible"));
    expect(document.documentElement.hasAttribute("data-window-hidden")).toBe(false);
    expect(seen.at(-1)).toBe(true);

    act(() => root.unmount());
    expect(count(removed)).toBe(0);
    stopClock();
    expect(count(removed)).toBe(1);
    element.remove();
  });
});
