import { describe, expect, it, vi } from "vitest";
import { LocalKey } from "../../state/keys";
import type { GuardedStorage } from "../../state/storage";
import { moveEarlierSignIn, type EarlierStore } from "./earlierSignInStore";
import { storedSignInMayHoldUser } from "./firebaseBackend";

const API_KEY = "test-api-key";
const USER_KEY = `firebase:authUser:${API_KEY}:[DEFAULT]`;

/**
 * A storage holding `entries`; with `failing`, every read fails as the guarded storage reports it (null) and every
 * write is dropped.
 */
function storage(entries: Record<string, string>, failing = false): GuardedStorage {
  return {
    get: (key: string) => (failing ? null : (entries[key] ?? null)),
    set: (key: string, value: string) => {
      if (!failing) entries[key] = value;
      return !failing;
    },
  } as unknown as GuardedStorage;
}

describe("whether the stored sign-in may hold a user, read before the SDK loads", () => {
  it.each([
    ["nobody stored", {}, false, false],
    ["a user stored", { [USER_KEY]: "{}" }, false, true],
    ["another app's user only", { "firebase:authUser:other:[DEFAULT]": "{}" }, false, false],
    ["storage that cannot be read", { [USER_KEY]: "{}" }, true, false],
  ] as [string, Record<string, string>, boolean, boolean][])("%s", (_case, entries, failing, mayHold) => {
    expect(storedSignInMayHoldUser(storage(entries, failing), API_KEY)).toBe(mayHold);
  });
});

/** The user record as the SDK keeps it: what it reads back from local storage, parsed. */
const KEPT_USER = { uid: "u-1", email: "kept@example.com", stsTokenManager: { refreshToken: "r", expirationTime: 1 } };

/** An earlier store holding `user` under USER_KEY (none: undefined), or failing to be read; counts its reads. */
function earlierStore(user: unknown, unreadable = false) {
  const store = {
    reads: 0,
    removed: false,
    async userKept(key: string) {
      store.reads += 1;
      if (unreadable) throw new Error("the store could not be opened");
      return key === USER_KEY ? user : undefined;
    },
    remove() {
      store.removed = true;
    },
  };
  return store satisfies EarlierStore;
}

describe("a user whom an earlier build kept in the sign-in service's IndexedDB store", () => {
  it("is moved to local storage at the first start, as the SDK keeps a user there, and is signed in after", async () => {
    const entries: Record<string, string> = {};
    const earlier = earlierStore(KEPT_USER);
    await moveEarlierSignIn(storage(entries), USER_KEY, earlier);
    expect(JSON.parse(entries[USER_KEY])).toEqual(KEPT_USER);
    expect(storedSignInMayHoldUser(storage(entries), API_KEY)).toBe(true);
    expect(earlier.removed).toBe(true);
    expect(entries[LocalKey.earlierSignInStoreGone]).toBe("1");
    // The next start neither opens the store nor waits for it.
    const next = earlierStore(KEPT_USER);
    await moveEarlierSignIn(storage(entries), USER_KEY, next);
    expect(next.reads).toBe(0);
    expect(JSON.parse(entries[USER_KEY])).toEqual(KEPT_USER);
  });

  it.each<{ what: string; entries: Record<string, string>; user: unknown; after: Record<string, string> }>([
    {
      what: "a store that holds no user is deleted",
      entries: {},
      user: undefined,
      after: {},
    },
    {
      what: "a user signed in since stays, and the store is deleted",
      entries: { [USER_KEY]: '{"uid":"u-2"}' },
      user: KEPT_USER,
      after: { [USER_KEY]: '{"uid":"u-2"}' },
    },
  ])("$what, and noted gone", async ({ entries, user, after }) => {
    const earlier = earlierStore(user);
    await moveEarlierSignIn(storage(entries), USER_KEY, earlier);
    expect(entries).toEqual({ ...after, [LocalKey.earlierSignInStoreGone]: "1" });
    expect(earlier.removed).toBe(true);
  });

  it.each([
    { what: "a store that cannot be read", unreadable: true, failing: false },
    { what: "local storage that takes no user", unreadable: false, failing: true },
  ])("is left where it is, for the next start to move, by $what", async ({ unreadable, failing }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const entries: Record<string, string> = {};
    const earlier = earlierStore(KEPT_USER, unreadable);
    await moveEarlierSignIn(storage(entries, failing), USER_KEY, earlier);
    expect(entries).toEqual({});
    expect(earlier.removed).toBe(false);
    expect(warn).toHaveBeenCalledOnce();
    // The next start moves the user.
    const next = earlierStore(KEPT_USER);
    await moveEarlierSignIn(storage(entries), USER_KEY, next);
    expect(JSON.parse(entries[USER_KEY])).toEqual(KEPT_USER);
    expect(next.removed).toBe(true);
  });
});
