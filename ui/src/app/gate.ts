// The shell's gate: which screen the window shows, first match wins. The sign-in store still loading shows
// nothing; no user, the sign-in; an address the account service says is not verified, the verification; a status
// still loading with nothing known of the address, nothing; not onboarded on this computer, the onboarding; the open
// project not yet known (the page asks the native side at its start, and reopens the last one), nothing; no project,
// home; the project reopened at start not yet entered (its page still being read), nothing; else the workflow frame.

export type Gate = "none" | "sign-in" | "verify" | "onboarding" | "home" | "frame";

export interface GateFacts {
  authLoading: boolean;
  signedIn: boolean;
  statusLoading: boolean;
  /** Unknown until the account service answered. */
  emailVerified: boolean | undefined;
  onboarded: boolean;
  /** False until the page has learnt which project is open (a page loaded again takes up the native side's). */
  projectKnown: boolean;
  hasProject: boolean;
  /** The open project is the one reopened at start (or taken up by a page loaded again), not yet entered. */
  enteringRestored: boolean;
}

export function gateOf(facts: GateFacts): Gate {
  if (facts.authLoading) return "none";
  if (!facts.signedIn) return "sign-in";
  if (facts.emailVerified === false) return "verify";
  if (facts.statusLoading && facts.emailVerified === undefined) return "none";
  if (!facts.onboarded) return "onboarding";
  if (!facts.projectKnown) return "none";
  if (!facts.hasProject) return "home";
  if (facts.enteringRestored) return "none";
  return "frame";
}
