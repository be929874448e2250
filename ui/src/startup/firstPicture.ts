// Which picture the start page (index.html) shows from its first drawing, chosen before its body is read by its
// inline script, which the build compiles from this module (vite.config.ts), and written on the page's root as
// `data-start`, which the page's own style shows the one picture by:
// - "sign-in": the sign-in screen's picture, for someone signed out;
// - "home": Home's markup, for someone the start note names as signed in (the application tells the page,
//   app/startNote.ts), unless the page reopens the project last open: then the first screen is that project's;
// - "backdrop": Home's backdrop alone, with nothing on it to press, for a start that reopens the last project, for
//   someone the note does not name but whom the sign-in service may hold (a user of its in the page's storage), and
//   for a sign-in screen that an earlier one left a mode, address or notice for in the window's session storage
//   (features/auth/useSignInForm.ts): the picture, drawn at build time, shows none of them, and the screen is drawn
//   from them instead;
// - "failed": no picture, once a script of the page could not be loaded (the entry module above all): a picture
//   would stand as a screen that takes no input.
// Later, New Project pressed on Home's markup before the entry module took it over writes "new-project": the root then
// holds the Import page's markup in Home's place (startup/startPictureInput.ts), which the entry module takes over.
// Once the page's body is read, the root keeps only the screen chosen: for "sign-in" and "home", exactly the
// interface's markup that the entry module takes over in place (main.tsx), which must find nothing else there.

import { LocalKey, SessionKey } from "../state/keys";

type FirstPicture = "sign-in" | "home" | "backdrop" | "failed";

/** The comments that the sign-in screen's markup lies between in the start page's root (app/startPictureMarkup.tsx). */
export const SIGN_IN_MARKS = ["start:sign-in", "/start:sign-in"] as const;
/** The comments that Home's markup lies between in the start page's root. */
export const HOME_MARKS = ["start:home", "/start:home"] as const;
/** The comments that the Import page's markup lies between, held aside for a New Project pressed on Home's. */
export const NEW_PROJECT_MARKS = ["start:new-project", "/start:new-project"] as const;

/**
 * Takes out of `root` what the start page does not show: for "sign-in" or "home", everything but that screen's
 * markup (the text and comments around it too); else both screens' markup, leaving the backdrop to the page's style.
 */
export function keepFirstPicture(root: Element, shown: string | undefined): void {
  const nodes = [...root.childNodes];
  const mark = (data: string) =>
    nodes.findIndex((node) => node.nodeType === Node.COMMENT_NODE && node.nodeValue === data);
  const screens = { "sign-in": SIGN_IN_MARKS, home: HOME_MARKS };
  for (const [screen, [first, last]] of Object.entries(screens)) {
    const begin = mark(first);
    const end = mark(last);
    if (begin < 0 || end < begin) continue;
    if (shown === screen) {
      root.replaceChildren(...nodes.slice(begin + 1, end));
      return;
    }
    for (const node of nodes.slice(begin, end + 1)) node.remove();
  }
}

/** What the choice reads: the bridge object's start screen and the page's local and session storage, any of which
 *  may throw. */
export interface StartFacts {
  startScreen(): unknown;
  storage(): Pick<Storage, "getItem" | "key" | "length">;
  sessionStorage(): Pick<Storage, "getItem">;
}

/** What the sign-in screen finds left for it (useSignInForm.ts), which its picture does not show. */
const SIGN_IN_LEFT = [SessionKey.signinMode, SessionKey.signinEmail, SessionKey.signinNotice];

/** The picture the start page shows first (see the module's text). */
export function firstPicture(facts: StartFacts): FirstPicture {
  let noted = false;
  try {
    noted = facts.startScreen() === "home";
  } catch {
    // No bridge object: a start outside the application.
  }
  try {
    const storage = facts.storage();
    if (noted) return storage.getItem(LocalKey.lastOpenProjectPath) ? "backdrop" : "home";
    for (let at = 0; at < storage.length; at++) {
      if (storage.key(at)?.startsWith(LocalKey.signInUserPrefix)) return "backdrop";
    }
  } catch {
    // Storage that cannot be read holds no project to reopen, and no user.
  }
  if (noted) return "home";
  try {
    const session = facts.sessionStorage();
    if (SIGN_IN_LEFT.some((key) => session.getItem(key) !== null)) return "backdrop";
  } catch {
    // Nor anything left for the sign-in screen.
  }
  return "sign-in";
}

/** The start page's inline script: shows the first picture, and none once a script of the page failed to load. */
export function showFirstPicture(): void {
  const root = document.documentElement;
  root.dataset.start = firstPicture({
    startScreen: () => window.__REELVANE__?.startScreen,
    storage: () => localStorage,
    sessionStorage: () => sessionStorage,
  });
  addEventListener(
    "error",
    (event) => {
      if (event.target instanceof HTMLScriptElement) root.dataset.start = "failed";
    },
    true,
  );
  document.addEventListener("DOMContentLoaded", () => {
    const shown = document.getElementById("root");
    if (shown) keepFirstPicture(shown, root.dataset.start);
  });
}
