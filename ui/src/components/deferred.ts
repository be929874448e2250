// The parts of the interface that its first screen does not show: each is a module of its own, loaded when a view
// first draws it and, all of them, once the shell tells that they are needed (someone is signed in: right after
// the first screen, or after the sign-in), so that the first screen never waits for them, the sign-in screen never
// holds them, and the screens after it rarely wait. A view draws a part through the component `deferred` answers:
// once its module is in it draws at once; before, it suspends until the module is in (the nearest Suspense boundary
// shows its fallback, or a transition keeps what was shown).

import { createElement, use, type ComponentType } from "react";

const loaders = new Set<() => Promise<unknown>>();

/** A component whose module is loaded on demand; `loaded()` tells whether it draws at once, `load()` loads it. */
type DeferredComponent<P> = ComponentType<P> & { loaded(): boolean; load(): Promise<unknown> };

/** A promise that carries its outcome once settled, the way React's `use` reads it without waiting. */
type Tracked<T> = Promise<T> & { status?: "fulfilled" | "rejected"; value?: T; reason?: unknown };

/**
 * The component that `load` answers, drawn once its module is in. `load` imports the component's module with a
 * plain `import("...")`, so that the bundler gives the module a file of its own, and picks the component from it.
 * A module that cannot be loaded makes the component throw the error, for the nearest error boundary.
 */
export function deferred<P extends object>(load: () => Promise<ComponentType<P>>): DeferredComponent<P> {
  let loading: Tracked<ComponentType<P>> | null = null;
  const ensure = (): Tracked<ComponentType<P>> => {
    if (loading) return loading;
    const tracked: Tracked<ComponentType<P>> = load().then(
      (component) => {
        tracked.status = "fulfilled";
        tracked.value = component;
        return component;
      },
      (error: unknown) => {
        tracked.status = "rejected";
        tracked.reason = error;
        throw error;
      },
    );
    loading = tracked;
    return tracked;
  };
  loaders.add(ensure);
  function Deferred(props: P) {
    return createElement(use<ComponentType<P>>(ensure() as Promise<ComponentType<P>>), props);
  }
  return Object.assign(Deferred, { loaded: () => loading?.status === "fulfilled", load: ensure });
}

/**
 * Loads every deferred part declared so far, one after the other, so that what a person does on the first screen
 * meanwhile is answered between two of them; fails when one of them cannot be loaded.
 */
export async function loadDeferredParts(): Promise<void> {
  for (const load of [...loaders]) await load();
}

let need: () => void = () => undefined;
const needed = new Promise<void>((resolve) => {
  need = resolve;
});

/** Tells that the deferred parts are needed: someone is signed in, and the screens after the sign-in follow. */
export function markDeferredPartsNeeded(): void {
  need();
}

/** Settles once markDeferredPartsNeeded was called. */
export function deferredPartsNeeded(): Promise<void> {
  return needed;
}
