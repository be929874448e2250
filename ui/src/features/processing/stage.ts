// What every stage of the processing run works with: the page's dependencies, the run's inputs and view, and the
// checks that end a stage once the run was stopped, left or replaced by a retry. One `StageContext` serves one
// run (one generation); ./run makes it.

import type { InvokeCommand } from "../../bridge/commands";
import type { NativeEventName, NativeEventPayloads } from "../../bridge/events";
import type { ProductEventName } from "../analytics/productEvents";
import type { ProcessingPrefs } from "./prefs";
import type { ProcessingInputs, StepStatus, ViewStore } from "./runView";

export interface RunDependencies {
  /** Calls a native command of the typed list. */
  invoke: InvokeCommand;
  /** Attaches a native listener; resolves with its stop function once it is attached. */
  listen<E extends NativeEventName>(
    event: E,
    handler: (payload: NativeEventPayloads[E]) => void,
  ): Promise<() => Promise<void>>;
  /** GET /health of the local AI server: its reply body, read as the server's status. */
  health(): Promise<unknown>;
  prefs: ProcessingPrefs;
  productEvent(name: ProductEventName, fields: Record<string, unknown>, runId: string): void;
  /** The web view's platform text (platform and user agent). */
  platform(): string;
  now(): number;
  onCancel(): void;
}

/** Thrown to end the run at once after a stop, a leave or a retry. */
export class Cancelled extends Error {}

/** Sends a product event of this run (its run id and AI mode added). */
type RunEvent = (name: ProductEventName, fields: Record<string, unknown>) => void;

export interface StageContext extends ViewStore {
  readonly deps: RunDependencies;
  readonly inputs: ProcessingInputs;
  readonly aiMode: "local" | "api";
  /** The device the run asks for: the stored choice, or "cpu" on the run after a local AI failure on the GPU. */
  readonly runDevice: string;
  /** The run's name as owner of the local AI server. */
  readonly owner: string;
  readonly event: RunEvent;
  setStep(index: number, status: StepStatus, detail?: string): void;
  /** Marks the step active with this detail. */
  stepDetail(index: number, detail: string): void;
  /** True while this run is the latest one: progress events of an older run are dropped. */
  current(): boolean;
  /** True while this run is the latest one and was neither stopped nor left. */
  alive(): boolean;
}

/** After an awaited call: ends the run when it was stopped or replaced meanwhile. */
export function check(context: StageContext): void {
  if (!context.alive()) throw new Cancelled();
}

/** A stage's call failed: when the run was stopped or replaced meanwhile, logs "<what> cancelled by user" (for
 * the latest run) and ends the run; else returns, and the stage shows the failure. */
export function endWhenCancelled(context: StageContext, what: string): void {
  if (context.alive()) return;
  if (context.current()) console.log(`[Processing] ${what} cancelled by user`);
  throw new Cancelled();
}

/** A number field of a progress line, when it is one. */
export const num = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;
/** A text field of a progress line, when it is one. */
export const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

type KeysOf<U> = U extends unknown ? keyof U : never;

/** A worker's progress line read field by field: its status, and any field that one of its statuses carries, each
 * checked as it is read (./stage's `num` and `text`). */
export type LineFields<U extends { status: string }> = { status: U["status"] } & { [K in KeysOf<U>]?: unknown };
