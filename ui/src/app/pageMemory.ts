// The page's memory after a project: the web engine collects the page's script heap in full only now and then, and
// until it does, the pictures, videos and caption frames of a closed project's screens stay in memory, more with
// every project a person goes through. Once Home has come up in the place of a project's screens, and the page has
// drawn a frame without them, the page asks its process for one full collection.

import { useEffect, useRef } from "react";
import { invokeCommand, isInsideHost } from "../bridge";
import type { Gate } from "./gate";

/** Asks for the collection once each time the shown screen turns from a project's frame to Home: not at the first
 *  start, not on Home's own renders. */
export function useCollectAfterProject(shown: Gate): void {
  // A project's screens were shown since the last collection was asked for.
  const projectShown = useRef(false);
  if (shown === "frame") projectShown.current = true;
  useEffect(() => {
    if (shown !== "home" || !projectShown.current || !isInsideHost()) return;
    // The first callback runs before the next frame is drawn, the second once it has been: the project's screens
    // are off the page by then.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        projectShown.current = false;
        invokeCommand("collect_page_garbage").catch((error: unknown) =>
          console.error("[Reelvane] collecting the page's garbage failed:", error),
        );
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [shown]);
}
