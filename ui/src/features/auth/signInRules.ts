// The rules of the sign-in and verification screens, without a view: error texts, the submit rule, the e-mail
// claim of a Google ID token, the code field, the resend countdown and the request time limit.

import { isAuthServiceError } from "./backend";

export type SignInMode = "signin" | "signup" | "forgot";

const GENERIC_ERROR = "Something went wrong. Please try again.";

/** Texts for the sign-in service's error codes. */
const AUTH_ERROR_TEXTS: Readonly<Record<string, string>> = {
  "auth/invalid-credential": "Wrong email or password.",
  "auth/wrong-password": "Wrong email or password.",
  "auth/user-not-found": "No account found with that email.",
  "auth/email-already-in-use": "An account with this email already exists. Try signing in instead.",
  "auth/weak-password": "Password must be at least 8 characters.",
  "auth/invalid-email": "That doesn't look like a valid email address.",
  "auth/too-many-requests": "Too many attempts. Please wait a minute and try again.",
  "auth/network-request-failed": "Couldn't reach our servers. Check your internet connection.",
  "auth/popup-blocked": "Popup blocked. Please allow popups for this app and try again.",
};

/** The text shown for a failed sign-in request (a service error, or any other error). */
export function authErrorText(error: unknown): string {
  if (isAuthServiceError(error) && AUTH_ERROR_TEXTS[error.code]) return AUTH_ERROR_TEXTS[error.code];
  const message =
    typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string"
      ? (error as { message: string }).message
      : "";
  const text = message === "" ? GENERIC_ERROR : message;
  return text
    .replace(/^Firebase: /, "")
    .replace(/\(auth\/[^)]*\)\.?/g, "")
    .trim();
}

/** The text of a failed command or request: a text error unchanged, else the error's message. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

interface SubmitState {
  mode: SignInMode;
  email: string;
  password: string;
  termsAgreed: boolean;
  busy: boolean;
}

export function canSubmit({ mode, email, password, termsAgreed, busy }: SubmitState): boolean {
  return (
    email.length > 3 &&
    (mode === "forgot" || password.length >= 8) &&
    (mode === "signin" || mode === "forgot" || termsAgreed) &&
    !busy
  );
}

/** Something, an at sign, something, a dot, something. */
export function looksLikeEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

/** The `email` claim of an ID token (three dot-separated parts, the middle one base64url JSON); null on any failure. */
export function emailClaim(idToken: string): string | null {
  try {
    const parts = idToken.split(".");
    if (parts.length !== 3) return null;
    let base64 = parts[1].replace(/-/g, "+").replace(/_/g, "/");
    while (base64.length % 4 !== 0) base64 += "=";
    const binary = atob(base64);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder().decode(bytes)) as { email?: unknown };
    return typeof claims.email === "string" ? claims.email : null;
  } catch {
    return null;
  }
}

/** The code field keeps digits only, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, 6);
}

/** Whole seconds, rounded up, until `allowedAtMs` (never below 0). */
export function secondsLeft(allowedAtMs: number, nowMs: number): number {
  return Math.max(0, Math.ceil((allowedAtMs - nowMs) / 1000));
}

export const RESEND_COOLDOWN_SECONDS = 60;
const REQUEST_TIMEOUT_SECONDS = 15;

/** Races `work` against a timer; the timer fails with the step's label. The work itself is not cancelled. */
export function withTimeout<T>(work: Promise<T>, label: string, seconds: number = REQUEST_TIMEOUT_SECONDS): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`${label} timed out after ${seconds}s. Check your internet connection and retry.`)),
      seconds * 1000,
    );
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}
