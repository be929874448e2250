// The sign-in service SDK's IndexedDB store, where builds before local storage kept the signed-in user. The SDK
// moves a user found there to local storage when it is given that store too; the emptied store is deleted at the
// start after, and a store found gone is noted, so that later starts neither open it nor wait for it.

import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";

/** The SDK's IndexedDB store (its own names). */
const EARLIER_STORE = { database: "firebaseLocalStorageDb", objects: "firebaseLocalStorage" } as const;

function settled<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("IndexedDB request failed"));
  });
}

async function readEarlierStore(): Promise<boolean> {
  try {
    if (localStore.get(LocalKey.earlierSignInStoreGone) !== null) return false;
    if (typeof indexedDB === "undefined") return false;
    if (typeof indexedDB.databases === "function") {
      const databases = await indexedDB.databases();
      if (!databases.some((database) => database.name === EARLIER_STORE.database)) {
        localStore.set(LocalKey.earlierSignInStoreGone, "1");
        return false;
      }
    }
    const database = await settled(indexedDB.open(EARLIER_STORE.database));
    let held = 0;
    if (database.objectStoreNames.contains(EARLIER_STORE.objects)) {
      const objects = database.transaction(EARLIER_STORE.objects, "readonly").objectStore(EARLIER_STORE.objects);
      held = await settled(objects.count());
    }
    database.close();
    if (held > 0) return true;
    indexedDB.deleteDatabase(EARLIER_STORE.database);
    localStore.set(LocalKey.earlierSignInStoreGone, "1");
    return false;
  } catch (error) {
    console.warn("[auth] the earlier sign-in store could not be read:", error);
    return true;
  }
}

let reading: Promise<boolean> | null = null;

/**
 * Whether the earlier store may still hold a user (read once a page). An existing store that holds nothing is
 * deleted before the SDK opens it. When in doubt, it may.
 */
export function userLeftInEarlierStore(): Promise<boolean> {
  reading ??= readEarlierStore();
  return reading;
}
