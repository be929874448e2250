// The stack of open layers (modal dialogs, the Settings panel, pop-overs). One key listener for the whole window
// hands each key press to the layer on top only, so one Escape closes one layer and a layer below never hears the
// keys of the one above it. The stack also decides the drawing order: a layer opened later lies above the ones
// already open, whatever its own stacking level, so the layer that hears the keys is the one the user sees on top.
// Layers that open together (in one update) keep the order of their stacking levels.
// A dialog that belongs to the layer it opens over may pass its Escape on to that layer (the disclaimer over the
// API keys dialog, the API keys dialog over the Settings panel): the two close together, as one step back.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { motionChanged } from "./motion";

type LayerKeyHandler = (event: KeyboardEvent) => void;

interface Layer {
  onKey: LayerKeyHandler;
  /** The layer's own stacking level (its z-index when nothing lies below it). */
  level: number;
  /** Layers opened in one update share a batch; a later batch lies above an earlier one. */
  batch: number;
  order: number;
  /** The z-index the layer is drawn at. */
  z: number;
  onZ?: (z: number) => void;
  name?: string;
  escapeAlsoTo?: string;
  /** The layer hides the page beneath it (a dialog, a full-window panel). */
  covers: boolean;
  /** Whether another covering layer lies above this covering one. */
  covered: boolean;
  onCovered?: (covered: boolean) => void;
}

/** Names of the layers that a dialog above passes its Escape on to. */
export const SETTINGS_LAYER = "settings";
export const API_KEYS_LAYER = "api-keys";

const stack: Layer[] = [];
let batch = 0;
let batchOpen = false;
let opened = 0;

function currentBatch(): number {
  if (!batchOpen) {
    batchOpen = true;
    batch += 1;
    queueMicrotask(() => {
      batchOpen = false;
    });
  }
  return batch;
}

function restack(): void {
  stack.sort((a, b) => a.batch - b.batch || a.level - b.level || a.order - b.order);
  let below = -Infinity;
  for (const layer of stack) {
    const z = Math.max(layer.level, below + 1);
    if (z !== layer.z) {
      layer.z = z;
      layer.onZ?.(z);
    }
    below = z;
  }
}

// While a covering layer is open the document carries data-covered, and every covering layer but the top one is
// told that it is covered: what lies beneath the top one cannot be seen, and its endless animations hold still.
function markCovered(): void {
  let top: Layer | null = null;
  for (const layer of stack) if (layer.covers && (!top || layer.z > top.z)) top = layer;
  document.documentElement.toggleAttribute("data-covered", top !== null);
  for (const layer of stack) {
    const covered = layer.covers && layer !== top;
    if (covered !== layer.covered) {
      layer.covered = covered;
      layer.onCovered?.(covered);
    }
  }
  motionChanged();
}

function onKeyDown(event: KeyboardEvent): void {
  // The layers below the top one are taken before any of them runs: a handler may close its own layer.
  let at = stack.length - 1;
  const hearing: Layer[] = [];
  while (at >= 0) {
    const layer = stack[at];
    hearing.push(layer);
    const below = stack[at - 1];
    if (event.key !== "Escape" || !layer.escapeAlsoTo || below?.name !== layer.escapeAlsoTo) break;
    at -= 1;
  }
  for (const layer of hearing) layer.onKey(event);
}

interface OpenLayerOptions {
  /** The layer's own stacking level; 0 by default. */
  level?: number;
  /** Told the z-index to draw the layer at, now and whenever it changes. */
  onZ?: (z: number) => void;
  /** The layer's name, for a layer above that passes its Escape on to it. */
  name?: string;
  /** Escape on this layer also reaches the layer directly below it when that layer has this name. */
  escapeAlsoTo?: string;
  /** The layer hides the page beneath it; false for pop-overs. */
  covers?: boolean;
  /** Told whether another covering layer lies above this covering one, whenever that changes. */
  onCovered?: (covered: boolean) => void;
}

/** Puts a layer on top of the stack; the returned function takes it off again (wherever it is by then). */
export function openLayer(
  onKey: LayerKeyHandler,
  { level = 0, onZ, name, escapeAlsoTo, covers = false, onCovered }: OpenLayerOptions = {},
): () => void {
  const layer: Layer = {
    onKey,
    level,
    batch: currentBatch(),
    order: ++opened,
    z: Number.NaN,
    onZ,
    name,
    escapeAlsoTo,
    covers,
    covered: false,
    onCovered,
  };
  stack.push(layer);
  restack();
  markCovered();
  // Capture phase on the document: the top layer hears the key before anything in the page below it.
  if (stack.length === 1) document.addEventListener("keydown", onKeyDown, true);
  return () => {
    const at = stack.indexOf(layer);
    if (at === -1) return;
    stack.splice(at, 1);
    restack();
    markCovered();
    if (stack.length === 0) document.removeEventListener("keydown", onKeyDown, true);
  };
}

/** How many layers are open. */
export function openLayerCount(): number {
  return stack.length;
}

/**
 * Keeps a layer on the stack while `active` and answers the z-index to draw it at. Escape, when this layer is on
 * top, calls `onEscape` (the latest one given) with the key's default action prevented.
 */
export function useEscapeLayer(
  active: boolean,
  onEscape: () => void,
  level = 0,
  name?: string,
  covers = false,
): { z: number; covered: boolean } {
  const latest = useRef(onEscape);
  useEffect(() => {
    latest.current = onEscape;
  });
  const [z, setZ] = useState(level);
  const [covered, setCovered] = useState(false);
  // Before the first paint, so that the layer is never drawn below one it opened over.
  useLayoutEffect(() => {
    if (!active) return;
    const close = openLayer(
      (event) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        latest.current();
      },
      { level, onZ: setZ, name, covers, onCovered: setCovered },
    );
    return () => {
      close();
      setCovered(false);
    };
  }, [active, level, name, covers]);
  return { z, covered };
}
