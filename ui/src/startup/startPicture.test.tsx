// The start page's still picture of the sign-in screen and the screen's entrance (jsdom).

import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it } from "vitest";
import { AuthPage } from "../features/auth/AuthPage";
import { renderView } from "../testing/render";
import { StartDrawingContext, type StartScreenDrawn } from "./startDrawing";
import { noteStartPicture, replacingStartPicture, startPictureReplaced, takeOverStartPicture } from "./startPicture";
import { PRESSED_ATTRIBUTE } from "./startPictureInput";

/** A root as the start page leaves it: holding the picture, shown or hidden (someone may be signed in). */
function rootWithPicture(hidden: boolean): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = `<div class="auth-page" data-start-picture aria-hidden="true"${hidden ? ' style="display: none"' : ""}></div>`;
  document.body.append(root);
  return root;
}

async function columnClasses(): Promise<string> {
  const view = await renderView(<AuthPage testId="page">content</AuthPage>);
  const classes = view.container.querySelector('[data-testid="page"] > :last-child')!.className;
  await view.unmount();
  return classes;
}

afterEach(() => {
  startPictureReplaced();
  document.body.replaceChildren();
});

describe("the start picture", () => {
  it.each([
    { root: "holding the shown picture", make: () => rootWithPicture(false), replacing: true },
    { root: "holding the hidden picture", make: () => rootWithPicture(true), replacing: false },
    { root: "holding no picture", make: () => document.createElement("div"), replacing: false },
  ])("is noted as replaced by the first drawing only in a root $root", ({ make, replacing }) => {
    noteStartPicture(make());
    expect(replacingStartPicture()).toBe(replacing);
  });

  it("lets a sign-in screen drawn in its place stand still, and the next one slide in again", async () => {
    expect(await columnClasses()).toBe("auth-column auth-column-enter");
    noteStartPicture(rootWithPicture(false));
    expect(await columnClasses()).toBe("auth-column");
    startPictureReplaced();
    expect(await columnClasses()).toBe("auth-column auth-column-enter");
  });

  it("hands nothing of it to a sign-in screen drawn in its place rather than over it, and the next one slides in", async () => {
    const root = rootWithPicture(false);
    root.firstElementChild!.innerHTML = '<input type="email" value=""><button type="button">Create one</button>';
    root.querySelector("input")!.value = "sam@example.com";
    root.firstElementChild!.setAttribute(PRESSED_ATTRIBUTE, "1");
    noteStartPicture(root);
    const drawn = document.createElement("div");
    drawn.innerHTML =
      '<div data-testid="sign-in-screen"><input type="email" value=""><button type="button"></button></div>';
    document.body.append(drawn);
    const done: string[] = [];
    drawn.addEventListener("input", () => done.push("typed"));
    drawn.addEventListener("click", () => done.push("pressed"));
    takeOverStartPicture(drawn);
    // A take-over types the text in a microtask queued before this one, which would also queue its press.
    await Promise.resolve();
    expect(done).toEqual([]);
    expect(replacingStartPicture()).toBe(false);
    expect(await columnClasses()).toBe("auth-column auth-column-enter");
  });

  it.each<[StartScreenDrawn | null, string]>([
    ["sign-in", "auth-column"],
    ["home", "auth-column"],
    [null, "auth-column auth-column-enter"],
  ])("draws the screen's column at build time, drawn as the start page's %s, as %s", (drawn, classes) => {
    const markup = renderToStaticMarkup(
      <StartDrawingContext.Provider value={drawn}>
        <AuthPage testId="page">content</AuthPage>
      </StartDrawingContext.Provider>,
    );
    expect(markup).toContain(`<div class="${classes}">content</div>`);
  });
});
