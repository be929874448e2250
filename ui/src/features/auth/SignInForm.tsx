// The sign-in screen's e-mail form: the address and password fields (the password can be shown), the way to the
// password reset and back, the notice or error of the last request, and the submit button of the mode.

import { Eye } from "@phosphor-icons/react/dist/csr/Eye";
import { EyeSlash } from "@phosphor-icons/react/dist/csr/EyeSlash";
import { useState } from "react";
import type { SignInMode } from "./signInRules";
import type { SignInForm as SignInFormState } from "./useSignInForm";

const SUBMIT_LABELS: Record<SignInMode, string> = {
  signin: "Sign in",
  signup: "Create account",
  forgot: "Send reset link",
};

/** `showFields`: false while a confirmed Google account takes the place of the address and password. */
export function SignInForm({ form, showFields }: { form: SignInFormState; showFields: boolean }) {
  const [passwordShown, setPasswordShown] = useState(false);
  const { mode, allowed } = form;

  return (
    <form
      className="auth-form"
      onSubmit={(event) => {
        event.preventDefault();
        void form.submit();
      }}
      noValidate
    >
      {showFields && (
        <>
          <input
            className="auth-input"
            type="email"
            placeholder="Email"
            autoComplete="email"
            value={form.email}
            onChange={(e) => form.editEmail(e.target.value)}
          />
          {mode !== "forgot" && (
            <div className="auth-password">
              <input
                className="auth-input"
                type={passwordShown ? "text" : "password"}
                placeholder={mode === "signup" ? "Password (8+ characters)" : "Password"}
                autoComplete={mode === "signup" ? "new-password" : "current-password"}
                value={form.password}
                onChange={(e) => form.editPassword(e.target.value)}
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
        <button type="button" className="auth-link auth-right" onClick={() => form.switchMode("forgot")}>
          Forgot password?
        </button>
      )}
      {mode === "forgot" && (
        <button type="button" className="auth-link" onClick={() => form.switchMode("signin")}>
          ← Back to sign in
        </button>
      )}

      {form.notice && (
        <div className="auth-notice" role="status">
          {form.notice}
        </div>
      )}
      {form.error && (
        <div className="auth-error" role="alert">
          {form.error}
        </div>
      )}

      <button type="submit" className={`auth-submit ${allowed ? "" : "is-disabled"}`} disabled={!allowed}>
        {form.busy ? "..." : SUBMIT_LABELS[mode]}
      </button>
    </form>
  );
}
