// The sign-in service's web SDK behind the auth backend (firebaseBackend.ts loads this module when it is needed). The
// web app and its authentication instance are created once, when this module loads; the SDK keeps the user in the
// web view's local storage, so a user stays signed in. Local storage rather than the SDK's default IndexedDB store:
// the SDK reads that store again every 800 ms for changes made in other tabs, which a single window never has, and
// each read wakes the web engine's network process on every screen. A user whom an earlier build kept in that
// store was moved to local storage before this module loads (earlierSignInStore.ts).

import { initializeApp, type FirebaseApp } from "firebase/app";
import {
  EmailAuthProvider,
  GoogleAuthProvider,
  browserLocalPersistence,
  connectAuthEmulator,
  createUserWithEmailAndPassword,
  getAdditionalUserInfo,
  initializeAuth,
  linkWithCredential,
  onAuthStateChanged,
  sendPasswordResetEmail,
  signInWithCredential,
  signInWithEmailAndPassword,
  signOut,
  updatePassword,
  type Auth,
  type AuthCredential as FirebaseCredential,
  type UserCredential,
} from "firebase/auth";
import {
  FIREBASE_AUTH_EMULATOR,
  FIREBASE_CONFIG,
  FIREBASE_SETTING_NAMES,
  type FirebaseWebConfig,
} from "../../config/settings";
import type { AuthBackend, AuthCredential, SignInResult } from "./backend";

const REQUIRED_KEYS = ["apiKey", "authDomain", "projectId", "appId"] as const;

/** Fails when a required key of the web configuration is empty, naming the key and its build setting. */
function checkFirebaseConfig(config: FirebaseWebConfig): void {
  for (const key of REQUIRED_KEYS) {
    if (!config[key] || config[key].trim() === "") {
      throw new Error(
        `Firebase config missing required key "${key}" (set ${FIREBASE_SETTING_NAMES[key]} when building)`,
      );
    }
  }
}

checkFirebaseConfig(FIREBASE_CONFIG);

const firebaseApp: FirebaseApp = initializeApp(FIREBASE_CONFIG);
const firebaseAuth: Auth = initializeAuth(firebaseApp, { persistence: browserLocalPersistence });
let stateKnown = false;
void firebaseAuth.authStateReady().then(() => {
  stateKnown = true;
});
if (FIREBASE_AUTH_EMULATOR !== "") connectAuthEmulator(firebaseAuth, FIREBASE_AUTH_EMULATOR, { disableWarnings: true });

function result(credential: UserCredential): SignInResult {
  return { user: credential.user, isNewUser: getAdditionalUserInfo(credential)?.isNewUser === true };
}

function signedInUser() {
  const user = firebaseAuth.currentUser;
  if (!user) throw Object.assign(new Error("Not signed in."), { code: "auth/no-current-user" });
  return user;
}

/** The backend on the SDK, its state read (or being read) from the stored sign-in. */
export const sdkBackend: AuthBackend = {
  onAuthStateChanged: (listener) => onAuthStateChanged(firebaseAuth, listener),
  stateKnown: () => stateKnown,
  currentUser: () => firebaseAuth.currentUser,
  signInWithEmail: async (email, password) => result(await signInWithEmailAndPassword(firebaseAuth, email, password)),
  createAccount: async (email, password) => result(await createUserWithEmailAndPassword(firebaseAuth, email, password)),
  sendPasswordReset: (email) => sendPasswordResetEmail(firebaseAuth, email),
  googleCredential: async (idToken, accessToken) => GoogleAuthProvider.credential(idToken, accessToken),
  emailCredential: async (email, password) => EmailAuthProvider.credential(email, password),
  signInWithCredential: async (credential: AuthCredential) =>
    result(await signInWithCredential(firebaseAuth, credential as FirebaseCredential)),
  linkCredential: async (credential: AuthCredential) =>
    result(await linkWithCredential(signedInUser(), credential as FirebaseCredential)),
  updatePassword: (password) => updatePassword(signedInUser(), password),
  signOut: () => signOut(firebaseAuth),
};
