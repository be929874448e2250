// The current window: title, close (a request the page may prevent), destroy (no request), and the page's
// handler of close requests.

import { invoke, windowLabel } from "./core";
import { listen, type StopListening } from "./event";
import { ShellEvent, ShellOperation } from "./operations";

/** A close request as its handler sees it; preventing it keeps the window open. */
interface CloseRequestedEvent {
  readonly event: string;
  readonly id: number;
  /** The application is ending (a signal): nothing may be asked, and preventing keeps nothing open. */
  readonly ending: boolean;
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

interface CurrentWindow {
  readonly label: string;
  setTitle(title: string): Promise<void>;
  /** Raises the close request, as the window's close button does. */
  close(): Promise<void>;
  /** Closes the window at once, without a close request. */
  destroy(): Promise<void>;
  /**
   * Runs `handler` on every close request; when it has finished without preventing the request, the window
   * is destroyed. A handler that fails leaves the window open (nothing is closed on a failed save).
   * Resolves with the stop function.
   */
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<StopListening>;
}

/** The window this page runs in ("main" outside the application, where every operation fails). */
export function currentWindow(): CurrentWindow {
  const label = windowLabel() ?? "main";
  return {
    label,
    async setTitle(title: string) {
      await invoke(ShellOperation.windowSetTitle, { title });
    },
    async close() {
      await invoke(ShellOperation.windowClose);
    },
    async destroy() {
      await invoke(ShellOperation.windowDestroy);
    },
    onCloseRequested(handler) {
      return listen(
        ShellEvent.closeRequested,
        async (record) => {
          let prevented = false;
          const request: CloseRequestedEvent = {
            event: record.event,
            id: record.id,
            ending: record.payload?.ending === true,
            preventDefault: () => {
              prevented = true;
            },
            get defaultPrevented() {
              return prevented;
            },
          };
          try {
            await handler(request);
          } catch (error) {
            console.error("[window] close request handler failed:", error);
            return;
          }
          if (!prevented) {
            await invoke(ShellOperation.windowDestroy).catch((error: unknown) =>
              console.error("[window] destroy failed:", error),
            );
          }
        },
        { target: label },
      );
    },
  };
}

/**
 * Resolves true when the page's input events carry, as their `timeStamp`, the time the display took the person's
 * press or key on the page's own clock (the window asks the display whether it stamps its input with the machine's
 * clock, as the web engine takes it to), so that the page can tell what was made before it drew something however
 * late the event reaches it; false when they do not, or outside the application.
 */
export async function inputTimesOnPageClock(): Promise<boolean> {
  try {
    return (await invoke(ShellOperation.windowInputTimesOnPageClock)) === true;
  } catch {
    return false;
  }
}

/** How many round trips `windowRoundTrips` makes: enough to carry a press and its release past a queued move. */
const ROUND_TRIPS = 3;

/**
 * Resolves true once the window's thread has answered `ROUND_TRIPS` calls made one after the other, false at once
 * when there is no window to answer (outside the application, or a call refused). The window's thread is the one
 * that takes the person's clicks and keys from the display and forwards them to the page over the same ordered
 * connection as its answers, so what it forwarded before it answered has reached the page before the answer. It
 * forwards a pointer event only once the page took the one before, and each answer lets one more through: three
 * carry a press and its release past a move the page had not taken yet.
 */
export async function windowRoundTrips(): Promise<boolean> {
  try {
    for (let trip = 0; trip < ROUND_TRIPS; trip += 1) await invoke(ShellOperation.windowIsVisible);
    return true;
  } catch {
    return false;
  }
}
