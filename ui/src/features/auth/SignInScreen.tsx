// The sign-in screen: e-mail and password sign-in, account creation and the password-reset e-mail
// (SignInForm.tsx, useSignInForm.ts), and Google sign-in through the native side (useGoogleSignIn.ts). The screen
// never navigates: once the sign-in store reports a user, the gate moves on. Drawn first, it takes over what was
// typed and pressed on the start page's picture of it (startup/startPicture.ts).

import { GoogleMark } from "../../components/GoogleMark";
import { openExternal } from "../../components/openExternal";
import { useLayoutEffect } from "react";
import { ProductMark } from "../../components/ProductMark";
import { Wordmark } from "../../components/Wordmark";
import { TERMS_URL } from "../../config/settings";
import { takeOverStartPicture } from "../../startup/startPicture";
import { AuthPage } from "./AuthPage";
import { SignInForm } from "./SignInForm";
import type { SignInMode } from "./signInRules";
import { useGoogleSignIn } from "./useGoogleSignIn";
import { useSignInForm } from "./useSignInForm";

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

export function SignInScreen() {
  const form = useSignInForm();
  const google = useGoogleSignIn(form);
  const { mode, busy, termsAgreed, switchMode } = form;
  const { googleBusy, resetShown, confirmedEmail } = google;
  // What was typed or pressed on the start page's picture of this screen, before the frame that shows it.
  useLayoutEffect(() => takeOverStartPicture(document), []);

  return (
    <AuthPage testId="sign-in-screen">
      <div className="auth-brand">
        <ProductMark size={56} className="auth-icon" />
        <Wordmark className="auth-wordmark" />
      </div>
      <h1 className="auth-heading">{HEADINGS[mode]}</h1>
      <p className="auth-subtitle">{SUBTITLES[mode]}</p>

      {mode === "signup" && (
        <div className="auth-terms">
          <label className="auth-check">
            <input type="checkbox" checked={termsAgreed} onChange={(e) => form.setTermsAgreed(e.target.checked)} />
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
          <button type="button" className="auth-google" onClick={() => void google.start()} disabled={busy}>
            <GoogleMark />
            <span>{google.label}</span>
          </button>
          {confirmedEmail && (
            <button type="button" className="auth-link auth-center" onClick={google.chooseOtherAccount}>
              Use a different account
            </button>
          )}
          {googleBusy && resetShown && !confirmedEmail && (
            <button type="button" className="auth-link auth-center" onClick={google.reset}>
              Sign-in didn&apos;t open or you closed the tab? Click to reset
            </button>
          )}
          <div className="auth-divider">
            <span>or</span>
          </div>
        </>
      )}

      <SignInForm form={form} showFields={!confirmedEmail} />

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
