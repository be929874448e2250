// The page's entry module: switches on crash reporting (when configured), loads the application module (with the
// sign-in and update modules it imports) and draws it into #root: the sign-in store around the update store around
// the application. What the first screen does not show comes in after it, once someone is signed in
// (components/deferred.ts).
// For someone signed out, the root holds the interface's own markup of its first drawing, made at build time: the
// first drawing takes it over in place (hydration), and the sign-in screen takes over what was typed or pressed on it
// before (startup/startPicture.ts). Otherwise the first drawing replaces what the root holds.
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
    const { AppTree, loadSignInService, signInServiceNeededFirst } = await import("./app/App");
    // The sign-in service is read before the first drawing only when someone may be signed in.
    const serviceFirst = await signInServiceNeededFirst();
    if (serviceFirst) await loadSignInService();
    const root = document.getElementById("root");
    if (!root) throw new Error('The page has no element "root"');
    // The markup of someone signed out is taken over only by a first drawing that is sure nobody is signed in.
    const takingOver = noteStartPicture(root) && !serviceFirst;
    // The start page's screen stands as it is until React's first drawing is in the page, which its scheduler does in
    // a task of its own that can come after a frame: only the frame drawn after that drawing shows the live one.
    let replaced = false;
    const committed = () => {
      if (replaced) return;
      replaced = true;
      void afterNextFrame().then(async () => {
        // The sign-in screen taken over in place ends that itself (its part of the markup can be taken over after the
        // rest).
        if (!takingOver) startPictureReplaced();
        applyLateStyleSheets();
        // Nobody signed in: the sign-in service comes in now, well before anyone can send the form.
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
