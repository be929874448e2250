import type { InvokeArgs } from "./core";

/** The same call as `invoke`, but it first loads the bridge core on demand (once; later calls reuse it). */
export async function invokeDeferred<T = unknown>(command: string, args: InvokeArgs = {}): Promise<T> {
  const core = await import("./core");
  return core.invoke<T>(command, args);
}
