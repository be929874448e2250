// The start note (the native side's start_note.h): the page tells the native side, each time its first screen
// settles, whether the person is signed in, and the next start paints Home's backdrop and shows the start page's
// markup of Home when they were, with the address Home shows for them, the sign-in's look when not. The note says
// nothing but that. It is outside input for this page (a file anyone could have written): it only chooses what the
// first drawing shows while the sign-in service and the account are read (`startsOnHome`), never who is signed in.

import { useContext, useEffect } from "react";
import { invokeCommand, isInsideHost } from "../bridge";
import { startAddress } from "../features/home/startHome";
import { StartDrawingContext } from "../startup/startDrawing";
import type { Gate } from "./gate";

/** The first screen the note named when the application started (the sign-in outside the application). */
function noteStartScreen(): "home" | "sign-in" {
  return typeof window !== "undefined" && window.__REELVANE__?.startScreen === "home" ? "home" : "sign-in";
}

/** What a start the note says is signed in shows first: Home, or the project New Project makes from it. */
type SignedInStart = "home" | "new-project";

/** What the start page shows of a signed-in start (startup/firstPicture.ts and the press recorder's swap). */
function signedInStart(): SignedInStart | null {
  if (noteStartScreen() !== "home" || typeof document === "undefined") return null;
  const shown = document.documentElement.dataset.start;
  return shown === "home" ? "home" : shown === "new-project" ? "new-project" : null;
}

/**
 * Whether the first drawing is drawn before the sign-in service, the account and the open project are read, as for
 * someone signed in and onboarded: the note says the person is signed in (written only from Home or a project, so
 * onboarded too) and the start page shows its markup of Home (no project is being reopened: startup/firstPicture.ts),
 * or of the project New Project makes from it.
 */
export function startsOnHome(): boolean {
  return signedInStart() !== null;
}

/**
 * What a drawing shows of a signed-in start: what the start page shows (`signedInStart`), or, drawn at build time for
 * the start page's markup (startPictureMarkup.tsx), the screen that markup is of.
 */
function useSignedInStart(): SignedInStart | null {
  const drawing = useContext(StartDrawingContext);
  if (drawing === null) return signedInStart();
  return drawing === "sign-in" ? null : drawing;
}

/** `startsOnHome` for the first drawing (drawn at build time too). */
export function useStartsOnHome(): boolean {
  return useSignedInStart() !== null;
}

/**
 * Whether New Project was pressed on the start page's Home before the interface took it over: the start page then
 * shows the workflow's Import page as the first drawing draws it while the project is being made.
 */
export function useStartsOnNewProject(): boolean {
  return useSignedInStart() === "new-project";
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

let noted: { signedIn: boolean; address: string | null } | null = null;

/**
 * Writes the note whenever the screen shown settles to a state other than the one the note holds: signed in with
 * `address` (the address Home shows, none: null), or signed out.
 */
export function useStartNote(gate: Gate, address: string | null): void {
  const signedIn = signedInOf(gate);
  const shownAddress = signedIn ? address || null : null;
  useEffect(() => {
    if (signedIn === null || !isInsideHost()) return;
    const held = noted ?? { signedIn: noteStartScreen() === "home", address: startAddress() };
    if (signedIn === held.signedIn && shownAddress === held.address) return;
    noted = { signedIn, address: shownAddress };
    invokeCommand("note_sign_in_state", shownAddress ? { signedIn, address: shownAddress } : { signedIn }).catch(
      (error: unknown) => console.error("[start] note_sign_in_state failed:", error),
    );
  }, [signedIn, shownAddress]);
}
