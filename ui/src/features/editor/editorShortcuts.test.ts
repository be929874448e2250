import { afterEach, describe, expect, it } from "vitest";
import { editorShortcut } from "./editorShortcuts";

function press(
  key: string,
  target: EventTarget | null = document.body,
  modifiers: Partial<Record<"metaKey" | "ctrlKey" | "altKey", boolean>> = {},
) {
  return editorShortcut({ key, target, metaKey: false, ctrlKey: false, altKey: false, ...modifiers });
}

function element(html: string): HTMLElement {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  document.body.append(holder);
  return holder.firstElementChild as HTMLElement;
}

describe("the editor's keys", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it.each([
    ["i", "setIn"],
    ["I", "setIn"],
    ["o", "setOut"],
    ["O", "setOut"],
    [" ", "toggle"],
    ["ArrowLeft", "back"],
    ["ArrowRight", "forward"],
    ["Home", "jumpIn"],
    ["End", "jumpOut"],
    ["x", null],
    ["Escape", null],
    ["toString", null],
  ])("%j stands for %s", (key, expected) => expect(press(key)).toBe(expected));

  it("leaves keys alone with a modifier held", () => {
    expect(press("i", document.body, { ctrlKey: true })).toBeNull();
    expect(press(" ", document.body, { metaKey: true })).toBeNull();
    expect(press("Home", document.body, { altKey: true })).toBeNull();
  });

  it.each([
    ['<input type="text">', null],
    ["<textarea></textarea>", null],
    ['<input type="range">', "toggle"],
    ["<button>b</button>", "toggle"],
  ])("in %s Space stands for %s", (html, expected) => expect(press(" ", element(html))).toBe(expected));

  it("leaves keys alone while a modal dialog is open, but not for a hidden one kept mounted", () => {
    const hidden = element('<div aria-hidden="true"><div aria-modal="true"></div></div>');
    expect(press("i")).toBe("setIn");
    hidden.removeAttribute("aria-hidden");
    expect(press("i")).toBeNull();
  });
});
