// The page's entry module: switches on crash reporting (when configured), loads the application module (with the
// sign-in and update modules it imports) and draws it into #root: the sign-in store around the update store around
// the application. What the first screen does not show comes in after it, once someone is signed in
// (components/deferred.ts).
// For someone signed out, and for someone the start note says is signed in (no project being reopened), the root
// holds the interface's own markup of its first drawing, made at build time: the sign-in screen, or Home. The first
// drawing takes it over in place (hydration), and what was typed or pressed on it before is taken over too
// (startup/startPicture.ts). New Project pressed on Home's markup before puts the Import page's markup in its place,
// which the first drawing takes over in the same way while the project is made (app/Shell.tsx). Otherwise the first
// drawing replaces what the root holds.
// Style sheets the start page holds back apply after the first drawing (startup/lateStyles.ts), and so does the
// sign-in service's SDK load when nobody is signed in (features/auth/firebaseBackend.ts). When a module cannot be
// loaded, or drawing fails to start, the start-up error page is shown.

import { StrictMode, useLayoutEffect, type ReactNode } from "react";
import { createRoot, hydrateRoot, type Root } from "react-dom/client";
import { deferredPartsNeeded, loadDeferredParts } from "./components/deferred";
import { applyLateStyleSheets } from "./startup/lateStyles";
import { startReporting } from "./startup/reporting";
import { noteStartPicture, startPictureReplaced } from "./startup/startPicture";
import { showStartupError } from "./startup/startupError";

/** Settles after the browser has drawn the next frame. */
function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

/** Renders `children` and calls `onCommitted` once React has put them in the page. */
function Committed({ onCommitted, children }: { onCommitted: () => void; children: ReactNode }) {
  useLayoutEffect(onCommitted, [onCommitted]);
  return children;
}

async function start(): Promise<void> {
  try {
    await startReporting();
  } catch (error) {
    console.error("[startup] crash reporting could not start:", error);
  }
  let drawn: Root | null = null;
  try {
    const {
      AppTree,
      loadAfterHome,
      loadNewProjectStart,
      loadSignInService,
      loadStartHome,
      signInServiceNeededFirst,
      startsOnHome,
    } = await import("./app/App");
    const root = document.getElementById("root");
    if (!root) throw new Error('The page has no element "root"');
    // The sign-in service is read before the first drawing only when someone may be signed in, unless the start page
    // shows Home (the start note says someone is: startup/firstPicture.ts): Home is drawn first, the service after.
    // The shell's first drawing asks the same question (app/startNote.ts), so the two cannot disagree.
    const homeFirst = startsOnHome();
    const serviceFirst = !homeFirst && (await signInServiceNeededFirst());
    if (serviceFirst) await loadSignInService();
    // Home's code is in before its markup is taken over: a press on markup still waiting for its code would be lost
    // (react-dom answers it by hydrating at once, which such markup cannot).
    if (homeFirst) {
      await loadStartHome();
      // What New Project opens comes in meanwhile, rather than part after part once it is pressed.
      loadAfterHome();
    }
    // New Project pressed on the start page's Home meanwhile: the start page shows the Import page, which is taken
    // over once its modules are in (nothing on it puts another screen in its place meanwhile).
    if (homeFirst && root.querySelector(":scope > [data-start-import-picture]")) await loadNewProjectStart();
    const shown = noteStartPicture(root);
    // The markup of someone signed out is taken over only by a first drawing that is sure nobody is signed in.
    const takingOver = shown === "home" || shown === "new-project" || (shown === "sign-in" && !serviceFirst);
    // The start page's screen stands as it is until React's first drawing is in the page, which its scheduler does in
    // a task of its own that can come after a frame: only the frame drawn after that drawing shows the live one.
    let replaced = false;
    const committed = () => {
      if (replaced) return;
      replaced = true;
      void afterNextFrame().then(async () => {
        // The sign-in screen taken over in place ends that itself (its part of the markup can be taken over after the
        // rest).
        if (shown !== "sign-in" || !takingOver) startPictureReplaced();
        applyLateStyleSheets();
        // Nobody signed in, or Home drawn first: the sign-in service comes in now, well before anyone can send the
        // form, and tells who is signed in.
        await loadSignInService().catch((error: unknown) => {
          drawn?.unmount();
          showStartupError(error);
        });
      });
    };
    const tree = (
      <StrictMode>
        <Committed onCommitted={committed}>
          <AppTree />
        </Committed>
      </StrictMode>
    );
    if (takingOver) {
      drawn = hydrateRoot(root, tree, {
        onRecoverableError: (error) => console.error("[startup] the start page's markup was drawn anew:", error),
      });
    } else {
      drawn = createRoot(root);
      drawn.render(tree);
    }
    await deferredPartsNeeded();
    await afterNextFrame();
    await loadDeferredParts();
  } catch (error) {
    drawn?.unmount();
    showStartupError(error);
  }
}

void start();
