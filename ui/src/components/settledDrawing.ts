// Whether what a view just drew has been on screen in a page that answers. While the page is held up (drawing a
// heavy view on a loaded machine), the person's clicks wait in the queue and are handed to the page only once it is
// free again, each to whatever then stands under the pointer: a control drawn meanwhile would take a click that was
// aimed at what stood there before it. The web view's event times cannot tell such a click apart (WebKitGTK's
// mouse events carry times that are not the page's clock), so a view keeps its controls off until the page has
// drawn frames without a hold-up for a while: what waited in the queue has been handed out by then.

import { useEffect, useState } from "react";

/** A gap between two frames longer than this is a hold-up: clicks made during it may still be waiting. */
const HOLD_UP_MS = 100;
/** How long the page draws without a hold-up before the view's controls take clicks. */
const CALM_MS = 250;

/**
 * True once the view drawn for `key` has been shown, while `ready`, for CALM_MS of frames without a hold-up; false
 * again for a new `key` until the same holds for it. Frames are watched only until then, so a page at rest
 * draws nothing for it. Without frames (a hidden page) it stays false: nobody can click there.
 */
export function useSettledDrawing(ready: boolean, key: string | number): boolean {
  const [settledFor, setSettledFor] = useState<string | number | null>(null);
  useEffect(() => {
    if (!ready) return;
    let last = performance.now();
    let calmSince = last;
    let request = 0;
    const frame = () => {
      const now = performance.now();
      if (now - last > HOLD_UP_MS) calmSince = now;
      last = now;
      if (now - calmSince >= CALM_MS) setSettledFor(key);
      else request = requestAnimationFrame(frame);
    };
    request = requestAnimationFrame(frame);
    return () => {
      cancelAnimationFrame(request);
      // Whatever comes next (another key, or the same one after a while not ready) is watched afresh.
      setSettledFor(null);
    };
  }, [ready, key]);
  return ready && settledFor === key;
}
