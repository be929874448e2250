// Motion stepped by script: each element shows the step of the page clock, everything due together changes in one
// task, nothing runs between steps, and an element that may not move holds its step with no timer left behind.

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MOTION_STEP_MS } from "./motion";
import { onMotionClock, stepAt, useSteppedMotion } from "./steppedMotion";

function Stepped({
  element,
  stepMs,
  steps,
  frameMs,
}: {
  element: HTMLElement;
  stepMs: number;
  steps: number;
  frameMs?: number;
}) {
  useSteppedMotion(element, "probe", stepMs, steps, frameMs);
  return null;
}

const step = (element: HTMLElement) => element.style.getPropertyValue("--step");

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("motion stepped by script", () => {
  let root: Root;
  let elements: HTMLElement[];

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    // Start on a step boundary of every motion below.
    vi.advanceTimersByTime(6000 - (performance.now() % 6000));
    root = createRoot(document.createElement("div"));
    elements = [];
  });

  afterEach(() => {
    act(() => root.unmount());
    for (const element of elements) element.remove();
    vi.useRealTimers();
    setVisibility("visible");
  });

  function mount(...motions: { stepMs: number; steps: number; frameMs?: number }[]): HTMLElement[] {
    const made = motions.map(() => document.body.appendChild(document.createElement("div")));
    elements.push(...made);
    act(() =>
      root.render(
        <>
          {motions.map((motion, at) => (
            <Stepped key={at} element={made[at]} {...motion} />
          ))}
        </>,
      ),
    );
    return made;
  }

  it("shows the page clock's step from the start and at each step, with no timer between steps", () => {
    const [arc] = mount({ stepMs: 150, steps: 8 });
    expect(step(arc)).toBe(String(stepAt(performance.now(), 150, 8)));
    expect(arc.getAttribute("data-motion")).toBe("probe");
    const seen: string[] = [];
    for (let tick = 0; tick < 10; tick += 1) {
      expect(vi.getTimerCount(), "one timer, for the next step").toBe(1);
      act(() => vi.advanceTimersToNextTimer());
      seen.push(step(arc));
    }
    const first = Number(seen[0]);
    expect(seen).toEqual(Array.from({ length: 10 }, (_, at) => String((first + at) % 8)));
  });

  it("changes every motion due at the same time in one task, and a waiter due between them in a task of its own", () => {
    const [arc, dot] = mount({ stepMs: 150, steps: 8 }, { stepMs: 300, steps: 4 });
    const start = performance.now();
    const between: number[] = [];
    let stop = () => {};
    act(() => {
      stop = onMotionClock(start + 1075, (now) => {
        between.push(Math.round(now - start));
        return start + 2075;
      });
    });
    const changes: [string, string][] = [];
    for (let task = 0; task < 9; task += 1) {
      const before: [string, string] = [step(arc), step(dot)];
      act(() => vi.advanceTimersToNextTimer());
      changes.push([before[0] === step(arc) ? "" : "arc", before[1] === step(dot) ? "" : "dot"]);
    }
    // Every step of the arc is a task (every other one pulses the dot with it), and the one between them another.
    expect(changes).toEqual([
      ["arc", ""],
      ["arc", "dot"],
      ["arc", ""],
      ["arc", "dot"],
      ["arc", ""],
      ["arc", "dot"],
      ["arc", ""],
      ["", ""],
      ["arc", "dot"],
    ]);
    expect(between).toEqual([1076]);
    stop();
  });

  it("shows the steps of a motion given frames in the first of them from their time on, in the arc's tasks", () => {
    const [arc, dot] = mount({ stepMs: 150, steps: 8 }, { stepMs: 400, steps: 4, frameMs: 150 });
    const start = performance.now();
    expect(dot.getAttribute("data-step")).toBe(String(stepAt(start, 400, 4)));
    const dotSteps: [number, string][] = [];
    for (let task = 0; task < 40; task += 1) {
      const before: [string, string] = [step(arc), step(dot)];
      act(() => vi.advanceTimersToNextTimer());
      const at = Math.round(performance.now() - start);
      expect(step(arc), `a task of its own at ${at} ms`).not.toBe(before[0]);
      if (before[1] !== step(dot)) dotSteps.push([at, step(dot)]);
      expect(dot.getAttribute("data-step")).toBe(step(dot));
    }
    // Due every 400 ms from a moment on every motion's boundary, each shown at the next multiple of 150 ms.
    const first = Number(dotSteps[0][1]);
    expect(dotSteps.slice(0, 7)).toEqual(
      [450, 900, 1200, 1650, 2100, 2400, 2850].map((at, index) => [at, String((first + index) % 4)]),
    );
  });

  it("holds its step with no timer while the window is hidden, and steps on when it is shown", () => {
    const [arc] = mount({ stepMs: 150, steps: 8 });
    act(() => vi.advanceTimersToNextTimer());
    act(() => setVisibility("hidden"));
    const held = step(arc);
    expect(arc.hasAttribute("data-motion")).toBe(false);
    act(() => vi.advanceTimersByTime(1000));
    expect(step(arc)).toBe(held);
    expect(vi.getTimerCount(), "no timer left (the page's own frame requests have run)").toBe(0);
    act(() => setVisibility("visible"));
    expect(vi.getTimerCount()).toBe(1);
    expect(step(arc)).toBe(String(stepAt(performance.now(), 150, 8)));
  });

  it("refuses a step off the motion clock", () => {
    expect(MOTION_STEP_MS).toBe(50);
    const element = document.body.appendChild(document.createElement("div"));
    elements.push(element);
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => act(() => root.render(<Stepped element={element} stepMs={120} steps={8} />))).toThrow(
      "a step of 120 ms is off the motion clock",
    );
    errors.mockRestore();
  });
});
