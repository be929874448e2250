// The start page's first screens, made at build time from the interface itself (vite.config.ts writes them into
// index.html): for someone signed out, the whole interface's markup as its first drawing makes it, which the entry
// module takes over in place (main.tsx); for someone signed in, the same of Home before it has read anything (no
// address, no projects), and Home's markup of the recent projects and the address that the start page's inline
// script fills it with (homePictureFillMarkup). Their style sheets are the screens' own, inlined into the page. Each is
// drawn inside `StartDrawingContext`, which tells the screens which of the start page's screens they are drawn as.

import { renderToStaticMarkup, renderToString } from "react-dom/server";
import type { RecentProject } from "../bridge/records";
import type { AuthBackend } from "../features/auth/backend";
import { HOME_PICTURE_PARTS, type HomePictureMarkup } from "../features/home/homePictureFill";
import { HomeAddress, RecentProjectsList } from "../features/home/HomeScreen";
import { HOME_MARKS, NEW_PROJECT_MARKS, SIGN_IN_MARKS } from "../startup/firstPicture";
import { StartDrawingContext, type StartScreenDrawn } from "../startup/startDrawing";
import { AppTree } from "./App";
import { loadNewProjectStart, loadStartHome } from "./Shell";

/** What the first drawing asks of the sign-in service. */
type FirstDrawingBackend = Pick<AuthBackend, "stateKnown" | "currentUser" | "onAuthStateChanged">;

/** The opening tag of the sign-in screen's root as the interface draws it. */
const SCREEN_ROOT = '<div class="auth-page" data-testid="sign-in-screen">';

/** The sign-in service as the first drawing of someone signed out finds it: nobody signed in, known at once. */
const SIGNED_OUT: FirstDrawingBackend = {
  stateKnown: () => true,
  currentUser: () => null,
  onAuthStateChanged: () => () => {},
};

/**
 * The whole interface's markup as its first drawing for someone signed out makes it (the sign-in screen, without its
 * entrance), for the entry module to take over in place. Its screen's root is marked as the start page's sign-in
 * screen, which the start page shows or takes away (startup/firstPicture.ts) and the entry module unmarks, and the
 * whole of it lies between two comments that tell the start page where it begins and ends.
 */
export function startPictureMarkup(): string {
  return firstDrawingMarkup("sign-in", SIGNED_OUT, SCREEN_ROOT, "data-start-picture", SIGN_IN_MARKS);
}

// Home's modules are loaded after the first screen's, on demand; drawn without them, the markup would hold no Home.
await loadStartHome();

/** The opening tag of Home's root as the screen draws it. */
const HOME_ROOT = '<div class="home" data-testid="home-screen">';

/** The sign-in service as the first drawing of a start the note says is signed in finds it: not read yet. */
const NOT_READ: FirstDrawingBackend = {
  stateKnown: () => false,
  currentUser: () => null,
  onAuthStateChanged: () => () => {},
};

/**
 * The whole interface's markup as its first drawing makes it for someone the start note says is signed in, with no
 * project to reopen: Home, before it has read who is signed in and which projects there are (no address, no
 * projects: the start page's inline script fills them in, homePictureFill.ts), for the entry module to take over in
 * place. Home's root is marked as the start page's Home, which the start page shows or takes away and the entry module
 * unmarks, and the whole of it lies between two comments that tell the start page where it begins and ends.
 */
export function startHomeMarkup(): string {
  return firstDrawingMarkup("home", NOT_READ, HOME_ROOT, "data-start-home-picture", HOME_MARKS);
}

// The workflow's frame and its Import page come in after Home's; drawn without them, the markup would hold neither.
await loadNewProjectStart();

/** The opening tag of the workflow frame's root as the frame draws it. */
const FRAME_ROOT = '<div class="frame" data-testid="workflow-frame">';

/**
 * The whole interface's markup as its first drawing makes it when New Project was pressed on the start page's Home
 * before the interface took it over: the workflow's frame on the Import page, while the project is being made (and
 * before the sign-in service and the account are read). The start page holds it aside and puts it in Home's place
 * when New Project is pressed there (startup/startPictureInput.ts); the entry module takes it over in place. The
 * frame's root is marked as the start page's, and the whole of it lies between two comments.
 */
export function startNewProjectMarkup(): string {
  return firstDrawingMarkup("new-project", NOT_READ, FRAME_ROOT, "data-start-import-picture", NEW_PROJECT_MARKS);
}

/** What the build's errors call each of the start page's screens. */
const SCREEN_NAMES: Record<StartScreenDrawn, string> = {
  "sign-in": "the sign-in screen",
  home: "Home",
  "new-project": "the Import page",
};

/**
 * The whole interface's markup as its first drawing makes it with `backend`, drawn as the start page's screen `drawn`:
 * its screen's root, `root` (its opening tag as the interface draws it), given the attribute `mark` by which the start
 * page knows it, all of it between the two comments `marks`. The build fails, naming the screen, where the markup no
 * longer holds that root once, or where a part of it was left to be drawn in the page.
 */
function firstDrawingMarkup(
  drawn: StartScreenDrawn,
  backend: FirstDrawingBackend,
  root: string,
  mark: string,
  [begin, end]: readonly [string, string],
): string {
  const markup = renderToString(
    <StartDrawingContext.Provider value={drawn}>
      <AppTree authBackend={backend as AuthBackend} />
    </StartDrawingContext.Provider>,
  );
  const screen = SCREEN_NAMES[drawn];
  if (markup.split(root).length !== 2) throw new Error(`${screen}'s markup no longer holds ${root}`);
  if (markup.includes("<!--$!-->")) throw new Error(`a part of ${screen}'s markup was not drawn at build time`);
  return `<!--${begin}-->${markup.replace(root, `${root.slice(0, -1)} ${mark}="">`)}<!--${end}-->`;
}

/** Whether `markup` has an element of `selector`'s class (a selector of one class, as HOME_PICTURE_PARTS holds). */
function hasClass(markup: string, selector: string): boolean {
  if (!/^\.[\w-]+$/.test(selector)) throw new Error(`${selector} is no selector of one class`);
  return new RegExp(`\\sclass="(?:[^"]*\\s)?${selector.slice(1)}(?:\\s[^"]*)?"`).test(markup);
}

/**
 * Home's markup of what the start page's inline script fills the start page's Home with (homePictureFill.ts), each
 * checked to hold the parts the fill finds in it: a Home drawn otherwise fails the build here, naming the part.
 */
export function homePictureFillMarkup(): HomePictureMarkup {
  const list = (recent: RecentProject[]) =>
    renderToStaticMarkup(<RecentProjectsList recent={recent} onOpen={() => {}} />);
  const markup: HomePictureMarkup = {
    empty: list([]),
    grid: list([{ path: "", name: "", last_opened_at: "", thumbnail_path: null }]),
    address: renderToStaticMarkup(<HomeAddress address="" />),
  };
  const frame = startHomeMarkup();
  const { top, heading, name, time } = HOME_PICTURE_PARTS;
  for (const [part, within, where] of [
    [top, frame, "Home's frame (HomeScreen)"],
    [heading, frame, "Home's frame (HomeScreen)"],
    [name, markup.grid, "a recent project's card (RecentProjectsList)"],
    [time, markup.grid, "a recent project's card (RecentProjectsList)"],
  ] as const) {
    if (!hasClass(within, part.selector)) {
      throw new Error(
        `${where} has no ${part.selector}, where the start page's Home is filled with ${part.holds} ` +
          "(features/home/homePictureFill.ts)",
      );
    }
  }
  return markup;
}
