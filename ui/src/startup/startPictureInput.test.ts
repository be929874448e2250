// What is done on the start picture before the interface's scripts run, kept and done again on the live screen
// (jsdom).

import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  PRESSED_ATTRIBUTE,
  PRESSING_ATTRIBUTE,
  SENT_ATTRIBUTE,
  carryStartPictureInput,
  elementAt,
  openNewProject,
  placeOf,
  readPictureInput,
  recordStartPictureInput,
} from "./startPictureInput";

const SCREEN = `<div class="auth-page"><div class="auth-column"><button type="button">Continue</button>
<form><input type="email" value=""><div><input type="password" value=""><button type="button">Show</button></div>
<button type="submit" disabled>Sign in</button></form><p><button type="button">Create one</button></p></div></div>`;

function picture(): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = SCREEN;
  const shown = root.firstElementChild as HTMLElement;
  shown.setAttribute("data-start-picture", "");
  document.body.append(root);
  return shown;
}

/** The Import page's markup as the build gives it to the start page's script. */
const IMPORT = '<div class="frame" data-start-import-picture=""><main data-testid="page-import"></main></div>';

beforeAll(() => {
  // As the start page runs it, once, before its body.
  recordStartPictureInput(`<!--start:new-project-->${IMPORT}<!--/start:new-project-->`);
});

afterEach(() => document.body.replaceChildren());

describe("the start picture's input", () => {
  it("names a part by its place, and finds it again there", () => {
    const shown = picture();
    const password = shown.querySelector('input[type="password"]')!;
    expect(placeOf(password, shown)).toBe("0.1.1.0");
    expect(elementAt(shown, "0.1.1.0")).toBe(password);
    expect(elementAt(shown, "")).toBe(shown);
    expect(elementAt(shown, "0.9.9")).toBeNull();
  });

  it.each([
    { what: "a button", press: (p: HTMLElement) => p.querySelectorAll("button")[0], pressed: "0.0", sent: false },
    {
      what: "a button in a line",
      press: (p: HTMLElement) => p.querySelector("p button")!,
      pressed: "0.2.0",
      sent: false,
    },
    {
      what: "a disabled button",
      press: (p: HTMLElement) => p.querySelector("[type=submit]")!,
      pressed: null,
      sent: false,
    },
  ])("keeps $what pressed on the picture, by its place", ({ press, pressed, sent }) => {
    const shown = picture();
    (press(shown) as HTMLElement).click();
    expect(shown.getAttribute(PRESSED_ATTRIBUTE)).toBe(pressed);
    expect(shown.hasAttribute(SENT_ATTRIBUTE)).toBe(sent);
  });

  /** A pointer event as a mouse sends it, with `button` (0: the main one). */
  const pointer = (type: string, target: Element, button = 0) =>
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button }));

  it.each([
    { what: "held down on a button", press: ["down"], button: 0, pressed: null, pressing: "0.2.0" },
    // The browser clicks nothing when the picture was moved in the page between the two.
    { what: "held down and let go over it", press: ["down", "up"], button: 0, pressed: "0.2.0", pressing: null },
    {
      what: "held down and let go elsewhere",
      press: ["down", "up elsewhere"],
      button: 0,
      pressed: null,
      pressing: null,
    },
    { what: "held down, then cancelled", press: ["down", "cancel"], button: 0, pressed: null, pressing: null },
    { what: "held down with another button", press: ["down", "up"], button: 2, pressed: null, pressing: null },
    { what: "held down on a disabled button", press: ["down disabled"], button: 0, pressed: null, pressing: null },
  ])("keeps a button $what by its place", ({ press, button, pressed, pressing }) => {
    const shown = picture();
    const control = shown.querySelector("p button")!;
    for (const step of press) {
      if (step === "down") pointer("pointerdown", control, button);
      if (step === "down disabled") pointer("pointerdown", shown.querySelector("[type=submit]")!, button);
      if (step === "up") pointer("pointerup", control, button);
      if (step === "up elsewhere") pointer("pointerup", shown.querySelector("input")!, button);
      if (step === "cancel") pointer("pointercancel", control, button);
    }
    expect(shown.getAttribute(PRESSED_ATTRIBUTE)).toBe(pressed);
    expect(shown.getAttribute(PRESSING_ATTRIBUTE)).toBe(pressing);
  });

  it("keeps Enter in a field as the form sent, and never lets the browser send the picture's form", () => {
    const shown = picture();
    const field = shown.querySelector("input")!;
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    field.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    const submit = new Event("submit", { bubbles: true, cancelable: true });
    shown.querySelector("form")!.dispatchEvent(submit);
    expect(submit.defaultPrevented).toBe(true);
    expect(shown.hasAttribute(SENT_ATTRIBUTE)).toBe(true);
  });

  it("reads the changed fields, the focused one and its selection; nothing of a page outside the picture", () => {
    const shown = picture();
    const [address, password] = shown.querySelectorAll("input");
    address.value = "sam@example.com";
    password.value = "secret";
    password.focus();
    password.setSelectionRange(2, 4, "backward");
    const presses = { pressed: "0.2.0", sent: true };
    expect(readPictureInput(shown, document.activeElement, presses)).toEqual({
      fields: [
        { field: address, value: "sam@example.com" },
        { field: password, value: "secret" },
      ],
      focused: { field: password, start: 2, end: 4, direction: "backward" },
      ...presses,
    });
    const outside = document.createElement("input");
    document.body.append(outside);
    outside.focus();
    expect(readPictureInput(shown, document.activeElement, presses).focused).toBeNull();
    expect(readPictureInput(picture(), null, presses).fields).toEqual([]);
  });

  it("types the text into the screen's fields through their change handlers, focuses and selects, then presses and sends", () => {
    // The screen that took the picture over in place, drawn again since: its fields hold their first text.
    const live = picture();
    const [address, password] = live.querySelectorAll("input");
    const typed: string[] = [];
    live.addEventListener("input", (event) => typed.push((event.target as HTMLInputElement).value));
    const pressed = vi.fn();
    live.querySelector("p button")!.addEventListener("click", pressed);
    const form = live.querySelector("form")!;
    const sent = vi.fn((event: Event) => event.preventDefault());
    form.addEventListener("submit", sent);
    live.querySelector<HTMLButtonElement>("[type=submit]")!.disabled = false;
    const steps: (() => void)[] = [];

    carryStartPictureInput(
      {
        fields: [
          { field: address, value: "sam@example.com" },
          { field: password, value: "secret" },
          // A field no longer in the screen: left alone.
          { field: document.createElement("input"), value: "Sam" },
        ],
        focused: { field: password, start: 3, end: 3, direction: "none" },
        pressed: "0.2.0",
        sent: true,
      },
      live,
      (step) => steps.push(step),
    );
    expect(typed).toEqual(["sam@example.com", "secret"]);
    expect(document.activeElement).toBe(password);
    expect([password.selectionStart, password.selectionEnd]).toEqual([3, 3]);
    // The press and the sending wait for the screen to have taken the text, one step each.
    expect(pressed).not.toHaveBeenCalled();
    steps.shift()!();
    expect(pressed).toHaveBeenCalledOnce();
    expect(sent).not.toHaveBeenCalled();
    steps.shift()!();
    expect(sent).toHaveBeenCalledOnce();
    expect(steps).toEqual([]);
  });

  it("leaves a live screen alone that nothing was done for", () => {
    const live = picture();
    const later = vi.fn();
    carryStartPictureInput({ fields: [], focused: null, pressed: null, sent: false }, live, later);
    expect(later).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(document.body);
  });
});

