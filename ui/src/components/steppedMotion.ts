// Endless motion that a script steps, for screens that stay in view for minutes (a run waiting on a local model).
// Where the web view draws without a GPU, a CSS animation keeps the engine's frame clock running between its steps,
// even one that moves in steps(): both of the web view's processes then wake at every display refresh and pass a
// message each, which costs as much again as drawing the steps. Here one timer of the page changes the picture at
// each step and nothing runs in between.
//
// Everything due at the same time is changed in one task, so it is drawn in one frame. Steps last a whole number of
// MOTION_STEP_MS and fall on the page clock's multiples of it, so two stepped motions change together wherever their
// steps meet; a motion whose steps need not fall exactly on time can be shown in the frames of another
// (MOTION_FRAME_MS), each step at the first such frame from the moment it is due.
//
// A stepped element carries its step (0 to steps - 1) as the CSS variable --step and as its data-step attribute, from
// which its rules draw it, and its name in data-motion while it moves. It moves only where endless motion may run
// (motion.ts: not beneath a covering layer, the window shown, no reduced-motion wish) and otherwise holds the step
// it shows.
//
// The rules had best draw a step with what only repaints (a visibility, a colour, a background picture), chosen by
// data-step: a transform has the engine lay the element out again, and two elements laid out anew in one frame make
// it lay out the page, which repaints everything from the upper one down to the page's foot.

import { useEffect } from "react";
import { MOTION_FRAME_MS, MOTION_STEP_MS, useMayMove } from "./motion";

interface Waiter {
  /** The page clock's time (ms) from which it is due. */
  due: number;
  /** Runs it at `now`; answers the time at which it is next due. */
  run(now: number): number;
}

// A timer fires at the whole millisecond at or after the time asked for, which can lie a fraction before it on the
// page's finer clock: a waiter due within this much runs.
const EARLY_MS = 1;

const waiters = new Set<Waiter>();
let timer: ReturnType<typeof setTimeout> | null = null;
let timerAt = Number.POSITIVE_INFINITY;

/** The page clock (ms). */
export function clockNow(): number {
  return performance.now();
}

function schedule(): void {
  let at = Number.POSITIVE_INFINITY;
  for (const waiter of waiters) at = Math.min(at, waiter.due);
  if (timer !== null && at === timerAt) return;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  timerAt = at;
  if (at === Number.POSITIVE_INFINITY) return;
  timer = setTimeout(fire, Math.max(0, at - clockNow()));
}

function fire(): void {
  timer = null;
  timerAt = Number.POSITIVE_INFINITY;
  const now = clockNow() + EARLY_MS;
  for (const waiter of [...waiters]) {
    if (waiters.has(waiter) && waiter.due <= now) waiter.due = waiter.run(now);
  }
  schedule();
}

/**
 * Calls `run` at `due`, with whatever else is due then, and again at each time it answers, until the returned
 * function is called.
 */
export function onMotionClock(due: number, run: (now: number) => number): () => void {
  const waiter: Waiter = { due, run };
  waiters.add(waiter);
  schedule();
  return () => {
    if (!waiters.delete(waiter)) return;
    schedule();
  };
}

/** The first of the clock's multiples of `frameMs` from `at` on: when a change due at `at` is shown in those frames. */
export function frameFrom(at: number, frameMs: number = MOTION_FRAME_MS): number {
  return Math.ceil(at / frameMs) * frameMs;
}

/** The step (0 to steps - 1) shown at `now` by a motion of `steps` steps of `stepMs` each. */
export function stepAt(now: number, stepMs: number, steps: number): number {
  return ((Math.floor(now / stepMs) % steps) + steps) % steps;
}

/**
 * Steps `element` through `steps` steps of `stepMs` each (a whole number of MOTION_STEP_MS), without end, while
 * endless motion may run where it lies (wherever it is on the page). `name` goes to its data-motion attribute. Given
 * `frameMs` (a whole number of MOTION_STEP_MS), each step is shown at the first of the clock's multiples of it from
 * the moment the step is due: in the frames of the motions that step every `frameMs`, a little late at most.
 */
export function useSteppedMotion(
  element: HTMLElement | SVGElement | null,
  name: string,
  stepMs: number,
  steps: number,
  frameMs = MOTION_STEP_MS,
) {
  if (stepMs % MOTION_STEP_MS !== 0) throw new Error(`a step of ${stepMs} ms is off the motion clock`);
  if (frameMs % MOTION_STEP_MS !== 0) throw new Error(`frames of ${frameMs} ms are off the motion clock`);
  const moving = useMayMove(element, { anywhere: true });
  useEffect(() => {
    if (!element || !moving) return;
    let shown = -1;
    const show = (now: number) => {
      const step = stepAt(now, stepMs, steps);
      if (step !== shown) {
        element.style.setProperty("--step", String(step));
        element.setAttribute("data-step", String(step));
      }
      shown = step;
      return frameFrom((Math.floor(now / stepMs) + 1) * stepMs, frameMs);
    };
    element.setAttribute("data-motion", name);
    const stop = onMotionClock(show(clockNow()), show);
    return () => {
      stop();
      element.removeAttribute("data-motion");
    };
  }, [element, moving, name, stepMs, steps, frameMs]);
}
