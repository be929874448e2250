// The start page's still picture of the sign-in screen and the screen's entrance (jsdom).

import { afterEach, describe, expect, it } from "vitest";
import { AuthPage } from "../features/auth/AuthPage";
import { renderView } from "../testing/render";
import { noteStartPicture, replacingStartPicture, startPictureReplaced } from "./startPicture";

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
});
