// The sign-in module: who is signed in (`AuthProvider`/`useAuth`), the account status beside it
// (`useAccountStatus`), the sign-in operations the screens use (`authBackend`) and the one sign-out sequence.
// The entry module loads it beside the application module and mounts its store outermost.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { AuthBackend, AuthUser } from "./backend";
import { setSessionUser } from "../../state/session";
import { fetchEmailVerified } from "./accountStatus";
import { firebaseBackend } from "./firebaseBackend";
import { signOutAndClearCredentials as signOutSequence } from "./signOut";

export type { AuthCredential } from "./backend";
export { loadSignInService, signInServiceNeededFirst } from "./firebaseBackend";

/** The sign-in operations offered to the views. */
export const authBackend: AuthBackend = firebaseBackend;

interface AuthState {
  user: AuthUser | null;
  /** True until the service has reported the first state. */
  loading: boolean;
}

interface AccountStatus {
  /** From the account service; undefined while unknown (loading, or the service could not tell). */
  emailVerified: boolean | undefined;
  loading: boolean;
  /** Fetches the status again. */
  recheck(): Promise<void>;
}

const AuthContext = createContext<AuthState>({ user: null, loading: true });
const AccountStatusContext = createContext<AccountStatus>({
  emailVerified: undefined,
  loading: false,
  recheck: async () => {},
});

interface StatusRecord {
  uid: string | null;
  emailVerified: boolean | undefined;
  loading: boolean;
}

export function AuthProvider({ children, backend = authBackend }: { children: ReactNode; backend?: AuthBackend }) {
  // Known at once when the service had read the stored sign-in before the first drawing: the first screen then
  // shows in that drawing, not in one after the subscription below has answered.
  const [auth, setAuth] = useState<AuthState>(() => {
    if (!backend.stateKnown()) return { user: null, loading: true };
    const user = backend.currentUser();
    setSessionUser(user);
    return { user, loading: false };
  });
  const [status, setStatus] = useState<StatusRecord>({ uid: null, emailVerified: undefined, loading: false });
  const currentUid = useRef<string | null>(null);
  const request = useRef(0);

  useEffect(
    () =>
      backend.onAuthStateChanged((user) => {
        setSessionUser(user);
        setAuth((known) => (known.user === user && !known.loading ? known : { user, loading: false }));
      }),
    [backend],
  );

  const fetchStatus = useCallback(async (user: AuthUser) => {
    const number = ++request.current;
    setStatus((previous) => ({
      uid: user.uid,
      emailVerified: previous.uid === user.uid ? previous.emailVerified : undefined,
      loading: true,
    }));
    let verified: boolean | undefined;
    try {
      verified = await fetchEmailVerified(await user.getIdToken());
    } catch (error) {
      console.warn("[auth] account status unavailable:", error);
      verified = undefined;
    }
    // A later request, or another user, wins.
    if (number !== request.current || currentUid.current !== user.uid) return;
    setStatus({ uid: user.uid, emailVerified: verified, loading: false });
  }, []);

  const uid = auth.user?.uid ?? null;
  useEffect(() => {
    currentUid.current = uid;
    if (!auth.user) {
      request.current += 1;
      setStatus({ uid: null, emailVerified: undefined, loading: false });
      return;
    }
    void fetchStatus(auth.user);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- fetched once per signed-in user; `recheck` asks again
  }, [uid]);

  const recheck = useCallback(async () => {
    const user = backend.currentUser() ?? auth.user;
    if (user) await fetchStatus(user);
  }, [backend, auth.user, fetchStatus]);

  const accountStatus = useMemo<AccountStatus>(
    () => ({
      emailVerified: status.uid === uid ? status.emailVerified : undefined,
      loading: uid !== null && (status.uid !== uid || status.loading),
      recheck,
    }),
    [status, uid, recheck],
  );

  return (
    <AuthContext.Provider value={auth}>
      <AccountStatusContext.Provider value={accountStatus}>{children}</AccountStatusContext.Provider>
    </AuthContext.Provider>
  );
}

/** Who is signed in; {user: null, loading: true} outside the provider. */
export function useAuth(): AuthState {
  return useContext(AuthContext);
}

/** The signed-in user's account status. */
export function useAccountStatus(): AccountStatus {
  return useContext(AccountStatusContext);
}

/** Signs out after removing the user's connected accounts, provider keys, recovery sessions and settings. */
export function signOutAndClearCredentials(): Promise<void> {
  return signOutSequence({ backend: authBackend });
}
