// The shell's gate: which screen the window shows, first match wins. The sign-in store still loading shows
// nothing; no user, the sign-in; an address the account service says is not verified, the verification; a status
// still loading with nothing known of the address, nothing; not onboarded on this computer, the onboarding; the open
// project not yet known (the page asks the native side at its start), nothing; no project, home; else the workflow
// frame.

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
}

export function gateOf(facts: GateFacts): Gate {
  if (facts.authLoading) return "none";
  if (!facts.signedIn) return "sign-in";
  if (facts.emailVerified === false) return "verify";
  if (facts.statusLoading && facts.emailVerified === undefined) return "none";
  if (!facts.onboarded) return "onboarding";
  if (!facts.projectKnown) return "none";
  if (!facts.hasProject) return "home";
  return "frame";
}
