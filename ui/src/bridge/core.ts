// The bridge core: command calls, the callback registry, ordered channels, resource handles and local-media
// addresses. Everything here goes through the object that the native shell puts on the page's window before any
// page script runs; outside the application (a plain browser) that object is missing and every call fails.

import { ShellOperation } from "./operations";

/** The object that the native shell injects as `window.__REELVANE__`. */
interface HostBridge {
  /** Label of the window this page runs in ("main"). */
  readonly label: string;
  /** Calls a command or a shell facility; resolves with the JSON result, rejects with the error text. */
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a function that the native side can call by number; `once` releases it after one call. */
  registerCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  /** The local-media address of a file path. */
  mediaUrl(path: string): string;
  /** The run's service addresses that replace the build settings (config/settings.ts); absent keys keep them. */
  readonly settings?: unknown;
  /** The first screen the native side's start note named when the application started: "home" or "sign-in". */
  readonly startScreen?: string;
  /** What the start page's Home shows when startScreen is "home" (features/home/startHome.ts). */
  readonly startHome?: unknown;
  /** Native side to page: runs the registered callback `id` with `payload`. */
  __callback(id: number, payload: unknown): void;
}

declare global {
  interface Window {
    __REELVANE__?: HostBridge;
  }
}

/** Arguments of a command call: one object with camelCase keys. */
export type InvokeArgs = Record<string, unknown>;

/** The text a call fails with when the page is not running inside the application. */
export const NOT_INSIDE_HOST = "Not running inside the Reelvane application";

/** The inside-host check: true when the native shell's bridge object is present. */
export function isInsideHost(): boolean {
  return typeof window !== "undefined" && typeof window.__REELVANE__?.invoke === "function";
}

function host(): HostBridge {
  const bridge = typeof window === "undefined" ? undefined : window.__REELVANE__;
  if (!bridge || typeof bridge.invoke !== "function") throw new Error(NOT_INSIDE_HOST);
  return bridge;
}

/** The label of the window this page runs in, or null outside the application. */
export function windowLabel(): string | null {
  return isInsideHost() ? host().label : null;
}

/**
 * Calls a native command (or a shell facility, "shell:<facility>.<operation>") with one object of arguments.
 * Resolves with the command's JSON result (null when it has none); rejects with the native error text.
 */
export function invoke<T = unknown>(command: string, args: InvokeArgs = {}): Promise<T> {
  if (!isInsideHost()) return Promise.reject(NOT_INSIDE_HOST);
  return host().invoke(command, args) as Promise<T>;
}

/** Registers `fn` in the host's callback registry and answers its number. */
export function registerCallback<T = unknown>(fn: (payload: T) => void, once = false): number {
  return host().registerCallback(fn as (payload: unknown) => void, once);
}

export function unregisterCallback(id: number): void {
  if (isInsideHost()) host().unregisterCallback(id);
}

/** One numbered delivery of a channel, as the native side sends it. */
type ChannelDelivery = { index: number; message: unknown } | { index: number; end: true };

/**
 * A channel that the page creates and passes as a command argument; the native side sends numbered messages
 * to it. Messages reach `onmessage` strictly in index order, whatever order they arrive in. The end marker
 * carries the index after the last message; once every message below it has been delivered, the channel's
 * callback is released.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  private next = 0;
  private endIndex: number | null = null;
  private released = false;
  private readonly waiting = new Map<number, T>();

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = registerCallback((delivery: unknown) => this.receive(delivery));
  }

  /** True once the end marker has released the channel (or `release` was called). */
  get closed(): boolean {
    return this.released;
  }

  /** Stops listening at once, dropping whatever has not been delivered. */
  release(): void {
    if (this.released) return;
    this.released = true;
    this.waiting.clear();
    unregisterCallback(this.id);
  }

  /** The form in which the channel travels as a command argument. */
  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }

  private receive(delivery: unknown): void {
    if (this.released || !isChannelDelivery(delivery)) return;
    const { index } = delivery;
    if ("end" in delivery) {
      if (this.endIndex === null || index < this.endIndex) this.endIndex = index;
      for (const waitingIndex of this.waiting.keys()) {
        if (waitingIndex >= index) this.waiting.delete(waitingIndex);
      }
    } else if (index >= this.next && (this.endIndex === null || index < this.endIndex)) {
      // A repeated index keeps the first message; one past the end marker is dropped.
      if (!this.waiting.has(index)) this.waiting.set(index, delivery.message as T);
    }
    this.flush();
  }

  private flush(): void {
    while (!this.released && this.waiting.has(this.next)) {
      const message = this.waiting.get(this.next) as T;
      this.waiting.delete(this.next);
      this.next += 1;
      try {
        this.onmessage(message);
      } catch (error) {
        // One failing handler call must not stall the messages behind it.
        console.error("[bridge] channel handler failed:", error);
      }
    }
    if (this.endIndex !== null && this.next >= this.endIndex) this.release();
  }
}

function isChannelDelivery(value: unknown): value is ChannelDelivery {
  if (typeof value !== "object" || value === null) return false;
  const index = (value as { index?: unknown }).index;
  if (typeof index !== "number" || !Number.isSafeInteger(index) || index < 0) return false;
  return "message" in value || (value as { end?: unknown }).end === true;
}

/** An object that the shell keeps for the page (an update, downloaded bytes, an image), named by a number. */
export class Resource {
  private closedOnce = false;
  constructor(readonly rid: number) {}

  /** Releases the handle in the shell; later calls do nothing. */
  async close(): Promise<void> {
    if (this.closedOnce) return;
    this.closedOnce = true;
    await closeResource(this.rid);
  }
}

export function closeResource(rid: number): Promise<void> {
  return invoke<void>(ShellOperation.resourcesClose, { rid });
}

/** Origin of local-media addresses when the host does not build them itself (tests, a plain browser). */
export const FALLBACK_MEDIA_ORIGIN = "reelvane-media://localhost";

/**
 * Percent-encodes a whole file path as one address segment: everything except A-Z a-z 0-9 - _ . ! ~ * ' ( )
 * is encoded, slashes, backslashes and the drive colon included. Text is encoded as UTF-8; a lone surrogate
 * (not valid text) becomes U+FFFD instead of failing.
 */
export function encodeMediaPath(path: string): string {
  return encodeURIComponent(
    path.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD"),
  );
}

/** The local-media address of a file path: the host's own builder when present, else the same rule here. */
export function mediaUrl(path: string, origin: string = FALLBACK_MEDIA_ORIGIN): string {
  if (isInsideHost() && typeof host().mediaUrl === "function") return host().mediaUrl(path);
  return `${origin}/${encodeMediaPath(path)}`;
}
