// The start page's markup of the interface for someone signed out, as the build makes it, taken over in place by the
// interface's first drawing inside the application (jsdom): no node is drawn anew.

import { act } from "react";
import { hydrateRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { AuthBackend } from "../features/auth/backend";
import { keepFirstPicture } from "../startup/firstPicture";
import { noteStartPicture, startPictureReplaced } from "../startup/startPicture";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import "../testing/render";
import { AppTree } from "./App";
import { startPictureMarkup } from "./startPictureMarkup";

const SIGNED_OUT = {
  stateKnown: () => true,
  currentUser: () => null,
  onAuthStateChanged: (listener: (user: null) => void) => {
    listener(null);
    return () => {};
  },
} as unknown as AuthBackend;

afterEach(() => {
  startPictureReplaced();
  removeFakeBridge();
  document.body.replaceChildren();
});

describe("the start page's markup of the sign-in screen", () => {
  it("is taken over in place by the interface's first drawing, node for node", async () => {
    // Made as the build makes it, where no application has told anything.
    const markup = startPictureMarkup();
    document.body.innerHTML = `<div id="root">\n  ${markup}\n  <div class="start-backdrop" data-start-backdrop></div>\n</div>`;
    installFakeBridge({ startScreen: "sign-in", commands: { "shell:app.version": { result: "1.0.56" } } });
    const root = document.getElementById("root")!;
    keepFirstPicture(root, "sign-in");
    expect(noteStartPicture(root)).toBe(true);
    const screen = root.querySelector('[data-testid="sign-in-screen"]');
    const field = root.querySelector("input");
    const errors: unknown[] = [];
    const logged: unknown[] = [];
    const error = console.error;
    console.error = (...args: unknown[]) => logged.push(args);
    try {
      await act(async () => {
        hydrateRoot(root, <AppTree authBackend={SIGNED_OUT} />, { onRecoverableError: (e) => errors.push(e) });
      });
    } finally {
      console.error = error;
    }
    expect(errors).toEqual([]);
    expect(logged).toEqual([]);
    expect(root.querySelector('[data-testid="sign-in-screen"]')).toBe(screen);
    expect(root.querySelector("input")).toBe(field);
  });
});
