// Endless animations hold still while the window is hidden or minimised (see motion.css): the document carries
// data-window-hidden for as long as the page is not visible.
// Motion that script drives (a looping video, a frame clock) follows the same rule, and also holds still while
// its element lies outside the viewport or a scroll area: useMayMove tells it when it may move.
//
// Endless CSS animations also change their picture on one shared clock. Each one moves in steps that last a whole
// number of MOTION_STEP_MS; its steps are shifted onto the document timeline's ticks of that length, so that every
// endless animation on the screen changes in the same frame. Where the web view draws without a GPU each drawn
// frame costs the same whatever changed in it: three animations on one clock cost one, where at their own phases
// they would cost three. An animation is put on the clock when it starts and again after anything that can pause
// and resume it (a covering layer opening or closing, the window shown again, the reduced-motion setting changed),
// since a resumed animation carries on from where it held.

import { useEffect, useState } from "react";
import "./motion.css";

/** The length of the shared clock's tick: every endless animation's step lasts a whole number of these. */
export const MOTION_STEP_MS = 50;

/**
 * The frames that stepped motions share (steppedMotion.ts): the Processing ring turns in steps of this length, and a
 * motion elsewhere on a screen whose steps need not fall exactly on time is shown in them. Where the web view draws
 * without a GPU a frame costs about the same whatever it repaints, so a change drawn in a frame of its own costs as
 * much again as one drawn with the ring's step, and the screen's cost follows the number of these frames a second:
 * four still read as a turning ring, where the 6.7 of frames of 150 ms cost two thirds more.
 */
export const MOTION_FRAME_MS = 5 * MOTION_STEP_MS;

function isEndless(animation: Animation): boolean {
  return animation.effect?.getComputedTiming().iterations === Infinity;
}

/**
 * Shifts a running endless animation by less than one tick so that its steps fall on the clock's ticks; one that is
 * about to run (resumed, its start not yet known) is shifted once it runs.
 */
function putOnClock(animation: Animation): void {
  const effect = animation.effect;
  if (!effect || !isEndless(animation)) return;
  if (animation.pending) {
    animation.ready.then(putOnClock, () => undefined);
    return;
  }
  const start = animation.startTime;
  if (typeof start !== "number") return;
  const delay = Number(effect.getTiming().delay) || 0;
  const off = (((start + delay) % MOTION_STEP_MS) + MOTION_STEP_MS) % MOTION_STEP_MS;
  if (off < 0.5 || MOTION_STEP_MS - off < 0.5) return;
  effect.updateTiming({ delay: delay - off });
}

/** Puts every running endless animation of the document on the shared clock. */
function alignEndlessAnimations(): void {
  if (typeof document.getAnimations !== "function") return;
  for (const animation of document.getAnimations()) putOnClock(animation);
}

let pendingAlign = 0;

/**
 * Tells the clock that endless animations may have been paused or resumed: they are put on the clock again once
 * the page has taken the change in (a resumed animation knows its new start only once it runs again).
 */
export function motionChanged(): void {
  if (pendingAlign !== 0 || typeof requestAnimationFrame !== "function") return;
  pendingAlign = requestAnimationFrame(() => {
    pendingAlign = requestAnimationFrame(() => {
      pendingAlign = 0;
      alignEndlessAnimations();
    });
  });
}

// The document's own conditions of motion, its visibility and the desktop's reduced-motion wish, are listened to
// once, for the clock and the watchers alike, for as long as either needs them.
let conditionUsers = 0;
let stopListeningToConditions: (() => void) | null = null;
let marksWindowHidden = false;

function conditionsChanged(): void {
  if (marksWindowHidden) {
    document.documentElement.toggleAttribute("data-window-hidden", document.visibilityState === "hidden");
  }
  motionChanged();
  recheckAll();
}

/** Listens to the conditions of motion until the returned function is called (once per user). */
function listenToConditions(): () => void {
  conditionUsers += 1;
  if (conditionUsers === 1) {
    const reduced =
      typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
    document.addEventListener("visibilitychange", conditionsChanged);
    reduced?.addEventListener("change", conditionsChanged);
    stopListeningToConditions = () => {
      document.removeEventListener("visibilitychange", conditionsChanged);
      reduced?.removeEventListener("change", conditionsChanged);
    };
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    conditionUsers -= 1;
    if (conditionUsers === 0) {
      stopListeningToConditions?.();
      stopListeningToConditions = null;
    }
  };
}

