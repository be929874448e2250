// Media elements that let their player go when they leave the page. A video taken out of the page keeps its media
// player (its pipeline's threads, its decoder and the frames it holds: megabytes for a vertical clip) until the page's
// garbage is collected, which can be never while the page is in use; each Review shown, or each style chosen, would
// leave one behind. An element that has left the page drops its source instead, which ends its player at once.

import { useEffect } from "react";

/** Ends `element`'s player: its source goes and its load starts over with none (which also pauses it). */
function releaseMediaSource(element: HTMLMediaElement): void {
  element.removeAttribute("src");
  element.load();
}

/**
 * Releases the media element `element` (a component's element state, set by its ref) once it has left the page:
 * when another element takes its place or the component goes. While it is still in the page (an effect run again
 * in development) it keeps its source.
 */
export function useMediaReleasedWhenGone(element: HTMLMediaElement | null): void {
  useEffect(() => {
    if (!element) return;
    return () => {
      if (!element.isConnected) releaseMediaSource(element);
    };
  }, [element]);
}
