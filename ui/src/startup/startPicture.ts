// The start page's pictures (index.html), written into the page at build time (app/startPictureMarkup.tsx) from the
// screens' own markup and drawn in their own colours and layout with the page's first drawing, before any script
// has run: the sign-in screen's, or Home's frame for someone the start note says is signed in.
// The sign-in picture's fields take input from then on (startPictureInput.ts). The entry module's first drawing
// replaces it with the live screen, which takes over what the person did on the picture; a sign-in screen drawn then
// takes the picture's place as it stands, without the entrance that slides it in when it opens later.
// Home's picture stands, held by the shell, while the sign-in service, the account and Home's module are read; the
// live Home then draws over it what the picture showed, and adds what it has read (the address, the projects); a
// button pressed on the picture meanwhile is pressed on the live Home.

import {
  PRESSED_ATTRIBUTE,
  PRESSING_ATTRIBUTE,
  carryStartPictureInput,
  elementAt,
  finishPressOnRelease,
  readPictureInput,
  type PictureInput,
} from "./startPictureInput";

let replacing = false;
let picture: HTMLElement | null = null;
let lastInput: PictureInput | null = null;

let homePicture: HTMLElement | null = null;

/**
 * Notes, before the first drawing, whether the picture is up in `root` (someone signed out: it is not hidden), or
 * the picture of Home (the start note said signed in), which the shell then holds in its place until a screen is
 * drawn (heldHomePicture).
 */
export function noteStartPicture(root: HTMLElement): void {
  const shown = root.querySelector<HTMLElement>(":scope > [data-start-picture]");
  replacing = shown !== null && getComputedStyle(shown).display !== "none";
  picture = replacing ? shown : null;
  lastInput = null;
  const home = root.querySelector<HTMLElement>(":scope > [data-start-home-picture]");
  homePicture = home !== null && getComputedStyle(home).display !== "none" ? home : null;
}

/** The start page's picture of Home while no screen has been drawn in its place; null once one has, or none was up. */
export function heldHomePicture(): HTMLElement | null {
  return homePicture;
}

/** A screen is drawn: the picture of Home is not shown again (a later wait shows the bare backdrop). */
export function releaseHomePicture(): void {
  homePicture = null;
}

/** What a control says: its label, else its text. */
function labelOf(control: Element): string {
  return (control.getAttribute("aria-label") ?? control.textContent ?? "").trim();
}

/**
 * The live Home has replaced the picture of Home (`picture`, out of the page now), in the task that drew it: the
 * control last pressed on the picture (startPictureInput.ts notes it) is pressed on the live Home, found by what it
 * says (the live Home adds the address beside the picture's controls), once, after the drawing: the first click
 * reaches what it was aimed at. A control still held down on the picture is pressed on the live Home when it is let
 * go there.
 */
export function takeOverHomePicture(picture: HTMLElement, page: ParentNode = document): void {
  const labelAt = (attribute: string): string | null => {
    const place = picture.getAttribute(attribute);
    picture.removeAttribute(attribute);
    const shown = place === null ? null : elementAt(picture, place);
    return shown ? labelOf(shown) : null;
  };
  const liveWith = (label: string): HTMLElement | undefined => {
    const home = page.querySelector('[data-testid="home-screen"]');
    return [...(home?.querySelectorAll<HTMLElement>("button, a") ?? [])].find((c) => labelOf(c) === label);
  };
  const pressed = labelAt(PRESSED_ATTRIBUTE);
  const held = labelAt(PRESSING_ATTRIBUTE);
  const heldLive = held === null ? undefined : liveWith(held);
  if (heldLive) finishPressOnRelease(heldLive);
  if (pressed !== null) setTimeout(() => liveWith(pressed)?.click(), 0);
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