/**
 * Keeps data-window-hidden on the document in step with its visibility and every endless animation on the shared
 * clock; returns the function that stops both.
 */
export function watchWindowVisibility(): () => void {
  const root = document.documentElement;
  // An animation that starts running (a spinner shown, a step made active) joins the clock at once.
  const started = (event: AnimationEvent) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    for (const animation of target.getAnimations()) {
      if ((animation as CSSAnimation).animationName === event.animationName) putOnClock(animation);
    }
  };
  marksWindowHidden = true;
  const stopConditions = listenToConditions();
  conditionsChanged();
  document.addEventListener("animationstart", started, true);
  return () => {
    stopConditions();
    marksWindowHidden = false;
    document.removeEventListener("animationstart", started, true);
    if (pendingAlign !== 0) cancelAnimationFrame(pendingAlign);
    pendingAlign = 0;
    root.removeAttribute("data-window-hidden");
  };
}

interface MotionWatcher {
  element: Element;
  /** Whether some of the element lies inside the viewport and the scroll areas around it. */
  inView: boolean;
  moving: boolean;
  onChange(moving: boolean): void;
}

const watchers = new Set<MotionWatcher>();
let stopWatchingDocument: (() => void) | null = null;

/** Whether endless motion runs where `element` is: motion.css's --endless-play, and the window shown. */
function endlessPlays(element: Element): boolean {
  if (document.visibilityState === "hidden") return false;
  return getComputedStyle(element).getPropertyValue("--endless-play").trim() !== "paused";
}

function recheck(watcher: MotionWatcher): void {
  const moving = watcher.inView && endlessPlays(watcher.element);
  if (moving === watcher.moving) return;
  watcher.moving = moving;
  watcher.onChange(moving);
}

function recheckAll(): void {
  for (const watcher of [...watchers]) if (watchers.has(watcher)) recheck(watcher);
}

// What changes --endless-play: the covering marks of the layers (data-covered, .covering-layer, .is-covered,
// .modal-hidden), the window's visibility and the desktop's reduced-motion wish.
function watchDocument(): () => void {
  const marks = new MutationObserver(recheckAll);
  marks.observe(document.documentElement, {
    subtree: true,
    attributes: true,
    attributeFilter: ["class", "data-covered", "data-window-hidden"],
  });
  const stopConditions = listenToConditions();
  return () => {
    marks.disconnect();
    stopConditions();
  };
}

/**
 * Tells `onChange` whenever `element` starts or stops being allowed to move: while some of it can be seen (inside
 * the viewport, not beneath a covering dialog or panel, the window shown) and the desktop does not ask for reduced
 * motion. It starts as not moving. Returns the function that stops watching.
 */
function watchMotion(element: Element, onChange: (moving: boolean) => void, anywhere = false): () => void {
  const hasViewport = !anywhere && typeof IntersectionObserver !== "undefined";
  const watcher: MotionWatcher = { element, inView: !hasViewport, moving: false, onChange };
  watchers.add(watcher);
  if (watchers.size === 1) stopWatchingDocument = watchDocument();
  const viewport = hasViewport
    ? new IntersectionObserver((entries) => {
        watcher.inView = entries[entries.length - 1].isIntersecting;
        if (watchers.has(watcher)) recheck(watcher);
      })
    : null;
  viewport?.observe(element);
  if (!viewport) recheck(watcher);
  return () => {
    viewport?.disconnect();
    watchers.delete(watcher);
    if (watchers.size === 0) {
      stopWatchingDocument?.();
      stopWatchingDocument = null;
    }
  };
}

/**
 * Whether `element` may move now (see watchMotion); false while there is no element. With `anywhere`, where it lies
 * on the page does not count: only a covering dialog or panel, the window hidden and reduced motion hold it still.
 */
export function useMayMove(element: Element | null, { anywhere = false }: { anywhere?: boolean } = {}): boolean {
  const [state, setState] = useState<{ element: Element | null; moving: boolean }>({ element: null, moving: false });
  useEffect(() => {
    if (!element) return;
    const stop = watchMotion(element, (moving) => setState({ element, moving }), anywhere);
    return () => {
      stop();
      setState((state) => (state.element === element ? { element: null, moving: false } : state));
    };
  }, [element, anywhere]);
  return state.element === element && state.moving;
}
