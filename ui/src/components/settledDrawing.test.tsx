// A view's controls take clicks once the page has drawn it and then drawn on without a hold-up for a while: a
// hold-up starts the wait again, and another view (a new key) waits afresh.

import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useSettledDrawing } from "./settledDrawing";

function Probe({ ready, shown, onSettled }: { ready: boolean; shown: number; onSettled: (value: boolean) => void }) {
  onSettled(useSettledDrawing(ready, shown));
  return null;
}

describe("a settled drawing", () => {
  afterEach(() => vi.restoreAllMocks());

  it("waits for the view to be ready and for a calm stretch of frames, again after a hold-up and for a new view", () => {
    let now = 0;
    let frames: FrameRequestCallback[] = [];
    vi.spyOn(performance, "now").mockImplementation(() => now);
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    /** Draws frames `gap` ms apart until `until` ms. */
    const draw = (gap: number, until: number) => {
      while (now < until && frames.length > 0) {
        now += gap;
        const due = frames;
        frames = [];
        act(() => due.forEach((callback) => callback(now)));
      }
    };
    const seen: boolean[] = [];
    const root = createRoot(document.createElement("div"));
    const show = (ready: boolean, shown: number) =>
      act(() => root.render(<Probe ready={ready} shown={shown} onSettled={(value) => seen.push(value)} />));

    show(false, 0);
    draw(16, 1000);
    expect(seen.at(-1)).toBe(false);
    expect(frames).toEqual([]); // nothing watched before the view is ready

    const cases: { name: string; steps: () => void; settled: boolean }[] = [
      { name: "ready, not yet calm long enough", steps: () => (show(true, 0), draw(16, now + 200)), settled: false },
      {
        name: "a hold-up starts the wait again",
        steps: () => (draw(400, now + 400), draw(16, now + 200)),
        settled: false,
      },
      { name: "calm for long enough", steps: () => draw(16, now + 100), settled: true },
      { name: "another view waits afresh", steps: () => show(true, 1), settled: false },
      { name: "and settles in its turn", steps: () => draw(50, now + 300), settled: true },
    ];
    for (const { name, steps, settled } of cases) {
      steps();
      expect(seen.at(-1), name).toBe(settled);
    }
    // Settled, the page draws nothing more for it.
    expect(frames).toEqual([]);
    act(() => root.unmount());
  });
});
