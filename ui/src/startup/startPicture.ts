// The start page's first screens (index.html), written into the page at build time (app/startPictureMarkup.tsx) from
// the interface itself and drawn in their own colours and layout with the page's first drawing, before any script
// has run: the sign-in screen, or a picture of Home's frame for someone the start note says is signed in.
// The sign-in screen's fields take input from then on, and what its buttons cannot do yet is noted
// (startPictureInput.ts). The entry module takes that very markup over in place (main.tsx): the fields keep their
// text, focus and caret as the same elements, the screen is told of the text as typed, and a button pressed before is
// pressed again; the screen stands as it is, without the entrance that slides it in when it opens later. Should the
// interface draw the screen anew instead (its markup did not match), the new screen takes over the old one's input by
// the fields' and buttons' places.
// Home's picture stands, held by the shell, while the sign-in service, the account and Home's module are read; the
// live Home then draws over it what the picture showed, and adds what it has read (the address, the projects); a
// button pressed on the picture meanwhile is pressed on the live Home.

import {
  PRESSED_ATTRIBUTE,
  PRESSING_ATTRIBUTE,
  SENT_ATTRIBUTE,
  carryStartPictureInput,
  elementAt,
  finishPressOnRelease,
  readPictureInput,
  type PictureInput,
} from "./startPictureInput";

let replacing = false;
let picture: HTMLElement | null = null;
/** What was pressed on the sign-in screen before the entry module took it over. */
let early: Pick<PictureInput, "pressed" | "sent"> | null = null;

let homePicture: HTMLElement | null = null;

/** The marks the start page's scripts put on the sign-in screen, which the interface's own markup does not have. */
const START_MARKS = ["data-start-picture", PRESSED_ATTRIBUTE, PRESSING_ATTRIBUTE, SENT_ATTRIBUTE];

/**
 * Notes, before the first drawing, whether the sign-in screen's markup is up in `root` (someone signed out: it is not
 * hidden), and takes what was pressed on it and the start page's marks off it, so that it is the interface's own
 * markup again; or the picture of Home (the start note said signed in), which the shell then holds in its place until
 * a screen is drawn (heldHomePicture). Answers whether the sign-in screen's markup is up, for the entry module to take
 * over.
 */
export function noteStartPicture(root: HTMLElement): boolean {
  const shown = root.querySelector<HTMLElement>(":scope > [data-start-picture]");
  replacing = shown !== null && getComputedStyle(shown).display !== "none";
  picture = replacing ? shown : null;
  early = shown && { pressed: shown.getAttribute(PRESSED_ATTRIBUTE), sent: shown.hasAttribute(SENT_ATTRIBUTE) };
  for (const mark of START_MARKS) shown?.removeAttribute(mark);
  const home = root.querySelector<HTMLElement>(":scope > [data-start-home-picture]");
  homePicture = home !== null && getComputedStyle(home).display !== "none" ? home : null;
  return replacing;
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
 * The live sign-in screen is in the page (its first drawing, or a later one when the first drawing showed something
 * else meanwhile): it takes over what was done on the start page's sign-in screen, once. Taken over in place, the
 * screen is the same element, its fields holding the text; drawn anew, it finds the fields and buttons at the same
 * places in the old one.
 */
export function takeOverStartPicture(page: ParentNode): void {
  const screen = page.querySelector<HTMLElement>('[data-testid="sign-in-screen"]');
  const shown = picture;
  if (!shown || !early || !screen) return;
  const input = { ...readPictureInput(shown, document.activeElement), ...early };
  picture = null;
  early = null;
  // A sign-in screen drawn later slides in.
  replacing = false;
  // Once the drawing is done with, in the same task (before any other input, and before the frame): the text typed
  // in then goes through the screen's change handlers as typing does.
  queueMicrotask(() => carryStartPictureInput(input, screen, (step) => setTimeout(step, 0)));
}

/** The first drawing is on the screen. */
export function startPictureReplaced(): void {
  replacing = false;
}
