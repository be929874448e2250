// @vitest-environment node
import { describe, expect, it } from "vitest";
import { gateOf, type GateFacts } from "./gate";

describe("the shell's gate", () => {
  const ready: GateFacts = {
    authLoading: false,
    signedIn: true,
    statusLoading: false,
    emailVerified: true,
    onboarded: true,
    projectKnown: true,
    hasProject: true,
    enteringRestored: false,
  };
  it.each([
    [{}, "frame"],
    [{ hasProject: false }, "home"],
    [{ onboarded: false, hasProject: false }, "onboarding"],
    // Home waits until the page knows which project is open: a page loaded again takes up the one still open.
    [{ projectKnown: false, hasProject: false }, "none"],
    [{ projectKnown: false, hasProject: false, onboarded: false }, "onboarding"],
    // The project reopened at start shows once its page is known: nothing in between, neither Home nor Import.
    [{ enteringRestored: true }, "none"],
    [{ enteringRestored: true, onboarded: false }, "onboarding"],
    // Once the status stopped loading, an address it has no answer for blocks nobody.
    [{ emailVerified: undefined }, "frame"],
    [{ statusLoading: true, emailVerified: undefined }, "none"],
    // A known answer wins over a status that is loading again.
    [{ statusLoading: true, emailVerified: true, onboarded: false }, "onboarding"],
    [{ statusLoading: true, emailVerified: false }, "verify"],
    [{ emailVerified: false, onboarded: false }, "verify"],
    [{ signedIn: false, emailVerified: false }, "sign-in"],
    [{ authLoading: true, signedIn: false }, "none"],
  ] as const)("%o shows %s", (facts, gate) => expect(gateOf({ ...ready, ...facts })).toBe(gate));
});
