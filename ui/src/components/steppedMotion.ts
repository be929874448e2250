// Endless motion that a script steps, for screens that stay in view for minutes (a run waiting on a local model).
// Where the web view draws without a GPU, a CSS animation keeps the engine's frame clock running between its steps,
// even one that moves in steps(): both of the web view's processes then wake at every display refresh and pass a
// message each, which costs as much again as drawing the steps. Here one timer of the page changes the picture at
// each step and nothing runs in between.
//
// Everything due at the same time is changed in one task, so it is drawn in one frame. Steps last a whole number of
// MOTION_STEP_MS and fall on the page clock's multiples of it, so two stepped motions change together wherever their
// steps meet.
//
// A stepped element carries its step (0 to steps - 1) as the CSS variable --step, from which its rules draw it, and
// its name in data-motion while it moves. It moves only where endless motion may run (motion.ts: not beneath a
// covering layer, the window shown, no reduced-motion wish) and otherwise holds the step it shows.

import { useEffect } from "react";
import { MOTION_STEP_MS, useMayMove } from "./motion";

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

/** The step (0 to steps - 1) shown at `now` by a motion of `steps` steps of `stepMs` each, shifted by `phase` ms. */
export function stepAt(now: number, stepMs: number, steps: number, phase = 0): number {
  return ((Math.floor((now - phase) / stepMs) % steps) + steps) % steps;
}

/** Where in the clock's tick a stepped motion's steps fall: on the tick, or halfway between two. */
export type MotionPhase = "tick" | "half";

/**
 * Steps `element` through `steps` steps of `stepMs` each (a whole number of MOTION_STEP_MS), without end, while
 * endless motion may run where it lies (wherever it is on the page). `name` goes to its data-motion attribute. With
 * the phase "half" its steps fall halfway between the clock's ticks, never in a frame of the motions on the ticks:
 * for an element far from the others on its screens (two changes far apart in one frame repaint the whole box
 * between them).
 */
export function useSteppedMotion(
  element: HTMLElement | SVGElement | null,
  name: string,
  stepMs: number,
  steps: number,
  phase: MotionPhase = "tick",
) {
  if (stepMs % MOTION_STEP_MS !== 0) throw new Error(`a step of ${stepMs} ms is off the motion clock`);
  const moving = useMayMove(element, { anywhere: true });
  useEffect(() => {
    if (!element || !moving) return;
    const shift = phase === "half" ? MOTION_STEP_MS / 2 : 0;
    let shown = -1;
    const show = (now: number) => {
      const step = stepAt(now, stepMs, steps, shift);
      if (step !== shown) element.style.setProperty("--step", String(step));
      shown = step;
      return (Math.floor((now - shift) / stepMs) + 1) * stepMs + shift;
    };
    element.setAttribute("data-motion", name);
    const stop = onMotionClock(show(clockNow()), show);
    return () => {
      stop();
      element.removeAttribute("data-motion");
    };
  }, [element, moving, name, stepMs, steps, phase]);
}
