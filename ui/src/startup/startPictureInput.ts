// What a person does on the start page's sign-in screen before the interface's scripts have run (and the control
// pressed on its Home, which Home presses once it has taken the markup over: startPicture.ts).
// The sign-in screen's fields are real fields: they take focus, text and selection as the page draws them. What its
// buttons cannot do without the interface (a button's action, sending the form) is kept on the screen by the start
// page's inline script (`recordStartPictureInput`, compiled into the page at build time) and done again once the
// interface has taken the screen over in place, which is also told of the fields' text (`carryStartPictureInput`):
// the first click or key reaches what it was aimed at. A button held down before and let go after is clicked by the
// browser on the same element, which the interface then answers.

import { NEW_PROJECT_MARKS } from "./firstPicture";

/** The picture's attribute that names the last control pressed on it, by its place (`placeOf`); Home's markup
 *  carries it too. */
export const PRESSED_ATTRIBUTE = "data-start-pressed";
/** The picture's attribute set when its form was sent (Enter in a field). */
export const SENT_ATTRIBUTE = "data-start-sent";
/** The picture's attribute that names the control held down on it and not yet let go, by its place. */
export const PRESSING_ATTRIBUTE = "data-start-pressing";
/** The attribute of Home's New Project: pressed on the start page's Home, the start page shows the Import page. */
const OPENS_NEW_PROJECT_ATTRIBUTE = "data-start-opens-new-project";
/** The start page's screens, by the marks the interface takes off them as it takes them over. */
const PICTURES = "[data-start-picture], [data-start-home-picture], [data-start-import-picture]";
/**
 * New Project pressed on the start page's Home (`home`, still in the page): the start page's root shows the Import
 * page as the interface's first drawing draws it for that press (`markup`, which the build gives the start page's
 * script, between NEW_PROJECT_MARKS), and the page's root says so (`data-start`), for the entry module and the shell
 * to take it over and make the project. False, Home staying, without such markup.
 */
export function openNewProject(home: HTMLElement, markup: string | null): boolean {
  const root = home.parentElement;
  const [first, last] = NEW_PROJECT_MARKS;
  const [begin, end] = [`<!--${first}-->`, `<!--${last}-->`];
  if (!root || !markup?.startsWith(begin) || !markup.endsWith(end)) return false;
  root.innerHTML = markup.slice(begin.length, markup.length - end.length);
  document.documentElement.dataset.start = "new-project";
  return true;
}

/** The place of `element` under `top`: the child indices down from `top`, joined by dots ("" for `top` itself). */
export function placeOf(element: Element, top: Element): string {
  const steps: number[] = [];
  for (let at: Element = element; at !== top && at.parentElement; at = at.parentElement) {
    steps.unshift([...at.parentElement.children].indexOf(at));
  }
  return steps.join(".");
}

/**
 * The start page's inline script, run before the page's body is read (the build compiles it, with what it uses of
 * this module, into the page): a click on a button or link of the picture is noted on the picture by the control's
 * place, and the picture's form is never sent by the browser (Enter in a field notes it instead). A control held down
 * is noted while it is held; let go over it, it is noted as pressed whether or not the browser clicks (it clicks
 * nothing when the picture was moved in the page meanwhile).
 */
export function recordStartPictureInput(newProjectMarkup: string | null = null): void {
  const pictureOf = (target: EventTarget | null): HTMLElement | null => {
    const picture = target instanceof Element ? target.closest<HTMLElement>(PICTURES) : null;
    return picture?.isConnected ? picture : null;
  };
  const controlOf = (target: EventTarget | null): Element | null =>
    target instanceof Element ? target.closest("button, a") : null;
  const pressed = (picture: HTMLElement, control: Element) => {
    // Taken over by the interface meanwhile (a press held across it): the browser's click reaches the interface.
    if (!picture.matches(PICTURES)) return;
    if (control.hasAttribute(OPENS_NEW_PROJECT_ATTRIBUTE) && openNewProject(picture, newProjectMarkup)) return;
    picture.setAttribute(PRESSED_ATTRIBUTE, placeOf(control, picture));
  };
  document.addEventListener(
    "click",
    (event) => {
      const picture = pictureOf(event.target);
      const control = picture && controlOf(event.target);
      if (!picture || !control || control.matches(":disabled")) return;
      event.preventDefault();
      pressed(picture, control);
    },
    true,
  );
  let held: { picture: HTMLElement; control: Element } | null = null;
  const letGo = () => {
    held?.picture.removeAttribute(PRESSING_ATTRIBUTE);
    held = null;
  };
  document.addEventListener(
    "pointerdown",
    (event) => {
      letGo();
      const picture = pictureOf(event.target);
      const control = picture && controlOf(event.target);
      if (!picture || !control || control.matches(":disabled") || event.button !== 0) return;
      held = { picture, control };
      picture.setAttribute(PRESSING_ATTRIBUTE, placeOf(control, picture));
    },
    true,
  );
  document.addEventListener(
    "pointerup",
    (event) => {
      const press = held;
      letGo();
      const control = controlOf(event.target);
      if (press && event.button === 0 && control === press.control && press.picture.contains(control)) {
        if (press.picture.isConnected) pressed(press.picture, control);
      }
    },
    true,
  );
  document.addEventListener("pointercancel", letGo, true);
  const sent = (event: Event) => {
    const picture = pictureOf(event.target);
    if (!picture) return;
    event.preventDefault();
    picture.setAttribute(SENT_ATTRIBUTE, "");
  };
  document.addEventListener("submit", sent, true);
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Enter" && event.target instanceof HTMLInputElement) sent(event);
    },
    true,
  );
}

