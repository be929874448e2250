// The sign-in screen: e-mail and password sign-in, account creation, the password-reset e-mail, and Google
// sign-in through the native side (which runs it in the browser and hands back the tokens). The screen never
// navigates: once the sign-in store reports a user, the gate moves on.

import { Eye, EyeSlash } from "@phosphor-icons/react";
import { useEffect, useState, type FormEvent } from "react";
import { invokeCommand } from "../../bridge";
import { GoogleMark } from "../../components/GoogleMark";
import { openExternal } from "../../components/openExternal";
import { Wordmark } from "../../components/Wordmark";
import { TERMS_URL } from "../../config/settings";
import { SessionKey } from "../../state/keys";
import { sessionStore } from "../../state/storage";
import { authBackend, type AuthCredential } from "./auth-context";
import { AuthPage } from "./AuthPage";
import { authErrorText, canSubmit, emailClaim, looksLikeEmail, type SignInMode } from "./signInRules";

/** How long the Google flow runs before the reset link shows. */
const GOOGLE_RESET_LINK_DELAY_MS = 5000;

// A Google account that still has to finish sign-up. Kept outside the screen: the screen unmounts and mounts
// again while the sign-in store follows the short sign-in that confirmed the account.
let pendingGoogle: { credential: AuthCredential; email: string } | null = null;

interface MountState {
  mode: SignInMode;
  email: string;
  notice: string;
}

/** Reads (and removes) what an earlier screen left in session storage for this one. */
function takeMountState(): MountState {
  const notice = sessionStore.get(SessionKey.signinNotice);
  const mode = sessionStore.get(SessionKey.signinMode);
  const email = sessionStore.get(SessionKey.signinEmail);
  for (const key of [SessionKey.signinNotice, SessionKey.signinMode, SessionKey.signinEmail]) sessionStore.remove(key);
  return {
    mode: mode === "signup" || mode === "signin" ? mode : "signin",
    email: email ?? "",
    notice: notice ?? "",
  };
}

const HEADINGS: Record<SignInMode, string> = {
  signin: "Welcome back",
  signup: "Create your account",
  forgot: "Reset your password",
};

const SUBTITLES: Record<SignInMode, string> = {
  signin: "Sign in to continue.",
  signup: "Turn long videos into short vertical clips.",
  forgot: "We'll email you a secure link to set a new password.",
};

const SUBMIT_LABELS: Record<SignInMode, string> = {
  signin: "Sign in",
  signup: "Create account",
  forgot: "Send reset link",
};

