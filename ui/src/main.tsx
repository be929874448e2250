// The page's entry module: switches on crash reporting (when configured), loads the application module (with the
// sign-in and update modules it imports) and draws it into #root: the sign-in store around the update store around
// the application. What the first screen does not show comes in after it, once someone is signed in
// (components/deferred.ts).
// The start page's picture of the sign-in screen stands until the first drawing replaces it, and the live screen
// takes over what was typed or pressed on it (startup/startPicture.ts).
// Style sheets the start page holds back apply after the first drawing (startup/lateStyles.ts), and so does the
// sign-in service's SDK load when nobody is signed in (features/auth/firebaseBackend.ts). When a module cannot be
// loaded, or drawing fails to start, the start-up error page is shown.

import { StrictMode, useLayoutEffect, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { deferredPartsNeeded, loadDeferredParts } from "./components/deferred";
import { applyLateStyleSheets } from "./startup/lateStyles";
import { startReporting } from "./startup/reporting";
import { noteStartPicture, readStartPicture, startPictureReplaced } from "./startup/startPicture";
import { showStartupError } from "./startup/startupError";

/** Settles after the browser has drawn the next frame. */
function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

/**
 * Renders `children` and calls `onCommitted` once React has put them in the page. Its drawing reads what the person
 * did on the start picture first: the first drawing is made and put in the page in one task, so nothing done on the
 * picture in between is missed.
 */
function Committed({ onCommitted, children }: { onCommitted: () => void; children: ReactNode }) {
  readStartPicture();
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
      default: AppRoot,
      AuthProvider,
      UpdateProvider,
      loadSignInService,
      signInServiceNeededFirst,
    } = await import("./app/App");
    // The sign-in service is read before the first drawing only when someone may be signed in.
    if (await signInServiceNeededFirst()) await loadSignInService();
    const root = document.getElementById("root");
    if (!root) throw new Error('The page has no element "root"');
    noteStartPicture(root);
    drawn = createRoot(root);
    const shown = drawn;
    // The picture stands until React's first drawing is in the page, which its scheduler does in a task of its own
    // that can come after a frame: only the frame drawn after that drawing has replaced it.
    let replaced = false;
    const committed = () => {
      if (replaced) return;
      replaced = true;
      void afterNextFrame().then(async () => {
        startPictureReplaced();
        applyLateStyleSheets();
        // Nobody signed in: the sign-in service comes in now, well before anyone can send the form.
        await loadSignInService().catch((error: unknown) => {
          shown.unmount();
          showStartupError(error);
        });
      });
    };
    drawn.render(
      <StrictMode>
        <Committed onCommitted={committed}>
          <AuthProvider>
            <UpdateProvider>
              <AppRoot />
            </UpdateProvider>
          </AuthProvider>
        </Committed>
      </StrictMode>,
    );
    await deferredPartsNeeded();
    await afterNextFrame();
    await loadDeferredParts();
  } catch (error) {
    drawn?.unmount();
    showStartupError(error);
  }
}

void start();