/** The element at `place` under `top` (`placeOf`), if there is one. */
export function elementAt(top: Element, place: string): Element | null {
  let at: Element | null = top;
  for (const step of place === "" ? [] : place.split(".")) at = at?.children[Number(step)] ?? null;
  return at;
}

/** What was done with the picture's buttons: the last control pressed, by its place, and whether its form was sent. */
export interface PicturePresses {
  pressed: string | null;
  sent: boolean;
}

/** A field of the picture. */
type Field = HTMLInputElement | HTMLTextAreaElement;

/**
 * What the person did on the picture, read as the live screen takes it over in place: its fields hold the text only
 * until the screen draws them again, from what it was told.
 */
interface PictureInput extends PicturePresses {
  /** Each field whose text the person changed, with its text. */
  fields: { field: Field; value: string }[];
  /** The field that had the focus, with its selection. */
  focused: { field: HTMLInputElement; start: number | null; end: number | null; direction: string | null } | null;
}

/** Reads what the person has done on `picture` so far (`focusedElement`: the page's focus; `presses`: its buttons). */
export function readPictureInput(
  picture: HTMLElement,
  focusedElement: Element | null,
  presses: PicturePresses,
): PictureInput {
  const fields = [...picture.querySelectorAll<Field>("input, textarea")]
    .filter((field) => field.value !== field.defaultValue)
    .map((field) => ({ field, value: field.value }));
  let focused: PictureInput["focused"] = null;
  if (focusedElement instanceof HTMLInputElement && picture.contains(focusedElement)) {
    let start: number | null = null;
    let end: number | null = null;
    let direction: string | null = null;
    try {
      ({ selectionStart: start, selectionEnd: end, selectionDirection: direction } = focusedElement);
    } catch {
      // A field without a selection (an e-mail field in some engines): the caret goes to its end.
    }
    focused = { field: focusedElement, start, end, direction };
  }
  return { fields, focused, ...presses };
}

/**
 * Sets a field's text as typing would, so that the screen's own change handler takes it: a field taken over in place
 * holds the text already, and the screen is told of it as typed from the field's first value.
 */
function typeInto(field: Field, value: string): void {
  const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  // Through the field's own property: what watches the field for changes sees the first value.
  field.value = field.defaultValue;
  Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

/**
 * Does on `screen`, the live screen that took the picture over in place, what the person did on the picture: the
 * fields' text (through the screen's own change handlers), the focus and selection, then the last control pressed and
 * the form sent, each once the screen has taken the text.
 */
export function carryStartPictureInput(
  input: PictureInput,
  screen: HTMLElement,
  later: (step: () => void) => void,
): void {
  for (const { field, value } of input.fields) if (screen.contains(field)) typeInto(field, value);
  const focused = input.focused;
  if (focused && screen.contains(focused.field)) {
    focused.field.focus({ preventScroll: true });
    try {
      if (focused.start !== null && focused.end !== null) {
        const direction = (focused.direction ?? "none") as "forward" | "backward" | "none";
        focused.field.setSelectionRange(focused.start, focused.end, direction);
      }
    } catch {
      // A field without a selection keeps the caret where focusing put it.
    }
  }
  if (input.pressed === null && !input.sent) return;
  later(() => {
    const pressed = input.pressed === null ? null : elementAt(screen, input.pressed);
    if (pressed instanceof HTMLElement && screen.isConnected) pressed.click();
    if (!input.sent || !screen.isConnected) return;
    later(() => {
      const form = screen.querySelector("form");
      if (form?.isConnected) form.requestSubmit();
    });
  });
}