export function SignInScreen() {
  const [initial] = useState(takeMountState);
  const [mode, setMode] = useState<SignInMode>(initial.mode);
  const [email, setEmail] = useState(initial.email);
  const [password, setPassword] = useState("");
  const [passwordShown, setPasswordShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [googleBusy, setGoogleBusy] = useState(false);
  const [resetShown, setResetShown] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState(initial.notice);
  const [termsAgreed, setTermsAgreed] = useState(false);
  const [confirmedEmail, setConfirmedEmail] = useState(pendingGoogle?.email ?? "");

  useEffect(() => {
    if (!googleBusy) {
      setResetShown(false);
      return;
    }
    const timer = setTimeout(() => setResetShown(true), GOOGLE_RESET_LINK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [googleBusy]);

  const allowed = canSubmit({ mode, email, password, termsAgreed, busy });

  const switchMode = (next: SignInMode) => {
    setMode(next);
    setError("");
    setNotice("");
  };

  const onSubmit = async (event: FormEvent) => {
    event.preventDefault();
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

  const onGoogle = async () => {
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
        setError("");
        setEmail(googleEmail);
        setConfirmedEmail(googleEmail);
        setNotice(text);
        setMode("signup");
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

  const onResetGoogle = () => {
    setBusy(false);
    setGoogleBusy(false);
    setError("");
  };

  const onDifferentAccount = () => {
    pendingGoogle = null;
    setConfirmedEmail("");
    setEmail("");
    setNotice("");
    setError("");
    setMode("signin");
  };

  const googleLabel = googleBusy
    ? confirmedEmail
      ? "Creating account..."
      : "Waiting for Google..."
    : confirmedEmail
      ? "Create Reelvane account"
      : "Continue with Google";

  return (
    <AuthPage testId="sign-in-screen">
      <div className="auth-brand">
        <img src="/reelvane-icon.png" alt="" width={56} height={56} className="auth-icon" />
        <Wordmark className="auth-wordmark" />
      </div>
      <h1 className="auth-heading">{HEADINGS[mode]}</h1>
      <p className="auth-subtitle">{SUBTITLES[mode]}</p>

      {mode === "signup" && (
        <div className="auth-terms">
          <label className="auth-check">
            <input type="checkbox" checked={termsAgreed} onChange={(e) => setTermsAgreed(e.target.checked)} />
            <span>
              I agree to the{" "}
              <a
                href={TERMS_URL}
                onClick={(e) => {
                  e.preventDefault();
                  void openExternal(TERMS_URL);
                }}
              >
                Terms &amp; Conditions
              </a>
              <span className="auth-required"> *</span>
            </span>
          </label>
          <p className="auth-note">
            Creating an account includes Reelvane account and product update emails. You can unsubscribe from product
            updates from any email.
          </p>
          {confirmedEmail && (
            <p className="auth-confirmed">
              Google account confirmed: <strong>{confirmedEmail}</strong>
            </p>
          )}
        </div>
      )}

      {mode !== "forgot" && (
        <>
          <button type="button" className="auth-google" onClick={() => void onGoogle()} disabled={busy}>
            <GoogleMark />
            <span>{googleLabel}</span>
          </button>
          {confirmedEmail && (
            <button type="button" className="auth-link auth-center" onClick={onDifferentAccount}>
              Use a different account
            </button>
          )}
          {googleBusy && resetShown && !confirmedEmail && (
            <button type="button" className="auth-link auth-center" onClick={onResetGoogle}>
              Sign-in didn&apos;t open or you closed the tab? Click to reset
            </button>
          )}
          <div className="auth-divider">
            <span>or</span>
          </div>
        </>
      )}

      <form className="auth-form" onSubmit={(e) => void onSubmit(e)} noValidate>
        {!confirmedEmail && (
          <>
            <input
              className="auth-input"
              type="email"
              placeholder="Email"
              autoComplete="email"
              value={email}
              onChange={(e) => {
                setEmail(e.target.value);
                setError("");
                setNotice("");
              }}
            />
            {mode !== "forgot" && (
              <div className="auth-password">
                <input
                  className="auth-input"
                  type={passwordShown ? "text" : "password"}
                  placeholder={mode === "signup" ? "Password (8+ characters)" : "Password"}
                  autoComplete={mode === "signup" ? "new-password" : "current-password"}
                  value={password}
                  onChange={(e) => {
                    setPassword(e.target.value);
                    setError("");
                    setNotice("");
                  }}
                />
                <button
                  type="button"
                  className="auth-eye"
                  tabIndex={-1}
                  aria-label={passwordShown ? "Hide password" : "Show password"}
                  onClick={() => setPasswordShown((shown) => !shown)}
                >
                  {passwordShown ? <EyeSlash size={18} /> : <Eye size={18} />}
                </button>
              </div>
            )}
          </>
        )}

        {mode === "signin" && (
          <button type="button" className="auth-link auth-right" onClick={() => switchMode("forgot")}>
            Forgot password?
          </button>
        )}
        {mode === "forgot" && (
          <button type="button" className="auth-link" onClick={() => switchMode("signin")}>
            ← Back to sign in
          </button>
        )}

        {notice && (
          <div className="auth-notice" role="status">
            {notice}
          </div>
        )}
        {error && (
          <div className="auth-error" role="alert">
            {error}
          </div>
        )}

        <button type="submit" className={`auth-submit ${allowed ? "" : "is-disabled"}`} disabled={!allowed}>
          {busy ? "..." : SUBMIT_LABELS[mode]}
        </button>
      </form>

      {mode !== "forgot" && !confirmedEmail && (
        <p className="auth-switch">
          {mode === "signin" ? "Don't have an account?" : "Already have an account?"}{" "}
          <button
            type="button"
            className="auth-link"
            onClick={() => switchMode(mode === "signin" ? "signup" : "signin")}
          >
            {mode === "signin" ? "Create one" : "Sign in"}
          </button>
        </p>
      )}
    </AuthPage>
  );
}