it("marks the picture with the attributes the live screen reads", () => {
  expect([PRESSED_ATTRIBUTE, SENT_ATTRIBUTE, PRESSING_ATTRIBUTE]).toEqual([
    "data-start-pressed",
    "data-start-sent",
    "data-start-pressing",
  ]);
});

describe("New Project pressed on the start page's Home", () => {
  const HOME = `<div class="home" data-start-home-picture=""><div class="home-actions">
<button type="button" data-start-opens-new-project="">New Project</button><button type="button">Open Project…</button>
</div></div>`;

  /** The start page of a signed-in start, its body read: Home's markup in the root. */
  function startPage() {
    document.body.innerHTML = `<div id="root">${HOME}</div>`;
    document.documentElement.dataset.start = "home";
    return document.getElementById("root")!;
  }

  afterEach(() => {
    delete document.documentElement.dataset.start;
  });

  const newProject = (root: HTMLElement) => root.querySelector<HTMLElement>("[data-start-opens-new-project]")!;

  it("puts the Import page's markup in Home's place at once, and says so on the page", () => {
    const root = startPage();
    newProject(root).click();
    expect(root.innerHTML).toBe(IMPORT);
    expect(document.documentElement.dataset.start).toBe("new-project");
  });

  it("lets go of the press over New Project as a click does", () => {
    const root = startPage();
    const button = newProject(root);
    button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }));
    button.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, button: 0 }));
    expect(root.querySelector("[data-start-import-picture]")).not.toBeNull();
    // The browser's click after it finds Home gone, and changes nothing.
    const shown = root.firstElementChild;
    button.click();
    expect(root.firstElementChild).toBe(shown);
  });

  it("notes another of Home's buttons pressed, and shows Home still", () => {
    const root = startPage();
    const home = root.firstElementChild!;
    home.querySelectorAll("button")[1].click();
    expect(root.firstElementChild).toBe(home);
    expect(home.getAttribute(PRESSED_ATTRIBUTE)).toBe("0.1");
    expect(document.documentElement.dataset.start).toBe("home");
  });

  it.each([
    { what: "no markup", markup: null },
    { what: "markup without its marks", markup: IMPORT },
  ])("keeps Home when the start page holds $what for the Import page", ({ markup }) => {
    const root = startPage();
    const home = root.firstElementChild as HTMLElement;
    expect(openNewProject(home, markup)).toBe(false);
    expect(root.firstElementChild).toBe(home);
    expect(document.documentElement.dataset.start).toBe("home");
  });

  it("leaves a press held across the interface's take-over of Home (its mark gone) to the interface", () => {
    const root = startPage();
    const home = root.firstElementChild!;
    const button = newProject(root);
    button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }));
    home.removeAttribute("data-start-home-picture");
    button.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, button: 0 }));
    button.click();
    expect(root.firstElementChild).toBe(home);
    expect(home.hasAttribute(PRESSED_ATTRIBUTE)).toBe(false);
  });
});
