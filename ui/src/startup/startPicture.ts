// The start page's first screens (index.html), written into the page at build time (app/startPictureMarkup.tsx) from
// the interface itself and drawn in their own colours and layout with the page's first drawing, before any script
// has run: the sign-in screen, or Home for someone the start note says is signed in.
// The sign-in screen's fields take input from then on, and what its buttons cannot do yet is noted
// (startPictureInput.ts). The entry module takes that very markup over in place (main.tsx): the fields keep their
// text, focus and caret as the same elements, the screen is told of the text as typed, and a button pressed before is
// pressed again; the screen stands as it is, without the entrance that slides it in when it opens later. A first
// drawing that replaces the picture instead (it reads the sign-in service first) takes nothing of it over.
// For someone the note says is signed in, the start page shows the interface's markup of Home in the same way, which
// the entry module takes over in place; a button pressed on it before is pressed again once Home is drawn.

import {
  PRESSED_ATTRIBUTE,
  PRESSING_ATTRIBUTE,
  SENT_ATTRIBUTE,
  carryStartPictureInput,
  elementAt,
  readPictureInput,
  type PicturePresses,
} from "./startPictureInput";

let replacing = false;
let picture: HTMLElement | null = null;
/** What was pressed on the sign-in screen before the entry module took it over. */
let early: PicturePresses | null = null;

/** The start page's screens of a signed-in start: Home, or the Import page that its New Project opened. */
type SignedInScreen = "home" | "new-project";

/** What was pressed on the start page's Home, or on the Import page it opened, before the entry module took it over:
 *  the screen and the control's place under the screen's root. */
let startPressed: { screen: SignedInScreen; place: string } | null = null;

/** The marks the start page's scripts put on its screens, which the interface's own markup does not have. */
const START_MARKS = [
  "data-start-picture",
  "data-start-home-picture",
  "data-start-import-picture",
  PRESSED_ATTRIBUTE,
  PRESSING_ATTRIBUTE,
  SENT_ATTRIBUTE,
];

/** The selectors of the signed-in start's screens' roots in the page. */
const SCREEN_ROOTS: Record<SignedInScreen, string> = {
  home: '[data-testid="home-screen"]',
  "new-project": '[data-testid="workflow-frame"]',
};

/**
 * Notes, before the first drawing, which of the start page's screens is up in `root` (it is not hidden): the sign-in
 * screen's markup (someone signed out), or Home's (the start note said signed in); takes what was pressed on it and
 * the start page's marks off it, so that it is the interface's own markup again. Answers which is up, for the entry
 * module to take over.
 */
export function noteStartPicture(root: HTMLElement): "sign-in" | SignedInScreen | null {
  const up = (selector: string) => {
    const shown = root.querySelector<HTMLElement>(selector);
    return shown !== null && getComputedStyle(shown).display !== "none" ? shown : null;
  };
  const shown = up(":scope > [data-start-picture]");
  const home = up(":scope > [data-start-home-picture]");
  const made = up(":scope > [data-start-import-picture]");
  replacing = shown !== null;
  picture = shown;
  early = shown && { pressed: shown.getAttribute(PRESSED_ATTRIBUTE), sent: shown.hasAttribute(SENT_ATTRIBUTE) };
  const signedIn: SignedInScreen | null = home ? "home" : made ? "new-project" : null;
  const place = (home ?? made)?.getAttribute(PRESSED_ATTRIBUTE) ?? null;
  startPressed = signedIn && place !== null ? { screen: signedIn, place } : null;
  for (const screen of [shown, home, made]) for (const mark of START_MARKS) screen?.removeAttribute(mark);
  return shown ? "sign-in" : signedIn;
}

/**
 * A screen is drawn, in the task that drew it: `screen` in `page` (taken over in place, or drawn anew), or another
 * (`page` null: what was pressed on that screen is pressed nowhere). A control pressed on the start page's screen
 * before is pressed on the screen drawn, found at the same place (the same element when taken over in place), once,
 * after the drawing: the first click reaches what it was aimed at.
 */
export function takeOverStartMarkup(screen: SignedInScreen, page: ParentNode | null): void {
  const pressed = startPressed;
  if (pressed?.screen !== screen) return;
  startPressed = null;
  const top = page?.querySelector(SCREEN_ROOTS[screen]);
  if (!top) return;
  setTimeout(() => {
    const control = elementAt(top, pressed.place);
    if (control instanceof HTMLElement && control.isConnected) control.click();
  }, 0);
}

/** True while the first drawing replaces the picture. */
export function replacingStartPicture(): boolean {
  return replacing;
}

/**
 * The live sign-in screen is in the page (its first drawing, or a later one when the first drawing showed something
 * else meanwhile): taken over in place, the screen is the start page's sign-in screen itself, its fields holding the
 * text, and it takes over what was done on it, once. A screen drawn in its place takes nothing over.
 */
export function takeOverStartPicture(page: ParentNode): void {
  const screen = page.querySelector<HTMLElement>('[data-testid="sign-in-screen"]');
  const [shown, presses] = [picture, early];
  if (!shown || !presses || !screen) return;
  picture = null;
  early = null;
  // A sign-in screen drawn later slides in.
  replacing = false;
  if (screen !== shown) return;
  const input = readPictureInput(shown, document.activeElement, presses);
  // Once the drawing is done with, in the same task (before any other input, and before the frame): the text typed
  // in then goes through the screen's change handlers as typing does.
  queueMicrotask(() => carryStartPictureInput(input, screen, (step) => setTimeout(step, 0)));
}

/** The first drawing is on the screen. */
export function startPictureReplaced(): void {
  replacing = false;
}
