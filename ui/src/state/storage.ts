// The one way into the web view's storage. Storage can throw (a full quota, a locked-down profile, a web view
// without storage), and no view may fail because of it: a read that fails gives the caller's default, a write
// that fails is dropped, and the change event that a write names is sent all the same so that every listener
// re-reads (and sees the default).

type StorageArea = "local" | "session";

function area(kind: StorageArea): Storage {
  // Reading the property itself can throw (storage disabled), so it happens inside every guarded call.
  return kind === "local" ? window.localStorage : window.sessionStorage;
}

/** Sends an in-page window event without a detail. Never throws. */
function announce(changeEvent: string | undefined): void {
  if (!changeEvent) return;
  try {
    window.dispatchEvent(new CustomEvent(changeEvent));
  } catch (error) {
    console.error("[storage] change event failed:", error);
  }
}

export interface GuardedStorage {
  /** The stored text, or null when the key is missing or storage fails. */
  get(key: string): string | null;
  /** The stored text, or `fallback` when the key is missing or storage fails. */
  read(key: string, fallback: string): string;
  /** The stored JSON value when it parses and `accept` takes it; `fallback` otherwise. */
  readJson<T>(key: string, fallback: T, accept?: (value: unknown) => value is T): T;
  /** Stores `value`; answers whether it was written. `changeEvent` is dispatched either way. */
  set(key: string, value: string, changeEvent?: string): boolean;
  /** Stores `value` as JSON text. */
  setJson(key: string, value: unknown, changeEvent?: string): boolean;
  /** Removes the key; answers whether storage allowed it. `changeEvent` is dispatched either way. */
  remove(key: string, changeEvent?: string): boolean;
  /** Every stored key (empty when storage fails); collect first, remove afterwards. */
  keys(): string[];
}

function guarded(kind: StorageArea): GuardedStorage {
  const store: GuardedStorage = {
    get(key) {
      try {
        return area(kind).getItem(key);
      } catch {
        return null;
      }
    },
    read(key, fallback) {
      return store.get(key) ?? fallback;
    },
    readJson<T>(key: string, fallback: T, accept?: (value: unknown) => value is T): T {
      const text = store.get(key);
      if (text === null) return fallback;
      try {
        const value: unknown = JSON.parse(text);
        if (accept && !accept(value)) return fallback;
        return value as T;
      } catch {
        return fallback;
      }
    },
    set(key, value, changeEvent) {
      let written = true;
      try {
        area(kind).setItem(key, value);
      } catch {
        written = false;
      }
      announce(changeEvent);
      return written;
    },
    setJson(key, value, changeEvent) {
      let text: string;
      try {
        text = JSON.stringify(value);
      } catch {
        announce(changeEvent);
        return false;
      }
      return store.set(key, text, changeEvent);
    },
    remove(key, changeEvent) {
      let removed = true;
      try {
        area(kind).removeItem(key);
      } catch {
        removed = false;
      }
      announce(changeEvent);
      return removed;
    },
    keys() {
      try {
        const storage = area(kind);
        const found: string[] = [];
        for (let i = 0; i < storage.length; i += 1) {
          const key = storage.key(i);
          if (key !== null) found.push(key);
        }
        return found;
      } catch {
        return [];
      }
    },
  };
  return store;
}

/** The web view's local storage (kept across restarts). */
export const localStore: GuardedStorage = guarded("local");
/** The web view's session storage (kept for this page's life). */
export const sessionStore: GuardedStorage = guarded("session");
