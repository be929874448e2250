// The auth backend on the sign-in service's web SDK (firebaseSdk.ts), a module of its own that the first screen of
// a person who is signed out never waits for: when the stored sign-in holds nobody (no user in local storage), the
// state is known before the first drawing and the SDK loads after it (`loadSignInService`); otherwise the entry module
// loads it before drawing, as the state is read from it. An operation called before the SDK is in waits for it.
// Before the stored sign-in is first read, by either, a user whom an earlier build kept in the SDK's IndexedDB store
// is moved to local storage (earlierSignInStore.ts), once a page.

import { FIREBASE_CONFIG } from "../../config/settings";
import { LocalKey } from "../../state/keys";
import { localStore, type GuardedStorage } from "../../state/storage";
import type { AuthBackend, AuthUser } from "./backend";
import { moveEarlierSignIn, pageEarlierStore } from "./earlierSignInStore";

/** The local-storage key under which the SDK keeps the signed-in user of the default app. */
function storedUserKey(apiKey: string): string {
  return `${LocalKey.signInUserPrefix}${apiKey}:[DEFAULT]`;
}

/** Whether the stored sign-in may hold a user, whom only the SDK reads. False when it surely holds nobody. */
export function storedSignInMayHoldUser(
  store: GuardedStorage = localStore,
  apiKey: string = FIREBASE_CONFIG.apiKey,
): boolean {
  return store.get(storedUserKey(apiKey)) !== null;
}

let moving: Promise<void> | null = null;

/** Settles once a user left in the earlier store is in local storage (moved at the first call). */
function earlierSignInMoved(): Promise<void> {
  moving ??= moveEarlierSignIn(localStore, storedUserKey(FIREBASE_CONFIG.apiKey), pageEarlierStore);
  return moving;
}

/** True once the stored sign-in is known to hold nobody: the state is known without the SDK. */
let signedOutAtStart = false;
let loaded: AuthBackend | null = null;
let loading: Promise<AuthBackend> | null = null;

/** Loads the SDK (once; a failed load is tried again at the next call). */
function sdk(): Promise<AuthBackend> {
  loading ??= earlierSignInMoved()
    .then(() => import("./firebaseSdk"))
    .then(
      (module) => (loaded = module.sdkBackend),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
  return loading;
}

/** Loads the sign-in service's SDK; fails when its module cannot be loaded. */
export async function loadSignInService(): Promise<void> {
  await sdk();
}

/**
 * Whether the first drawing needs the SDK: the stored sign-in may hold a user. When it surely holds nobody, the
 * state is known at once (signed out) and the SDK can come after the first drawing.
 */
export async function signInServiceNeededFirst(): Promise<boolean> {
  if (loaded) return false;
  await earlierSignInMoved();
  const mayHoldUser = storedSignInMayHoldUser();
  signedOutAtStart = !mayHoldUser;
  return mayHoldUser;
}

export const firebaseBackend: AuthBackend = {
  onAuthStateChanged(listener: (user: AuthUser | null) => void) {
    let stop: (() => void) | null = null;
    let stopped = false;
    if (loaded) return loaded.onAuthStateChanged(listener);
    void sdk().then(
      (backend) => {
        if (!stopped) stop = backend.onAuthStateChanged(listener);
      },
      (error: unknown) => console.error("[auth] the sign-in service could not be loaded:", error),
    );
    return () => {
      stopped = true;
      stop?.();
    };
  },
  stateKnown: () => (loaded ? loaded.stateKnown() : signedOutAtStart),
  currentUser: () => loaded?.currentUser() ?? null,
  signInWithEmail: async (email, password) => (await sdk()).signInWithEmail(email, password),
  createAccount: async (email, password) => (await sdk()).createAccount(email, password),
  sendPasswordReset: async (email) => (await sdk()).sendPasswordReset(email),
  googleCredential: async (idToken, accessToken) => (await sdk()).googleCredential(idToken, accessToken),
  emailCredential: async (email, password) => (await sdk()).emailCredential(email, password),
  signInWithCredential: async (credential) => (await sdk()).signInWithCredential(credential),
  linkCredential: async (credential) => (await sdk()).linkCredential(credential),
  updatePassword: async (password) => (await sdk()).updatePassword(password),
  signOut: async () => (await sdk()).signOut(),
};
