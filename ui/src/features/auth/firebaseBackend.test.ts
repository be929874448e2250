import { describe, expect, it } from "vitest";
import type { GuardedStorage } from "../../state/storage";
import { storedSignInMayHoldUser } from "./firebaseBackend";

const API_KEY = "test-api-key";
const USER_KEY = `firebase:authUser:${API_KEY}:[DEFAULT]`;

/** A storage holding `entries`; with `failing`, every read fails as the guarded storage reports it (null). */
function storage(entries: Record<string, string>, failing = false): GuardedStorage {
  return { get: (key: string) => (failing ? null : (entries[key] ?? null)) } as unknown as GuardedStorage;
}

describe("whether the stored sign-in may hold a user, read before the SDK loads", () => {
  it.each([
    ["nobody stored, and nobody in the earlier store", {}, false, false, false],
    ["a user stored", { [USER_KEY]: "{}" }, false, false, true],
    ["a user left in the earlier store only", {}, false, true, true],
    ["another app's user only", { "firebase:authUser:other:[DEFAULT]": "{}" }, false, false, false],
    ["storage that cannot be read, nobody in the earlier store", { [USER_KEY]: "{}" }, true, false, false],
  ] as [string, Record<string, string>, boolean, boolean, boolean][])(
    "%s",
    async (_case, entries, failing, earlier, mayHold) => {
      let earlierRead = 0;
      const earlierStore = async () => {
        earlierRead += 1;
        return earlier;
      };
      expect(await storedSignInMayHoldUser(storage(entries, failing), API_KEY, earlierStore)).toBe(mayHold);
      // A user in local storage is enough: the earlier store is not read then.
      expect(earlierRead).toBe(entries[USER_KEY] !== undefined && !failing ? 0 : 1);
    },
  );
});
