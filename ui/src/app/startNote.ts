// The start note (the native side's start_note.h): the page tells the native side, each time its first screen
// settles, whether the person is signed in, and the next start paints Home's backdrop and shows the start page's
// picture of Home when they were, the sign-in's look when not. The note says nothing but that.

import { useEffect } from "react";
import { invokeCommand, isInsideHost } from "../bridge";
import type { Gate } from "./gate";

/** The first screen the note named when the application started (the sign-in outside the application). */
function noteStartScreen(): "home" | "sign-in" {
  return typeof window !== "undefined" && window.__REELVANE__?.startScreen === "home" ? "home" : "sign-in";
}

/**
 * What a settled screen says of the next start: the sign-in, signed out; Home or a project, signed in (the next start
 * shows Home). The screens in between (the address's verification, onboarding) and no screen yet say nothing.
 */
function signedInOf(gate: Gate): boolean | null {
  if (gate === "sign-in") return false;
  if (gate === "home" || gate === "frame") return true;
  return null;
}

let noted: boolean | null = null;

/** Writes the note whenever the screen shown settles to a state other than the one the note holds. */
export function useStartNote(gate: Gate): void {
  const signedIn = signedInOf(gate);
  useEffect(() => {
    if (signedIn === null || !isInsideHost()) return;
    if (signedIn === (noted ?? noteStartScreen() === "home")) return;
    noted = signedIn;
    invokeCommand("note_sign_in_state", { signedIn }).catch((error: unknown) =>
      console.error("[start] note_sign_in_state failed:", error),
    );
  }, [signedIn]);
}
