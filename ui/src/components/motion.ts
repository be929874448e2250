// Endless animations hold still while the window is hidden or minimised (see motion.css): the document carries
// data-window-hidden for as long as the page is not visible.
// Motion that script drives (a looping video, a frame clock) follows the same rule, and also holds still while
// its element lies outside the viewport or a scroll area: useMayMove tells it when it may move.

import { useEffect, useState } from "react";
import "./motion.css";

/** Keeps data-window-hidden on the document in step with its visibility; returns the function that stops it. */
export function watchWindowVisibility(): () => void {
  const root = document.documentElement;
  const update = () => root.toggleAttribute("data-window-hidden", document.visibilityState === "hidden");
  update();
  document.addEventListener("visibilitychange", update);
  return () => {
    document.removeEventListener("visibilitychange", update);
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
  marks.observe(document.documentElement, { subtree: true, attributes: true, attributeFilter: ["class", "data-covered", "data-window-hidden"] });
  const reduced = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  reduced?.addEventListener("change", recheckAll);
  document.addEventListener("visibilitychange", recheckAll);
  return () => {
    marks.disconnect();
    reduced?.removeEventListener("change", recheckAll);
    document.removeEventListener("visibilitychange", recheckAll);
  };
}

/**
 * Tells `onChange` whenever `element` starts or stops being allowed to move: while some of it can be seen (inside
 * the viewport, not beneath a covering dialog or panel, the window shown) and the desktop does not ask for reduced
 * motion. It starts as not moving. Returns the function that stops watching.
 */
function watchMotion(element: Element, onChange: (moving: boolean) => void): () => void {
  const hasViewport = typeof IntersectionObserver !== "undefined";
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

/** Whether `element` may move now (see watchMotion); false while there is no element. */
export function useMayMove(element: Element | null): boolean {
  const [state, setState] = useState<{ element: Element | null; moving: boolean }>({ element: null, moving: false });
  useEffect(() => {
    if (!element) return;
    const stop = watchMotion(element, (moving) => setState({ element, moving }));
    return () => {
      stop();
      setState((state) => (state.element === element ? { element: null, moving: false } : state));
    };
  }, [element]);
  return state.element === element && state.moving;
}
