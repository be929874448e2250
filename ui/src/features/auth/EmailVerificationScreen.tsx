// The e-mail verification screen: the account service e-mails a six-digit code, the user types it here. The
// first code goes out at once; later ones wait for the 60-second resend countdown. Once a code is accepted the
// account status is fetched again and the gate moves on.

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { EnvelopeSimple } from "@phosphor-icons/react/dist/csr/EnvelopeSimple";
import { motion } from "motion/react";
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import { signOutAndClearCredentials, useAccountStatus, useAuth } from "./auth-context";
import { AuthPage } from "./AuthPage";
import { RESEND_COOLDOWN_SECONDS, codeDigits, failureText, secondsLeft, withTimeout } from "./signInRules";
import "./auth.css";

/** How long after an accepted code the account status is fetched again. */
const RECHECK_DELAY_MS = 1500;

export function EmailVerificationScreen() {
  const { user } = useAuth();
  const status = useAccountStatus();
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [info, setInfo] = useState("");
  const [verified, setVerified] = useState(false);
  const [resendAt, setResendAt] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const firstSent = useRef(false);
  const mounted = useRef(true);
  const recheckTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(recheckTimer.current);
    };
  }, []);

  const left = secondsLeft(resendAt, now);

  useEffect(() => {
    if (left <= 0) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [left]);

  const send = async (force: boolean) => {
    if (!user) return;
    if (!force && secondsLeft(resendAt, Date.now()) > 0) return;
    setBusy(true);
    setError("");
    setInfo("");
    try {
      const sentTo = await withTimeout(
        user.getIdToken().then((token) => invokeCommand("send_verification_email", { firebaseIdToken: token })),
        "Sending verification code",
      );
      if (!mounted.current) return;
      setInfo(`Code sent to ${sentTo || user.email || ""}.`);
      const at = Date.now();
      setNow(at);
      setResendAt(at + RESEND_COOLDOWN_SECONDS * 1000);
    } catch (failure) {
      if (mounted.current) setError(failureText(failure));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  useEffect(() => {
    if (!user || firstSent.current) return;
    firstSent.current = true;
    void send(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the first send happens once, when a user is first present
  }, [user]);

  const verify = async () => {
    if (!user || code.length !== 6 || busy) return;
    setBusy(true);
    setError("");
    try {
      await withTimeout(
        user.getIdToken().then((token) => invokeCommand("verify_email_otp", { firebaseIdToken: token, code })),
        "Verifying code",
      );
      if (!mounted.current) return;
      setVerified(true);
      recheckTimer.current = setTimeout(() => void status.recheck(), RECHECK_DELAY_MS);
    } catch (failure) {
      if (!mounted.current) return;
      setError(failureText(failure));
      setBusy(false);
    }
  };

  // The service still says "not verified" after the re-check: back to the code form.
  const rechecked = useRef(false);
  useEffect(() => {
    if (!verified) {
      rechecked.current = false;
      return;
    }
    if (status.loading) {
      rechecked.current = true;
      return;
    }
    if (rechecked.current && status.emailVerified === false) {
      setVerified(false);
      setBusy(false);
      setError("Your email still shows as unverified. Please try again in a moment.");
    }
  }, [verified, status.loading, status.emailVerified]);

  const onSignOut = () => {
    signOutAndClearCredentials().catch((failure: unknown) => {
      console.error("[Verify] sign out failed:", failure);
      if (mounted.current) setError(failureText(failure));
    });
  };

  if (verified) {
    return (
      <div className="auth-page" data-testid="email-verified">
        <div className="auth-column auth-centered">
          <motion.div
            className="verify-check"
            initial={{ scale: 0 }}
            animate={{ scale: 1 }}
            transition={{ type: "spring", stiffness: 260, damping: 18 }}
          >
            <CheckCircle size={72} weight="fill" />
          </motion.div>
          <h1 className="auth-heading">Welcome to Reelvane</h1>
          <p className="auth-subtitle">Your account is verified. Setting things up…</p>
        </div>
      </div>
    );
  }

  return (
    <AuthPage testId="email-verification-screen" centered>
      <div className="verify-envelope">
        <EnvelopeSimple size={32} weight="duotone" />
      </div>
      <h1 className="auth-heading">Check your email</h1>
      <p className="auth-subtitle">
        We sent a 6-digit code to <strong>{user?.email ?? ""}</strong>.
      </p>
      <input
        className="verify-code"
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder="000000"
        aria-label="Verification code"
        autoFocus
        value={code}
        onChange={(e) => {
          setCode(codeDigits(e.target.value));
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && code.length === 6) void verify();
        }}
      />
      {error ? (
        <div className="auth-error" role="alert">
          {error}
        </div>
      ) : (
        info && (
          <p className="verify-info" role="status">
            {info}
          </p>
        )
      )}
      <button
        type="button"
        className={`auth-submit ${code.length === 6 && !busy ? "" : "is-disabled"}`}
        disabled={code.length !== 6 || busy}
        onClick={() => void verify()}
      >
        {busy ? "..." : "Verify"}
      </button>
      <button type="button" className="auth-link" disabled={left > 0 || busy} onClick={() => void send(false)}>
        {left > 0 ? `Resend in ${left}s` : "Resend code"}
      </button>
      <button type="button" className="auth-link auth-small" onClick={onSignOut}>
        Sign out
      </button>
    </AuthPage>
  );
}
