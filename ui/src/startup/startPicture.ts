// The start page's picture of the sign-in screen (index.html): the screen's own markup, written into the page at
// build time (app/startPictureMarkup.tsx), drawn in the screen's own colours and layout with the page's first drawing,
// before any script has run. Its fields take input from then on (startPictureInput.ts). The entry module's first
// drawing replaces it with the live screen, which takes over what the person did on the picture; a sign-in screen
// drawn then takes the picture's place as it stands, without the entrance that slides it in when it opens later.

import { carryStartPictureInput, readPictureInput, type PictureInput } from "./startPictureInput";

let replacing = false;
let picture: HTMLElement | null = null;
let lastInput: PictureInput | null = null;

/** Notes, before the first drawing, whether the picture is up in `root` (someone signed out: it is not hidden). */
export function noteStartPicture(root: HTMLElement): void {
  const shown = root.querySelector<HTMLElement>(":scope > [data-start-picture]");
  replacing = shown !== null && getComputedStyle(shown).display !== "none";
  picture = replacing ? shown : null;
  lastInput = null;
}

/** True while the first drawing replaces the picture. */
export function replacingStartPicture(): boolean {
  return replacing;
}

/** For the markup of the picture itself (app/startPictureMarkup.tsx): the screen drawn as the first drawing draws it. */
export function drawingStartPicture(): void {
  replacing = true;
}

/**
 * Reads what the person has done on the picture while it is still in the page: called as the first drawing is
 * made, in the same task that puts it in the page (the picture is gone from the page after that, and with it its
 * focus).
 */
export function readStartPicture(): void {
  if (picture?.isConnected) lastInput = readPictureInput(picture, document.activeElement);
}

/**
 * The live sign-in screen is in the page (its first drawing, or a later one when the first drawing showed something
 * else meanwhile): it takes over the picture's input (read last by `readStartPicture`), once.
 */
export function takeOverStartPicture(page: ParentNode): void {
  const input = lastInput;
  const screen = page.querySelector<HTMLElement>('[data-testid="sign-in-screen"]');
  if (!input || !screen) return;
  picture = null;
  lastInput = null;
  // Once the drawing is done with, in the same task (before any other input, and before the frame): the text typed
  // in then goes through the screen's change handlers as typing does.
  queueMicrotask(() => carryStartPictureInput(input, screen, (step) => setTimeout(step, 0)));
}

/** The first drawing is on the screen. */
export function startPictureReplaced(): void {
  replacing = false;
}
