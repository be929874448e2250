// Google sign-in on the sign-in screen, through the native side (which runs it in the browser and hands back the
// tokens). A Google account that is new when signing in must still finish sign-up: the screen turns to account
// creation with the address confirmed, and the account is created with the same credential once the Terms are
// agreed. While the browser flow runs, a reset link shows after a while for a flow that never answers.

import { useEffect, useState } from "react";
import { invokeCommand } from "../../bridge";
import { SessionKey } from "../../state/keys";
import { sessionStore } from "../../state/storage";
import { authBackend, type AuthCredential } from "./auth-context";
import { authErrorText, emailClaim } from "./signInRules";
import type { SignInForm } from "./useSignInForm";

/** How long the Google flow runs before the reset link shows. */
const GOOGLE_RESET_LINK_DELAY_MS = 5000;

// A Google account that still has to finish sign-up. Kept outside the screen: the screen unmounts and mounts
// again while the sign-in store follows the short sign-in that confirmed the account.
let pendingGoogle: { credential: AuthCredential; email: string } | null = null;

interface GoogleSignIn {
  /** The Google flow runs. */
  googleBusy: boolean;
  /** The flow has run long enough to offer its reset. */
  resetShown: boolean;
  /** The address of a new Google account that still has to finish sign-up, else the empty text. */
  confirmedEmail: string;
  /** The Google button's text. */
  label: string;
  start: () => Promise<void>;
  /** Gives up on a flow that never answered. */
  reset: () => void;
  /** Drops the confirmed Google account and returns to sign-in. */
  chooseOtherAccount: () => void;
}

export function useGoogleSignIn(form: SignInForm): GoogleSignIn {
  const [googleBusy, setGoogleBusy] = useState(false);
  const [resetShown, setResetShown] = useState(false);
  const [confirmedEmail, setConfirmedEmail] = useState(pendingGoogle?.email ?? "");
  const { mode, busy, termsAgreed, setBusy, setError, restart } = form;

  useEffect(() => {
    if (!googleBusy) {
      setResetShown(false);
      return;
    }
    const timer = setTimeout(() => setResetShown(true), GOOGLE_RESET_LINK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [googleBusy]);

  const start = async () => {
    if (busy) return;
    if (mode === "signup" && !termsAgreed) {
      setError("Please agree to the Terms & Conditions to create an account.");
      return;
    }
    setBusy(true);
    setGoogleBusy(true);
    setError("");
    try {
      if (mode === "signup" && pendingGoogle) {
        await authBackend.signInWithCredential(pendingGoogle.credential);
        pendingGoogle = null;
        setConfirmedEmail("");
        return;
      }
      const tokens = await invokeCommand("start_google_oauth");
      const credential = await authBackend.googleCredential(tokens.id_token, tokens.access_token);
      const result = await authBackend.signInWithCredential(credential);
      if (result.isNewUser && mode === "signin") {
        const googleEmail = result.user.email ?? emailClaim(tokens.id_token) ?? "";
        const text = `Google account confirmed for ${googleEmail}. Review the choices below to finish creating your Reelvane account.`;
        pendingGoogle = { credential, email: googleEmail };
        sessionStore.set(SessionKey.signinNotice, text);
        sessionStore.set(SessionKey.signinMode, "signup");
        sessionStore.set(SessionKey.signinEmail, googleEmail);
        await authBackend.signOut();
        restart("signup", googleEmail, text);
        setConfirmedEmail(googleEmail);
      } else {
        pendingGoogle = null;
        setConfirmedEmail("");
      }
    } catch (failure) {
      setError(typeof failure === "string" ? failure : authErrorText(failure));
    } finally {
      setBusy(false);
      setGoogleBusy(false);
    }
  };

  const reset = () => {
    setBusy(false);
    setGoogleBusy(false);
    setError("");
  };

  const chooseOtherAccount = () => {
    pendingGoogle = null;
    setConfirmedEmail("");
    restart("signin", "", "");
  };

  const label = googleBusy
    ? confirmedEmail
      ? "Creating account..."
      : "Waiting for Google..."
    : confirmedEmail
      ? "Create Reelvane account"
      : "Continue with Google";

  return { googleBusy, resetShown, confirmedEmail, label, start, reset, chooseOtherAccount };
}
