import { afterEach, describe, expect, it, vi } from "vitest";
import {
  authErrorText,
  canSubmit,
  codeDigits,
  emailClaim,
  looksLikeEmail,
  secondsLeft,
  withTimeout,
} from "./signInRules";

const serviceError = (code: string, message = `Firebase: Error (${code}).`) =>
  Object.assign(new Error(message), { code });

describe("sign-in error texts", () => {
  it.each([
    ["auth/invalid-credential", "Wrong email or password."],
    ["auth/wrong-password", "Wrong email or password."],
    ["auth/user-not-found", "No account found with that email."],
    ["auth/email-already-in-use", "An account with this email already exists. Try signing in instead."],
    ["auth/weak-password", "Password must be at least 8 characters."],
    ["auth/invalid-email", "That doesn't look like a valid email address."],
    ["auth/too-many-requests", "Too many attempts. Please wait a minute and try again."],
    ["auth/network-request-failed", "Couldn't reach our servers. Check your internet connection."],
    ["auth/popup-blocked", "Popup blocked. Please allow popups for this app and try again."],
  ])("%s", (code, text) => {
    expect(authErrorText(serviceError(code))).toBe(text);
  });

  it.each([
    [
      "an unmapped code loses the prefix and the code",
      serviceError("auth/internal-error", "Firebase: Something broke (auth/internal-error)."),
      "Something broke",
    ],
    ["a plain error keeps its message", new Error("  Quota exceeded  "), "Quota exceeded"],
    ["no message gives the generic text", {}, "Something went wrong. Please try again."],
    ["an empty message gives the generic text", new Error(""), "Something went wrong. Please try again."],
  ])("%s", (_name, error, text) => {
    expect(authErrorText(error)).toBe(text);
  });
});

describe("the submit rule", () => {
  const base = { email: "a@b.co", password: "12345678", termsAgreed: false, busy: false };
  it.each([
    [{ ...base, mode: "signin" as const }, true],
    [{ ...base, mode: "signin" as const, password: "1234567" }, false],
    [{ ...base, mode: "signin" as const, email: "a@b" }, false],
    [{ ...base, mode: "signup" as const }, false],
    [{ ...base, mode: "signup" as const, termsAgreed: true }, true],
    [{ ...base, mode: "forgot" as const, password: "" }, true],
    [{ ...base, mode: "signin" as const, busy: true }, false],
  ])("%o → %s", (state, allowed) => {
    expect(canSubmit(state)).toBe(allowed);
  });

  it.each([
    ["a@b.co", true],
    ["someone@nodot", false],
    ["no-at.example.com", false],
    ["two words@x.io", false],
  ])("plausible address %s: %s", (text, ok) => {
    expect(looksLikeEmail(text)).toBe(ok);
  });
});

describe("the e-mail claim of a Google ID token", () => {
  const part = (value: unknown) => Buffer.from(JSON.stringify(value)).toString("base64url");
  it.each([
    ["a token with an e-mail", `${part({})}.${part({ email: "zoë@gmail.com" })}.sig`, "zoë@gmail.com"],
    ["a non-text e-mail", `${part({})}.${part({ email: 5 })}.sig`, null],
    ["two parts", `${part({})}.${part({ email: "a@b.co" })}`, null],
    ["a middle part that is not JSON", `${part({})}.bm90IGpzb24.sig`, null],
    ["garbage", "...", null],
  ])("%s", (_name, token, email) => {
    expect(emailClaim(token)).toBe(email);
  });
});

describe("the code field and the countdown", () => {
  it.each([
    ["12 3-45 6x7", "123456"],
    ["abc", ""],
    ["0042", "0042"],
  ])("%s → %s", (typed, kept) => {
    expect(codeDigits(typed)).toBe(kept);
  });

  it.each([
    [60_000, 0, 60],
    [60_000, 1, 60],
    [60_000, 59_001, 1],
    [60_000, 60_000, 0],
    [60_000, 90_000, 0],
  ])("allowed at %i, now %i: %i seconds", (at, now, left) => {
    expect(secondsLeft(at, now)).toBe(left);
  });
});

describe("the request time limit", () => {
  afterEach(() => vi.useRealTimers());

  it("fails with the step's label after 15 seconds, and passes a quicker answer through", async () => {
    vi.useFakeTimers();
    const slow = withTimeout(new Promise(() => {}), "Verifying code");
    const caught = slow.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await caught).toBe("Verifying code timed out after 15s. Check your internet connection and retry.");
    await expect(withTimeout(Promise.resolve("ok"), "x")).resolves.toBe("ok");
    await expect(withTimeout(Promise.reject("Failed to send code"), "x")).rejects.toBe("Failed to send code");
  });
});
