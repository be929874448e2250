// The start page's picture of the sign-in screen, made at build time from the screen itself (vite.config.ts writes it
// into index.html): the live screen's markup as its first drawing for someone signed out makes it, with the marks
// of the picture in place of the screen's test name. Its style sheets are the screen's own, inlined into the page.

import { renderToStaticMarkup } from "react-dom/server";
import { SignInScreen } from "../features/auth/SignInScreen";
import { drawingStartPicture } from "../startup/startPicture";
import { recordStartPictureInput } from "../startup/startPictureInput";

/** The opening tag of the screen's root as the screen draws it, and as the picture carries it. */
const SCREEN_ROOT = '<div class="auth-page" data-testid="sign-in-screen">';
const PICTURE_ROOT = '<div class="auth-page" data-start-picture="" aria-hidden="true">';

/**
 * The picture: the sign-in screen's markup as the first drawing makes it (no entrance: it stands in the picture's
 * place), marked as the start picture and left to assistive technology's live screen.
 */
export function startPictureMarkup(): string {
  drawingStartPicture();
  const screen = renderToStaticMarkup(<SignInScreen />);
  if (!screen.startsWith(SCREEN_ROOT)) throw new Error(`the sign-in screen's markup no longer starts ${SCREEN_ROOT}`);
  return PICTURE_ROOT + screen.slice(SCREEN_ROOT.length);
}

/** The start page's inline script that keeps what is pressed on the picture for the live screen. */
export function startPictureScript(): string {
  return `(${recordStartPictureInput.toString()})();`;
}
