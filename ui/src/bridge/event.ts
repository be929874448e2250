// Events between the native side and the page: listening (optionally to one window's events only), stopping,
// and emitting from the page so that every listener, the page's own included, hears it.

import { invoke, registerCallback, unregisterCallback } from "./core";
import type { EventName, EventPayloads } from "./events";
import { ShellOperation } from "./operations";

/** An event as a listener receives it. */
export interface BridgeEvent<T = unknown> {
  /** The event's name. */
  event: string;
  /** The number of the listener that received it. */
  id: number;
  payload: T;
}

/** Removes a listener; calling it again does nothing. */
export type StopListening = () => Promise<void>;

interface ListenOptions {
  /** Label of a window: the listener then hears only events for that window. Without it, every event. */
  target?: string;
}

/**
 * Listens to `event`. Resolves with the stop function once the shell has registered the listener; the handler
 * gets each event record until then stopped.
 */
export async function listen<E extends EventName>(
  event: E,
  handler: (event: BridgeEvent<EventPayloads[E]>) => void,
  options: ListenOptions = {},
): Promise<StopListening> {
  const handlerId = registerCallback<BridgeEvent<EventPayloads[E]>>(handler);
  let listenerId: number;
  try {
    const args: Record<string, unknown> = { event, handler: handlerId };
    if (options.target !== undefined) args.target = options.target;
    listenerId = await invoke<number>(ShellOperation.eventListen, args);
  } catch (error) {
    unregisterCallback(handlerId);
    throw error;
  }
  let stopped = false;
  return async () => {
    if (stopped) return;
    stopped = true;
    // The handler goes first, so nothing more reaches it even while the shell is being told.
    unregisterCallback(handlerId);
    await invoke(ShellOperation.eventUnlisten, { event, id: listenerId });
  };
}

/** Listens to `event` and hands the handler only each event's payload. */
export function listenPayload<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
  options: ListenOptions = {},
): Promise<StopListening> {
  return listen(event, (record) => handler(record.payload), options);
}

/** Emits `event` from the page: every listener hears it, the page's own as if it came from the native side. */
export async function emit<E extends EventName>(event: E, payload?: EventPayloads[E]): Promise<void> {
  await invoke(ShellOperation.eventEmit, { event, payload: payload === undefined ? null : payload });
}
