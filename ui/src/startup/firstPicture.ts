// Which picture the start page (index.html) shows from its first drawing, chosen before its body is read by its
// inline script, which the build compiles from this module (vite.config.ts), and written on the page's root as
// `data-start`, which the page's own style shows the one picture by:
// - "sign-in": the sign-in screen's picture, for someone signed out;
// - "home": Home's picture, for someone the start note names as signed in (the application tells the page,
//   app/startNote.ts), unless the page reopens the project last open: then the first screen is that project's;
// - "backdrop": Home's backdrop alone, with nothing on it to press, for a start that reopens the last project, and for
//   someone the note does not name but whom the sign-in service may hold (a user of its in the page's storage);
// - "failed": no picture, once a script of the page could not be loaded (the entry module above all): a picture
//   would stand as a screen that takes no input.

import { LocalKey } from "../state/keys";

type FirstPicture = "sign-in" | "home" | "backdrop" | "failed";

/** What the choice reads: the bridge object's start screen and the page's storage, either of which may throw. */
export interface StartFacts {
  startScreen(): unknown;
  storage(): Pick<Storage, "getItem" | "key" | "length">;
}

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
  return noted ? "home" : "sign-in";
}

/** The start page's inline script: shows the first picture, and none once a script of the page failed to load. */
export function showFirstPicture(): void {
  const root = document.documentElement;
  root.dataset.start = firstPicture({
    startScreen: () => window.__REELVANE__?.startScreen,
    storage: () => localStorage,
  });
  addEventListener(
    "error",
    (event) => {
      if (event.target instanceof HTMLScriptElement) root.dataset.start = "failed";
    },
    true,
  );
}
