// The sign-in screen's e-mail form without its view: the mode (sign in, create an account, reset the password),
// the address and password as typed, the submit rule, the submit to the sign-in service and the notice or error
// it ends with. It starts from what an earlier screen left for it in session storage, which it takes away once the
// screen is in the page: a drawing that React throws away and draws again (one that could not take the start page's
// markup over, or one that waited on a part still loading) reads it again.

import { useEffect, useState } from "react";
import { SessionKey } from "../../state/keys";
import { sessionStore } from "../../state/storage";
import { authBackend } from "./auth-context";
import { authErrorText, canSubmit, looksLikeEmail, type SignInMode } from "./signInRules";

interface MountState {
  mode: SignInMode;
  email: string;
  notice: string;
}

const MOUNT_KEYS = [SessionKey.signinNotice, SessionKey.signinMode, SessionKey.signinEmail];

/** Reads what an earlier screen left in session storage for this one (removed once the screen is drawn). */
function readMountState(): MountState {
  const notice = sessionStore.get(SessionKey.signinNotice);
  const mode = sessionStore.get(SessionKey.signinMode);
  const email = sessionStore.get(SessionKey.signinEmail);
  return {
    mode: mode === "signup" || mode === "signin" ? mode : "signin",
    email: email ?? "",
    notice: notice ?? "",
  };
}

export interface SignInForm {
  mode: SignInMode;
  email: string;
  password: string;
  termsAgreed: boolean;
  /** A request runs (the form's or the Google sign-in's): nothing else may start. */
  busy: boolean;
  error: string;
  notice: string;
  /** The submit button may be pressed. */
  allowed: boolean;
  setTermsAgreed: (agreed: boolean) => void;
  /** Each edit clears the error and the notice. */
  editEmail: (text: string) => void;
  editPassword: (text: string) => void;
  /** Another mode, without the error and the notice. */
  switchMode: (next: SignInMode) => void;
  /** Signs in, creates the account or sends the reset e-mail, as the mode says. */
  submit: () => Promise<void>;
  setBusy: (busy: boolean) => void;
  setError: (text: string) => void;
  /** Starts the form again in `mode` with this address and notice, and no error. */
  restart: (mode: SignInMode, email: string, notice: string) => void;
}

export function useSignInForm(): SignInForm {
  const [initial] = useState(readMountState);
  // Shown once: the next screen drawn starts afresh.
  useEffect(() => {
    for (const key of MOUNT_KEYS) sessionStore.remove(key);
  }, []);
  const [mode, setMode] = useState<SignInMode>(initial.mode);
  const [email, setEmail] = useState(initial.email);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState(initial.notice);
  const [termsAgreed, setTermsAgreed] = useState(false);

  const allowed = canSubmit({ mode, email, password, termsAgreed, busy });

  const switchMode = (next: SignInMode) => {
    setMode(next);
    setError("");
    setNotice("");
  };

  const editEmail = (text: string) => {
    setEmail(text);
    setError("");
    setNotice("");
  };

  const editPassword = (text: string) => {
    setPassword(text);
    setError("");
    setNotice("");
  };

  const submit = async () => {
    if (!allowed) return;
    if (mode === "forgot") {
      const trimmed = email.trim();
      if (trimmed === "" || !looksLikeEmail(trimmed)) {
        setError("Please enter a valid email address.");
        return;
      }
    }
    setBusy(true);
    setError("");
    try {
      if (mode === "forgot") {
        const trimmed = email.trim();
        await authBackend.sendPasswordReset(trimmed);
        setNotice(
          `If an account exists for ${trimmed}, a password reset link has been sent. Check your inbox (and spam folder).`,
        );
        setMode("signin");
      } else if (mode === "signup") {
        await authBackend.createAccount(email, password);
      } else {
        await authBackend.signInWithEmail(email, password);
      }
    } catch (failure) {
      setError(authErrorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const restart = (next: SignInMode, address: string, text: string) => {
    setError("");
    setEmail(address);
    setNotice(text);
    setMode(next);
  };

  return {
    mode,
    email,
    password,
    termsAgreed,
    busy,
    error,
    notice,
    allowed,
    setTermsAgreed,
    editEmail,
    editPassword,
    switchMode,
    submit,
    setBusy,
    setError,
    restart,
  };
}
