// Native listeners that may resolve after their view has closed. `listen` answers its stop function only once
// the shell has registered the listener; a view that closes first must still stop it as soon as it arrives, and
// its handler must hear nothing after the view closed.

import { useEffect, useRef } from "react";
import { isInsideHost, listenPayload, type StopListening } from "../bridge";
import type { NativeEventName, NativeEventPayloads } from "../bridge/events";

/**
 * Takes the pending registration of a listener and answers the function that ends it: at once when the stop
 * function is already there, else as soon as it arrives. A failing registration or stop is logged with `tag`.
 */
export function holdListener(pending: Promise<StopListening>, tag: string): () => void {
  let ended = false;
  let stop: StopListening | null = null;
  const stopNow = (fn: StopListening) => {
    fn().catch((error: unknown) => console.error(`[${tag}] stop listening failed:`, error));
  };
  pending.then(
    (fn) => {
      if (ended) stopNow(fn);
      else stop = fn;
    },
    (error: unknown) => console.error(`[${tag}] listen failed:`, error),
  );
  return () => {
    if (ended) return;
    ended = true;
    if (stop) stopNow(stop);
  };
}

/**
 * Listens to a native event while the view is mounted (and `enabled`, and inside the application). The
 * handler may change between renders: the latest one is called, never one of a closed view.
 */
export function useNativeEvent<E extends NativeEventName>(
  event: E,
  handler: (payload: NativeEventPayloads[E]) => void,
  enabled = true,
): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!enabled || !isInsideHost()) return;
    let open = true;
    const end = holdListener(
      listenPayload(event, (payload) => {
        if (open) latest.current(payload);
      }),
      event,
    );
    return () => {
      open = false;
      end();
    };
  }, [event, enabled]);
}
