// The start page's pictures, made at build time from the screens themselves (vite.config.ts writes them into
// index.html): the sign-in screen's markup as its first drawing for someone signed out makes it, and Home's as its
// first drawing makes it before it has read anything (no address, no projects: its frame), each with the marks of
// its picture in place of the screen's test name. Their style sheets are the screens' own, inlined into the page.

import { renderToStaticMarkup } from "react-dom/server";
import type { RecentProject } from "../bridge/records";
import { SignInScreen } from "../features/auth/SignInScreen";
import { HomeAddress, HomeScreen, RecentProjectsList } from "../features/home/HomeScreen";
import { plural, recentTime } from "../features/home/relativeTime";
import { startAddress, startRecentProjects } from "../features/home/startHome";
import { ProjectProvider } from "../features/projects/project-store";
import { fillHomePicture } from "../startup/homePictureFill";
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

/** The opening tag of Home's root as the screen draws it, and as its picture carries it. */
const HOME_ROOT = '<div class="home" data-testid="home-screen">';
const HOME_PICTURE_ROOT = '<div class="home" data-start-home-picture="" aria-hidden="true">';

/**
 * The picture of Home's frame, for someone the start note says is signed in: the screen's first drawing, before it
 * has read who is signed in and which projects there are. It takes no input: the live Home replaces it.
 */
export function homePictureMarkup(): string {
  // Without the preload links of its images that the markup opens with: the picture's own images load them.
  const screen = renderToStaticMarkup(
    <ProjectProvider>
      <HomeScreen onEnterProject={() => {}} />
    </ProjectProvider>,
  ).replace(/^(<link rel="preload" as="image"[^>]*\/>)+/, "");
  if (!screen.startsWith(HOME_ROOT)) throw new Error(`Home's markup no longer starts ${HOME_ROOT}`);
  // Its images are fetched only when it is shown: an image fetched for the hidden picture would hold the page's load,
  // before which the web view draws nothing, at every signed-out start.
  return HOME_PICTURE_ROOT + screen.slice(HOME_ROOT.length).replaceAll("<img ", '<img loading="lazy" ');
}

/** The start page's inline script that keeps what is pressed on the picture for the live screen. */
export function startPictureScript(): string {
  return `(${recordStartPictureInput.toString()})();`;
}

/** A value as a script's literal inside the page's markup (no "</script>" in it). */
function scriptLiteral(value: string): string {
  return JSON.stringify(value).replaceAll("<", "\\u003c");
}

/**
 * The start page's inline script that fills the picture of Home with the recent projects the application started
 * with and the address of the person signed in, in Home's own markup (startup/homePictureFill.ts). Done, it takes itself out of the page, which holds
 * its root alone again.
 */
export function homePictureScript(): string {
  const list = (recent: RecentProject[]) =>
    renderToStaticMarkup(<RecentProjectsList recent={recent} onOpen={() => {}} />);
  const empty = list([]);
  const grid = list([{ path: "", name: "", last_opened_at: "", thumbnail_path: null }]);
  const address = renderToStaticMarkup(<HomeAddress address="" />);
  return `(function () { ${plural.toString()}\n(${fillHomePicture.toString()})(${scriptLiteral(empty)}, ${scriptLiteral(grid)}, ${scriptLiteral(address)}, ${startRecentProjects.toString()}, ${startAddress.toString()}, ${recentTime.toString()}); })();\ndocument.currentScript?.remove();`;
}
