// The sign-in service SDK's IndexedDB store, where builds before local storage kept the signed-in user. At the first
// start that finds it, before anything reads the stored sign-in (firebaseBackend.ts), a user kept there is moved to
// local storage, where the SDK keeps the user now and reads them as signed in; the store is then deleted and noted
// gone, so that later starts neither open it nor wait for it. A store that cannot be read is left as it is, for the
// next start to move.

import { LocalKey } from "../../state/keys";
import type { GuardedStorage } from "../../state/storage";

/** The earlier store as the move reads it: the page's IndexedDB (`pageEarlierStore`), or a test's. */
export interface EarlierStore {
  /** The user kept under `key` as the SDK kept it (undefined: none, or no store); fails when it cannot be read. */
  userKept(key: string): Promise<unknown>;
  /** Deletes the store, if there is one. */
  remove(): void;
}

/** The SDK's IndexedDB store (its own names): records of `{ fbase_key, value }`, the value as the SDK stores it. */
const EARLIER_STORE = { database: "firebaseLocalStorageDb", objects: "firebaseLocalStorage" } as const;

function settled<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("IndexedDB request failed"));
  });
}

/** The earlier store in the page's IndexedDB; nothing where the page has no IndexedDB. */
export const pageEarlierStore: EarlierStore = {
  async userKept(key) {
    if (typeof indexedDB === "undefined") return undefined;
    // Opening a store that is not there would make one.
    if (typeof indexedDB.databases === "function") {
      const databases = await indexedDB.databases();
      if (!databases.some((database) => database.name === EARLIER_STORE.database)) return undefined;
    }
    const database = await settled(indexedDB.open(EARLIER_STORE.database));
    try {
      if (!database.objectStoreNames.contains(EARLIER_STORE.objects)) return undefined;
      const objects = database.transaction(EARLIER_STORE.objects, "readonly").objectStore(EARLIER_STORE.objects);
      const record: unknown = await settled(objects.get(key));
      return record !== null && typeof record === "object" ? (record as { value?: unknown }).value : undefined;
    } finally {
      database.close();
    }
  },
  remove() {
    if (typeof indexedDB !== "undefined") indexedDB.deleteDatabase(EARLIER_STORE.database);
  },
};

/**
 * Moves the user kept under `key` in `earlier` to `store` as the SDK's local storage keeps it (the value as JSON
 * text), unless `store` holds a user under that key already (signed in since, which the SDK reads first), then
 * deletes `earlier` and notes it gone. Does nothing once it is noted gone; a store that cannot be read, or a user
 * that `store` does not take, leaves everything as it was (warned), for the next start.
 */
export async function moveEarlierSignIn(store: GuardedStorage, key: string, earlier: EarlierStore): Promise<void> {
  if (store.get(LocalKey.earlierSignInStoreGone) !== null) return;
  try {
    const user = await earlier.userKept(key);
    if (user !== undefined && user !== null && store.get(key) === null && !store.set(key, JSON.stringify(user))) {
      throw new Error("local storage did not take the user");
    }
    earlier.remove();
    store.set(LocalKey.earlierSignInStoreGone, "1");
  } catch (error) {
    console.warn("[auth] the earlier sign-in store could not be moved to local storage:", error);
  }
}
