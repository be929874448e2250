// The auth-backend adapter: the sign-in operations the views use, whatever service answers them. The product
// uses the sign-in service's web SDK (firebaseBackend.ts, which loads firebaseSdk.ts); nothing else in the interface
// imports the SDK.

/** The signed-in user, as the views read it. */
export interface AuthUser {
  readonly uid: string;
  readonly email: string | null;
  /** The name the sign-in service knows, if any. */
  readonly displayName?: string | null;
  readonly providerData: readonly { readonly providerId: string }[];
  /** A current ID token; renews an expired one. */
  getIdToken(forceRefresh?: boolean): Promise<string>;
}

/** A credential built by the backend (opaque to the views). */
export interface AuthCredential {
  readonly providerId: string;
}

export interface SignInResult {
  user: AuthUser;
  /** True when this sign-in created the account. */
  isNewUser: boolean;
}

export interface AuthBackend {
  /** Reports the current user (or null) at once and after every change; answers the unsubscribe function. */
  onAuthStateChanged(listener: (user: AuthUser | null) => void): () => void;
  /** Whether the first state is known (currentUser() tells it), or still being read from the stored sign-in. */
  stateKnown(): boolean;
  currentUser(): AuthUser | null;
  signInWithEmail(email: string, password: string): Promise<SignInResult>;
  createAccount(email: string, password: string): Promise<SignInResult>;
  sendPasswordReset(email: string): Promise<void>;
  googleCredential(idToken: string, accessToken: string): Promise<AuthCredential>;
  emailCredential(email: string, password: string): Promise<AuthCredential>;
  signInWithCredential(credential: AuthCredential): Promise<SignInResult>;
  /** Links a credential to the signed-in user. */
  linkCredential(credential: AuthCredential): Promise<SignInResult>;
  /** Sets a new password for the signed-in user. */
  updatePassword(password: string): Promise<void>;
  signOut(): Promise<void>;
}

/** An error of the sign-in service: its code ("auth/...") and message. */
interface AuthServiceError {
  code: string;
  message: string;
}

export function isAuthServiceError(error: unknown): error is AuthServiceError {
  return (
    typeof error === "object" &&
    error !== null &&
    typeof (error as { code?: unknown }).code === "string" &&
    (error as { code: string }).code.startsWith("auth/")
  );
}
